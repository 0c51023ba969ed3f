// The writers: the exact JSON text the page and the service receive, and
// that it reads back as the same record.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "vark/json_writer.hpp"
#include "vark/records.hpp"

namespace vark {
namespace {

// Only hours varies between calls; the other nine members are fixed, with user_id and end_time
// null and billable true. Round trips can therefore compare whole records and still isolate the
// number formatting.
TimeEntry sample_entry(double hours) {
  return TimeEntry{"e1",  "c1",    "p1",         std::nullopt, "2024-03-01",
                   hours, "09:00", std::nullopt, "Overleg",    true};
}

// write_entry appends to its target, so starting from an empty string yields exactly one record's
// JSON text.
std::string entry_json(const TimeEntry& entry) {
  std::string out;
  write_entry(entry, out);
  return out;
}

// entry_input_body leaves the body optional. The placeholder makes a request left without a body
// fail the string comparisons visibly instead of matching an empty expectation.
std::string body_of(const TimeEntryInput& input) {
  http::Request request;
  entry_input_body(request, input);
  return request.body.value_or("<no body>");
}

// Every member is written, in declaration order, with nullopt written as null. The "prefix:" start
// shows that the writer appends and never clears what the string already holds.
TEST(WriteRecords, ProjectHasSevenMembersInFieldOrderWithNulls) {
  const Project project{"p1", "c1", std::nullopt, "Intern", "Standaard", std::nullopt, std::nullopt};
  std::string out = "prefix:";
  write_project(project, out);
  EXPECT_EQ(out, R"(prefix:{"id":"p1","company_id":"c1","company_name":null,"name":"Intern",)"
                 R"("default_description":"Standaard","color":null,"archived_at":null})");
}

// An integral hours value such as 2 keeps a fractional part and is written as "2.0", not "2".
TEST(WriteRecords, EntryHasTenMembersInFieldOrder) {
  EXPECT_EQ(entry_json(sample_entry(2)),
            R"({"id":"e1","company_id":"c1","project_id":"p1","user_id":null,"date":"2024-03-01",)"
            R"("hours":2.0,"start_time":"09:00","end_time":null,"description":"Overleg","billable":true})");
}

// An empty vector gives "[]". Otherwise the array is each record's own text joined by single
// commas. Parsing it back must return both projects in order.
TEST(WriteRecords, ArraysJoinRecordsWithoutWhiteSpace) {
  std::string out;
  write_entry_array({}, out);
  EXPECT_EQ(out, "[]");
  out.clear();
  const Project a{"a", "c", std::nullopt, "A", std::nullopt, std::nullopt, std::nullopt};
  const Project b{"b", "c", "Acme", "B", std::nullopt, "#00ff00", std::nullopt};
  write_project_array({a, b}, out);
  std::string expected = "[";
  write_project(a, expected);
  expected += ",";
  write_project(b, expected);
  expected += "]";
  EXPECT_EQ(out, expected);
  const auto back = parse_project_page(R"({"data":)" + out + "}");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->data, (std::vector<Project>{a, b}));
}

// Hours in the shortest form that reads back as the same double.
TEST(WriteNumbers, HoursForms) {
  // One expected text per value. The rows pin the boundaries of the positional form: 1e15 and
  // 999999999999999.9 stay positional while 1e16 switches to exponent form, and 0.00001 stays
  // positional while 1e-6 switches.
  struct Row {
    double value;
    const char* text;
  };
  // Exponents carry no plus sign and no leading zeros ("1e16", "1e-6"), negative zero keeps its
  // sign, and NaN and both infinities become the JSON literal null.
  const Row rows[] = {
      {2, "2.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {0.25, "0.25"},
      {-1, "-1.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234.5, "1234.5"},
      {1e15, "1000000000000000.0"},
      {999999999999999.9, "999999999999999.9"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-9, "-2.5e-9"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // append_number appends, so each row gets a fresh string. The value is streamed into the failure
  // message so a mismatch names the input.
  for (const auto& row : rows) {
    std::string out;
    json::append_number(out, row.value);
    EXPECT_EQ(out, row.text) << row.value;
  }
}

// Every finite hours value survives a trip to the page and back.
TEST(WriteNumbers, WrittenHoursReadBackExactly) {
  // The values mix subnormals, the smallest normal double, large powers of ten, and fractions with
  // no short decimal form. All must survive a write and a parse bit for bit.
  const double values[] = {
      2,    1.5,  0.01,   7.75, 1e16,   1.5e-7,  0.00001, 1e-6, 1e300,          2.2250738585072014e-308,
      1e22, 1e23, 5e-324, 0.1,  123.45, 1.0 / 3, -8.25,   1e21, 1e-5 * 0.999999};
  // The whole record is compared through TimeEntry's equality, so a change in any member, not only
  // hours, fails the check.
  for (const double value : values) {
    const std::string written = entry_json(sample_entry(value));
    const auto back = parse_entry_item(R"({"data":)" + written + "}");
    ASSERT_TRUE(back) << written << ": " << back.error().message;
    EXPECT_EQ(back->data, sample_entry(value)) << written;
  }
  // Not finite: written as null, which the service's records do not accept
  // as hours; the page receives it as null.
  EXPECT_NE(entry_json(sample_entry(std::numeric_limits<double>::quiet_NaN())).find(R"("hours":null,)"),
            std::string::npos);
}

// Rows show that only the quote, the backslash and control characters below 0x20 are escaped.
// 0x7f, the slash and multi-byte UTF-8 pass through unchanged.
TEST(WriteStrings, EscapesOnlyWhatJsonRequires) {
  struct Row {
    std::string text;
    const char* json;
  };
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const auto& row : rows) {
    std::string out;
    json::append_string(out, row.text);
    EXPECT_EQ(out, row.json);
    // And reading it back gives the text.
    const auto back = parse_minted_token_item(R"({"data":{"token":)" + out + "}}");
    ASSERT_TRUE(back) << out << ": " << back.error().message;
    EXPECT_EQ(back->data.token, row.text);
  }
}

// The 32 masks cover every combination. Bits 0 to 3 choose which optional texts are present, bit 4
// sets billable, and hours is 0.5 × mask. For example, mask 5 sets user_id and end_time, leaves
// start_time and description null, and gives hours 2.5 with billable false.
TEST(WriteRecords, EveryOptionalCombinationRoundTrips) {
  for (unsigned mask = 0; mask < 32; ++mask) {
    auto pick = [&](unsigned bit, const char* text) {
      return (mask & (1u << bit)) != 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    const TimeEntry entry{"e\"1",
                          "c1",
                          "p1",
                          pick(0, "u\n1"),
                          "2024-03-01",
                          0.5 * mask,
                          pick(1, "09:00"),
                          pick(2, "10:00"),
                          pick(3, "d\\"),
                          (mask & 16) != 0};
    const std::string written = entry_json(entry);
    // The record is wrapped in a one-element page array, so the array path of the page reader
    // decodes it too.
    const auto back = parse_entry_page(R"({"data":[)" + written + "]}");
    ASSERT_TRUE(back) << written << ": " << back.error().message;
    ASSERT_EQ(back->data.size(), 1u);
    EXPECT_EQ(back->data[0], entry) << written;
  }
}

// ---------------------------------------------------------------------------
// The booking body

TEST(BookingBody, MinimalInputHoldsSixMembers) {
  // With nothing optional set, six members come out: start_time, end_time and client_uuid are
  // omitted, while a missing description is still written as null.
  const TimeEntryInput input{"c1",         "p1",         "2024-03-01", 2,           std::nullopt,
                             std::nullopt, std::nullopt, false,        std::nullopt};
  EXPECT_EQ(body_of(input),
            R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":2.0,"description":null,)"
            R"("billable":false})");
}

// With every member set, all nine appear in table order. The tab and the quotes are escaped, while
// the UTF-8 é and the slash are written raw.
TEST(BookingBody, FullInputHoldsNineMembersInOrder) {
  const TimeEntryInput input{
      "c1", "p1", "2024-03-01", 1.25, "09:00", "10:15", "Tab\there \"quoted\" caf\xc3\xa9 a/b", true, "5f0c"};
  EXPECT_EQ(body_of(input),
            R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1.25,"start_time":"09:00",)"
            R"("end_time":"10:15","description":"Tab\there \"quoted\" caf)"
            "\xc3\xa9"
            R"( a/b","billable":true,"client_uuid":"5f0c"})");
}

// Empty strings count as present and are written; only nullopt omits a member, as end_time shows.
// Hours 0 is written as "0.0".
TEST(BookingBody, EmptyTextsAreSentNotDropped) {
  const TimeEntryInput input{"", "", "", 0, "", std::nullopt, "", false, ""};
  EXPECT_EQ(body_of(input),
            R"({"company_id":"","project_id":"","date":"","hours":0.0,"start_time":"","description":"",)"
            R"("billable":false,"client_uuid":""})");
}

// The preset header is matched regardless of case: "content-type" is neither duplicated nor
// overwritten, and the body is still set. When the header is absent, Content-Type is appended
// after the existing headers, whose order is kept.
TEST(BookingBody, ContentTypeAddedOnlyWhenAbsent) {
  const TimeEntryInput input{"c", "p", "d", 1, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};

  http::Request plain;
  plain.headers = {{"Authorization", "Bearer t", true}, {"Accept", "application/json", false}};
  entry_input_body(plain, input);
  ASSERT_EQ(plain.headers.size(), 3u);
  EXPECT_EQ(plain.headers[2].name, "Content-Type");
  EXPECT_EQ(plain.headers[2].value, "application/json");

  http::Request preset;
  preset.headers = {{"content-type", "text/plain; charset=utf-8", false}};
  entry_input_body(preset, input);
  ASSERT_EQ(preset.headers.size(), 1u);
  EXPECT_EQ(preset.headers[0].value, "text/plain; charset=utf-8");
  EXPECT_TRUE(preset.body.has_value());
}

// A draft that already holds a transport error passes through untouched, error included. A built
// draft gets the same body as a bare request, plus only the added Content-Type header.
TEST(BookingBody, RequestThatFailedToBuildIsLeftAlone) {
  const TimeEntryInput input{"c", "p", "d", 1, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt};
  RequestDraft failed = make_err(http::TransportFailure{"invalid URL", {}});
  entry_input_body(failed, input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description, "invalid URL");

  RequestDraft built = http::Request{};
  entry_input_body(built, input);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->body, body_of(input));
  EXPECT_EQ(built->headers.size(), 1u);
}

// The one table drives a reader over another JSON representation too: its
// names, rules and kinds are what such a reader walks.
TEST(FieldDescriptions, BookingInputTableMatchesTheRecord) {
  // The visitor must see the fields in table order. Checking each index against the count so far
  // proves the indices run 0, 1, 2 without gaps.
  std::vector<std::string> names;
  std::vector<FieldRule> rules;
  std::vector<FieldKind> kinds;
  for_each_field<TimeEntryInput>([&](const auto& field, std::size_t index) {
    EXPECT_EQ(index, names.size());
    names.emplace_back(field.name);
    rules.push_back(field.rule);
    kinds.push_back(field.kind);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"company_id", "project_id", "date", "hours", "start_time",
                                             "end_time", "description", "billable", "client_uuid"}));
  using R = FieldRule;
  EXPECT_EQ(rules, (std::vector<R>{R::Required, R::Required, R::Required, R::Required, R::Optional,
                                   R::Optional, R::Optional, R::Defaulted, R::Optional}));
  using K = FieldKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Text, K::Text, K::Text, K::Number, K::OptionalText, K::OptionalText,
                                   K::OptionalText, K::Flag, K::OptionalText}));
  // field_count and record_name are compile-time constants from the same table.
  EXPECT_EQ(field_count<TimeEntryInput>, 9u);
  EXPECT_EQ(record_name<TimeEntryInput>, "TimeEntryInput");

  // Members reached through the table are the record's own.
  TimeEntryInput input;
  // field.member is a pointer to member. Writing each field's own name through it, for std::string
  // members only, shows the pointers address company_id, date and the rest of the record itself.
  for_each_field<TimeEntryInput>([&](const auto& field, std::size_t) {
    using Member = typename std::decay_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<Member, std::string>) input.*field.member = std::string(field.name);
  });
  EXPECT_EQ(input.company_id, "company_id");
  EXPECT_EQ(input.date, "date");
}

}  // namespace
}  // namespace vark
