#include "platform/linux/http/system_proxy.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace vark::platform {

namespace {

struct StrvFree {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// A proxy URI as the resolver gives it, in libcurl's form.
std::optional<std::string> curl_proxy(std::string_view uri) {
  const std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = uri.substr(0, colon);
  if (scheme == "direct") return std::string();
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") {
    return std::string(uri);
  }
  // GLib hands host names to a SOCKS 5 proxy (and tries SOCKS 5 first for a
  // bare "socks"); libcurl does that with "socks5h".
  if (scheme == "socks5" || scheme == "socks") return "socks5h" + std::string(uri.substr(colon));
  return std::nullopt;
}

// GLib's resolvers read the desktop's proxy settings through GSettings,
// which ends the process when their schema is not installed (a session whose
// XDG_DATA_DIRS leaves the system's data out). Without the schema there are
// no desktop settings to follow anyway.
bool desktop_proxy_settings_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not ours to free
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

// The process's resolver, asked for once (it lives as long as the process);
// null when GLib has only its dummy or the desktop's settings cannot be read.
GProxyResolver* desktop_resolver() {
  static GProxyResolver* const resolver = []() -> GProxyResolver* {
    if (!desktop_proxy_settings_installed()) return nullptr;
    GProxyResolver* found = g_proxy_resolver_get_default();  // not ours to free
    if (found == nullptr || std::string_view(G_OBJECT_TYPE_NAME(found)) == "GDummyProxyResolver")
      return nullptr;
    return found;
  }();
  return resolver;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
#if defined(__SANITIZE_THREAD__)
  // GLib's threads, locks and allocator are out of ThreadSanitizer's sight,
  // so it takes what they share for races: that tree leaves the proxy to
  // libcurl's own reading of the environment.
  (void)url;
  return std::nullopt;
#endif
  GProxyResolver* resolver = desktop_resolver();
  if (resolver == nullptr) return std::nullopt;
  GError* raw_error = nullptr;
  const std::unique_ptr<gchar*, StrvFree> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!proxies) return std::nullopt;
  // In the resolver's order of preference: the first libcurl can speak.
  for (gchar** proxy = proxies.get(); *proxy != nullptr; ++proxy) {
    if (auto chosen = curl_proxy(*proxy)) return chosen;
  }
  return std::nullopt;
}

}  // namespace vark::platform
