// A strict, single-pass JSON reader over a whole text held in memory. It
// builds no tree: the record decoders pull the values they want and skip the
// rest. Its messages and their positions are part of the service client's
// contract (they reach the page inside UnexpectedResponse texts), so every
// failure path below keeps to one wording and one rule for where it points:
// `error` counts the bytes consumed so far, `peek_error` also the byte
// looked at.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vark::json {

// A number as read from the text: whole numbers stay whole, so a message can
// tell "integer `17`" from "floating point `17.5`".
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  [[nodiscard]] double as_double() const {
    switch (kind) {
      case Kind::Unsigned:
        return static_cast<double>(u);
      case Kind::Signed:
        return static_cast<double>(i);
      case Kind::Float:
        break;
    }
    return f;
  }
};

// "integer `17`", "floating point `1.5`"
std::string describe_number(const Number& number);
// "string " and the text as a quoted literal.
std::string describe_string(std::string_view text);

namespace msg {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedDoubleQuote = "expected `\"`";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
}  // namespace msg

namespace detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr std::uint64_t zero_bytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
constexpr std::uint64_t bytes_below_0x20(std::uint64_t w) { return (w - kOnes * 0x20) & ~w & kHighs; }

// Marks, in each byte's high bit, the bytes that end a run of plain string
// text: a quote, a backslash, a control character, and with `stop_non_ascii`
// the bytes of multi-byte characters, which need checking. Only the lowest
// marked byte is exact; that is the only one used.
template <bool stop_non_ascii>
constexpr std::uint64_t special_bytes(std::uint64_t w) {
  std::uint64_t mask = zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | bytes_below_0x20(w);
  if constexpr (stop_non_ascii) mask |= w & kHighs;
  return mask;
}

template <bool stop_non_ascii>
constexpr bool is_special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || (stop_non_ascii && c >= 0x80);
}

// Advances over plain string text eight bytes at a time, then byte by byte.
template <bool stop_non_ascii>
inline const char* scan_plain_words(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (const std::uint64_t mask = special_bytes<stop_non_ascii>(w); mask != 0) {
        return p + (std::countr_zero(mask) >> 3);
      }
      p += 8;
    }
  }
  while (p != end && !is_special<stop_non_ascii>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

#if defined(__SSE2__)
// scan_plain_words, kept out of line: with sixteen-byte blocks it only sees
// the last few bytes of a text, and inline it would weigh on every string.
const char* scan_plain_end(const char* p, const char* end, bool stop_non_ascii);
#endif

// Advances over plain string text, sixteen or eight bytes at a time where it
// can: nearly every byte of a service reply sits inside a string.
template <bool stop_non_ascii>
inline const char* scan_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (stop_non_ascii) {
      // As signed bytes, both the control characters and the bytes of
      // multi-byte characters lie below 0x20.
      special = _mm_or_si128(special, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    } else {
      // Unsigned below 0x20, compared as signed after flipping the top bit.
      special = _mm_or_si128(special, _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                                                     _mm_set1_epi8(static_cast<char>(0xA0))));
    }
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
  return scan_plain_end(p, end, stop_non_ascii);
#else
  return scan_plain_words<stop_non_ascii>(p, end);
#endif
}

// The length of the well-formed UTF-8 sequence at p (whose first byte is
// 0x80 or above), or 0 when it is not one.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end);

}  // namespace detail

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // ---- the failure, once one happened ---------------------------------

  [[nodiscard]] const std::string& failure_text() const noexcept { return failure_; }
  [[nodiscard]] std::size_t failure_index() const noexcept { return failure_index_; }

  // Line from 1; column in bytes from the start of that line.
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  [[nodiscard]] Position position_of(std::size_t index) const noexcept;

  // Each returns false so that a caller can `return r.error(...)`.
  bool error(std::string_view text) { return fail(std::string(text), index()); }
  bool error(std::string&& text) { return fail(std::move(text), index()); }
  bool peek_error(std::string_view text) { return fail(std::string(text), peek_index()); }
  bool fail(std::string&& text, std::size_t at) {
    failure_ = std::move(text);
    failure_index_ = at;
    return false;
  }

  // ---- cursor -----------------------------------------------------------

  [[nodiscard]] std::size_t index() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }
  [[nodiscard]] std::size_t peek_index() const noexcept { return cur_ < end_ ? index() + 1 : index(); }
  [[nodiscard]] bool at_end() const noexcept { return cur_ == end_; }
  [[nodiscard]] char peek() const noexcept { return *cur_; }
  void bump() noexcept { ++cur_; }

  // Skips space, tab, line feed and carriage return; false when the text has
  // ended.
  bool skip_ws() noexcept {
    while (cur_ != end_) {
      const char c = *cur_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++cur_;
    }
    return false;
  }

  // ---- values -----------------------------------------------------------

  // The rest of a literal after its first letter ("ull" of null).
  bool parse_ident(std::string_view rest);

  // Reads a string whose opening quote has been consumed. `out` views the
  // text itself when the string holds no escape, otherwise a scratch buffer
  // that the next string read reuses.
  bool parse_str(std::string_view& out);
  // Reads a string straight into `out`, escapes decoded there too.
  bool parse_str_into(std::string& out);

  // Reads a number; for a negative one the minus has been consumed.
  bool parse_number(bool positive, Number& out);

  // Skips one well-formed value of any depth, with an explicit stack instead
  // of recursion.
  bool skip_value();

  // For a value that is not of the expected kind: consumes a scalar to
  // describe it and records "invalid type: {found}, expected {expected}";
  // a container is described without being consumed. A malformed value
  // records its own syntax failure instead.
  bool invalid_type(std::string_view expected);

  // "invalid type: {found}, expected {expected}"
  static std::string invalid_type_text(std::string_view found, std::string_view expected);

 private:
  // Goes on with a string where plain text stopped (at cur_); `run` is where
  // that text began. Escaped text is gathered in `buffer`.
  bool scan_string(const char* run, std::string& buffer, std::string_view& out, bool& escaped);
  bool parse_escape(std::string& buffer);
  bool parse_unicode_escape(std::string& buffer);
  bool decode_hex_escape(std::uint16_t& out);
  bool skip_str();
  bool skip_number();
  static void append_code_point(std::string& buffer, std::uint32_t cp);

  const char* begin_;
  const char* cur_;
  const char* end_;
  std::string scratch_;
  std::string failure_;
  std::size_t failure_index_ = 0;
};

// The string readers are inline: every key and nearly every value goes
// through them. Most strings are plain text up to their closing quote; the
// rest (escapes, multi-byte characters, faults) continue in scan_string.

inline bool Reader::parse_str(std::string_view& out) {
  const char* run = cur_;
  cur_ = detail::scan_plain<true>(cur_, end_);
  if (cur_ != end_ && *cur_ == '"') {
    out = std::string_view(run, static_cast<std::size_t>(cur_ - run));
    ++cur_;
    return true;
  }
  bool escaped = false;
  return scan_string(run, scratch_, out, escaped);
}

inline bool Reader::parse_str_into(std::string& out) {
  const char* run = cur_;
  cur_ = detail::scan_plain<true>(cur_, end_);
  std::string_view text;
  bool escaped = false;
  if (cur_ != end_ && *cur_ == '"') {
    text = std::string_view(run, static_cast<std::size_t>(cur_ - run));
    ++cur_;
  } else if (!scan_string(run, out, text, escaped)) {
    return false;
  }
  if (!escaped) {
    // A text beyond the string's own room is built anew, which costs less
    // than growing the string in place.
    if (text.size() <= out.capacity()) {
      out.assign(text);
    } else {
      out = std::string(text);
    }
  }
  return true;
}

inline bool Reader::skip_str() {
  for (;;) {
    cur_ = detail::scan_plain<false>(cur_, end_);
    if (cur_ == end_) return error(msg::kEofString);
    const char c = *cur_++;
    if (c == '"') return true;
    if (c != '\\') return error(msg::kControlCharacter);
    if (at_end()) return error(msg::kEofString);
    switch (*cur_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!decode_hex_escape(ignored)) return false;
        break;
      }
      default:
        return error(msg::kInvalidEscape);
    }
  }
}

}  // namespace vark::json
