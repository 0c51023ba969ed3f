#include "gtk_shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <utility>

#include "desktop_theme.hpp"
#include "gobject_ptr.hpp"
#include "lib/shell_assets.hpp"
#include "tray.hpp"

namespace vark::gtk {
namespace {

constexpr guint kExitGraceMs = 50;
constexpr gulong kTrayPollUs = 200'000;
constexpr std::string_view kWindowIconPath = "/window-icon.png";

}  // namespace

std::string default_data_dir(std::string_view app_id) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), std::string(app_id).c_str(), nullptr));
  return path.get();
}

std::string default_cache_dir(std::string_view app_id) {
  GCharPtr path(g_build_filename(g_get_user_cache_dir(), std::string(app_id).c_str(), nullptr));
  return path.get();
}

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {
  // The popover's script runs once at start and then a handler per click:
  // nothing in it runs hot enough for JavaScriptCore's JIT to pay, yet its
  // compilers, their threads and the code they make cost about 9 MB in the
  // web process. JavaScriptCore reads its options from the environment when
  // a process starts its engine; WebKit's processes inherit ours. A value
  // the user has set is kept. Set here, while the process has one thread,
  // and taken back once the popover's web process has started (run()).
  if (options_.tuning.no_jit) web_environment_.add("JSC_useJIT", "false");
  // The see-through window is drawn composited (see PopoverWindow).
  // WebKit's default paints its layers with Skia through GL, which puts the
  // GL driver's shader compiler to work in the web process and keeps GPU
  // tiles beside the frames; for a panel this small the CPU paints sooner,
  // the first show costs about 30 MB less, and ten minutes of use grow the
  // app by 1 MB instead of 14. The look differs only in anti-aliasing. Read
  // by the web process when it starts.
  if (options_.tuning.cpu_rendering) web_environment_.add("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  if (options_.tuning.sandbox) sandbox_check_ = std::make_unique<WebSandboxCheck>();
}

GtkShell::~GtkShell() {
  trays_.clear();
  windows_.clear();
  for (const auto& line : answer_lines_) line->release_dropped();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

Result<int, shell::ShellFailure> GtkShell::run(const shell::AppContext& context,
                                               shell::AppHandlers& handlers) {
  using Failure = shell::ShellFailure;
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return make_err(Failure{Failure::Stage::Shell, "cannot open the display"});
  }
  handlers_ = &handlers;
  loop_ = g_main_loop_new(nullptr, FALSE);
  set_default_window_icon();

  const std::string& app_id = context.config().identifier;
  const std::string data_dir = options_.data_dir.empty() ? default_data_dir(app_id) : options_.data_dir;
  const std::string cache_dir = options_.cache_dir.empty() ? default_cache_dir(app_id) : options_.cache_dir;
  // The page's stored state is the user's own.
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  g_mkdir_with_parents(cache_dir.c_str(), 0700);

  WebTuning tuning = options_.tuning;
  // Without bubblewrap the page still loads, unsandboxed.
  tuning.sandbox = sandbox_check_ && sandbox_check_->available();

  for (const auto& config : context.config().windows) {
    if (windows_.contains(config.label)) {
      return make_err(Failure{Failure::Stage::Setup, "window " + config.label + " defined twice"});
    }
    auto serve = [&context](std::optional<std::string_view> path) {
      return path ? context.serve(*path) : context.not_found();
    };
    auto window = std::make_unique<PopoverWindow>(config, serve, data_dir, cache_dir, tuning);
    // A close request is the application's to answer (it hides the
    // popover); the window itself stays.
    window->set_event_sink([this](std::string_view label, shell::WindowEvent event) {
      handlers_->on_window_event(*this, label, event);
    });
    window->set_new_window_filter([this](std::string_view url) {
      return handlers_ != nullptr && handlers_->on_new_window_request(*this, url);
    });
    window->bridge().set_call_sink([this](const shell::Caller& caller, CallPtr call) {
      handlers_->on_page_call(*this, caller, std::move(call));
    });
    if (options_.abort_on_answer_off_main_thread) window->bridge().answers()->abort_off_main_thread();
    answer_lines_.push_back(window->bridge().answers());
    window->set_loaded_callback([this] {
      page_loaded_ = true;
      maybe_ready();
    });
    windows_.emplace(config.label, std::move(window));
  }
  // The popover's web process has started with the settings above (a view
  // starts it with its first load); nothing started later is meant to have
  // them.
  web_environment_.restore();

  if (auto set_up = handlers.setup(*this); !set_up) {
    return make_err(Failure{Failure::Stage::Setup, std::move(set_up).error()});
  }
  maybe_ready();

  g_main_loop_run(loop_);
  // Work already queued when the loop was asked to end (the tray host's
  // menu event that chose "quit" is answered from there) is done first.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }

  // Release the page and the tray while GTK and the bus are still there.
  trays_.clear();
  windows_.clear();
  handlers_ = nullptr;
  // Replies still queued (the tray host's menu event that chose "quit")
  // go out before the process ends.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); bus != nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  return exit_code_;
}

void GtkShell::set_default_window_icon() {
  const shell::EmbeddedFile* file = shell::find_asset(shell::icon_assets(), kWindowIconPath);
  if (file == nullptr) return;
  auto png = shell::decompress_asset(*file);
  if (!png) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
  auto image = decode_png(std::span<const std::uint8_t>(bytes, png->size()));
  if (!image) return;
  GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_rgba(*image));
  // Shown where a window manager lists windows (the popover skips taskbar
  // and pager, but switchers and the X11 tray's tooltips may use it).
  if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

void GtkShell::maybe_ready() {
  if (ready_sent_ || !page_loaded_ || trays_.empty()) return;
  ready_sent_ = true;
  if (options_.on_ready) options_.on_ready();
}

shell::Window* GtkShell::window(std::string_view label) { return popover(label); }

PopoverWindow* GtkShell::popover(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

shell::Status GtkShell::create_tray_icon(const shell::TrayIconSpec& spec) {
  TraySinks sinks;
  sinks.on_mouse = [this](const shell::TrayMouseEvent& event) {
    if (handlers_ != nullptr) handlers_->on_tray_mouse_event(*this, event);
  };
  sinks.on_menu = [this](const std::string& id) {
    if (handlers_ != nullptr) handlers_->on_menu_event(*this, id);
  };
  // A StatusNotifierWatcher first, else the X11 system tray. At login the
  // panel may come up after the app, so both are looked for again until the
  // limit; an icon in no tray at all would leave an app nobody can open or
  // quit.
  const gint64 deadline = g_get_monotonic_time() + options_.tray_wait.count() * 1000;
  std::unique_ptr<shell::TrayIcon> tray;
  while (true) {
    auto sni = create_sni_tray(spec, sinks);
    if (sni) {
      tray = std::move(sni).value();
      break;
    }
    if (x11_tray_present()) {
      auto x11 = create_x11_tray(spec, sinks);
      if (!x11) return make_err(std::move(x11).error());
      tray = std::move(x11).value();
      tray_is_x11_ = true;
      break;
    }
    if (g_get_monotonic_time() >= deadline) {
      // A watcher that is there but did not take the icon is the reason to
      // give, not a missing tray: the user has one.
      const SniTrayError& failure = sni.error();
      return make_err(failure.kind == SniTrayError::Kind::Failed ? failure.text : std::string(kNoTrayText));
    }
    // Nothing of the app is on the screen yet, so nothing waits on the loop.
    g_usleep(kTrayPollUs);
  }
  trays_.insert_or_assign(spec.id, std::move(tray));
  maybe_ready();
  return Unit{};
}

shell::TrayIcon* GtkShell::tray_icon(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

shell::Status GtkShell::emit(std::string_view event, std::string_view payload_json) {
  bool any = false;
  for (auto& [label, window] : windows_) {
    if (auto sent = window->bridge().emit(event, payload_json); !sent) return sent;
    any = true;
  }
  if (!any) return make_err(std::string("no page to deliver the event to"));
  return Unit{};
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  if (loop_ == nullptr) return;
  // A moment's grace for replies already under way on the bus (the tray
  // host's menu event that chose "quit" among them).
  g_timeout_add_full(
      G_PRIORITY_LOW, kExitGraceMs,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_), +[](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
}

Result<shell::TaskbarTheme, std::string> GtkShell::taskbar_theme() { return desktop_taskbar_theme(); }

std::int64_t GtkShell::double_click_ms() {
  gint ms = 400;  // GTK's own default
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
    g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  }
  return ms;
}

Result<shell::RgbaImage, std::string> GtkShell::decode_png(std::span<const std::uint8_t> png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return make_err(std::string("no PNG decoder"));
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != FALSE;
  GErrorPtr owned(error);
  if (!written || !closed) return make_err(std::string(error != nullptr ? error->message : "bad PNG"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return make_err(std::string("bad PNG"));
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!rgba) return make_err(std::string("bad PNG"));

  shell::RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  image.rgba.reserve(row * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guchar* from = pixels + static_cast<std::size_t>(y) * stride;
    image.rgba.insert(image.rgba.end(), from, from + row);
  }
  return image;
}

}  // namespace vark::gtk
