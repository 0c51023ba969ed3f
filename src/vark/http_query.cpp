/*
 * Appends a request's query pairs to its URL in the HTML form encoding. Letters, digits and "*-._"
 * stay as they are, a space becomes "+" and every other byte becomes "%" plus two upper-case hex
 * digits. So the pair ("t", "a:b c") travels as "t=a%3Ab+c".
 */
#include "vark/http.hpp"

namespace vark::http {
namespace {

void form_encode(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0F]);
    }
  }
}

}  // namespace

std::string url_with_query(const Request& request) {
  std::string url = request.url;
  if (request.query.empty()) return url;
  // A URL that already holds a "?" gets its pairs after "&" instead, keeping its own query first.
  url.push_back(url.find('?') == std::string::npos ? '?' : '&');
  bool first = true;
  for (const auto& [name, value] : request.query) {
    if (!first) url.push_back('&');
    first = false;
    form_encode(name, url);
    url.push_back('=');
    form_encode(value, url);
  }
  return url;
}

}  // namespace vark::http
