// What the page's command channel admits. The webview follows navigations
// and hosts frames of any origin, while the commands act on the user's
// signed-in account and stored credentials; so a call is answered only when
// it comes from the app's own page, and the webview goes nowhere else.
//
// Pure functions: the platform's bridge and navigation policy call them and
// carry out the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark::bridge {

// The page's documents live under this prefix (scheme, host and the path's
// first "/"); nothing else is the app.
inline constexpr std::string_view kAppDocumentPrefix = "vark://app/";

// The app's own page: the document the window opens. Only it is given the
// token and answered; the scheme's other documents (a file, the not-found
// answer for any other path) are the app's origin but not its page.
inline constexpr std::string_view kAppPage = "vark://app/index.html";

// The name of the read-only property through which the top frame of the
// app's page learns the per-process token it sends with every call.
inline constexpr std::string_view kTokenProperty = "__varkBridgeToken";

// The answer to every call that is not from the app's own page.
inline constexpr std::string_view kRefusedText = "command refused: the caller is not the app's own page";

// The answer to a message that is not {cmd, args, token}.
inline constexpr std::string_view kInvalidMessageText = "invalid command message";

// Deeper messages are refused before they are parsed: the JSON tree's copy,
// comparison and writing recurse once per level, and the page's own
// arguments are a few levels deep.
inline constexpr std::size_t kMaxMessageDepth = 64;

// True when the URI names a document of the app's page: it begins with
// "vark://app/", byte for byte.
bool is_app_document(std::string_view uri);

// True when the URI is the app's page, with or without a query or fragment.
bool is_app_page(std::string_view uri);

// The webview's navigation policy: a navigation, a new window or a response
// is allowed only for a target under the app's own scheme and host.
bool navigation_allowed(std::string_view target_uri);

// Compares the expected token with the one a call carries in time that does
// not depend on where they differ. An empty expected token matches nothing.
bool tokens_match(std::string_view expected, std::string_view given);

// A call is admitted when it carries the token and the webview shows the
// app's page.
bool call_admitted(std::string_view expected_token, std::string_view given_token,
                   std::string_view document_uri);

// Lower-case hexadecimal of random bytes, the token's text form.
std::string token_text(std::span<const std::uint8_t> random_bytes);

// The script injected at document start into the app page's top frame:
// defines the token as a read-only, non-enumerable, non-configurable
// property of window.
std::string token_script(std::string_view token);

// The JSON text of one posted message.
struct Message {
  std::string command;
  nlohmann::json args;  // an object; {} when the message had none or null
  std::string token;    // empty when the message had none
};

// Reads a message; the error is the text the call is rejected with.
Result<Message, std::string> parse_message(std::string_view json_text);

// True when arrays and objects in the text nest deeper than max_depth.
// Strings are skipped, so brackets inside them do not count.
bool nests_deeper_than(std::string_view json_text, std::size_t max_depth);

}  // namespace vark::bridge
