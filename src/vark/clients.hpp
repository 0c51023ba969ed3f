// The two kinds of HTTP client every service request goes through, with the
// settings they share, and the XSRF token of the cookie session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vark/api_error.hpp"
#include "vark/http.hpp"
#include "vark/result.hpp"

namespace vark {

inline constexpr std::string_view USER_AGENT = "vark-timer/1.0.2";
inline constexpr std::string_view CLIENT_HEADER_NAME = "X-Vark-Client";
inline constexpr std::string_view CLIENT_HEADER_VALUE = "timer";
// One limit per request, from the start until the reply's body has been read.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{30'000};

// The failure text of the HTTP stack when a client cannot be set up.
using ClientBuildResult = Result<std::unique_ptr<http::Client>, std::string>;

// Settings with the fixed User-Agent set.
http::ClientSettings with_user_agent(http::ClientSettings settings);

// The headers every request of both kinds carries after the User-Agent.
std::vector<http::Header> client_default_headers();

// The settings of each kind, as the builders hand them to the factory.
http::ClientSettings session_client_settings();
http::ClientSettings api_client_settings();

// A client with an in-memory cookie jar, for the sign-in and the token mint.
ClientBuildResult build_session_client(http::ClientFactory& factory);

// A client without cookies, for the token-authorised calls.
ClientBuildResult build_api_client(http::ClientFactory& factory);

// What a command reports when it could not build its client: the process goes
// on, only that command fails, as a Network error so the page treats it like
// any other connection problem ("netwerkfout: kon HTTP-client niet bouwen: ...").
ApiError client_build_error(std::string_view stack_text);

// The value of the first "XSRF-TOKEN" cookie the reply sets, percent-decoded
// and read as UTF-8 (invalid sequences become U+FFFD); none without one.
std::optional<std::string> xsrf_token_from_response(const http::Reply& reply);

// The same on bare Set-Cookie header values, in the order the reply carries them.
std::optional<std::string> xsrf_token_from_set_cookies(const std::vector<std::string>& set_cookies);

}  // namespace vark
