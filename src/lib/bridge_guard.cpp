/*
 * Checks what the page's command channel admits. It tests URIs against the app's scheme, compares
 * tokens, writes the token's hex text and the script that installs it on window, and reads one
 * posted message. The token is made by token_text and injected with token_script. Each post then
 * goes through parse_message, and the message's token and the webview's URI go to call_admitted;
 * navigation_allowed is asked on its own for each navigation. No function keeps state.
 */
#include "lib/bridge_guard.hpp"

#include <utility>

namespace vark::bridge {

bool is_app_document(std::string_view uri) { return uri.starts_with(kAppDocumentPrefix); }

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kAppPage)) return false;
  const std::string_view rest = uri.substr(kAppPage.size());
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view target_uri) { return is_app_document(target_uri); }

bool tokens_match(std::string_view expected, std::string_view given) {
  // Without this, an empty expected token would match an empty given one.
  if (expected.empty()) return false;
  // Every byte of the expected token is visited whatever the given one
  // holds; only the lengths, which an attacker knows anyway, shape the loop.
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A given token shorter than the expected one compares as zero bytes past its end; the length
    // mismatch has already set diff, so a prefix never matches.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ g);
  }
  return diff == 0;
}

bool call_admitted(std::string_view expected_token, std::string_view given_token,
                   std::string_view document_uri) {
  const bool token_ok = tokens_match(expected_token, given_token);
  // The token is compared first and the page check runs only when it matches; both must hold.
  return token_ok && is_app_page(document_uri);
}

std::string token_text(std::span<const std::uint8_t> random_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(random_bytes.size() * 2);
  for (const std::uint8_t b : random_bytes) {
    // High nibble first, then low: byte 0x3c gives "3c", and n bytes give 2n characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string token_script(std::string_view token) {
  // Name and value both go through the JSON serializer, so they become quoted, escaped JavaScript
  // string literals and the token text cannot end the literal early.
  const std::string name = nlohmann::json(std::string(kTokenProperty)).dump();
  const std::string value = nlohmann::json(std::string(token)).dump();
  return "Object.defineProperty(window, " + name + ", {value: " + value +
         ", writable: false, enumerable: false, configurable: false});";
}

bool nests_deeper_than(std::string_view json_text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  // One pass that tracks only depth and string state. It does not validate, so a stray closer
  // leaves depth at zero and malformed text is left for the parser.
  for (const char c : json_text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Fails as soon as the count passes the limit: with max_depth 2, "[[[" returns true at the
        // third bracket.
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Result<Message, std::string> parse_message(std::string_view json_text) {
  if (nests_deeper_than(json_text, kMaxMessageDepth)) {
    return make_err(std::string(kInvalidMessageText) + ": nested deeper than " +
                    std::to_string(kMaxMessageDepth) + " levels");
  }
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // gets the invalid answer below.
  auto parsed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  const auto invalid = [] { return make_err(std::string(kInvalidMessageText)); };
  if (!parsed.is_object()) return invalid();
  auto& members = parsed.get_ref<nlohmann::json::object_t&>();

  Message message;
  const auto cmd = members.find("cmd");
  if (cmd == members.end() || !cmd->second.is_string()) return invalid();
  message.command = std::move(cmd->second.get_ref<std::string&>());

  message.args = nlohmann::json::object();
  // A missing or null args keeps the empty object set above; any other non-object kind is refused.
  if (const auto args = members.find("args"); args != members.end() && !args->second.is_null()) {
    if (!args->second.is_object()) return invalid();
    // Moved, not copied: the tree may be large, and it is the call's now.
    message.args = std::move(args->second);
  }

  // An absent token leaves the string empty, which tokens_match never accepts.
  if (const auto token = members.find("token"); token != members.end()) {
    if (!token->second.is_string()) return invalid();
    message.token = std::move(token->second.get_ref<std::string&>());
  }
  return message;
}

}  // namespace vark::bridge
