/*
 * Reads version text into SemVer and orders two versions by precedence. parse_semver cuts build
 * metadata at the first '+', then pre-release identifiers at the first '-', and needs exactly
 * three numeric core parts. compare_semver orders by major, minor and patch, then by pre-release
 * identifiers, and never looks at build metadata.
 */
#include "lib/plugins/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vark::plugins {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Refuses leading zeros such as "01" but not "0" alone. A value past uint64 makes from_chars fail,
// so the whole version is invalid.
bool read_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty pieces, so callers can reject stray dots: "1..2" gives "1", "", "2", and "1.2."
// gives a third empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

Result<SemVer, std::string> parse_semver(std::string_view text) {
  const auto invalid = [&] { return make_err("invalid version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;
  // '+' is cut first, so a '-' inside the metadata, as in "1.0.0+a-b", never starts a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view part : split_dots(build)) {
      if (!is_identifier(part)) return invalid();
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(part)) return invalid();
      // All-digit identifiers may not start with zero unless they are "0"; "rc-01" passes because
      // it is not all digits.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') return invalid();
      v.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return invalid();
  if (!read_number(core[0], v.major) || !read_number(core[1], v.minor) || !read_number(core[2], v.patch)) {
    return invalid();
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  const auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release ranks below its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // When only one side lacks a pre-release, that side ranks higher, e.g. 1.0.0-alpha < 1.0.0;
    // when both lack one the result is 0.
    return cmp(a.prerelease.empty() ? 1 : 0, b.prerelease.empty() ? 1 : 0);
  }
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    // Example: rc.2 against rc.10 gives -1 from the lengths 1 and 2, where a plain text compare
    // would put "2" after "10".
    if (xn && yn) {
      // Numeric identifiers have no leading zeros, so length orders them first.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: rc.1 < rc.beta.
      return xn ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list wins, so 1.0.0-alpha < 1.0.0-alpha.1.
  return cmp(a.prerelease.size(), b.prerelease.size());
}

}  // namespace vark::plugins
