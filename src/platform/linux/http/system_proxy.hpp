// The proxy the desktop's settings name for one URL. GLib's proxy resolver
// follows the desktop (GNOME's proxy settings with their PAC file, or
// libproxy, which also reads the http_proxy-style variables), so a user
// whose proxy is set there reaches the service as every other GLib program
// does; libcurl alone would only see the environment.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "vark/result.hpp"

namespace vark::platform {

// The resolver did not answer before the request's deadline.
struct ProxyLookupTimedOut {};

// The resolver's answer for `url` in libcurl's terms: the empty text to
// connect directly, else a proxy URL ("http://host:port",
// "socks5h://host:port", ...). None leaves the choice to libcurl's own
// reading of the environment: when there is no resolver to ask (GLib
// without a proxy module answers "direct" whatever the settings), when the
// lookup fails, or when none of its proxies is one libcurl can speak.
// A lookup may run a PAC file or wait on D-Bus, so it runs beside the
// caller, which waits for it no longer than `deadline`.
Result<std::optional<std::string>, ProxyLookupTimedOut> system_proxy_for(
    const std::string& url, std::chrono::steady_clock::time_point deadline);

}  // namespace vark::platform
