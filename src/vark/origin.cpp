/*
 * Derives Origin values, scheme "://" host, from URLs. Each entry point strips trailing slashes,
 * splits off the scheme ("https" when none is given) and cuts the host at the first "/" after it;
 * only origin_of trims Unicode white space first. token_mint_origins orders its guesses: the
 * sign-in Origin, then for an "api." host the "app." and bare domains, and last the base URL's own
 * host, dropping repeats.
 */
#include "vark/origin.hpp"

#include <algorithm>
#include <cstdint>

namespace vark {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kApiPrefix = "api.";

// Takes a decoded code point, so U+0085 and U+00A0 match only in their two-byte UTF-8 form, never
// as lone bytes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at the start of `s`; returns the code
// point and its length, or length 0 when the bytes there are not valid UTF-8.
std::pair<char32_t, std::size_t> decode_front(std::string_view s) {
  if (s.empty()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused; the narrowed second-byte ranges below
  // refuse overlong forms, UTF-16 surrogates and values above U+10FFFF. Example: C2 A0 gives (0x02
  // << 6) | 0x20 = U+00A0 with length 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const auto [cp, len] = decode_front(s);
    // An invalid byte stops the trim and stays in the text.
    if (len == 0 || !is_white_space(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // The last code point starts at most three continuation bytes back.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    const auto [cp, len] = decode_front(s.substr(start));
    // The sequence must end exactly at the text's end; stray continuation bytes give length 0 or
    // fall short and stop the trim. Example: "a" C2 A0 steps back from index 2 to 1, decodes
    // U+00A0 with length 2, and 1 + 2 == 3, so it is removed.
    if (len == 0 || start + len != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

struct SchemeHost {
  std::string_view scheme;
  std::string_view host;
};

// Scheme ("https" when missing) and the text up to the first "/" after it.
SchemeHost scheme_and_host(std::string_view url) {
  std::string_view scheme = "https";
  std::string_view rest = url;
  if (const auto split = split_scheme(url)) {
    scheme = split->scheme;
    rest = split->rest;
  }
  return {scheme, rest.substr(0, rest.find('/'))};
}

std::string join_origin(std::string_view scheme, std::string_view host) {
  std::string origin;
  origin.reserve(scheme.size() + kSchemeSeparator.size() + host.size());
  origin.append(scheme).append(kSchemeSeparator).append(host);
  return origin;
}

}  // namespace

std::optional<SchemeAndRest> split_scheme(std::string_view url) {
  const std::size_t at = url.find(kSchemeSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return SchemeAndRest{url.substr(0, at), url.substr(at + kSchemeSeparator.size())};
}

std::optional<std::string> origin_of(std::string_view url) {
  const std::string_view text = strip_trailing_slashes(trim_white_space(url));
  if (text.empty()) return std::nullopt;
  const SchemeHost parts = scheme_and_host(text);
  if (parts.host.empty()) return std::nullopt;
  return join_origin(parts.scheme, parts.host);
}

std::string spa_origin(std::string_view base_url) {
  SchemeHost parts = scheme_and_host(strip_trailing_slashes(base_url));
  if (parts.host.starts_with(kApiPrefix)) parts.host.remove_prefix(kApiPrefix.size());
  return join_origin(parts.scheme, parts.host);
}

std::vector<std::string> token_mint_origins(std::string_view base_url, std::string_view login_origin) {
  const SchemeHost parts = scheme_and_host(strip_trailing_slashes(base_url));
  std::vector<std::string> origins;
  const auto add = [&origins](std::string candidate) {
    if (candidate.empty()) return;
    if (std::find(origins.begin(), origins.end(), candidate) != origins.end()) return;
    origins.push_back(std::move(candidate));
  };
  if (auto first = origin_of(login_origin)) add(std::move(*first));
  if (parts.host.starts_with(kApiPrefix)) {
    const std::string_view domain = parts.host.substr(kApiPrefix.size());
    add(join_origin(parts.scheme, std::string("app.").append(domain)));
    add(join_origin(parts.scheme, domain));
  }
  // Added in every case, so the list holds at least this value.
  add(join_origin(parts.scheme, parts.host));
  return origins;
}

}  // namespace vark
