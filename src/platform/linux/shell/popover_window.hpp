// The window "main": a GTK window holding one WebKit view that shows the
// embedded page, with the window operations the portable side asks for.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/shell_port.hpp"
#include "page_server.hpp"
#include "web_bridge.hpp"
#include "web_tuning.hpp"

namespace vark::gtk {

class PopoverWindow final : public shell::Window {
 public:
  using EventSink = std::function<void(std::string_view label, shell::WindowEvent)>;

  // Creates the window (realised, not shown) and starts loading the page.
  // data_dir holds the page's local storage, cache_dir WebKit's caches.
  PopoverWindow(const shell::WindowConfig& config, PageServe serve, const std::string& data_dir,
                const std::string& cache_dir, const WebTuning& tuning);
  ~PopoverWindow() override;
  PopoverWindow(const PopoverWindow&) = delete;
  PopoverWindow& operator=(const PopoverWindow&) = delete;

  void set_event_sink(EventSink sink) { event_sink_ = std::move(sink); }
  // Asked for every web address the page wants in a new window; only one
  // it allows is shown, in a window of its own.
  void set_new_window_filter(std::function<bool(std::string_view url)> filter) {
    new_window_filter_ = std::move(filter);
  }
  // Called once when the page's document has finished loading.
  void set_loaded_callback(std::function<void()> cb) { loaded_ = std::move(cb); }
  WebBridge& bridge() { return *bridge_; }
  WebKitWebView* web_view() { return view_; }
  GtkWindow* gtk_window() { return GTK_WINDOW(window_); }

  [[nodiscard]] std::string label() const override { return label_; }
  [[nodiscard]] bool is_webview_window() const override { return true; }
  Result<bool, std::string> is_visible() override;
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status set_focus() override;
  Result<shell::PhysicalSize, std::string> outer_size() override;
  Result<shell::PhysicalPosition, std::string> outer_position() override;
  shell::Status set_position(shell::PhysicalPosition position) override;
  shell::Status set_size(shell::LogicalSize size) override;
  Result<double, std::string> scale_factor() override;
  Result<std::vector<shell::Monitor>, std::string> available_monitors() override;
  Result<std::optional<shell::Monitor>, std::string> current_monitor() override;
  Result<std::optional<shell::Monitor>, std::string> primary_monitor() override;
  Result<std::optional<shell::Monitor>, std::string> monitor_from_point(shell::PhysicalPoint point) override;
  shell::Status set_backdrop(shell::Backdrop backdrop) override;

 private:
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static void on_web_process_answered(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_hide_limit(gpointer self);
  void ask_web_process();
  void hide_now();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean reload_page(gpointer self);
  void notify(shell::WindowEvent event);
  void fix_size(int width, int height);

  std::string label_;
  std::string page_url_;  // the page's own document, loaded at start and after a web process crash
  gint64 last_crash_us_ = 0;
  guint reload_source_ = 0;
  bool user_resizable_ = false;
  bool sandbox_ = false;  // the web process runs in WebKit's sandbox
  int fixed_width_ = 1;
  int fixed_height_ = 1;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list; destroyed in the destructor
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<WebBridge> bridge_;
  EventSink event_sink_;
  std::function<bool(std::string_view url)> new_window_filter_;
  std::function<void()> loaded_;
  // A hide waits for one round trip to the web process: see hide().
  bool hide_pending_ = false;
  GCancellable* round_trip_ = nullptr;  // the round trip under way, if any
  unsigned round_trips_ = 0;            // of this hide
  std::uint64_t key_presses_ = 0;       // every key press the window received, copies not counted
  guint32 last_press_time_ = 0;
  guint16 last_press_keycode_ = 0;
  std::uint64_t presses_at_ask_ = 0;  // ... when the round trip was asked
  guint hide_limit_ = 0;
};

// Monitors of the default display in physical pixels.
Result<std::vector<shell::Monitor>, std::string> gdk_monitors();
shell::Monitor monitor_in_physical(GdkMonitor* monitor);

}  // namespace vark::gtk
