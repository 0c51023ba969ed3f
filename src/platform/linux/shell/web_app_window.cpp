#include "web_app_window.hpp"

#include <algorithm>

#include "gobject_ptr.hpp"

namespace vark::gtk {
namespace {

constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 800;

std::vector<WebAppWindow*>& windows() {
  static std::vector<WebAppWindow*> open;
  return open;
}

bool has_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  return std::equal(scheme.begin(), scheme.end(), uri.begin(),
                    [](char a, char b) { return a == g_ascii_tolower(b); });
}

// What a page in the window may load: the web, and the web's own kinds of
// documents (blank, inline and script-made frames); never a local file.
bool may_load(std::string_view uri) {
  return WebAppWindow::may_show(uri) || has_scheme(uri, "about") || has_scheme(uri, "data") ||
         has_scheme(uri, "blob");
}

}  // namespace

const char* policy_decision_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  WebKitURIRequest* request = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    request = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  } else {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  }
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

bool WebAppWindow::may_show(std::string_view uri) {
  return has_scheme(uri, "https") || has_scheme(uri, "http");
}

WebAppWindow* WebAppWindow::open(const std::string& uri, bool sandbox) {
  return new WebAppWindow(uri, sandbox);
}

const std::vector<WebAppWindow*>& WebAppWindow::open_windows() { return windows(); }

WebAppWindow::WebAppWindow(const std::string& uri, bool sandbox) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), uri.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
  // Nothing is kept once the window closes: the user's own browser is where
  // a sign-in to the web app lives on.
  auto context = adopt(webkit_web_context_new_ephemeral());
  // Pages from the web, more than the popover's own, belong in the sandbox.
  webkit_web_context_set_sandbox_enabled(context.get(), sandbox ? TRUE : FALSE);
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  auto content = adopt(webkit_user_content_manager_new());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                       settings.get(), "user-content-manager", content.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebAppWindow::on_destroy), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&WebAppWindow::on_title), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebAppWindow::on_decide_policy), nullptr);
  windows().push_back(this);
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

WebAppWindow::~WebAppWindow() {
  // The view goes with the window, right after this.
  g_signal_handlers_disconnect_by_data(view_, this);
  auto& open = windows();
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void WebAppWindow::on_destroy(GtkWidget*, gpointer self) { delete static_cast<WebAppWindow*>(self); }

void WebAppWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebAppWindow*>(data);
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(self->window_), title);
}

gboolean WebAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
  // New windows are never made (no "create" handler); a response is the
  // web's own business.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const char* uri = policy_decision_uri(decision, type);
  if (uri != nullptr && may_load(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace vark::gtk
