/*
 * Answers the web view's requests on the app's own scheme from a PageServe callback.
 * register_page_scheme gives WebKit an owned SchemeHandler along with a function that deletes it.
 * on_request checks the host and passes the path, or nullopt, to the callback. finish turns the
 * served file into a response with its status, content type and security headers.
 */
#include "page_server.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "gobject_ptr.hpp"
#include "lib/shell_port.hpp"

namespace vark::gtk {
namespace {

struct SchemeHandler {
  PageServe serve;
};

void finish(WebKitURISchemeRequest* request, shell::ServedFile file) {
  // The body moves to the heap and belongs to the GBytes, whose free function deletes it once the
  // stream lets go; the unref below drops only this function's reference.
  auto* owned = new std::string(std::move(file.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  // Any status other than 200 gets the reason "Not Found", whatever its code.
  webkit_uri_scheme_response_set_status(response.get(), file.status, file.status == 200 ? "OK" : "Not Found");
  // An empty content type falls back to UTF-8 plain text, for both the response and the header.
  const std::string type = file.content_type.empty() ? "text/plain; charset=utf-8" : file.content_type;
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The header set replaces every header, the content type's too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!file.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", file.csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const SchemeHandler*>(data);
  // Only our own host is ours: vark://elsewhere/... would otherwise serve
  // the page's files under a second origin.
  GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  // A URI that fails to parse, or has no host, counts as foreign.
  const bool own_host = parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
                        std::string_view(g_uri_get_host(parsed)) == shell::kAppHost;
  if (parsed != nullptr) g_uri_unref(parsed);
  const char* path = webkit_uri_scheme_request_get_path(request);

  if (!own_host || path == nullptr) {
    finish(request, handler->serve(std::nullopt));
    return;
  }
  // An empty path, as for the bare host with nothing after it, is served as "/".
  finish(request, handler->serve(*path == '\0' ? std::string_view("/") : std::string_view(path)));
}

}  // namespace

std::string page_url(std::string_view relative) {
  // Only one leading slash is stripped, so "/index.html" and "index.html" give the same URL.
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return std::string(shell::kAppScheme) + "://" + std::string(shell::kAppHost) + "/" + std::string(relative);
}

void register_page_scheme(WebKitWebContext* context, PageServe serve) {
  auto* handler = new SchemeHandler{std::move(serve)};
  const std::string scheme(shell::kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, handler,
                                         [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vark::gtk
