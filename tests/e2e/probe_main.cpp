// vark-timer-probe: the app exactly as shipped, plus a probe on the session
// bus through which the end-to-end tests reach the page and look at the
// window. Built only with the tests; the shipped executable has no probe.
//
// Options (measurement only): --no-<setting> switches one WebKit setting
// off; --quit-when-ready ends the process with 0 once it is ready;
// --report-paints prints "PAINTED <mapped ns> <painted ns>" (wall clock)
// once the web view has drawn anything that is not see-through after each
// map of the window. --dark asks GTK (and with it the page's colour scheme)
// for the dark look. --tray-wait-ms=N (tests only) waits N ms, not the app's
// limit, for a tray.
//
// Test seams, here and nowhere in the shipped app: an empty document in
// place of the page (QuietPage), the window's height (SetWindowHeight), a clock offset for the page
// (SetClockOffset moves the page's wall clock, e.g. past midnight), the times at which the window was last
// mapped and the web view first painted after it (Paints), and what each draw since the last map put into a
// region of the view (WatchRegion, Draws), for the popover latency benchmark: the first draw after a map may
// still be the frame kept from before the hide; the window's last key press and its last unmap (KeyToUnmap),
// for how soon a key hides it; the window the app last opened for a web address and a script run in it
// (WebAppWindow, EvalInWebAppWindow); the clock of the popover's reopen guard (and of the app's other
// short-lived grants), stopped and stepped by the test (AdvancePopoverClock); every download any of the
// app's web views started and how it ended (Downloads), and every failed load of a top frame
// (LoadFailures), seen before the app's own handlers see them. A page answer that would reach WebKit off
// the main thread ends the probe (abort) where the shipped app drops it, so that a test sees it.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawn_pixels.hpp"
#include "platform/linux/shell/app_main.hpp"
#include "platform/linux/shell/gobject_ptr.hpp"
#include "platform/linux/shell/web_app_window.hpp"

// After our headers: Xlib defines a macro named like one of our types.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using vark::gtk::GtkShell;

constexpr const char* kProbeName = "app.quenbrook.timer.Probe";
constexpr const char* kProbePath = "/app/quenbrook/timer/Probe";
constexpr const char* kProbeXml = R"xml(<node>
  <interface name="app.quenbrook.timer.Probe">
    <method name="Eval">
      <arg name="body" type="s" direction="in"/>
      <arg name="result_json" type="s" direction="out"/>
    </method>
    <method name="WindowState">
      <arg name="visible" type="b" direction="out"/>
      <arg name="focused" type="b" direction="out"/>
      <arg name="x" type="i" direction="out"/>
      <arg name="y" type="i" direction="out"/>
      <arg name="width" type="i" direction="out"/>
      <arg name="height" type="i" direction="out"/>
      <arg name="xid" type="t" direction="out"/>
    </method>
    <method name="TrayIsX11">
      <arg name="x11" type="b" direction="out"/>
    </method>
    <method name="SetClockOffset">
      <arg name="offset_ms" type="x" direction="in"/>
    </method>
    <method name="Paints">
      <arg name="mapped_us" type="x" direction="out"/>
      <arg name="painted_us" type="x" direction="out"/>
    </method>
    <method name="WatchRegion">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
      <arg name="width" type="i" direction="in"/>
      <arg name="height" type="i" direction="in"/>
    </method>
    <method name="Draws">
      <arg name="draws" type="a(xtb)" direction="out"/>
    </method>
    <method name="AllowAnyNavigation"/>
    <method name="SetWindowHeight">
      <arg name="height" type="i" direction="in"/>
    </method>
    <method name="WebAppWindow">
      <arg name="uri" type="s" direction="out"/>
      <arg name="visible" type="b" direction="out"/>
    </method>
    <method name="EvalInWebAppWindow">
      <arg name="body" type="s" direction="in"/>
      <arg name="result_json" type="s" direction="out"/>
    </method>
    <method name="KeyToUnmap">
      <arg name="pressed_us" type="x" direction="out"/>
      <arg name="unmapped_us" type="x" direction="out"/>
    </method>
    <method name="QuietPage"/>
    <method name="AdvancePopoverClock">
      <arg name="ms" type="x" direction="in"/>
    </method>
    <method name="Downloads">
      <arg name="downloads" type="a(ss)" direction="out"/>
    </method>
    <method name="LoadFailures">
      <arg name="failures" type="a(ss)" direction="out"/>
    </method>
  </interface>
</node>)xml";

GtkShell* g_shell = nullptr;

constexpr const char* kQuietPage =
    "<!doctype html><html><head><title>e2e-quiet</title></head><body></body></html>";

// The page's wall clock, shifted: Date.now() and a bare new Date() add the
// offset; everything else (dates built from parts, timers) is untouched, as
// a system clock that jumped would leave it. Installed once per document;
// later calls only move the offset.
constexpr const char* kClockScript = R"js((offset) => {
  if (globalThis.__varkE2eClock) { globalThis.__varkE2eClock.offset = offset; return; }
  const clock = { offset };
  const RealDate = Date;
  class ShiftedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(RealDate.now() + clock.offset);
      else super(...args);
    }
    static now() { return RealDate.now() + clock.offset; }
  }
  Object.defineProperty(globalThis, "__varkE2eClock", { value: clock });
  globalThis.Date = ShiftedDate;
})js";

long long g_clock_offset_ms = 0;
// The clock of the popover's reopen guard: the real one until the test first
// advances it, then standing still but for the test's steps.
std::optional<std::int64_t> g_popover_clock_ms;

class ProbePopoverClock final : public vark::PopoverClock {
 public:
  std::int64_t now_ms() override { return g_popover_clock_ms ? *g_popover_clock_ms : real_->now_ms(); }

 private:
  std::unique_ptr<vark::PopoverClock> real_ = vark::system_popover_clock();
};
WebKitUserScript* g_clock_user_script = nullptr;
gint64 g_mapped_us = 0;
gint64 g_painted_us = 0;
gint64 g_key_pressed_us = 0;
gint64 g_unmapped_us = 0;

// One draw of the web view after a map: when, a hash of the watched
// region's pixels (0 when the draw did not cover all of it), and whether
// anything in the region is not see-through.
struct Draw {
  gint64 at_us;
  std::uint64_t hash;
  bool opaque_pixels;
};

// Reading pixels back costs time on the draw it follows, so it is done only
// when asked: for --report-paints until the first draw that shows
// something, for a watched region on every draw.
struct DrawWatch {
  bool report = false;      // --report-paints
  bool reported = false;    // since the last map
  bool region_set = false;  // WatchRegion was called
  GdkRectangle region{};    // view coordinates
  std::vector<Draw> draws;  // since the last map
};
constexpr std::size_t kMaxDraws = 4096;
DrawWatch g_watch;

std::string clock_call(long long offset_ms) {
  return std::string("(") + kClockScript + ")(" + std::to_string(offset_ms) + ");";
}

// For documents loaded from now on (a reload keeps the shifted clock).
void install_clock_for_new_documents(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (g_clock_user_script != nullptr) {
    webkit_user_content_manager_remove_script(manager, g_clock_user_script);
    webkit_user_script_unref(g_clock_user_script);
  }
  g_clock_user_script =
      webkit_user_script_new(clock_call(g_clock_offset_ms).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, g_clock_user_script);
}

gint64 wall_ns() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return static_cast<gint64>(wall.tv_sec) * 1000000000LL + wall.tv_nsec;
}

gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer) {
  if (g_mapped_us == 0) return FALSE;
  const gint64 now = g_get_monotonic_time();
  if (g_painted_us < g_mapped_us) g_painted_us = now;
  const bool report = g_watch.report && !g_watch.reported;
  if (!report && !g_watch.region_set) return FALSE;
  const auto pixels =
      vark::e2e::read_drawn_pixels(view, cr, g_watch.region_set ? g_watch.region : GdkRectangle{});
  const Draw draw{now, pixels.hash, pixels.opaque};
  if (g_watch.region_set && g_watch.draws.size() < kMaxDraws) g_watch.draws.push_back(draw);
  if (report && draw.opaque_pixels) {
    g_watch.reported = true;
    const gint64 wall_now = wall_ns();
    const gint64 mapped_wall = wall_now - (now - g_mapped_us) * 1000;
    std::printf("PAINTED %lld %lld\n", static_cast<long long>(mapped_wall), static_cast<long long>(wall_now));
    std::fflush(stdout);
  }
  return FALSE;
}

gboolean on_window_map(GtkWidget*, GdkEvent*, gpointer) {
  g_mapped_us = g_get_monotonic_time();
  g_watch.reported = false;
  g_watch.draws.clear();
  return FALSE;
}

// Both as the events arrive from the X server, before GTK or WebKit act. A
// press that WebKit hands back to the window comes again with its own time
// stamp; only its first arrival counts.
gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  static guint32 last_stamp = 0;
  if (event->time == last_stamp) return FALSE;
  last_stamp = event->time;
  g_key_pressed_us = g_get_monotonic_time();
  return FALSE;
}

gboolean on_window_unmap(GtkWidget*, GdkEvent*, gpointer) {
  g_unmapped_us = g_get_monotonic_time();
  return FALSE;
}

// Downloads by address, each "running", "finished", "cancelled" or
// "failed: " and the error.
std::vector<std::pair<std::string, std::string>> g_downloads;
// Failed loads of a web view's top frame: address and message.
std::vector<std::pair<std::string, std::string>> g_load_failures;

void on_download_failed(WebKitDownload*, GError* error, gpointer index) {
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  g_downloads[GPOINTER_TO_SIZE(index)].second =
      cancelled ? "cancelled" : std::string("failed: ") + error->message;
}

void on_download_finished(WebKitDownload*, gpointer index) {
  std::string& state = g_downloads[GPOINTER_TO_SIZE(index)].second;
  if (state == "running") state = "finished";
}

// Emission hooks run before any handler, so a download is seen before the
// app's handler can end it.
gboolean on_any_download_started(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* download = WEBKIT_DOWNLOAD(g_value_get_object(&params[1]));
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const gpointer index = GSIZE_TO_POINTER(g_downloads.size());
  g_downloads.emplace_back(uri != nullptr ? uri : "", "running");
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), index);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), index);
  return TRUE;
}

gboolean on_any_load_failed(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  const gchar* uri = g_value_get_string(&params[2]);
  const auto* error = static_cast<const GError*>(g_value_get_boxed(&params[3]));
  g_load_failures.emplace_back(uri != nullptr ? uri : "", error != nullptr ? error->message : "");
  return TRUE;
}

void watch_web_views() {
  g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT);
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT), 0,
                             on_any_download_started, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0, on_any_load_failed,
                             nullptr, nullptr);
}

GVariant* pairs_variant(const std::vector<std::pair<std::string, std::string>>& pairs) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [a, b] : pairs) g_variant_builder_add(&list, "(ss)", a.c_str(), b.c_str());
  return g_variant_builder_end(&list);
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "app.quenbrook.timer.Probe.ScriptError",
                                               error != nullptr ? error->message : "script failed");
    if (error != nullptr) g_error_free(error);
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  auto* window = g_shell->popover("main");
  const std::string_view name = method;
  if (name == "Eval") {
    const gchar* body = nullptr;
    g_variant_get(params, "(&s)", &body);
    // An async function body: it may await the bridge's promises.
    webkit_web_view_call_async_javascript_function(window->web_view(), body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, invocation);
    return;
  }
  if (name == "WindowState") {
    GtkWindow* gtk_window = window->gtk_window();
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    gtk_window_get_size(gtk_window, &w, &h);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    const guint64 xid = gdk_window != nullptr ? gdk_x11_window_get_xid(gdk_window) : 0;
    const bool visible = gtk_widget_get_visible(GTK_WIDGET(gtk_window)) != FALSE;
    const bool focused = gtk_window_has_toplevel_focus(gtk_window) != FALSE;
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(bbiiiit)", visible, focused, x, y, w, h, xid));
    return;
  }
  if (name == "SetClockOffset") {
    gint64 offset = 0;
    g_variant_get(params, "(x)", &offset);
    g_clock_offset_ms = offset;
    install_clock_for_new_documents(window->web_view());
    webkit_web_view_evaluate_javascript(window->web_view(), clock_call(offset).c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "AdvancePopoverClock") {
    gint64 ms = 0;
    g_variant_get(params, "(x)", &ms);
    if (!g_popover_clock_ms) g_popover_clock_ms = ProbePopoverClock().now_ms();
    *g_popover_clock_ms += ms;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Downloads" || name == "LoadFailures") {
    GVariant* list = pairs_variant(name == "Downloads" ? g_downloads : g_load_failures);
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&list, 1));
    return;
  }
  if (name == "Paints") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(xx)", static_cast<gint64>(g_mapped_us),
                                                                    static_cast<gint64>(g_painted_us)));
    return;
  }
  if (name == "WatchRegion") {
    gint32 x = 0;
    gint32 y = 0;
    gint32 w = 0;
    gint32 h = 0;
    g_variant_get(params, "(iiii)", &x, &y, &w, &h);
    g_watch.region = GdkRectangle{x, y, w, h};
    g_watch.region_set = true;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Draws") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(xtb)"));
    for (const Draw& d : g_watch.draws)
      g_variant_builder_add(&list, "(xtb)", static_cast<gint64>(d.at_us), static_cast<guint64>(d.hash),
                            static_cast<gboolean>(d.opaque_pixels));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(xtb))", &list));
    return;
  }
  if (name == "WebAppWindow" || name == "EvalInWebAppWindow") {
    // The newest window the app opened for a web address, if any.
    const auto& open = vark::gtk::WebAppWindow::open_windows();
    if (open.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "app.quenbrook.timer.Probe.NoWindow",
                                                 "no web app window is open");
      return;
    }
    vark::gtk::WebAppWindow* web = open.back();
    if (name == "WebAppWindow") {
      const gchar* uri = webkit_web_view_get_uri(web->web_view());
      const bool visible = gtk_widget_get_visible(GTK_WIDGET(web->gtk_window())) != FALSE;
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(sb)", uri != nullptr ? uri : "", visible));
      return;
    }
    const gchar* body = nullptr;
    g_variant_get(params, "(&s)", &body);
    webkit_web_view_call_async_javascript_function(web->web_view(), body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, invocation);
    return;
  }
  if (name == "KeyToUnmap") {
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(xx)", static_cast<gint64>(g_key_pressed_us), static_cast<gint64>(g_unmapped_us)));
    return;
  }
  if (name == "SetWindowHeight") {
    // Test seam: the window's height as the page's report would set it, for
    // a test whose document is not the page and so has no bridge.
    gint32 height = 0;
    g_variant_get(params, "(i)", &height);
    (void)window->set_size({360.0, static_cast<double>(height)});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "AllowAnyNavigation") {
    // Test seam: switches the popover's navigation policy off, so that a
    // test can put a foreign document or frame in the view and show that the
    // bridge itself refuses it. The shipped app has no way to do this.
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    g_signal_handlers_block_matched(window->web_view(),
                                    static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                    signal, 0, nullptr, nullptr, window);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "QuietPage") {
    // Test seam: an empty document in place of the page, at the page's own
    // address, so it keeps the bridge and its token but pushes nothing of
    // its own (tray state, height) that would race with what a test sends.
    // The shipped app has no way to do this.
    webkit_web_view_load_html(window->web_view(), kQuietPage, "vark://app/index.html");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "TrayIsX11") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", g_shell->tray_is_x11()));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

void watch_paints() {
  auto* window = g_shell->popover("main");
  // The window's map and the web view's first paint after it: the moment a
  // user sees the popover.
  g_signal_connect(window->gtk_window(), "map-event", G_CALLBACK(on_window_map), nullptr);
  g_signal_connect(window->gtk_window(), "unmap-event", G_CALLBACK(on_window_unmap), nullptr);
  g_signal_connect(window->gtk_window(), "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
  g_signal_connect_after(window->web_view(), "draw", G_CALLBACK(on_view_draw), nullptr);
}

void export_probe() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kProbeXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kProbePath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // The name appears last: a test that sees it can use the probe at once.
  g_bus_own_name_on_connection(bus, kProbeName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                               nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  vark::gtk::GtkShellOptions options;
  options.abort_on_answer_off_main_thread = true;
  bool quit_when_ready = false;
  bool dark = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-document-viewer-cache")
      options.tuning.document_viewer_cache = false;
    else if (arg == "--no-no-compositing")
      options.tuning.no_compositing = false;
    else if (arg == "--no-no-page-cache")
      options.tuning.no_page_cache = false;
    else if (arg == "--no-no-media")
      options.tuning.no_media = false;
    else if (arg == "--no-memory-limit")
      options.tuning.memory_limit = false;
    else if (arg == "--no-sandbox")
      options.tuning.sandbox = false;
    else if (arg == "--no-no-jit")
      options.tuning.no_jit = false;
    else if (arg == "--no-cpu-rendering")
      options.tuning.cpu_rendering = false;
    else if (arg == "--report-paints")
      g_watch.report = true;
    else if (arg == "--quit-when-ready")
      quit_when_ready = true;
    else if (arg == "--dark")
      dark = true;
    else if (arg.starts_with("--tray-wait-ms="))
      options.tray_wait = std::chrono::milliseconds(std::atoll(arg.substr(15).data()));
  }
  if (dark) {
    // GTK reads this before its settings exist; WebKit follows the
    // toolkit's dark preference for prefers-color-scheme.
    g_setenv("GTK_THEME", "Adwaita:dark", TRUE);
  }
  options.on_ready = [started, quit_when_ready] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // Time since main() and the wall clock, so a script can also count the
    // process's own start.
    std::printf("READY %lld %lld\n", static_cast<long long>(ms.count()),
                static_cast<long long>(wall.tv_sec) * 1000000000LL + wall.tv_nsec);
    std::fflush(stdout);
    watch_paints();
    watch_web_views();
    export_probe();
    if (quit_when_ready) g_shell->exit(0);
  };
  GtkShell shell(std::move(options));
  g_shell = &shell;
  vark::RunHooks hooks;
  hooks.make_clock = [] { return std::make_unique<ProbePopoverClock>(); };
  return vark::gtk::run_linux_app(shell, hooks);
}
