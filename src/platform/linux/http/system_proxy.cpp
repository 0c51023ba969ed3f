#include "platform/linux/http/system_proxy.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vark::platform {

namespace {

struct StrvFree {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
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

// GNOME's resolver reads the desktop's proxy settings through GSettings,
// which ends the process when their schema is not installed (a session whose
// XDG_DATA_DIRS leaves the system's data out). GLib builds it while looking
// for its default even where another resolver is then chosen.
bool desktop_proxy_settings_installed() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not ours to free
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

bool is_direct_default(GProxyResolver* resolver) {
  return resolver == nullptr || std::string_view(G_OBJECT_TYPE_NAME(resolver)) == "GDummyProxyResolver";
}

// What GLib would choose as its default, GNOME's resolver left out: the
// supported resolver of highest priority (libproxy, the portal's, ...).
GProxyResolver* resolver_without_gnome() {
  // GIO loads its modules, the proxy resolvers among them, when a default
  // of any kind is first asked for; the TLS backend's is harmless to build.
  (void)g_tls_backend_get_default();
  GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  if (point == nullptr) return nullptr;
  // Sorted by priority, highest first.
  for (GList* item = g_io_extension_point_get_extensions(point); item != nullptr; item = item->next) {
    auto* extension = static_cast<GIOExtension*>(item->data);
    if (std::string_view(g_io_extension_get_name(extension)) == "gnome") continue;
    std::unique_ptr<GObject, ObjectUnref> made(
        static_cast<GObject*>(g_object_new(g_io_extension_get_type(extension), nullptr)));
    if (!G_IS_PROXY_RESOLVER(made.get())) continue;
    auto* resolver = G_PROXY_RESOLVER(made.get());
    if (g_proxy_resolver_is_supported(resolver) == FALSE) continue;
    if (is_direct_default(resolver)) return nullptr;
    made.release();  // kept for the life of the process, like GLib's own default
    return resolver;
  }
  return nullptr;
}

// The process's resolver, asked for once (it lives as long as the process);
// null when GLib has only its dummy, which answers "direct" to everything.
GProxyResolver* desktop_resolver() {
  static GProxyResolver* const resolver = []() -> GProxyResolver* {
    if (!desktop_proxy_settings_installed()) return resolver_without_gnome();
    GProxyResolver* found = g_proxy_resolver_get_default();  // not ours to free
    return is_direct_default(found) ? nullptr : found;
  }();
  return resolver;
}

// One lookup, shared by the caller that waits for it and the thread that
// runs it; whichever leaves last frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> proxy;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable{g_cancellable_new()};
};

void run_lookup(GProxyResolver* resolver, const std::string& url, Lookup& lookup) {
  GError* raw_error = nullptr;
  const std::unique_ptr<gchar*, StrvFree> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), lookup.cancellable.get(), &raw_error));
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  std::optional<std::string> chosen;
  if (proxies) {
    // In the resolver's order of preference: the first libcurl can speak.
    for (gchar** proxy = proxies.get(); *proxy != nullptr && !chosen; ++proxy) chosen = curl_proxy(*proxy);
  }
  const std::lock_guard lock(lookup.mutex);
  lookup.proxy = std::move(chosen);
  lookup.done = true;
  lookup.answered.notify_all();
}

}  // namespace

Result<std::optional<std::string>, ProxyLookupTimedOut> system_proxy_for(
    const std::string& url, std::chrono::steady_clock::time_point deadline) {
#if defined(__SANITIZE_THREAD__)
  // GLib's threads, locks and allocator are out of ThreadSanitizer's sight,
  // so it takes what they share for races: that tree leaves the proxy to
  // libcurl's own reading of the environment.
  (void)url;
  (void)deadline;
  return std::optional<std::string>();
#endif
  GProxyResolver* resolver = desktop_resolver();
  if (resolver == nullptr) return std::optional<std::string>();
  auto lookup = std::make_shared<Lookup>();
  try {
    // The resolver's call cannot be bounded from outside (GNOME's builds
    // its D-Bus proxy synchronously, a PAC runner may take 25 s): it runs
    // on a thread of its own, which a request that stops waiting leaves to
    // finish (cancelled) on its own.
    std::thread([resolver, url, lookup] { run_lookup(resolver, url, *lookup); }).detach();
  } catch (const std::system_error&) {
    return std::optional<std::string>();
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->answered.wait_until(lock, deadline, [&] { return lookup->done; })) {
    g_cancellable_cancel(lookup->cancellable.get());
    return make_err(ProxyLookupTimedOut{});
  }
  return std::move(lookup->proxy);
}

}  // namespace vark::platform
