#include "web_app_window.hpp"

#include <algorithm>
#include <optional>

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

// scheme://host:port of a web address (a blob's, of the page that made
// it), ports written out; none for anything else.
std::optional<std::string> web_origin(std::string_view uri) {
  if (has_scheme(uri, "blob")) uri.remove_prefix(5);
  if (!WebAppWindow::may_show(uri)) return std::nullopt;
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  const gchar* host = g_uri_get_host(parsed);
  std::optional<std::string> origin;
  if (host != nullptr && *host != '\0') {
    GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(parsed), -1));
    GCharPtr lower_host(g_ascii_strdown(host, -1));
    int port = g_uri_get_port(parsed);
    if (port < 0) port = std::string_view(scheme.get()) == "https" ? 443 : 80;
    origin = std::string(scheme.get()) + "://" + lower_host.get() + ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

// Whether the response is one the server marks as a file to save
// (Content-Disposition: attachment), which WebKit would download whatever
// its type.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (value == nullptr) return false;
  std::string_view type = value;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && g_ascii_isspace(type.front())) type.remove_prefix(1);
  while (!type.empty() && g_ascii_isspace(type.back())) type.remove_suffix(1);
  return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", 10) == 0;
}

// Nothing shown in the window writes into the user's files: a download
// would land in ~/Downloads without a word and WebKit's default replaces a
// file of the same name there.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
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

WebAppWindow::WebAppWindow(const std::string& uri, bool sandbox) : origin_(web_origin(uri).value_or("")) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), uri.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
  // Nothing is kept once the window closes: the user's own browser is where
  // a sign-in to the web app lives on.
  auto context = adopt(webkit_web_context_new_ephemeral());
  // Pages from the web, more than the popover's own, belong in the sandbox.
  webkit_web_context_set_sandbox_enabled(context.get(), sandbox ? TRUE : FALSE);
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  auto content = adopt(webkit_user_content_manager_new());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                       settings.get(), "user-content-manager", content.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebAppWindow::on_destroy), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&WebAppWindow::on_title), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebAppWindow::on_decide_policy), this);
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

bool WebAppWindow::of_web_app(std::string_view uri) const {
  const auto origin = web_origin(uri);
  return origin && !origin_.empty() && *origin == origin_;
}

gboolean WebAppWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebAppWindow*>(data);
  const char* uri = policy_decision_uri(decision, type);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // Frames may hold the web's pages; which page the window itself shows
      // is decided on its response, the one moment WebKit says whether the
      // load is the top frame's.
      if (uri != nullptr && may_load(uri)) return FALSE;
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The window is the web app's one tab: its links meant for a new tab
      // open here, and no window is made for anything else.
      webkit_policy_decision_ignore(decision);
      if (uri != nullptr && self->of_web_app(uri)) webkit_web_view_load_uri(view, uri);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* got = webkit_response_policy_decision_get_response(response);
      // What the view cannot show, or is told to save, would be a download.
      if (webkit_response_policy_decision_is_mime_type_supported(response) == FALSE || is_attachment(got))
        break;
      // Without an address bar the window shows the web app and nothing
      // else: a page of another origin under the app's window would look
      // like the app's own. The address after redirects is the one that
      // counts.
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE) {
        const gchar* address = webkit_uri_response_get_uri(got);
        if (address == nullptr || !self->of_web_app(address)) break;
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    default:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace vark::gtk
