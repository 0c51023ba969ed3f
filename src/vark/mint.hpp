// Turning a signed-in cookie session into the application's lasting
// credentials: mint a personal API token, store it with the base URL, and
// fetch the current user for the page.
#pragma once

#include <optional>
#include <string_view>

#include "vark/api_error.hpp"
#include "vark/login.hpp"
#include "vark/records.hpp"

namespace vark {

class KeychainCache;

// The body of the token request, compact, keys in this order.
inline constexpr std::string_view kTokenRequestBody =
    R"({"abilities":["time:write"],"expires_in_days":90,"name":"vark-timer"})";

// Tries the Origin candidates in order until the service accepts one, stores
// the base URL and then the token, and fetches the user with the accepted
// Origin. The token never leaves except through the store. The flow is only
// read; its client carries the session.
ApiResult<std::optional<User>> mint_token(const AuthFlow& flow, KeychainCache& keychain);

// The current user on the flow's session with the given Origin; none on any
// failure, since the sign-in succeeds without it.
std::optional<User> fetch_user(const AuthFlow& flow, std::string_view origin);

}  // namespace vark
