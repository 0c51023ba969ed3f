#include "popover_window.hpp"

#include <gdk/gdkx.h>
// Xlib names a macro after a word our interfaces use.
#undef Status

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"
#include "lib/bridge_guard.hpp"
#include "web_app_window.hpp"

namespace vark::gtk {
namespace {

constexpr guint64 kWebProcessMemoryLimitMb = 200;
// A web process that dies again this soon after the last reload is given a
// moment before the next one, so a page that crashes it at once does not
// spin the main loop.
constexpr gint64 kCrashRepeatWindowUs = 5'000'000;
constexpr guint kCrashRepeatDelayMs = 1000;
// X11 keeps window sizes in 16 bits.
constexpr double kMaxWindowPixels = 32767.0;
// How long a hide waits for the web process's answer (see hide()), and how
// many questions it asks while keys keep coming.
constexpr guint kHideLimitMs = 1000;
constexpr unsigned kMaxRoundTrips = 4;

// A logical size in whole pixels, 1 to the largest a window can have; the
// value a caller sends is no concern of the integer conversion.
int window_pixels(double v) {
  if (std::isnan(v)) return 1;
  return static_cast<int>(std::lround(std::clamp(v, 1.0, kMaxWindowPixels)));
}

std::string fail(const char* what) { return std::string(what); }

// The desktop's languages as the web expects them ("nl-NL", "nl"), so the
// page's navigator.languages follows the user's session.
std::vector<std::string> desktop_languages() {
  std::vector<std::string> out;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag = *name;
    if (tag == "C" || tag == "POSIX") continue;
    if (const auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.resize(cut);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  }
  return out;
}

GObjectPtr<WebKitSettings> make_settings(const WebTuning& tuning, bool composited) {
  auto settings = adopt(webkit_settings_new());
  WebKitSettings* s = settings.get();
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_html5_local_storage(s, TRUE);
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_enable_spatial_navigation(s, FALSE);
  webkit_settings_set_enable_site_specific_quirks(s, FALSE);
  webkit_settings_set_enable_smooth_scrolling(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
  // The page opens the web app in a new window where no browser can be
  // started, after it has waited for the opener to fail, which is no longer
  // the click's own moment. No window is made for it in this view: see
  // on_create.
  webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
  // WebKit's drawing without compositing keeps a copy of the view and
  // blends each update over it, which is right only for opaque pixels: on a
  // see-through page every repaint of a translucent part (the running
  // clock, the pulsing dot) would make it more opaque. Composited frames
  // replace each other. The policy holds from the view's first load on:
  // WebKit sets up a page's scrolling for the drawing it has when the page
  // loads, and a page that is switched to compositing later moves its
  // content when it scrolls (what a click hits) but never redraws it.
  if (composited) {
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  } else if (tuning.no_compositing) {
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (tuning.no_compositing) webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
  if (tuning.no_page_cache) webkit_settings_set_enable_page_cache(s, FALSE);
  if (tuning.no_media) {
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    webkit_settings_set_enable_mediasource(s, FALSE);
    webkit_settings_set_enable_media_stream(s, FALSE);
    webkit_settings_set_enable_encrypted_media(s, FALSE);
  }
  return settings;
}

GObjectPtr<WebKitWebContext> make_context(const std::string& data_dir, const std::string& cache_dir,
                                          const WebTuning& tuning) {
  auto data_manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitMemoryPressureSettings* pressure = nullptr;
  if (tuning.memory_limit) {
    pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  }
  auto context = adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(),
                                      "memory-pressure-settings", pressure, nullptr)));
  if (pressure != nullptr) webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context.get(), tuning.document_viewer_cache
                                                        ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                        : WEBKIT_CACHE_MODEL_WEB_BROWSER);
  // Must be set before the first web process starts; the caller has
  // checked that bubblewrap works here.
  webkit_web_context_set_sandbox_enabled(context.get(), tuning.sandbox ? TRUE : FALSE);
  webkit_web_context_set_spell_checking_enabled(context.get(), FALSE);
  const auto languages = desktop_languages();
  if (!languages.empty()) {
    std::vector<const gchar*> list;
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context.get(), list.data());
  }
  return context;
}

shell::PhysicalRect scaled(const GdkRectangle& r, int scale) {
  return shell::PhysicalRect{r.x * scale, r.y * scale,
                             static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                             static_cast<std::uint32_t>(std::max(0, r.height * scale))};
}

}  // namespace

shell::Monitor monitor_in_physical(GdkMonitor* monitor) {
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  return shell::Monitor{scaled(geometry, scale), scaled(work, scale), static_cast<double>(scale)};
}

Result<std::vector<shell::Monitor>, std::string> gdk_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_err(fail("no display"));
  std::vector<shell::Monitor> monitors;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != nullptr) monitors.push_back(monitor_in_physical(m));
  }
  return monitors;
}

PopoverWindow::PopoverWindow(const shell::WindowConfig& config, PageServe serve, const std::string& data_dir,
                             const std::string& cache_dir, const WebTuning& tuning)
    : label_(config.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_decorated(win, config.decorations ? TRUE : FALSE);
  user_resizable_ = config.resizable;
  gtk_window_set_keep_above(win, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar ? TRUE : FALSE);
  if (config.skip_taskbar) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  const int width = static_cast<int>(std::lround(config.width));
  const int height = static_cast<int>(std::lround(config.height));
  fix_size(width, height);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba != nullptr)
      gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  sandbox_ = tuning.sandbox;
  auto context = make_context(data_dir, cache_dir, tuning);
  register_page_scheme(context.get(), std::move(serve));
  auto settings = make_settings(tuning, config.transparent);
  auto content = adopt(webkit_user_content_manager_new());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                       settings.get(), "user-content-manager", content.get(), nullptr));
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  bridge_ = std::make_unique<WebBridge>(view_, label_);
  // A link or file dragged onto the popover would otherwise be loaded in
  // place of the page.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&PopoverWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&PopoverWindow::on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&PopoverWindow::on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&PopoverWindow::on_key_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PopoverWindow::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PopoverWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&PopoverWindow::on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PopoverWindow::on_web_process_terminated),
                   this);

  // Realised now so that the backdrop and monitor questions work before the
  // first show.
  gtk_widget_realize(window_);
  if (config.visible) gtk_widget_show(window_);
  page_url_ = page_url(config.url);
  webkit_web_view_load_uri(view_, page_url_.c_str());
}

PopoverWindow::~PopoverWindow() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  if (hide_limit_ != 0) g_source_remove(hide_limit_);
  if (round_trip_ != nullptr) {
    g_cancellable_cancel(round_trip_);
    g_object_unref(round_trip_);
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  bridge_.reset();
  gtk_widget_destroy(window_);
}

void PopoverWindow::notify(shell::WindowEvent event) {
  if (event_sink_) event_sink_(label_, event);
}

gboolean PopoverWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PopoverWindow*>(self)->notify(shell::WindowEvent::FocusGained);
  return FALSE;
}

gboolean PopoverWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PopoverWindow*>(self)->notify(shell::WindowEvent::FocusLost);
  return FALSE;
}

gboolean PopoverWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<PopoverWindow*>(data);
  // WebKit's copy of a press it hands back repeats the press's own stamp.
  if (event->time == self->last_press_time_ && event->hardware_keycode == self->last_press_keycode_)
    return FALSE;
  self->last_press_time_ = event->time;
  self->last_press_keycode_ = event->hardware_keycode;
  ++self->key_presses_;
  return FALSE;
}

gboolean PopoverWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<PopoverWindow*>(self)->notify(shell::WindowEvent::CloseRequested);
  // The shell decides what a close means; the widget lives as long as we do.
  return TRUE;
}

void PopoverWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PopoverWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED && self->loaded_) {
    auto cb = std::move(self->loaded_);
    self->loaded_ = nullptr;
    cb();
  }
}

gboolean PopoverWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  // Navigations of the top frame and of every subframe, new windows and
  // responses: whatever is not the app's own page is not loaded, so no
  // other origin ever runs inside the popover.
  const char* uri = policy_decision_uri(decision, type);
  if (uri != nullptr && bridge::navigation_allowed(uri)) return FALSE;  // WebKit's default handling
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* PopoverWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // The page opens a web address in a new window only where the default
  // browser could not be started (the web app from the settings), and the
  // application decides whether this is such an address. It gets a window
  // of its own, apart from the popover's view and everything the page can
  // reach; no view related to the popover's is ever made.
  auto* self = static_cast<PopoverWindow*>(data);
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && WebAppWindow::may_show(uri) && self->new_window_filter_ &&
      self->new_window_filter_(uri))
    WebAppWindow::open(uri, self->sandbox_);
  return nullptr;
}

void PopoverWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<PopoverWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->reload_source_ != 0) return;
  // A blank popover until the app is restarted would be the alternative; the
  // page keeps its state in local storage and starts over from it.
  const gint64 now = g_get_monotonic_time();
  const bool again = self->last_crash_us_ != 0 && now - self->last_crash_us_ < kCrashRepeatWindowUs;
  self->last_crash_us_ = now;
  self->reload_source_ = g_timeout_add(again ? kCrashRepeatDelayMs : 0, &PopoverWindow::reload_page, self);
}

gboolean PopoverWindow::reload_page(gpointer data) {
  auto* self = static_cast<PopoverWindow*>(data);
  self->reload_source_ = 0;
  webkit_web_view_load_uri(self->view_, self->page_url_.c_str());
  return G_SOURCE_REMOVE;
}

Result<bool, std::string> PopoverWindow::is_visible() { return gtk_widget_get_visible(window_) != FALSE; }

shell::Status PopoverWindow::show() {
  // A hide still waiting for the web process is called off.
  hide_pending_ = false;
  if (hide_limit_ != 0) {
    g_source_remove(hide_limit_);
    hide_limit_ = 0;
  }
  gtk_widget_show(window_);
  return Unit{};
}

shell::Status PopoverWindow::hide() {
  // WebKitGTK hands a key press that the page left unhandled back to the
  // window a moment later, and until that copy is back it takes the next
  // key press for it; GTK drops the copy for a window that is no longer
  // shown, so a window hidden in between loses the first key pressed after
  // it opens again. The page hides the window from its Escape key's press,
  // before WebKit has its answer. The web process answers messages in the
  // order it gets them, and gives its answer for a key press before it reads
  // the next message; so once it has answered a question sent now, every
  // key press it was given is back, and the window hides at once after.
  // (Releases come back to a hidden window too: GTK delivers those.)
  if (hide_pending_) return Unit{};
  if (!gtk_widget_get_visible(window_)) return Unit{};
  hide_pending_ = true;
  round_trips_ = 0;
  ask_web_process();
  // A web process that never answers (hung, or starting over) must not keep
  // the window up.
  hide_limit_ = g_timeout_add(kHideLimitMs, &PopoverWindow::on_hide_limit, this);
  return Unit{};
}

void PopoverWindow::ask_web_process() {
  if (round_trip_ != nullptr) return;
  round_trip_ = g_cancellable_new();
  ++round_trips_;
  presses_at_ask_ = key_presses_;
  // The cheapest question with an answer: no script runs in the page.
  webkit_web_view_can_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY, round_trip_,
                                              &PopoverWindow::on_web_process_answered, this);
}

void PopoverWindow::on_web_process_answered(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // Cancelled only by the destructor: `data` is gone.
  if (cancelled) return;
  auto* self = static_cast<PopoverWindow*>(data);
  g_clear_object(&self->round_trip_);
  if (!self->hide_pending_) return;
  // A key pressed while the question was out may have reached the web
  // process after it: one more question covers it.
  if (self->key_presses_ != self->presses_at_ask_ && self->round_trips_ < kMaxRoundTrips) {
    self->ask_web_process();
    return;
  }
  self->hide_now();
}

gboolean PopoverWindow::on_hide_limit(gpointer data) {
  auto* self = static_cast<PopoverWindow*>(data);
  self->hide_limit_ = 0;
  if (self->hide_pending_) self->hide_now();
  return G_SOURCE_REMOVE;
}

void PopoverWindow::hide_now() {
  hide_pending_ = false;
  if (hide_limit_ != 0) {
    g_source_remove(hide_limit_);
    hide_limit_ = 0;
  }
  gtk_widget_hide(window_);
}

shell::Status PopoverWindow::set_focus() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return make_err(fail("window not realised"));
  // A server timestamp lets the window manager's focus-stealing rules see
  // this as the answer to the user's click.
  guint32 stamp = GDK_CURRENT_TIME;
  if (GDK_IS_X11_WINDOW(gdk_window)) stamp = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(GTK_WINDOW(window_), stamp);
  return Unit{};
}

Result<shell::PhysicalSize, std::string> PopoverWindow::outer_size() {
  // The size last set, which the geometry hints hold the window to: GTK
  // reports a hidden window's last mapped size, and a shown one's old size
  // until the window system has answered the resize, while placement needs
  // the size the window is about to have.
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  return shell::PhysicalSize{static_cast<std::uint32_t>(std::max(0, fixed_width_ * scale)),
                             static_cast<std::uint32_t>(std::max(0, fixed_height_ * scale))};
}

Result<shell::PhysicalPosition, std::string> PopoverWindow::outer_position() {
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  return shell::PhysicalPosition{x * scale, y * scale};
}

shell::Status PopoverWindow::set_position(shell::PhysicalPosition position) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
  // As with the size: a hidden window would first appear where it was.
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native != nullptr && !gtk_widget_get_mapped(window_)) {
    gdk_window_move(native, position.x / scale, position.y / scale);
  }
  return Unit{};
}

shell::Status PopoverWindow::set_size(shell::LogicalSize size) {
  fix_size(window_pixels(size.width), window_pixels(size.height));
  return Unit{};
}

void PopoverWindow::fix_size(int width, int height) {
  // GTK keeps a non-resizable window at its first size whatever the program
  // asks later, so the window stays resizable for GTK and is held to the
  // asked size by its geometry hints instead: the user cannot drag it, the
  // program can set it.
  fixed_width_ = width;
  fixed_height_ = height;
  if (!user_resizable_) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_widget_set_size_request(window_, width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  // GTK applies a size to a hidden window only when it maps it, so the first
  // frame after showing would still have the old size; the native window
  // takes it at once.
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native != nullptr && !gtk_widget_get_mapped(window_)) {
    gdk_window_resize(native, width, height);
  }
}

Result<double, std::string> PopoverWindow::scale_factor() {
  return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(window_)));
}

Result<std::vector<shell::Monitor>, std::string> PopoverWindow::available_monitors() {
  return gdk_monitors();
}

Result<std::optional<shell::Monitor>, std::string> PopoverWindow::current_monitor() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return std::optional<shell::Monitor>{};
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (m == nullptr) return std::optional<shell::Monitor>{};
  return std::optional<shell::Monitor>(monitor_in_physical(m));
}

Result<std::optional<shell::Monitor>, std::string> PopoverWindow::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_err(fail("no display"));
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (m == nullptr) return std::optional<shell::Monitor>{};
  return std::optional<shell::Monitor>(monitor_in_physical(m));
}

Result<std::optional<shell::Monitor>, std::string> PopoverWindow::monitor_from_point(
    shell::PhysicalPoint point) {
  auto monitors = gdk_monitors();
  if (!monitors) return make_err(std::move(monitors).error());
  for (const auto& m : *monitors) {
    const double x0 = m.rect.x;
    const double y0 = m.rect.y;
    if (x0 <= point.x && point.x < x0 + m.rect.width && y0 <= point.y && point.y < y0 + m.rect.height) {
      return std::optional<shell::Monitor>(m);
    }
  }
  return std::optional<shell::Monitor>{};
}

shell::Status PopoverWindow::set_backdrop(shell::Backdrop backdrop) {
  // Linux desktops have no Mica; the translucent "acrylic" look maps onto
  // the compositor's blur behind the window where the window manager offers
  // it (KWin's hint), else the window stays plainly transparent.
  if (backdrop == shell::Backdrop::MicaFollowSystem)
    return make_err(fail("no Mica backdrop on this desktop"));
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window))
    return make_err(fail("no blur behind windows"));
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkAtom blur = gdk_atom_intern_static_string("_KDE_NET_WM_BLUR_BEHIND_REGION");
  if (!gdk_x11_screen_supports_net_wm_hint(screen, blur)) return make_err(fail("no blur behind windows"));
  // An empty region means the whole window.
  gdk_property_change(gdk_window, blur, gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                      nullptr, 0);
  return Unit{};
}

}  // namespace vark::gtk
