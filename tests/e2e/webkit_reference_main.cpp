// vark-webkit-reference: the smallest WebKitGTK program that does what the
// app's start-up does: a hidden 360 x 480 window with a web view, tuned as
// the popover is, loading a one-line document. scripts/measure-startup.sh
// measures it next to the app, so a report shows what WebKit itself costs on
// the machine and what the app adds to it. Prints "READY <ms> <wall ns>" as
// the probe does once the document has loaded.
//
// --see-through: the window is see-through as the popover is (RGBA visual,
// transparent page background, composited drawing from the first load on,
// WebKit's DMA-BUF renderer left on, which composited drawing on a
// see-through window needs); without it the window is opaque and drawn
// without compositing, WebKit's cheapest set-up. --no-cpu-rendering leaves
// the painting of composited layers to WebKit's default (through GL), as
// the app's probe does.
//
// SIGUSR1 shows the window, as a tray click shows the popover, and the
// program prints "PAINTED <mapped ns> <painted ns>" (wall clock) once the
// view has drawn something that is not see-through.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "drawn_pixels.hpp"
#include "platform/linux/shell/web_sandbox.hpp"

namespace {

const auto g_started = std::chrono::steady_clock::now();

long long g_mapped_ns = 0;
bool g_painted = false;

long long wall_ns() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return static_cast<long long>(wall.tv_sec) * 1000000000LL + wall.tv_nsec;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  g_mapped_ns = wall_ns();
  return FALSE;
}

gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer) {
  if (g_mapped_ns == 0 || g_painted) return FALSE;
  if (!vark::e2e::read_drawn_pixels(view, cr, GdkRectangle{}).opaque) return FALSE;
  g_painted = true;
  std::printf("PAINTED %lld %lld\n", g_mapped_ns, wall_ns());
  std::fflush(stdout);
  return FALSE;
}

gboolean on_show_signal(gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer /*data*/) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started);
  std::printf("READY %lld %lld\n", static_cast<long long>(ms.count()), wall_ns());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool see_through = false;
  bool cpu_rendering = true;
  for (int i = 1; i < argc; ++i) {
    see_through = see_through || std::string_view(argv[i]) == "--see-through";
    cpu_rendering = cpu_rendering && std::string_view(argv[i]) != "--no-cpu-rendering";
  }
  // The same start-up tuning as the app's shell. An opaque window drawn
  // without compositing never uses the DMA-BUF renderer; switched off, WebKit
  // skips probing the graphics stack for it.
  if (!see_through) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  setenv("JSC_useJIT", "false", /*overwrite=*/0);
  if (cpu_rendering) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", /*overwrite=*/0);
  vark::gtk::WebSandboxCheck sandbox;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_sandbox_enabled(context, sandbox.available() ? TRUE : FALSE);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, see_through
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
  if (see_through) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)); rgba != nullptr)
      gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  if (see_through) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_view_draw), nullptr);
  g_unix_signal_add(SIGUSR1, on_show_signal, window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Vark</p>", nullptr);
  // Realized but not shown, as the popover is until the first click.
  gtk_widget_realize(window);
  gtk_main();
  g_object_unref(settings);
  g_object_unref(context);
  return 0;
}
