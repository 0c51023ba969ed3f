// A plain browser window for a web address the page wants shown apart from
// the popover (the web app, when no default browser can be started). It
// shares nothing with the popover's view: a web context of its own (no
// stored data, no app scheme), no bridge and no user scripts, so whatever it
// shows reaches none of the app's commands or files. It has no address bar,
// so it shows pages of the first address's origin only (its frames may hold
// others), opens that origin's new-tab links in place, and saves no file.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace vark::gtk {

// The address a navigation, new-window or response decision is about; null
// when it has none.
const char* policy_decision_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

class WebAppWindow {
 public:
  // Whether such a window may show the address: web pages only.
  static bool may_show(std::string_view uri);

  // Opens a new window on the address and shows it, its web process in
  // WebKit's sandbox when `sandbox` (as the popover's, where bubblewrap
  // works). The window owns itself and goes when the user closes it (or
  // with the process).
  static WebAppWindow* open(const std::string& uri, bool sandbox);

  // The windows open now, newest last (for the test build's probe).
  static const std::vector<WebAppWindow*>& open_windows();

  WebAppWindow(const WebAppWindow&) = delete;
  WebAppWindow& operator=(const WebAppWindow&) = delete;

  WebKitWebView* web_view() { return view_; }
  GtkWindow* gtk_window() { return GTK_WINDOW(window_); }

 private:
  WebAppWindow(const std::string& uri, bool sandbox);
  ~WebAppWindow();
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_title(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  // Whether the address is of the web app's origin.
  [[nodiscard]] bool of_web_app(std::string_view uri) const;

  // scheme://host:port of the address the window was opened on.
  std::string origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace vark::gtk
