/*
 * Converts between UTF-8 and UTF-16 one code point at a time: each encoding has a decoder that
 * yields a code point or none, and an encoder that appends one. The strict pair gives none at the
 * first ill-formed sequence. The lossy pair puts U+FFFD there instead and carries on from one byte
 * or unit further.
 */
#include "platform/windows/utf16.hpp"

#include <cstdint>

namespace vark::win {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from `s` at `i`, advancing `i`; none for an ill-formed
// sequence, after which `i` stands past its first byte.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte fixes the length and the smallest code point that length may carry. A stray
  // continuation byte (0x80–0xBF) or 0xF8 and above falls to the else branch.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // Truncated at the end: E2 82 as the last two bytes fails here, and so does the lone 82 after
  // it, so the lossy form gives two U+FFFD.
  if (i + length > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms fail the minimum check: C0 80 decodes to 0, which is below 0x80. Values past
  // U+10FFFF and surrogates D800–DFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += length;
  return cp;
}

void append_utf16(char32_t cp, std::wstring& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar_t>(cp));
  } else {
    // Example: U+1F600 becomes 0xF600 after the subtraction, then D83D (0xD800 + 0x3D) and DE00
    // (0xDC00 + 0x200).
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One code point from UTF-16 at `i`; none for a lone surrogate.
std::optional<char32_t> next_code_point(std::wstring_view s, std::size_t& i) {
  const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(s[i++]));
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  // A lone low surrogate is above 0xDBFF. A high surrogate at the end has no partner. In both
  // cases `i` already stands one unit on.
  if (unit > 0xDBFF || i == s.size()) return std::nullopt;
  const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(s[i]));
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  ++i;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

std::optional<std::wstring> to_utf16(std::string_view utf8) {
  std::wstring out;
  // Each UTF-8 byte yields at most one UTF-16 unit (four bytes give two units), so the input size
  // is an upper bound.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto cp = next_code_point(utf8, i);
    if (!cp) return std::nullopt;
    append_utf16(*cp, out);
  }
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) {
    const auto cp = next_code_point(utf16, i);
    if (!cp) return std::nullopt;
    append_utf8(*cp, out);
  }
  return out;
}

std::string to_utf8_lossy(std::wstring_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size();)
    append_utf8(next_code_point(utf16, i).value_or(kReplacement), out);
  return out;
}

std::wstring to_utf16_lossy(std::string_view utf8) {
  std::wstring out;
  for (std::size_t i = 0; i < utf8.size();)
    append_utf16(next_code_point(utf8, i).value_or(kReplacement), out);
  return out;
}

}  // namespace vark::win
