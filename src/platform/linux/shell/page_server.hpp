// Serves the embedded page to the web view through its own URI scheme, so the
// page never touches the disk or the network and carries its security policy
// as a response header.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/config.hpp"

namespace vark::gtk {

// Answers one path below vark://app ("/index.html"); none asks for the
// not-found answer of a request for another host. Every answer carries the
// page's policy.
using PageServe = std::function<shell::ServedFile(std::optional<std::string_view> path)>;

// "vark://app/" followed by the relative URL ("index.html").
std::string page_url(std::string_view relative);

// Registers the scheme on the context and marks it secure and CORS-enabled:
// the page's module script is fetched in CORS mode from its own origin.
// Requests for any other host than "app" are answered 404, with the policy.
void register_page_scheme(WebKitWebContext* context, PageServe serve);

}  // namespace vark::gtk
