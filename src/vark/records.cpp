/*
 * Reads and writes the records of records.hpp by walking their RecordDescription tables.
 * read_record accepts a record either as a JSON object matched by key or as an array matched by
 * position, recursing through lists, optionals and nested records. Failures are reported through
 * the reader, whose error calls supply the false that each reader function returns up the chain,
 * and decode_body turns the reader's failure position into a DecodeError with line and column. The
 * writers emit compact objects in field order; entry_input_body attaches the booking body to a
 * request.
 */
#include "vark/records.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vark/json_reader.hpp"
#include "vark/json_writer.hpp"

namespace vark {

namespace {

using json::Reader;
namespace msg = json::msg;

// ---------------------------------------------------------------------------
// Reading, driven by the RecordDescription tables

template <class T>
struct IsOptional : std::false_type {};
// Lets write_record tell optional members apart, since only those can be omitted when absent.
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Field keys by position, built at compile time; read_object searches it to map a key to a field
// index.
template <class Record>
constexpr auto kFieldNames = [] {
  std::array<std::string_view, field_count<Record>> names{};
  for_each_field<Record>([&](const auto& field, std::size_t index) { names[index] = field.name; });
  return names;
}();

// Field rules by position, checked for missing fields after an object and for missing tail
// elements of an array.
template <class Record>
constexpr auto kFieldRules = [] {
  std::array<FieldRule, field_count<Record>> rules{};
  for_each_field<Record>([&](const auto& field, std::size_t index) { rules[index] = field.rule; });
  return rules;
}();

// Calls fn with the field at `index`; the calls fold into a jump over the
// record's few fields.
template <class Record, class Fn>
bool with_field(std::size_t index, Fn&& fn) {
  // Stays false when no field has that index.
  bool result = false;
  for_each_field<Record>([&](const auto& field, std::size_t i) {
    if (i == index) result = fn(field);
  });
  return result;
}

template <class Record>
std::string struct_expectation() {
  return "struct " + std::string(record_name<Record>);
}

template <class Record>
bool read_record(Reader& r, Record& out);

bool read_value(Reader& r, std::string& out) {
  if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
  // Null and every non-string value are refused here, which is how Required and Defaulted text
  // fields refuse null.
  if (r.peek() != '"') return r.invalid_type("a string");
  r.bump();
  return r.parse_str_into(out);
}

bool read_value(Reader& r, std::optional<std::string>& out) {
  // Only a leading 'n' counts as null; "nul" or "nx" then fails in parse_ident.
  if (r.skip_ws() && r.peek() == 'n') {
    r.bump();
    out.reset();
    return r.parse_ident("ull");
  }
  return read_value(r, out.emplace());
}

bool read_number(Reader& r, json::Number& number, std::string_view expected) {
  if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
  const char c = r.peek();
  // The minus sign is consumed and passed on as a negative flag; a leading '+' or '.' is a type
  // error naming the expected type.
  if (c == '-') {
    r.bump();
    return r.parse_number(false, number);
  }
  if (c >= '0' && c <= '9') return r.parse_number(true, number);
  return r.invalid_type(expected);
}

bool read_value(Reader& r, double& out) {
  json::Number number;
  if (!read_number(r, number, "f64")) return false;
  out = number.as_double();
  return true;
}

bool read_value(Reader& r, std::uint32_t& out) {
  json::Number number;
  if (!read_number(r, number, "u32")) return false;
  // Unsigned values above the 32-bit maximum and every Signed value fall through to "invalid
  // value"; a Float gives "invalid type" instead. Example: 4294967296 and -1 both end in an
  // "invalid value" message expecting u32.
  switch (number.kind) {
    case json::Number::Kind::Unsigned:
      if (number.u <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(number.u);
        return true;
      }
      break;
    case json::Number::Kind::Signed:
      break;
    case json::Number::Kind::Float:
      return r.error(Reader::invalid_type_text(json::describe_number(number), "u32"));
  }
  return r.error("invalid value: " + json::describe_number(number) + ", expected u32");
}

bool read_value(Reader& r, bool& out) {
  if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
  switch (r.peek()) {
    case 't':
      r.bump();
      out = true;
      return r.parse_ident("rue");
    case 'f':
      r.bump();
      out = false;
      return r.parse_ident("alse");
    default:
      return r.invalid_type("a boolean");
  }
}

// One step of an array: `ended` at its closing bracket (not consumed).
bool next_element(Reader& r, bool& first, bool& ended) {
  // The first call takes an element or ']' at once; later calls need a comma first, and a comma
  // directly before ']' is a trailing-comma error. Neither the ']' nor the element is consumed.
  if (!r.skip_ws()) return r.peek_error(msg::kEofList);
  const char c = r.peek();
  if (c == ']') {
    ended = true;
    return true;
  }
  if (!first) {
    if (c != ',') return r.peek_error(msg::kExpectedListCommaOrEnd);
    r.bump();
    if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
    if (r.peek() == ']') return r.peek_error(msg::kTrailingComma);
  }
  first = false;
  ended = false;
  return true;
}

// After an array's last wanted element: only its closing bracket may follow.
bool end_array(Reader& r) {
  if (!r.skip_ws()) return r.peek_error(msg::kEofList);
  const char c = r.peek();
  if (c == ']') {
    r.bump();
    return true;
  }
  // A comma followed by more values means the array is longer than wanted and is reported as
  // trailing characters.
  if (c == ',') {
    r.bump();
    return r.peek_error(r.skip_ws() && r.peek() == ']' ? msg::kTrailingComma : msg::kTrailingCharacters);
  }
  return r.peek_error(msg::kTrailingCharacters);
}

// A rule of the record itself failed (missing, duplicate, too short). Such
// messages point past the closing bracket when it is next, as far as the
// reader got when it gave up on the record.
bool record_rule_error(Reader& r, std::string text, char closing) {
  if (r.skip_ws() && r.peek() == closing) r.bump();
  return r.error(std::move(text));
}

template <class T>
bool read_value(Reader& r, std::vector<T>& out) {
  if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
  if (r.peek() != '[') return r.invalid_type("a sequence");
  r.bump();
  bool first = true;
  for (;;) {
    bool ended = false;
    if (!next_element(r, first, ended)) return false;
    if (ended) break;
    // List elements are always read as records, so only described records can sit in a vector.
    if (!read_record(r, out.emplace_back())) return false;
  }
  return end_array(r);
}

template <DescribedRecord T>
bool read_value(Reader& r, std::optional<T>& out) {
  if (r.skip_ws() && r.peek() == 'n') {
    r.bump();
    out.reset();
    return r.parse_ident("ull");
  }
  return read_record(r, out.emplace());
}

template <DescribedRecord T>
bool read_value(Reader& r, T& out) {
  return read_record(r, out);
}

template <class Record>
bool read_object(Reader& r, Record& out) {
  static_assert(field_count<Record> <= 32, "the fields read are tracked in a 32-bit mask");
  constexpr auto& names = kFieldNames<Record>;
  // Bit i records that field i was read; unknown keys have no bit and may repeat freely.
  std::uint32_t seen = 0;
  bool first = true;
  for (;;) {
    if (!r.skip_ws()) return r.peek_error(msg::kEofObject);
    char c = r.peek();
    if (c == '}') break;
    if (!first) {
      if (c != ',') return r.peek_error(msg::kExpectedObjectCommaOrEnd);
      r.bump();
      if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
      c = r.peek();
    }
    first = false;
    // A '}' reaches this point only after a comma, since on the first pass it already ended the
    // loop above.
    if (c != '"') return r.peek_error(c == '}' ? msg::kTrailingComma : msg::kKeyMustBeString);
    r.bump();
    std::string_view key;
    if (!r.parse_str(key)) return false;

    // A linear search; index == names.size() marks an unknown key. Example: in Project the key
    // "name" gives index 3 and bit 0b1000.
    std::size_t index = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].size() == key.size() && std::memcmp(names[i].data(), key.data(), key.size()) == 0) {
        index = i;
        break;
      }
    }
    const std::uint32_t bit = index < names.size() ? std::uint32_t{1} << index : 0;
    // The duplicate is found before its colon and value are read.
    if ((seen & bit) != 0) {
      return record_rule_error(r, "duplicate field `" + std::string(names[index]) + "`", '}');
    }

    if (!r.skip_ws()) return r.peek_error(msg::kEofObject);
    if (r.peek() != ':') return r.peek_error(msg::kExpectedColon);
    r.bump();

    if (bit == 0) {
      // An unknown key's value is skipped whole, whatever its type.
      if (!r.skip_value()) return false;
      continue;
    }
    seen |= bit;
    if (!with_field<Record>(index, [&](const auto& field) { return read_value(r, out.*field.member); })) {
      return false;
    }
  }
  // Optional and Defaulted fields left out keep the value the record was created with, such as
  // billable = false.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kFieldRules<Record>[i] == FieldRule::Required && (seen & (std::uint32_t{1} << i)) == 0) {
      return record_rule_error(r, "missing field `" + std::string(names[i]) + "`", '}');
    }
  }
  // The closing brace was only peeked at the loop's break, so it is consumed here.
  r.bump();  // '}'
  return true;
}

template <class Record>
bool read_array(Reader& r, Record& out) {
  constexpr std::size_t count = field_count<Record>;
  bool first = true;
  bool ended = false;
  // Positions past the end of a short array are accepted only when their field is not Required.
  // Example: a TimeEntryInput array of three elements ends at index 3, the Required hours, giving
  // "invalid length 3, expected struct TimeEntryInput with 9 elements".
  for (std::size_t i = 0; i < count; ++i) {
    // Once ended, next_element is not called again, so the ']' stays for end_array to consume.
    if (!ended && !next_element(r, first, ended)) return false;
    if (ended) {
      if (kFieldRules<Record>[i] != FieldRule::Required) continue;
      return record_rule_error(r,
                               "invalid length " + std::to_string(i) + ", expected " +
                                   struct_expectation<Record>() + " with " + std::to_string(count) +
                                   (count == 1 ? " element" : " elements"),
                               ']');
    }
    if (!with_field<Record>(i, [&](const auto& field) { return read_value(r, out.*field.member); }))
      return false;
  }
  // Elements beyond the record's field count are refused here as trailing characters.
  return end_array(r);
}

template <class Record>
bool read_record(Reader& r, Record& out) {
  if (!r.skip_ws()) return r.peek_error(msg::kEofValue);
  switch (r.peek()) {
    case '{':
      r.bump();
      return read_object(r, out);
    case '[':
      r.bump();
      return read_array(r, out);
    default:
      return r.invalid_type(struct_expectation<Record>());
  }
}

template <class Record>
Decoded<Record> decode_body(std::string_view body) {
  Reader r(body);
  // Value-initialised so that fields absent from the body keep their declared defaults.
  Record out{};
  if (read_record(r, out)) {
    // skip_ws reports whether a byte remains after the value; any remaining byte is a
    // trailing-characters failure.
    if (!r.skip_ws()) return Decoded<Record>(std::move(out));
    r.peek_error(msg::kTrailingCharacters);
  }
  // Success returns above, so here the reader holds a failure, and its byte index is mapped to the
  // line and column reported.
  const auto [line, column] = r.position_of(r.failure_index());
  DecodeError error;
  error.message = r.failure_text() + " at line " + std::to_string(line) + " column " + std::to_string(column);
  error.line = line;
  error.column = column;
  return make_err(std::move(error));
}

// ---------------------------------------------------------------------------
// Writing

void write_value(std::string& out, const std::string& value) { json::append_string(out, value); }

void write_value(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::append_string(out, *value);
  } else {
    out += "null";
  }
}

void write_value(std::string& out, double value) { json::append_number(out, value); }

void write_value(std::string& out, bool value) { out += value ? "true" : "false"; }

// Omission applies only to optional members with WhenAbsent::Omit; every other field is written,
// an absent optional as null. For a TimeEntryInput without start, end or client UUID, those three
// keys vanish while "description" is written as null.
template <class Record>
void write_record(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  for_each_field<Record>([&](const auto& field, std::size_t) {
    const auto& value = record.*field.member;
    if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
      if (!value && field.when_absent == WhenAbsent::Omit) return;
    }
    if (!first) out += ',';
    first = false;
    // Field names need no escaping.
    out += '"';
    out += field.name;
    out += "\":";
    write_value(out, value);
  });
  out += '}';
}

template <class Record>
void write_array(std::string& out, const std::vector<Record>& records) {
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    write_record(out, records[i]);
  }
  out += ']';
}

// Folds only ASCII letters; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only the starting capacity of the booking body; longer bodies grow as needed.
constexpr std::size_t kBodyBufferStart = 128;

}  // namespace

Decoded<ApiPage<Project>> parse_project_page(std::string_view body) {
  return decode_body<ApiPage<Project>>(body);
}

Decoded<ApiPage<TimeEntry>> parse_entry_page(std::string_view body) {
  return decode_body<ApiPage<TimeEntry>>(body);
}

Decoded<ApiItem<TimeEntry>> parse_entry_item(std::string_view body) {
  return decode_body<ApiItem<TimeEntry>>(body);
}

Decoded<LoginBody> parse_login_body(std::string_view body) { return decode_body<LoginBody>(body); }

Decoded<ApiItem<MintedToken>> parse_minted_token_item(std::string_view body) {
  return decode_body<ApiItem<MintedToken>>(body);
}

Decoded<ApiItem<User>> parse_user_item(std::string_view body) { return decode_body<ApiItem<User>>(body); }

void write_project(const Project& project, std::string& out) { write_record(out, project); }

void write_entry(const TimeEntry& entry, std::string& out) { write_record(out, entry); }

void write_project_array(const std::vector<Project>& projects, std::string& out) {
  write_array(out, projects);
}

void write_entry_array(const std::vector<TimeEntry>& entries, std::string& out) { write_array(out, entries); }

void entry_input_body(http::Request& request, const TimeEntryInput& input) {
  std::string body;
  body.reserve(kBodyBufferStart);
  write_record(body, input);
  // Header names compare case-insensitively, so an existing "content-type" header is kept and no
  // second one is added.
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    has_content_type = has_content_type || equals_ignoring_ascii_case(header.name, "Content-Type");
  }
  if (!has_content_type) request.headers.push_back({"Content-Type", "application/json", false});
  // Replaces any body the request already had.
  request.body = std::move(body);
}

void entry_input_body(RequestDraft& draft, const TimeEntryInput& input) {
  // A draft that holds a build failure is left untouched and gets no body.
  if (draft) entry_input_body(draft.value(), input);
}

}  // namespace vark
