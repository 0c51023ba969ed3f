/*
 * Implements the strict JSON reader's parsing steps: numbers, strings with their escapes and
 * surrogate pairs, UTF-8 checks, skipping a whole value without building it, and the texts of type
 * errors. Every step moves cur_ forward between begin_ and end_. It reports failure by returning
 * false through error or peek_error with one of the msg texts; where cur_ stands at that moment
 * decides the reported position. position_of turns such a byte offset into a line and column.
 * Decoded strings are handed out as views, either into the input or into a caller's buffer.
 */
#include "vark/json_reader.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "vark/json_writer.hpp"

namespace vark::json {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Open containers of a skipped value, one bit each (1: object). Deep values
// spill to the heap; everyday ones never do.
class FrameStack {
 public:
  // The depth indexes one bit: the first 256 depths (four words of 64) live in inline_, deeper
  // ones in spilled_, which grows by one word when a depth first reaches it. E.g. depth 300 lands
  // in word 4, so spilled_[0], bit 44.
  void push(bool object) {
    const std::size_t word = depth_ / 64;
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    std::uint64_t* slot = nullptr;
    if (word < inline_.size()) {
      slot = &inline_[word];
    } else {
      const std::size_t spill = word - inline_.size();
      if (spill == spilled_.size()) spilled_.push_back(0);
      slot = &spilled_[spill];
    }
    *slot = object ? (*slot | bit) : (*slot & ~bit);
    ++depth_;
  }
  // Precondition: not empty. Returns whether the innermost open container is an object; spilled
  // words are kept for reuse.
  bool pop() {
    --depth_;
    const std::size_t word = depth_ / 64;
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    const std::uint64_t slot = word < inline_.size() ? inline_[word] : spilled_[word - inline_.size()];
    return (slot & bit) != 0;
  }
  [[nodiscard]] bool empty() const { return depth_ == 0; }

 private:
  std::array<std::uint64_t, 4> inline_{};
  std::vector<std::uint64_t> spilled_;
  std::size_t depth_ = 0;
};

}  // namespace

#if defined(__SSE2__)
// Turns the run-time flag into the matching instantiation of scan_plain_words.
const char* detail::scan_plain_end(const char* p, const char* end, bool stop_non_ascii) {
  return stop_non_ascii ? scan_plain_words<true>(p, end) : scan_plain_words<false>(p, end);
}
#endif

// Returns the length of the well-formed UTF-8 sequence starting at p, or 0. Zero comes when the
// lead byte is not a multi-byte lead (ASCII and lone continuation bytes included), a continuation
// byte is out of range, or the input ends early. The narrowed second-byte ranges reject overlong
// forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4). E.g. E2 80 94 gives 3,
// while ED A0 80 gives 0.
std::size_t detail::utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  const auto avail = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 >= 0xE1 && b0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Renders a number for an error text, e.g. integer `42`, integer `-7` or floating point `1.5`, the
// last through append_number.
std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(number.i) + "`";
    case Number::Kind::Float:
      break;
  }
  std::string out = "floating point `";
  append_number(out, number.f);
  out += '`';
  return out;
}

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string Reader::invalid_type_text(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

Reader::Position Reader::position_of(std::size_t index) const noexcept {
  std::size_t start_of_line = index;
  while (start_of_line > 0 && begin_[start_of_line - 1] != '\n') --start_of_line;
  std::size_t line = 1;
  for (std::size_t i = 0; i < start_of_line; ++i) {
    if (begin_[i] == '\n') ++line;
  }
  return {line, index - start_of_line};
}

// rest is the keyword without its first letter, which the caller consumed. Each compared byte is
// consumed even on a mismatch, so the error position falls after it; "nul" at the end of input
// fails as end of value.
bool Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) return error(msg::kEofValue);
    if (*cur_++ != expected) return error(msg::kExpectedIdent);
  }
  return true;
}

// run marks the start of the bytes not yet copied. Without escapes, out views the input directly.
// The first backslash switches to buffer, which then collects each run plus every decoded escape,
// and out views buffer. Such a view stays valid only while buffer is left unchanged. A control
// byte below 0x20 fails at once.
bool Reader::scan_string(const char* run, std::string& buffer, std::string_view& out, bool& escaped) {
  bool malformed_utf8 = false;
  for (;;) {
    if (cur_ == end_) return error(msg::kEofString);
    const auto c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      if (escaped) {
        buffer.append(run, cur_);
        out = buffer;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(cur_ - run));
      }
      ++cur_;
      // Malformed UTF-8 does not stop the scan. It is reported only here, once cur_ has passed the
      // closing quote and out has been set.
      if (malformed_utf8) return error(msg::kInvalidCodePoint);
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        buffer.clear();
        escaped = true;
      }
      buffer.append(run, cur_);
      ++cur_;
      if (!parse_escape(buffer)) return false;
      run = cur_;
    } else if (c < 0x20) {
      ++cur_;
      return error(msg::kControlCharacter);
    } else {
      const auto* p = reinterpret_cast<const unsigned char*>(cur_);
      const std::size_t length =
          detail::utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(end_));
      if (length == 0) {
        malformed_utf8 = true;
        ++cur_;
      } else {
        cur_ += length;
      }
    }
    cur_ = detail::scan_plain<true>(cur_, end_);
  }
}

bool Reader::parse_escape(std::string& buffer) {
  if (at_end()) return error(msg::kEofString);
  const char c = *cur_++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      buffer += c;
      return true;
    case 'b':
      buffer += '\b';
      return true;
    case 'f':
      buffer += '\f';
      return true;
    case 'n':
      buffer += '\n';
      return true;
    case 'r':
      buffer += '\r';
      return true;
    case 't':
      buffer += '\t';
      return true;
    case 'u':
      return parse_unicode_escape(buffer);
    default:
      return error(msg::kInvalidEscape);
  }
}

// Needs four bytes; with fewer, cur_ jumps to the end and the failure counts as an unterminated
// string. All four are consumed even when one is not hex, so the error points after them. "digit &
// 0xF" keeps the shift defined for -1, and the value is then discarded. E.g. "00e9" gives 0xE9.
bool Reader::decode_hex_escape(std::uint16_t& out) {
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return error(msg::kEofString);
  }
  int value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(cur_[i]);
    valid = valid && digit >= 0;
    value = (value << 4) | (digit & 0xF);
  }
  cur_ += 4;
  if (!valid) return error(msg::kInvalidEscape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool Reader::parse_unicode_escape(std::string& buffer) {
  std::uint16_t first = 0;
  if (!decode_hex_escape(first)) return false;
  // A trailing surrogate with no leading one before it is rejected.
  if (first >= 0xDC00 && first <= 0xDFFF) return error(msg::kLoneLeadingSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_code_point(buffer, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (at_end()) return error(msg::kEofString);
  if (*cur_++ != '\\') return error(msg::kUnexpectedEndOfHexEscape);
  if (at_end()) return error(msg::kEofString);
  if (*cur_++ != 'u') return error(msg::kUnexpectedEndOfHexEscape);
  std::uint16_t second = 0;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return error(msg::kLoneLeadingSurrogate);
  append_code_point(buffer,
                    0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00u)));
  return true;
}

// Plain UTF-8 encoding by range. E.g. 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC.
void Reader::append_code_point(std::string& buffer, std::uint32_t cp) {
  if (cp < 0x80) {
    buffer += static_cast<char>(cp);
  } else if (cp < 0x800) {
    buffer += static_cast<char>(0xC0 | (cp >> 6));
    buffer += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    buffer += static_cast<char>(0xE0 | (cp >> 12));
    buffer += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    buffer += static_cast<char>(0xF0 | (cp >> 18));
    buffer += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buffer += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Reader::parse_number(bool positive, Number& out) {
  // The caller consumed the minus; stepping back one byte lets from_chars below parse the sign
  // along with the digits.
  const char* text_start = positive ? cur_ : cur_ - 1;
  if (at_end()) return error(msg::kEofValue);
  const char first = *cur_++;
  std::uint64_t significand = 0;
  bool beyond_u64 = false;
  // Where the first non-zero digit stands, as a power of ten relative to
  // the decimal point; decides overflow from underflow below.
  bool any_nonzero = false;
  std::int64_t leading_power = 0;
  std::int64_t integer_digits = 1;
  if (first == '0') {
    if (!at_end() && is_digit(*cur_)) return peek_error(msg::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    any_nonzero = true;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (!at_end() && is_digit(*cur_)) {
      const auto digit = static_cast<std::uint64_t>(*cur_ - '0');
      // Digits stop being added once the next one would pass 2^64-1. E.g. 18446744073709551616
      // sets beyond_u64 on its last digit, and from_chars then reads the number as a double.
      if (!beyond_u64 && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
        beyond_u64 = true;
      }
      if (!beyond_u64) significand = significand * 10 + digit;
      ++cur_;
      ++integer_digits;
    }
    // The power of the leading digit: "120" gives 2.
    leading_power = integer_digits - 1;
  } else {
    return error(msg::kInvalidNumber);
  }

  bool is_float = beyond_u64;
  if (!at_end() && *cur_ == '.') {
    ++cur_;
    std::int64_t fraction_digits = 0;
    while (!at_end() && is_digit(*cur_)) {
      // The first non-zero fraction digit sets the power when the integer part was 0: "0.005"
      // gives -3.
      if (!any_nonzero && *cur_ != '0') {
        any_nonzero = true;
        leading_power = -(fraction_digits + 1);
      }
      ++cur_;
      ++fraction_digits;
    }
    // "1." has no fraction digits. At the end of input this is reported as end of value, otherwise
    // as an invalid number.
    if (fraction_digits == 0) return peek_error(at_end() ? msg::kEofValue : msg::kInvalidNumber);
    is_float = true;
  }
  std::int64_t exponent = 0;
  if (!at_end() && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    bool positive_exponent = true;
    if (!at_end() && (*cur_ == '+' || *cur_ == '-')) positive_exponent = *cur_++ == '+';
    if (at_end()) return error(msg::kEofValue);
    if (!is_digit(*cur_)) {
      ++cur_;
      return error(msg::kInvalidNumber);
    }
    constexpr std::int64_t kMaxExponent = std::numeric_limits<std::int32_t>::max();
    while (!at_end() && is_digit(*cur_)) {
      exponent = exponent * 10 + (*cur_++ - '0');
      // Once the exponent passes 2^31-1 the remaining digits are skipped without being read.
      // "1e99999999999" is out of range; "0e99999999999" and "1e-99999999999" give a zero carrying
      // the number's sign.
      if (exponent > kMaxExponent) {
        // An exponent beyond 32 bits: infinite unless the value is zero or
        // the power negative, which give zero.
        if (any_nonzero && positive_exponent) return error(msg::kNumberOutOfRange);
        while (!at_end() && is_digit(*cur_)) ++cur_;
        out.kind = Number::Kind::Float;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
    }
    if (!positive_exponent) exponent = -exponent;
    is_float = true;
  }

  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::Unsigned;
      out.u = significand;
    } else {
      // Negation by unsigned wraparound. For 5 this gives -5, and 2^63 gives the smallest int64,
      // which stays Signed. Both 0 (from "-0") and anything above 2^63 wrap to a non-negative
      // value, and these become a negative double instead.
      const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
      if (negated >= 0) {  // -0, or below the signed range
        out.kind = Number::Kind::Float;
        out.f = -static_cast<double>(significand);
      } else {
        out.kind = Number::Kind::Signed;
        out.i = negated;
      }
    }
    return true;
  }

  double value = 0;
  const auto [ptr, ec] = std::from_chars(text_start, cur_, value);
  (void)ptr;
  // The value's magnitude is about 10^(leading_power + exponent): "1e400" (0 + 400) fails as out
  // of range, while "1e-400" (-400) becomes a zero with the number's sign.
  if (ec == std::errc::result_out_of_range) {
    if (any_nonzero && leading_power + exponent >= 0) return error(msg::kNumberOutOfRange);
    value = positive ? 0.0 : -0.0;
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

bool Reader::skip_number() {
  // The minus, if any, has been consumed. Skipped numbers are checked for
  // form only: their value is never needed, so none is out of range.
  const char first = at_end() ? '\0' : *cur_++;
  if (first == '0') {
    if (!at_end() && is_digit(*cur_)) return peek_error(msg::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (!at_end() && is_digit(*cur_)) ++cur_;
  } else {
    return error(msg::kInvalidNumber);
  }
  if (!at_end() && *cur_ == '.') {
    ++cur_;
    const char* digits = cur_;
    while (!at_end() && is_digit(*cur_)) ++cur_;
    if (cur_ == digits) return peek_error(msg::kInvalidNumber);
  }
  if (!at_end() && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (!at_end() && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    // A missing exponent digit consumes whatever stands there, so the error position follows it.
    const char next = at_end() ? '\0' : *cur_++;
    if (!is_digit(next)) return error(msg::kInvalidNumber);
    while (!at_end() && is_digit(*cur_)) ++cur_;
  }
  return true;
}

// Skips one whole value iteratively, so nesting depth is bounded by memory rather than the call
// stack. The innermost container is held in enclosing, and it moves into open only when a nested
// container starts. That way the outermost container is never pushed, and an empty stack at a
// close means the top-level value has ended. E.g. [1,{"a":2}] pushes only the array when "{"
// opens, and the closing "}" pops it back.
bool Reader::skip_value() {
  FrameStack open;
  // The container the value just read belongs to, when that value was a
  // member or element rather than the container's first token.
  bool has_enclosing = false;
  char enclosing = 0;
  for (;;) {
    if (!skip_ws()) return peek_error(msg::kEofValue);
    char frame = 0;
    bool opened = false;
    switch (*cur_) {
      case 'n':
        ++cur_;
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        ++cur_;
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        ++cur_;
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        ++cur_;
        if (!skip_number()) return false;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!skip_number()) return false;
        break;
      case '"':
        ++cur_;
        if (!skip_str()) return false;
        break;
      case '[':
      case '{':
        // Saves the container this one sits in before the new one becomes the current frame.
        if (has_enclosing) {
          open.push(enclosing == '{');
          has_enclosing = false;
        }
        frame = *cur_++;
        opened = true;
        break;
      default:
        return peek_error(msg::kExpectedValue);
    }

    // Right after an opening bracket no comma may follow; only an immediate close (an empty
    // container) or the first member.
    bool accept_comma = true;
    if (opened) {
      accept_comma = false;
    } else if (has_enclosing) {
      frame = enclosing;
      has_enclosing = false;
    } else if (!open.empty()) {
      frame = open.pop() ? '{' : '[';
    } else {
      // A top-level scalar is complete as soon as it is read.
      return true;
    }

    // Close every container that ends here; stop before the next value.
    for (;;) {
      if (!skip_ws()) return peek_error(frame == '[' ? msg::kEofList : msg::kEofObject);
      const char c = *cur_;
      if (c == ',' && accept_comma) {
        ++cur_;
        break;
      }
      // After a member, anything but a comma or the matching close is an error, so "[1}" fails as
      // a list error. Right after an opening bracket such a byte starts the first member and is
      // left for the next pass. A trailing comma, as in "[1,]", fails there as an expected value.
      if (!((c == ']' && frame == '[') || (c == '}' && frame == '{'))) {
        if (accept_comma) {
          return peek_error(frame == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd);
        }
        break;
      }
      ++cur_;
      if (open.empty()) return true;
      frame = open.pop() ? '{' : '[';
      accept_comma = true;
    }

    // An object member needs its key string and colon before the value; this runs for the first
    // member and after each comma.
    if (frame == '{') {
      if (!skip_ws()) return peek_error(msg::kEofObject);
      if (*cur_ != '"') return peek_error(msg::kKeyMustBeString);
      ++cur_;
      if (!skip_str()) return false;
      if (!skip_ws()) return peek_error(msg::kEofObject);
      if (*cur_ != ':') return peek_error(msg::kExpectedColon);
      ++cur_;
    }
    has_enclosing = true;
    enclosing = frame;
  }
}

// Builds the type-mismatch error, e.g. "invalid type: integer `5`, expected a string". A scalar is
// read in full so the message can show it, and if it is malformed that syntax error is returned
// instead. A container is only named, and cur_ stays on its bracket.
bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (at_end() ? '\0' : *cur_) {
    case 'n':
      ++cur_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++cur_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++cur_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': {
      ++cur_;
      Number number;
      if (!parse_number(false, number)) return false;
      found = describe_number(number);
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number number;
      if (!parse_number(true, number)) return false;
      found = describe_number(number);
      break;
    }
    case '"': {
      ++cur_;
      std::string_view text;
      if (!parse_str(text)) return false;
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error(msg::kExpectedValue);
  }
  return error(invalid_type_text(found, expected));
}

}  // namespace vark::json
