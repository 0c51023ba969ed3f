/*
 * Writes the two JSON value forms that the application's JSON texts share. Strings are escaped
 * byte by byte, and doubles become their shortest round-trip digits, laid out either positionally
 * or in exponent form. Both functions append to the caller's string and never clear it.
 */
#include "vark/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace vark::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  // Bytes that need no escape are not copied one at a time: `plain_from` marks the start of the
  // pending run, which is flushed only when an escaped byte or the end of the text is reached.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 and above pass this test, so UTF-8 sequences are copied through unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde±XX"); they are then laid out positionally where that reads
  // better, the way JavaScript and most JSON writers do.
  std::array<char, 40> sci{};
  const auto [end, ec] =
      std::to_chars(sci.data(), sci.data() + sci.size(), value, std::chars_format::scientific);
  (void)ec;  // 40 bytes hold every double in this form
  const char* p = sci.data();
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::array<char, 20> digits{};
  int count = 0;
  // Collects the digits without the point; for example, 1234.5 arrives as "1.2345e+03", giving
  // digits 12345, count 5 and exponent 3.
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[static_cast<std::size_t>(count++)] = *p;
  }
  ++p;  // 'e'
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is stepped over.
  std::from_chars(*p == '+' ? p + 1 : p, end, exponent);

  // kk: where the decimal point falls relative to the digits.
  const int kk = exponent + 1;
  const std::string_view ds(digits.data(), static_cast<std::size_t>(count));
  // For example, 1e15 gives count 1 and kk 16, which yields "1" followed by fifteen zeros and
  // ".0". 1e16 gives kk 17 and falls through to the exponent form.
  if (count <= kk && kk <= 16) {
    out += ds;
    out.append(static_cast<std::size_t>(kk - count), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += ds.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += ds.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += ds;
  } else {
    out += ds[0];
    if (count > 1) {
      out += '.';
      out += ds.substr(1);
    }
    out += 'e';
    std::array<char, 8> exp{};
    const auto written = std::to_chars(exp.data(), exp.data() + exp.size(), kk - 1);
    out.append(exp.data(), written.ptr);
  }
}

}  // namespace vark::json
