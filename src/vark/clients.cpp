/*
 * Builds the settings both client kinds share (fixed User-Agent, the client header, the request
 * time limit) and hands them to the factory. Only the cookie jar tells the two kinds apart. The
 * rest of the code finds the XSRF-TOKEN cookie among a reply's Set-Cookie values. Each value must
 * be valid UTF-8, is cut to its name=value pair and is matched by exact name; its value is then
 * percent-decoded and read as UTF-8. The first match wins, so a later cookie of the same name is
 * ignored.
 */
#include "vark/clients.hpp"

#include <utility>

namespace vark {

namespace {

constexpr std::string_view kXsrfCookieName = "XSRF-TOKEN";

bool is_cookie_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_cookie_blanks(std::string_view s) {
  while (!s.empty() && is_cookie_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_cookie_blank(s.back())) s.remove_suffix(1);
  return s;
}

// True exactly when the lossy conversion changes nothing, since utf8_lossy replaces every invalid
// sequence and leaves valid text as it is.
bool is_valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

struct CookiePair {
  std::string_view name;
  std::string_view value;
};

// Name "=" value before the first ";"; the attributes after it do not matter
// here. A pair without "=" or with an empty name is no cookie.
std::optional<CookiePair> parse_set_cookie(std::string_view header_value) {
  // With no ";" find gives npos and substr takes the whole value. E.g. "XSRF-TOKEN = a%3Db ;
  // Path=/" yields name "XSRF-TOKEN" and value "a%3Db", both trimmed of spaces and tabs.
  const std::string_view pair = header_value.substr(0, header_value.find(';'));
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_cookie_blanks(pair.substr(0, eq));
  if (name.empty()) return std::nullopt;
  return CookiePair{name, trim_cookie_blanks(pair.substr(eq + 1))};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure two bytes follow the "%". E.g. "a%3Db" decodes to "a=b", while "%4" at
    // the end and "%zz" are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Any byte value can come out here, including ones that form no valid UTF-8, which is why
        // the caller converts the result again.
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

http::ClientSettings with_user_agent(http::ClientSettings settings) {
  settings.user_agent = std::string(USER_AGENT);
  return settings;
}

std::vector<http::Header> client_default_headers() {
  return {http::Header{std::string(CLIENT_HEADER_NAME), std::string(CLIENT_HEADER_VALUE)}};
}

http::ClientSettings api_client_settings() {
  // Every field set here is shared by both kinds; session_client_settings copies this and changes
  // only cookie_jar.
  http::ClientSettings settings = with_user_agent({});
  settings.default_headers = client_default_headers();
  settings.timeout = REQUEST_TIMEOUT;
  settings.cookie_jar = false;
  return settings;
}

http::ClientSettings session_client_settings() {
  http::ClientSettings settings = api_client_settings();
  settings.cookie_jar = true;
  return settings;
}

ClientBuildResult build_session_client(http::ClientFactory& factory) {
  return factory.build(session_client_settings());
}

ClientBuildResult build_api_client(http::ClientFactory& factory) {
  return factory.build(api_client_settings());
}

ApiError client_build_error(std::string_view stack_text) {
  return ApiError::network(std::string("kon HTTP-client niet bouwen: ").append(stack_text));
}

std::optional<std::string> xsrf_token_from_set_cookies(const std::vector<std::string>& set_cookies) {
  for (const std::string& header_value : set_cookies) {
    // A value with invalid bytes is skipped, not repaired, so its name is never compared and a
    // later valid XSRF-TOKEN can still match.
    if (!is_valid_utf8(header_value)) continue;
    const auto cookie = parse_set_cookie(header_value);
    if (!cookie || cookie->name != kXsrfCookieName) continue;
    // Decoding may produce invalid UTF-8 (e.g. "%FF"), so the decoded value goes through
    // utf8_lossy and such bytes become U+FFFD.
    return utf8_lossy(percent_decode(cookie->value));
  }
  return std::nullopt;
}

std::optional<std::string> xsrf_token_from_response(const http::Reply& reply) {
  return xsrf_token_from_set_cookies(reply.set_cookies);
}

}  // namespace vark
