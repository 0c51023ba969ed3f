// How the service commands read their arguments: the rejection texts, the
// order in which arguments are read, and that nothing is sent or stored after
// a failure.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/command_args.hpp"
#include "vark/records.hpp"

namespace vark::test {
namespace {

using nlohmann::json;

// One rejection case: the command to call, the JSON arguments it gets, and the exact error text
// the call must fail with.
struct ArgCase {
  std::string name;
  std::string command;
  json args;
  std::string expected;
};

// Complete vark_login arguments, with appUrl present but empty; each login case removes or
// replaces keys of this object, so the case's change is the only thing wrong with it.
json full_login() {
  return {{"baseUrl", "http://127.0.0.1:1"}, {"appUrl", ""}, {"email", "e"}, {"password", "p"}};
}

// Takes the object by value, so the caller's object is unchanged; a key that is not in the object
// is skipped.
json without(json object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) object.erase(key);
  return object;
}

// Inserts the key or overwrites it, and the value may be of any JSON type (null, array, object),
// which is how the wrong-type cases are built.
json with(json object, const char* key, json value) {
  object[key] = std::move(value);
  return object;
}

// Command name shared by the booking cases and by input_text.
const std::string kEntry = "vark_create_time_entry";

// Expected text for a failure found inside the `input` argument of the booking command: the fixed
// prefix names `input`, and the message names the nested problem.
std::string input_text(const std::string& message) {
  return "invalid args `input` for command `vark_create_time_entry`: " + message;
}

// A booking() input from the harness with one field replaced, such as hours set to the string
// "1.5".
json input_with(const char* key, json value) { return with(booking(), key, std::move(value)); }

// Besides the texts, these cases fix the reading order. With baseUrl and email both missing only
// baseUrl is named. code is read before rememberDevice. Inside the input, a present key of the
// wrong type is reported before a missing field. Of two bad keys, the one whose name sorts first
// (billable before project_id) is reported. Missing fields are named company_id first, then date
// before hours, and key case matters. For array input, each element's type is checked before the
// length, so [1] is a type error and a bad eighth element of ten is found before the excess
// length.
TEST(CommandArguments, RejectionTexts) {
  const std::vector<ArgCase> cases = {
      {"entries without date", "vark_list_entries_for_date", json::object(),
       "invalid args `date` for command `vark_list_entries_for_date`: command vark_list_entries_for_date "
       "missing "
       "required key date"},
      {"entries date number",
       "vark_list_entries_for_date",
       {{"date", 20240301}},
       "invalid args `date` for command `vark_list_entries_for_date`: invalid type: integer `20240301`, "
       "expected a "
       "string"},
      {"login names only the first missing", "vark_login", without(full_login(), {"baseUrl", "email"}),
       "invalid args `baseUrl` for command `vark_login`: command vark_login missing required key baseUrl"},
      {"login without appUrl", "vark_login", without(full_login(), {"appUrl"}),
       "invalid args `appUrl` for command `vark_login`: command vark_login missing required key appUrl"},
      {"login appUrl null", "vark_login", with(full_login(), "appUrl", nullptr),
       "invalid args `appUrl` for command `vark_login`: invalid type: null, expected a string"},
      {"login password array", "vark_login", with(full_login(), "password", json::array({1})),
       "invalid args `password` for command `vark_login`: invalid type: sequence, expected a string"},
      {"login email map", "vark_login", with(full_login(), "email", json::object()),
       "invalid args `email` for command `vark_login`: invalid type: map, expected a string"},
      {"2fa rememberDevice string",
       "vark_verify_2fa",
       {{"code", "1"}, {"rememberDevice", "true"}},
       "invalid args `rememberDevice` for command `vark_verify_2fa`: invalid type: string \"true\", expected "
       "a "
       "boolean"},
      {"2fa code before rememberDevice",
       "vark_verify_2fa",
       {{"rememberDevice", 1}},
       "invalid args `code` for command `vark_verify_2fa`: command vark_verify_2fa missing required key "
       "code"},
      {"2fa rememberDevice null",
       "vark_verify_2fa",
       {{"code", "1"}, {"rememberDevice", nullptr}},
       "invalid args `rememberDevice` for command `vark_verify_2fa`: invalid type: null, expected a boolean"},
      {"2fa code float",
       "vark_verify_2fa",
       {{"code", 1.5}, {"rememberDevice", true}},
       "invalid args `code` for command `vark_verify_2fa`: invalid type: floating point `1.5`, expected a "
       "string"},
      {"booking without input", kEntry, json::object(),
       input_text("command vark_create_time_entry missing required key input")},
      {"input null",
       kEntry,
       {{"input", nullptr}},
       input_text("invalid type: null, expected struct TimeEntryInput")},
      {"input string",
       kEntry,
       {{"input", "x"}},
       input_text("invalid type: string \"x\", expected struct TimeEntryInput")},
      {"hours as text",
       kEntry,
       {{"input", input_with("hours", "1.5")}},
       input_text("invalid type: string \"1.5\", expected f64")},
      {"billable null",
       kEntry,
       {{"input", input_with("billable", nullptr)}},
       input_text("invalid type: null, expected a boolean")},
      {"company_id number",
       kEntry,
       {{"input", input_with("company_id", 7)}},
       input_text("invalid type: integer `7`, expected a string")},
      {"name order decides: billable before project_id",
       kEntry,
       {{"input", with(input_with("project_id", 3), "billable", "yes")}},
       input_text("invalid type: string \"yes\", expected a boolean")},
      {"present keys before missing fields",
       kEntry,
       {{"input", with(without(booking(), {"hours"}), "billable", nullptr)}},
       input_text("invalid type: null, expected a boolean")},
      {"missing hours",
       kEntry,
       {{"input", without(booking(), {"hours"})}},
       input_text("missing field `hours`")},
      {"empty object", kEntry, {{"input", json::object()}}, input_text("missing field `company_id`")},
      {"missing date before hours",
       kEntry,
       {{"input", without(booking(), {"date", "hours"})}},
       input_text("missing field `date`")},
      {"key case matters",
       kEntry,
       {{"input", with(without(booking(), {"date"}), "Date", "2024-03-01")}},
       input_text("missing field `date`")},
      {"array of 3",
       kEntry,
       {{"input", json::array({"c", "p", "d"})}},
       input_text("invalid length 3, expected struct TimeEntryInput with 9 elements")},
      {"array of 10",
       kEntry,
       {{"input", json::array({"c", "p", "d", 1, nullptr, nullptr, nullptr, false, nullptr, 1})}},
       input_text("invalid length 10, expected fewer elements in array")},
      {"array element wrong before length",
       kEntry,
       {{"input", json::array({1})}},
       input_text("invalid type: integer `1`, expected a string")},
      {"array tenth element not read before the ninth",
       kEntry,
       {{"input", json::array({"c", "p", "d", 1, nullptr, nullptr, nullptr, "no", nullptr, 1})}},
       input_text("invalid type: string \"no\", expected a boolean")},
  };
  // Signed in, and with an account matching full_login, so these calls fail on their arguments
  // alone.
  Harness h;
  h.sign_in_directly();
  h.service.add_account({.email = "e", .password = "p", .user_id = "u1", .two_factor_code = "1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so the empty-requests check at the end belongs to this case alone.
    h.service.clear_requests();
    auto outcome = h.call(c.command, c.args);
    // Streams the unexpected success value if a case passes; ASSERT returns from the test, so
    // later cases do not run.
    ASSERT_FALSE(outcome) << *outcome;
    EXPECT_EQ(outcome.error(), c.expected);
    // Even when signed in, a rejected call sends nothing to the service.
    EXPECT_TRUE(h.service.requests().empty());
  }
}

// The harness is not signed in, yet the reply is the argument error, so arguments are read before
// the sign-in state is checked; an empty array gives "invalid length 0".
TEST(CommandArguments, BadInputBeatsNotSignedIn) {
  Harness h;
  auto outcome = h.call(kEntry, {{"input", json::array()}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), input_text("invalid length 0, expected struct TimeEntryInput with 9 elements"));
}

// The account has a two_factor_code, so the login leaves a pending flow in h.slot. A wrongly typed
// rememberDevice must fail before that flow is taken: the flow stays and no request goes out.
TEST(CommandArguments, BadSecondFactorArgumentsLeaveThePendingLogin) {
  Harness h;
  h.service.add_account({.email = "e", .password = "p", .user_id = "u1", .two_factor_code = "1"});
  ASSERT_TRUE(h.call("vark_login", login_args(h, "e", "p")));
  h.service.clear_requests();
  ASSERT_FALSE(h.call("vark_verify_2fa", {{"code", "1"}, {"rememberDevice", "true"}}));
  EXPECT_TRUE(h.slot.has_flow());
  EXPECT_TRUE(h.service.requests().empty());
}

// An empty appUrl is accepted, and the POST /login carries an Origin header equal to the fake
// service's base URL; at(0) throws if no login request was sent.
TEST(CommandArguments, EmptyAppUrlRunsWithTheOriginFromTheBaseUrl) {
  Harness h;
  h.service.add_account({.email = "e", .password = "p", .user_id = "u1"});
  ASSERT_TRUE(h.call("vark_login", login_args(h, "e", "p", "")));
  EXPECT_EQ(h.service.requests_to("POST", "/login").at(0).header("Origin"), h.service.base_url());
}

// Both input forms are accepted. Integer and negative hours are taken as given. A null description
// becomes nullopt, and an empty client_uuid stays "" rather than nullopt. An array of four leaves
// billable false and the optional fields empty. In an array of nine, position 6 is the
// description, 7 billable and 8 client_uuid.
TEST(TimeEntryInputValue, AcceptedForms) {
  struct Case {
    std::string name;
    json value;
    double hours;
    bool billable;
    std::optional<std::string> client_uuid;
    std::optional<std::string> description;
  };
  const std::vector<Case> cases = {
      {"whole hours", input_with("hours", 2), 2.0, false, std::nullopt, "review"},
      {"negative hours", input_with("hours", -1), -1.0, false, std::nullopt, "review"},
      {"billable true", input_with("billable", true), 1.5, true, std::nullopt, "review"},
      {"description null", input_with("description", nullptr), 1.5, false, std::nullopt, std::nullopt},
      {"empty uuid", input_with("client_uuid", ""), 1.5, false, "", "review"},
      {"array of four", json::array({"c1", "p1", "2024-03-01", 3}), 3.0, false, std::nullopt, std::nullopt},
      {"array of nine", json::array({"c1", "p1", "2024-03-01", 0.25, "09:00", nullptr, "d", true, "u"}), 0.25,
       true, "u", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the reader directly, so a failure text here has no command prefix.
    auto input = args::time_entry_input_from_value(c.value);
    ASSERT_TRUE(input) << input.error();
    // booking() and both array cases use company c1.
    EXPECT_EQ(input->company_id, "c1");
    EXPECT_EQ(input->hours, c.hours);
    EXPECT_EQ(input->billable, c.billable);
    EXPECT_EQ(input->client_uuid, c.client_uuid);
    EXPECT_EQ(input->description, c.description);
  }
}

// The value descriptions used inside "invalid type" texts. Integers print in full however large.
// Floating values keep the forms listed, such as 2.0 with its ".0" and 1e16 in exponent form.
// Strings are quoted with inner quotes escaped. Arrays and objects are named only by their kind.
TEST(ArgumentTexts, DescribeValues) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-3, "integer `-3`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("2.0"), "floating point `2.0`"},
      {json::parse("1e16"), "floating point `1e16`"},
      {json::parse("1.5e-7"), "floating point `1.5e-7`"},
      {json::parse("0.00001"), "floating point `0.00001`"},
      {json::parse("-1234.5"), "floating point `-1234.5`"},
      {"a\"b", "string \"a\\\"b\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  // dump() in the failure message shows which value was described wrongly.
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(args::describe_value(value), expected) << value.dump();
}

// ArgReader used directly, as the synchronous commands use it. A list with any non-string element
// is rejected with that element's description. A string where f64 is expected is rejected. A
// reader over a non-object reports every key as missing rather than as a wrong type.
TEST(ArgumentTexts, SharedReaderForTheSynchronousCommands) {
  const json object = {{"allowedBaseUrls", json::array({"a", 2})}, {"height", "x"}};
  const args::ArgReader reader("vark_is_authenticated", object);
  auto list = reader.text_list("allowedBaseUrls");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(),
            "invalid args `allowedBaseUrls` for command `vark_is_authenticated`: invalid type: integer `2`, "
            "expected a string");
  auto height = reader.number("height");
  ASSERT_FALSE(height);
  EXPECT_EQ(
      height.error(),
      "invalid args `height` for command `vark_is_authenticated`: invalid type: string \"x\", expected f64");
  // An array, not an object, so the reader has no keys to find.
  const json array = json::array();
  const args::ArgReader not_an_object("update_tray", array);
  EXPECT_EQ(
      not_an_object.text("projects").error(),
      "invalid args `projects` for command `update_tray`: command update_tray missing required key projects");
}

}  // namespace
}  // namespace vark::test
