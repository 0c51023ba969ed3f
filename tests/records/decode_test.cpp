// The six decoders against bodies the service (or something in its place)
// may send: the records they give, and for every body that does not decode
// the exact message with its line and column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "vark/records.hpp"

namespace vark {
namespace {

// Selects one of the six parse functions that outcome() runs.
enum class Decoder { ProjectPage, EntryPage, EntryItem, LoginBody, TokenItem, UserItem };

// Runs one decoder; gives "ok" or the decoder's message.
std::string outcome(Decoder decoder, std::string_view body) {
  // Generic because each parser returns a different result type; all of them convert to bool and
  // carry error().message.
  auto message = [](const auto& result) { return result ? std::string("ok") : result.error().message; };
  switch (decoder) {
    case Decoder::ProjectPage:
      return message(parse_project_page(body));
    case Decoder::EntryPage:
      return message(parse_entry_page(body));
    case Decoder::EntryItem:
      return message(parse_entry_item(body));
    case Decoder::LoginBody:
      return message(parse_login_body(body));
    case Decoder::TokenItem:
      return message(parse_minted_token_item(body));
    case Decoder::UserItem:
      return message(parse_user_item(body));
  }
  // Reached only for a value outside the enumerators; each case above returns.
  return "unreachable";
}

// One failure row: `name` also becomes the test's name, so it must be unique and usable as a gtest
// name.
struct FailureCase {
  const char* name;
  Decoder decoder;
  std::string body;
  // The full expected text, with its position. Rows that leave it empty get it filled in by
  // failure_cases() after the list is built.
  std::string message;
};

// Makes gtest print a row by its name rather than dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A complete entry whose members the rows below vary.
std::string entry_with(std::string_view member) {
  // The member text goes just before the two braces that close `data` and the outer object. A row
  // that brings its own closing brace therefore fails before the extra brace is reached.
  return std::string(R"({"data":{"id":"e1","company_id":"c1","project_id":"p1","date":"2024-03-01",)") +
         std::string(member) + "}}";
}

// "at line 1 column N", N being the bytes of `body` up to and including the
// end of the first `fragment`: where the reader stands after consuming it.
std::string at_end_of(const std::string& body, std::string_view fragment) {
  const auto found = body.find(fragment);
  return " at line 1 column " + std::to_string(found + fragment.size());
}

class DecodeFailure : public testing::TestWithParam<FailureCase> {};

// The message must match exactly, including the line and column, so a change in how positions are
// counted shows up here.
TEST_P(DecodeFailure, GivesTheExactMessage) {
  const FailureCase& c = GetParam();
  EXPECT_EQ(outcome(c.decoder, c.body), c.message) << "body: " << c.body;
}

// A column is the 1-based byte index of the last byte read so far. In IdAsNumber,
// `{"data":{"id":17}}`, the `7` is byte 16, hence column 16. A missing field is reported at the
// record's closing brace: in EmptyEntry, `}` is byte 10. An empty body gives column 0.
std::vector<FailureCase> failure_cases() {
  // In DuplicateData the column is the second key's closing quote (17). In DuplicateDataAfterSpace
  // it is the space after that key (18). Only the first missing field in field order is named. In
  // the array rows, "invalid length N" gives the index of the first required field that is
  // missing, with optional ones skipped: for Project, index 3, `name`.
  std::vector<FailureCase> cases = {
      // Values of the wrong type, and where the message points.
      {"IdAsNumber", Decoder::EntryItem, R"({"data":{"id":17}})",
       "invalid type: integer `17`, expected a string at line 1 column 16"},
      {"UserIdAsNumber", Decoder::UserItem, R"({"data":{"id":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 15"},
      {"DataNullInPage", Decoder::EntryPage, R"({"data":null})",
       "invalid type: null, expected a sequence at line 1 column 12"},
      {"DataNullInEntryItem", Decoder::EntryItem, R"({"data":null})",
       "invalid type: null, expected struct TimeEntry at line 1 column 12"},
      {"DataNullInTokenItem", Decoder::TokenItem, R"({"data":null})",
       "invalid type: null, expected struct MintedToken at line 1 column 12"},
      {"DataNullInUserItem", Decoder::UserItem, R"({"data":null})",
       "invalid type: null, expected struct User at line 1 column 12"},
      {"NumberInProjectList", Decoder::ProjectPage, R"({"data":[1]})",
       "invalid type: integer `1`, expected struct Project at line 1 column 10"},
      {"StringAsPage", Decoder::ProjectPage, R"("x")",
       "invalid type: string \"x\", expected struct ApiPage at line 1 column 3"},
      {"BooleanAsItem", Decoder::TokenItem, "true",
       "invalid type: boolean `true`, expected struct ApiItem at line 1 column 4"},
      {"NumberAsLoginBody", Decoder::LoginBody, "-2.5",
       "invalid type: floating point `-2.5`, expected struct LoginBody at line 1 column 4"},
      // A container where a text belongs: the message points before it.
      {"MapAsToken", Decoder::TokenItem, R"({"data":{"token":{}}})",
       "invalid type: map, expected a string at line 1 column 17"},
      {"SequenceAsToken", Decoder::TokenItem, R"({"data":{"token":[1]}})",
       "invalid type: sequence, expected a string at line 1 column 17"},
      {"MetaAsString", Decoder::ProjectPage, R"({"data":[],"meta":"x"})",
       "invalid type: string \"x\", expected struct PageMeta at line 1 column 21"},
      {"RequiresTwoFactorNull", Decoder::LoginBody, R"({"requires_2fa":null})",
       "invalid type: null, expected a boolean at line 1 column 20"},
      {"RequiresTwoFactorAsText", Decoder::LoginBody, R"({"requires_2fa":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 21"},

      // The unsigned 32-bit page count.
      {"LastPageNegative", Decoder::ProjectPage, R"({"data":[],"meta":{"last_page":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 33"},
      {"LastPageTooLarge", Decoder::ProjectPage, R"({"data":[],"meta":{"last_page":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {"LastPageWithFraction", Decoder::ProjectPage, R"({"data":[],"meta":{"last_page":3.0}})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 34"},
      {"LastPageWithExponent", Decoder::ProjectPage, R"({"data":[],"meta":{"last_page":1e2}})",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 34"},
      {"LastPageNegativeZero", Decoder::ProjectPage, R"({"data":[],"meta":{"last_page":-0}})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 33"},
      {"LastPageNull", Decoder::ProjectPage, R"({"data":[],"meta":{"last_page":null}})",
       "invalid type: null, expected u32 at line 1 column 35"},

      // Record rules: missing, duplicate, array length.
      {"EmptyItem", Decoder::EntryItem, "{}", "missing field `data` at line 1 column 2"},
      {"EmptyEntry", Decoder::EntryItem, R"({"data":{}})", "missing field `id` at line 1 column 10"},
      {"MissingDateAndHoursNamesDate", Decoder::EntryItem,
       R"({"data":{"id":"e","company_id":"c","project_id":"p"}})",
       "missing field `date` at line 1 column 52"},
      {"MissingHours", Decoder::EntryItem,
       R"({"data":{"id":"e","company_id":"c","project_id":"p","date":"d"}})",
       "missing field `hours` at line 1 column 63"},
      {"MissingFieldAfterWhiteSpace", Decoder::TokenItem, "{\"data\":{ \n }}",
       "missing field `token` at line 2 column 2"},
      {"MissingProjectName", Decoder::ProjectPage, R"({"data":[{"id":"a","company_id":"c"}]})",
       "missing field `name` at line 1 column 36"},
      {"MissingToken", Decoder::TokenItem, R"({"data":{"tokens":"x"}})",
       "missing field `token` at line 1 column 22"},
      {"DuplicateData", Decoder::ProjectPage, R"({"data":[],"data":[]})",
       "duplicate field `data` at line 1 column 17"},
      {"DuplicateDataAfterSpace", Decoder::ProjectPage, R"({"data":[],"data" :[]})",
       "duplicate field `data` at line 1 column 18"},
      {"DuplicateEqualValues", Decoder::LoginBody, R"({"requires_2fa":true,"requires_2fa":true})",
       "duplicate field `requires_2fa` at line 1 column 35"},
      {"DuplicateEscapedKey", Decoder::TokenItem, R"({"data":{"token":"a","t\u006fken":"b"}})",
       "duplicate field `token` at line 1 column 33"},
      {"DuplicateNullOptional", Decoder::UserItem, R"({"data":{"id":null,"id":null}})",
       "duplicate field `id` at line 1 column 23"},
      {"ProjectOfTwoValues", Decoder::ProjectPage, R"({"data":[["p","c"]]})",
       "invalid length 3, expected struct Project with 7 elements at line 1 column 18"},
      {"EntryOfThreeValues", Decoder::EntryItem, R"({"data":["e","c","p"]})",
       "invalid length 4, expected struct TimeEntry with 10 elements at line 1 column 21"},
      {"EmptyArrayToken", Decoder::TokenItem, R"({"data":[]})",
       "invalid length 0, expected struct MintedToken with 1 element at line 1 column 10"},
      {"EmptyArrayItem", Decoder::EntryItem, "[]",
       "invalid length 0, expected struct ApiItem with 1 element at line 1 column 2"},
      {"EmptyArrayPage", Decoder::EntryPage, "[ ]",
       "invalid length 0, expected struct ApiPage with 2 elements at line 1 column 3"},
      {"PageArrayTooLong", Decoder::EntryPage, "[[],{},1]", "trailing characters at line 1 column 8"},
      {"PageArrayTrailingComma", Decoder::EntryPage, "[[],{},]", "trailing comma at line 1 column 8"},
      {"MetaArrayTooLong", Decoder::EntryPage, R"({"data":[],"meta":[1,2]})",
       "trailing characters at line 1 column 22"},
      {"RecordArrayTrailingComma", Decoder::TokenItem, R"({"data":["t",]})",
       "trailing comma at line 1 column 14"},
      {"ArrayFieldOfWrongType", Decoder::ProjectPage, R"({"data":[["p",7]]})",
       "invalid type: integer `7`, expected a string at line 1 column 15"},
      {"ArrayRequiredNull", Decoder::TokenItem, R"({"data":[null]})",
       "invalid type: null, expected a string at line 1 column 13"},

      // The whole body.
      {"EmptyBody", Decoder::ProjectPage, "", "EOF while parsing a value at line 1 column 0"},
      {"OnlyWhiteSpace", Decoder::EntryItem, " \n\t", "EOF while parsing a value at line 2 column 1"},
      {"HtmlErrorPage", Decoder::EntryPage, "<!DOCTYPE html><html>502</html>",
       "expected value at line 1 column 1"},
      {"TrailingLetter", Decoder::ProjectPage, R"({"data":[]} x)", "trailing characters at line 1 column 13"},
      {"TwoValues", Decoder::LoginBody, "{}{}", "trailing characters at line 1 column 3"},
      {"ByteColumnAfterNonAscii", Decoder::ProjectPage, R"({"x":"é","data":null})",
       "invalid type: null, expected a sequence at line 1 column 21"},
      {"LaterLine", Decoder::ProjectPage, "{\n  \"data\": [\n    {\"id\": 1}\n  ]\n}",
       "invalid type: integer `1`, expected a string at line 3 column 12"},

      // The JSON grammar.
      {"EofInList", Decoder::ProjectPage, R"({"data":[)", "EOF while parsing a list at line 1 column 9"},
      {"EofInObject", Decoder::ProjectPage, R"({"data":[])",
       "EOF while parsing an object at line 1 column 10"},
      {"EofAfterKey", Decoder::ProjectPage, R"({"data")", "EOF while parsing an object at line 1 column 7"},
      {"EofInString", Decoder::ProjectPage, R"({"data":[{"id":"abc)",
       "EOF while parsing a string at line 1 column 19"},
      {"EofInLiteral", Decoder::LoginBody, R"({"requires_2fa":tr)",
       "EOF while parsing a value at line 1 column 18"},
      {"MisspeltLiteral", Decoder::ProjectPage, R"({"data":[],"meta":tru})",
       "expected ident at line 1 column 22"},
      {"UpperCaseLiteral", Decoder::LoginBody, R"({"requires_2fa":True})",
       "expected value at line 1 column 17"},
      {"MissingColon", Decoder::ProjectPage, R"({"data" []})", "expected `:` at line 1 column 9"},
      {"MissingComma", Decoder::ProjectPage, R"({"data":[] "meta":null})",
       "expected `,` or `}` at line 1 column 12"},
      {"MissingCommaInList", Decoder::ProjectPage, R"({"data":[{"id":"a","company_id":"c","name":"n"} {}]})",
       "expected `,` or `]` at line 1 column 49"},
      // A record in array form ends after its last field.
      {"MissingCommaInRecordArray", Decoder::TokenItem, R"({"data":["a" "b"]})",
       "trailing characters at line 1 column 14"},
      {"UnquotedKey", Decoder::ProjectPage, R"({data:[]})", "key must be a string at line 1 column 2"},
      // The same fault inside a skipped (unknown) value gives the same message.
      {"UnquotedKeyInUnknownObject", Decoder::ProjectPage, R"({"data":[],"extra":{a:1}})",
       "key must be a string at line 1 column 21"},
      {"UnquotedKeyDeepInUnknownValue", Decoder::ProjectPage, R"({"data":[],"extra":[{"k":{1:2}}]})",
       "key must be a string at line 1 column 27"},
      {"UnquotedSecondKeyInUnknownObject", Decoder::ProjectPage, R"({"data":[],"extra":{"a":1,b:2}})",
       "key must be a string at line 1 column 27"},
      {"TrailingCommaInUnknownObject", Decoder::ProjectPage, R"({"data":[],"extra":{"a":1,}})",
       "key must be a string at line 1 column 27"},
      {"TrailingCommaInObject", Decoder::ProjectPage, R"({"data":[],})",
       "trailing comma at line 1 column 12"},
      {"TrailingCommaInList", Decoder::ProjectPage, R"({"data":[{"id":"a","company_id":"c","name":"n"},]})",
       "trailing comma at line 1 column 49"},
      {"Comment", Decoder::ProjectPage, "{/*x*/\"data\":[]}", "key must be a string at line 1 column 2"},
      {"InvalidEscape", Decoder::ProjectPage, R"({"data":[{"id":"a\qb"}]})",
       "invalid escape at line 1 column 19"},
      {"InvalidHexEscape", Decoder::TokenItem, R"({"data":{"token":"\u12G4"}})",
       "invalid escape at line 1 column 24"},
      {"ControlCharacter", Decoder::ProjectPage, "{\"data\":[{\"id\":\"a\tb\"}]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"LineFeedInString", Decoder::TokenItem, "{\"data\":{\"token\":\"a\nb\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"LoneTrailingSurrogate", Decoder::TokenItem, R"({"data":{"token":"\udc00"}})",
       "lone leading surrogate in hex escape at line 1 column 24"},
      {"LeadingSurrogateThenText", Decoder::TokenItem, R"({"data":{"token":"\ud800x"}})",
       "unexpected end of hex escape at line 1 column 25"},
      {"LeadingSurrogateThenOtherEscape", Decoder::TokenItem, R"({"data":{"token":"\ud800\n"}})",
       "unexpected end of hex escape at line 1 column 26"},
      {"TwoLeadingSurrogates", Decoder::TokenItem, R"({"data":{"token":"\ud800\ud800"}})",
       "lone leading surrogate in hex escape at line 1 column 30"},
      {"HexEscapeCutShort", Decoder::TokenItem, R"({"data":{"token":"\u12)",
       "EOF while parsing a string at line 1 column 22"},
      {"InvalidUtf8InText", Decoder::TokenItem, "{\"data\":{\"token\":\"a\xff\"}}",
       "invalid unicode code point at line 1 column 21"},

      // Numbers.
      {"LeadingZero", Decoder::EntryItem, entry_with(R"("hours":01})"), ""},
      {"FractionWithoutDigits", Decoder::EntryItem, entry_with(R"("hours":1.})"), ""},
      {"ExponentWithoutDigits", Decoder::EntryItem, entry_with(R"("hours":1e})"), ""},
      {"MinusAlone", Decoder::EntryItem, entry_with(R"("hours":-})"), ""},
      {"HoursAsText", Decoder::EntryItem, entry_with(R"("hours":"2"})"), ""},
      {"HoursBeyondDouble", Decoder::EntryItem, entry_with(R"("hours":1e400})"), ""},
      {"HoursBeyondDoubleByDigits", Decoder::EntryItem,
       entry_with(R"("hours":)" + std::string(310, '9') + "}"), ""},
      {"HoursExponentBeyond32Bits", Decoder::EntryItem, entry_with(R"("hours":1e99999999999})"), ""},
      {"BillableNull", Decoder::EntryItem, entry_with(R"("hours":1,"billable":null})"), ""},
      {"FractionAtEndOfText", Decoder::EntryItem, R"({"data":{"hours":1.)",
       "EOF while parsing a value at line 1 column 19"},

      // Values under unknown keys are skipped but must be well formed.
      {"SkippedTrailingComma", Decoder::ProjectPage, R"({"x":[1,],"data":[]})",
       "expected value at line 1 column 9"},
      {"SkippedBadMemberName", Decoder::ProjectPage, R"({"x":{1:2},"data":[]})",
       "key must be a string at line 1 column 7"},
      {"SkippedMissingColon", Decoder::ProjectPage, R"({"x":{"a" 2},"data":[]})",
       "expected `:` at line 1 column 11"},
      {"SkippedMissingComma", Decoder::ProjectPage, R"({"x":{"a":1 "b":2},"data":[]})",
       "expected `,` or `}` at line 1 column 13"},
      {"SkippedUnclosed", Decoder::ProjectPage, R"({"x":[{"a":[1,2)",
       "EOF while parsing a list at line 1 column 15"},
      {"SkippedBadEscape", Decoder::ProjectPage, R"({"x":"\x","data":[]})",
       "invalid escape at line 1 column 8"},
      {"SkippedBadNumber", Decoder::ProjectPage, R"({"x":-a,"data":[]})",
       "invalid number at line 1 column 7"},
      {"SkippedMisspeltLiteral", Decoder::ProjectPage, R"({"x":nul,"data":[]})",
       "expected ident at line 1 column 9"},
  };

  // Rows whose place is easiest read as "right after this fragment".
  auto after = [](FailureCase& c, std::string_view text, std::string_view fragment) {
    // Builds the message from `text` and the position of the end of `fragment` in the row's own
    // body.
    c.message = std::string(text) + at_end_of(c.body, fragment);
  };
  // Each name test matches at most one row; all other rows keep the message written in the list.
  for (auto& c : cases) {
    const std::string name = c.name;
    if (name == "LeadingZero") after(c, "invalid number", "\"hours\":01");
    if (name == "FractionWithoutDigits") after(c, "invalid number", "\"hours\":1.}");
    if (name == "ExponentWithoutDigits") after(c, "invalid number", "\"hours\":1e}");
    if (name == "MinusAlone") after(c, "invalid number", "\"hours\":-}");
    if (name == "HoursAsText") after(c, "invalid type: string \"2\", expected f64", "\"hours\":\"2\"");
    if (name == "HoursBeyondDouble") after(c, "number out of range", "1e400");
    if (name == "HoursBeyondDoubleByDigits") after(c, "number out of range", std::string(310, '9'));
    // The message points at the digit that took the exponent past 32 bits.
    if (name == "HoursExponentBeyond32Bits") after(c, "number out of range", "1e9999999999");
    if (name == "BillableNull") after(c, "invalid type: null, expected a boolean", "\"billable\":null");
  }
  return cases;
}

// Each generated test is named after its row, so a failure names the body case directly.
INSTANTIATE_TEST_SUITE_P(Decoders, DecodeFailure, testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What the decoders give

TEST(DecodeRecords, EntryItemWithEveryField) {
  // The escaped surrogate pair must come out as one four-byte UTF-8 sequence, and \" and \n as
  // their single bytes.
  const auto item = parse_entry_item(
      R"({"data":{"id":"e1","company_id":"c1","project_id":"p1","user_id":"u1","date":"2024-03-01",)"
      R"("hours":1.5,"start_time":"09:00","end_time":"10:30","description":"Overleg \"Q1\"\n\u00e9\ud83d\ude00",)"
      R"("billable":true,"created_at":"2024-03-01T10:30:00Z"}})");
  ASSERT_TRUE(item) << item.error().message;
  const TimeEntry expected{
      "e1", "c1", "p1", "u1", "2024-03-01", 1.5, "09:00", "10:30", "Overleg \"Q1\"\n\xc3\xa9\xf0\x9f\x98\x80",
      true};
  EXPECT_EQ(item->data, expected);
}

// Both an absent optional and an explicit null give nullopt; billable defaults to false; the
// integer text 2 reads as hours 2.0.
TEST(DecodeRecords, AbsentAndNullOptionalsAreNoneAndDefaultsApply) {
  const auto item = parse_entry_item(
      R"({"data":{"id":"e1","company_id":"c1","project_id":"p1","user_id":null,"date":"d","hours":2}})");
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(item->data.user_id, std::nullopt);
  EXPECT_EQ(item->data.start_time, std::nullopt);
  EXPECT_EQ(item->data.description, std::nullopt);
  EXPECT_FALSE(item->data.billable);
  EXPECT_EQ(item->data.hours, 2.0);

  const auto login = parse_login_body("{}");
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->requires_2fa);
  // An unknown key such as two_factor is ignored, and the known one is still read.
  const auto two_factor = parse_login_body(R"({"two_factor":true,"requires_2fa":true})");
  ASSERT_TRUE(two_factor);
  EXPECT_TRUE(two_factor->requires_2fa);
}

// Unknown keys (members, budget, links), with nested arrays, objects, literals and numbers, are
// skipped without affecting the record.
TEST(DecodeRecords, ProjectWithNullCompanyAndNoColorAndExtraKeys) {
  const std::string body =
      R"({"data":[{"id":"p1","company_id":"c1","company_name":null,"name":"Intern",)"
      R"("members":[{"id":"u1","roles":["a",{"b":[null,true,-1.5e3]}]}],"budget":12.5}],)"
      R"("links":{"next":null},"meta":{"current_page":1,"last_page":3,"total":1}})";
  const auto page = parse_project_page(body);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->data.size(), 1u);
  EXPECT_EQ(page->data[0],
            (Project{"p1", "c1", std::nullopt, "Intern", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(page->meta);
  EXPECT_EQ(page->meta->last_page, 3u);
}

// meta may be absent or null (none), or an empty object or empty array (last_page 0). A whole page
// may also be an array: data first, then an optional meta. A trailing newline after the body is
// accepted.
TEST(DecodeRecords, PageMetaAbsentNullEmptyAndLargest) {
  struct Row {
    const char* body;
    std::optional<PageMeta> meta;
  };
  const Row rows[] = {
      {R"({"data":[]})", std::nullopt},
      {"{\"data\":[]}\n", std::nullopt},
      {R"({"data":[],"meta":null})", std::nullopt},
      {R"({"meta":{},"data":[]})", PageMeta{0}},
      {R"({"data":[],"meta":[]})", PageMeta{0}},
      {R"({"data":[],"meta":{"last_page":4294967295}})", PageMeta{4294967295u}},
      {R"({"data":[],"meta":[0]})", PageMeta{0}},
      {R"([[],{"last_page":7}])", PageMeta{7}},
      {"[[]]", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto page = parse_entry_page(row.body);
    ASSERT_TRUE(page) << row.body << ": " << page.error().message;
    EXPECT_TRUE(page->data.empty());
    EXPECT_EQ(page->meta, row.meta) << row.body;
  }
}

// The array form lists fields in declaration order; an explicit null stands in for an absent
// optional.
TEST(DecodeRecords, ArrayFormReadsLikeObjectForm) {
  const auto as_object = parse_project_page(
      R"({"data":[{"id":"p","company_id":"c","company_name":"Acme","name":"n","default_description":"d",)"
      R"("color":"#fff","archived_at":null}]})");
  const auto as_array = parse_project_page(R"({"data":[["p","c","Acme","n","d","#fff",null]]})");
  ASSERT_TRUE(as_object) << as_object.error().message;
  ASSERT_TRUE(as_array) << as_array.error().message;
  EXPECT_EQ(as_object->data, as_array->data);

  // Optional fields at the end may be left off; a required one may not.
  const auto short_project = parse_project_page(R"({"data":[["p","c",null,"n"]]})");
  ASSERT_TRUE(short_project) << short_project.error().message;
  EXPECT_EQ(short_project->data[0].name, "n");

  const auto entry = parse_entry_item(R"({"data":["e","c","p",null,"d",0.25]})");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->data.hours, 0.25);
  EXPECT_FALSE(entry->data.billable);

  // An empty array gives a User equal to a default-built one.
  const auto user = parse_user_item(R"({"data":[]})");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->data, User{});
  // Both levels in array form: the item is an array holding the token record as an array.
  const auto token = parse_minted_token_item(R"([["secret"]])");
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->data.token, "secret");
}

// The escaped key spellings match after unescaping. "Data" does not match "data", so `data` is
// missing, reported at the last byte, column 22, the outer closing brace.
TEST(DecodeRecords, KeysAreComparedAfterTheirEscapesAndCaseSensitively) {
  const auto escaped = parse_minted_token_item(R"({"d\u0061ta":{"\u0074oken":"t"}})");
  ASSERT_TRUE(escaped) << escaped.error().message;
  EXPECT_EQ(escaped->data.token, "t");
  EXPECT_EQ(outcome(Decoder::TokenItem, R"({"Data":{"token":"t"}})"),
            "missing field `data` at line 1 column 22");
}

TEST(DecodeRecords, TextsKeepEveryEscapeAndEmptyText) {
  const auto token = parse_minted_token_item(R"({"data":{"token":"\"\\\/\b\f\n\r\t\u0000\u001f\u20AC"}})");
  ASSERT_TRUE(token) << token.error().message;
  // The length 13 is given explicitly because the embedded NUL would otherwise end the literal
  // early.
  EXPECT_EQ(token->data.token, std::string("\"\\/\b\f\n\r\t\0\x1f\xe2\x82\xac", 13));
  const auto empty = parse_minted_token_item(R"({"data":{"token":""}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data.token, "");
}

TEST(DecodeRecords, RecordsKeepTheServicesOrder) {
  std::string body = R"({"data":[)";
  // 200 records, so order must hold across a page larger than any small fixed buffer.
  for (int i = 0; i < 200; ++i) {
    if (i != 0) body += ',';
    body += R"({"id":"p)" + std::to_string(i) + R"(","company_id":"c","name":"n"})";
  }
  body += "]}";
  const auto page = parse_project_page(body);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->data.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) on "p" + to_string.
    std::string expected = "p";
    expected += std::to_string(i);
    EXPECT_EQ(page->data[static_cast<std::size_t>(i)].id, expected);
  }
}

// Hours read as the nearest double of their decimal text, whole numbers too.
TEST(DecodeNumbers, HoursAreTheNearestDouble) {
  struct Row {
    const char* text;
    double expected;
  };
  const Row rows[] = {
      {"2", 2.0},
      {"-1", -1.0},
      {"0", 0.0},
      {"0.1", 0.1},
      {"1.5", 1.5},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"25e-2", 0.25},
      {"-0.0", -0.0},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"18446744073709551615", 18446744073709551615.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"0.30000000000000004", 0.30000000000000004},
      {"1e-400", 0.0},
      {"0e99999999999", 0.0},
      {"1e-99999999999", 0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000000000000000000001e45", 1.0},
  };
  // Each text becomes the whole value of hours in an otherwise complete entry.
  for (const auto& row : rows) {
    const auto item = parse_entry_item(entry_with(std::string(R"("hours":)") + row.text));
    ASSERT_TRUE(item) << row.text << ": " << item.error().message;
    EXPECT_EQ(item->data.hours, row.expected) << row.text;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of zero is checked separately.
    EXPECT_EQ(std::signbit(item->data.hours), std::signbit(row.expected)) << row.text;
  }
}

// Service replies may carry big unknown values; skipping them must not
// recurse, so a deep one neither exhausts the stack nor gets in the way.
TEST(DecodeRecords, DeeplyNestedUnknownValueIsSkipped) {
  // Openers alternate between an array and an object with one key. The closers are built in
  // reverse with the same parity test, so each one matches its opener.
  constexpr std::size_t kDepth = 100'000;
  std::string nested;
  for (std::size_t i = 0; i < kDepth; ++i) nested += (i % 2 == 0) ? "[" : "{\"k\":";
  std::string closing;
  for (std::size_t i = kDepth; i-- > 0;) closing += (i % 2 == 0) ? "]" : "}";
  const std::string body = R"({"deep":)" + nested + "0" + closing +
                           R"(,"data":[{"id":"p","company_id":"c","name":"n",)" + R"("members":)" + nested +
                           "0" + closing + "}]}";
  // The same deep value appears both under an unknown top-level key and under an unknown key
  // inside a record.
  const auto page = parse_project_page(body);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->data.size(), 1u);
  EXPECT_EQ(page->data[0].id, "p");

  // The innermost opener, index 99999, is odd and therefore an object, hence "parsing an object".
  // The column is the body's length because the input ends there.
  const std::string unclosed = R"({"deep":)" + nested + "0";
  EXPECT_EQ(outcome(Decoder::ProjectPage, unclosed),
            "EOF while parsing an object at line 1 column " + std::to_string(unclosed.size()));
}

TEST(DecodeRecords, ErrorCarriesLineAndColumnApart) {
  const auto page = parse_project_page("{\n\"data\":\n  7}");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, "invalid type: integer `7`, expected a sequence at line 3 column 3");
  EXPECT_EQ(page.error().line, 3u);
  EXPECT_EQ(page.error().column, 3u);
}

}  // namespace
}  // namespace vark

namespace vark {
namespace {

// Texts are scanned in blocks; an escape, a control character or a
// multi-byte character must be found wherever it falls in a block, in read
// texts and in skipped ones alike.
TEST(DecodeRecords, SpecialCharactersAtEveryOffset) {
  // Offsets from 0 to 39, with and without a 37-byte tail, move each special character through
  // every position of a block. The control-character columns follow from the fixed prefixes:
  // `{"data":{"token":"` is 18 bytes, so the \x01 is at column 19 + offset. `{"note":"` is 9
  // bytes, so the \x1f is at 10 + offset.
  for (std::size_t offset = 0; offset < 40; ++offset) {
    const std::string lead(offset, 'a');
    for (const std::string& tail : {std::string(""), std::string(37, 'z')}) {
      const std::string escaped = lead + R"(\"\u00e9)" + tail;
      const auto read = parse_minted_token_item(R"({"data":{"token":")" + escaped + R"("}})");
      ASSERT_TRUE(read) << offset << ": " << read.error().message;
      EXPECT_EQ(read->data.token, lead + "\"\xc3\xa9" + tail);

      const std::string non_ascii = lead + "\xe2\x82\xac" + tail;
      const auto euro = parse_minted_token_item(R"({"data":{"token":")" + non_ascii + R"("}})");
      ASSERT_TRUE(euro) << offset;
      EXPECT_EQ(euro->data.token, non_ascii);

      const std::string control_body = R"({"data":{"token":")" + lead + "\x01" + tail + R"("}})";
      EXPECT_EQ(outcome(Decoder::TokenItem, control_body),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(19 + offset))
          << offset;

      const std::string skipped =
          R"({"note":")" + lead + R"(\\\"\u00e9)" + "\xe2\x82\xac" + tail + R"(","data":{"token":"t"}})";
      EXPECT_EQ(outcome(Decoder::TokenItem, skipped), "ok") << offset;
      const std::string skipped_control =
          R"({"note":")" + lead + "\x1f" + tail + R"(","data":{"token":"t"}})";
      EXPECT_EQ(outcome(Decoder::TokenItem, skipped_control),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(10 + offset))
          << offset;
    }
  }
}

}  // namespace
}  // namespace vark
