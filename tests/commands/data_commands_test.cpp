// The list and booking commands end to end against the fake service.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace vark::test {
namespace {

using nlohmann::json;

// Every test starts signed in; each TEST_F gets its own fixture and Harness.
class DataCommands : public ::testing::Test {
 protected:
  void SetUp() override { h.sign_in_directly(); }

  // Bookings name project p1, which the fake checks.
  void add_booked_project() { h.service.add_project(project("p1", "Booked")); }

  // Adds n projects whose names sort in insertion order.
  void add_projects(int n) {
    // "P%04d" pads to four digits, so the names sort in insertion order for indices below 10000;
    // 16 bytes holds the text and its terminator.
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "P%04d", i);
      h.service.add_project(project("p" + std::to_string(i), name));
    }
  }

  // The id of each record in a JSON array reply, in reply order.
  static json ids(const std::string& reply) {
    json out = json::array();
    for (const auto& record : json::parse(reply)) out.push_back(record["id"]);
    return out;
  }

  // For each projects request, its last query pair as "key=value", or "" when there is no query;
  // page is the last parameter in the request target.
  std::vector<std::string> pages_requested() const {
    std::vector<std::string> pages;
    for (const auto& r : h.service.requests_to("GET", "/api/projects")) {
      pages.push_back(r.query.empty() ? "" : r.query.back().first + "=" + r.query.back().second);
    }
    return pages;
  }

  Harness h;
};

// The extra "ignored" argument is accepted. The reply gives every field in a fixed order, nulls
// included. The one request sorts by name ascending (the colon sent as %3A), asks for page 1, and
// carries the harness token and a JSON Accept header.
TEST_F(DataCommands, OnePageOfProjectsWithTheRequestItTakes) {
  add_projects(2);
  auto reply = h.call("vark_list_projects", {{"ignored", 1}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(
      *reply,
      R"([{"id":"p0","company_id":"c1","company_name":"Acme BV","name":"P0000","default_description":null,)"
      R"("color":"#336699","archived_at":null},{"id":"p1","company_id":"c1","company_name":"Acme BV",)"
      R"("name":"P0001","default_description":null,"color":"#336699","archived_at":null}])");
  const auto sent = h.service.requests_to("GET", "/api/projects");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/projects?sort=name%3Aasc&page=1");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

// With one project per page, 3 projects take 3 requests, while 500 stop at 50 requests and return
// only p0 to p49. added carries over between cases, so the second case adds 497 more.
TEST_F(DataCommands, PagesAreFollowedInOrderUpToFifty) {
  struct Case {
    int projects;
    std::size_t expected_requests;
  };
  h.service.set_page_size(1);
  int added = 0;
  for (const Case c : {Case{3, 3}, Case{500, 50}}) {
    SCOPED_TRACE(c.projects);
    // Only the request log is cleared; the projects stay.
    h.service.clear_requests();
    for (; added < c.projects; ++added) {
      char name[16];
      std::snprintf(name, sizeof name, "P%04d", added);
      h.service.add_project(project("p" + std::to_string(added), name));
    }
    auto reply = h.call("vark_list_projects");
    ASSERT_TRUE(reply) << reply.error();
    const json got = ids(*reply);
    ASSERT_EQ(got.size(), c.expected_requests);
    EXPECT_EQ(got.front(), "p0");
    EXPECT_EQ(got.back(), "p" + std::to_string(c.expected_requests - 1));
    const auto pages = pages_requested();
    ASSERT_EQ(pages.size(), c.expected_requests);
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i], "page=" + std::to_string(i + 1));
  }
}

// Paging stops after the first page when meta is absent, null or lacks last_page. With last_page
// 3, an empty second page does not stop it: 3 requests give 2 records.
TEST_F(DataCommands, PagingStopRule) {
  struct Case {
    std::string name;
    std::vector<std::string> bodies;  // page 1, 2, ...
    std::size_t expected_requests;
    std::size_t expected_records;
  };
  // Records with only these three fields are accepted.
  const std::string rec = R"({"id":"a","company_id":"c","name":"n"})";
  const std::vector<Case> cases = {
      {"meta absent", {R"({"data":[)" + rec + "]}"}, 1, 1},
      {"meta null", {R"({"data":[)" + rec + R"(],"meta":null})"}, 1, 1},
      {"meta without last_page", {R"({"data":[)" + rec + R"(],"meta":{}})"}, 1, 1},
      {"empty middle page does not stop",
       {R"({"data":[)" + rec + R"(],"meta":{"last_page":3}})", R"({"data":[],"meta":{"last_page":3}})",
        R"({"data":[)" + rec + R"(],"meta":{"last_page":3}})"},
       3,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.service.clear_requests();
    // Each script_once queues one reply, used by the next matching request in queue order.
    for (const auto& body : c.bodies)
      h.service.script_once("GET", "/api/projects", {.status = 200, .body = body});
    auto reply = h.call("vark_list_projects");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(json::parse(*reply).size(), c.expected_records);
    EXPECT_EQ(h.service.requests_to("GET", "/api/projects").size(), c.expected_requests);
  }
}

// Pages 1 and 2 succeed and page 3 returns 401; the error replaces the whole result, so no partial
// list comes back and no fourth page is asked for.
TEST_F(DataCommands, FailingThirdPageDropsEverything) {
  const std::string page = R"({"data":[{"id":"a","company_id":"c","name":"n"}],"meta":{"last_page":5}})";
  h.service.script_once("GET", "/api/projects", {.status = 200, .body = page});
  h.service.script_once("GET", "/api/projects", {.status = 200, .body = page});
  h.service.script_once("GET", "/api/projects", {.status = 401, .body = "gone"});
  auto reply = h.call("vark_list_projects");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "ongeldig of verlopen token");
  EXPECT_EQ(h.service.requests_to("GET", "/api/projects").size(), 3u);
}

// Projects with a null or absent archived_at are kept in order; an empty string counts as
// archived, like a timestamp, so b and c are dropped.
TEST_F(DataCommands, ArchivedProjectsAreDropped) {
  h.service.add_project(project("a", "A"));
  h.service.add_project(project("b", "B", ""));
  h.service.add_project(project("c", "C", "2024-01-01T00:00:00Z"));
  json no_key = project("d", "D");
  no_key.erase("archived_at");
  h.service.add_project(no_key);
  h.service.add_project(project("e", "E"));
  auto reply = h.call("vark_list_projects");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(ids(*reply), json({"a", "d", "e"}));
}

// Each status maps to one text. 401 and 403 give the token text, and 422 gives the validation text
// with the body. 425 and 429 each have their own network text, and 502 to 504 give a network text
// with the code. Any other status gives the unexpected-response text with status and body. A 204
// with no body is reported as (200): a parse failure names the expected success status, not the
// one received.
TEST_F(DataCommands, EveryStatusReachesThePageAsItsText) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {401, "a", "ongeldig of verlopen token"},
      {403, "a", "ongeldig of verlopen token"},
      {422, "bad", "validatiefout: bad"},
      {425, "a", "netwerkfout: server verwerkt nog een eerdere poging \xE2\x80\x94 opnieuw proberen"},
      {429, "a", "netwerkfout: te veel verzoeken \xE2\x80\x94 later opnieuw proberen"},
      {502, "a", "netwerkfout: server tijdelijk niet bereikbaar (502)"},
      {503, "a", "netwerkfout: server tijdelijk niet bereikbaar (503)"},
      {504, "a", "netwerkfout: server tijdelijk niet bereikbaar (504)"},
      {300, "moved", "onverwachte API-respons (300): moved"},
      {400, "bad", "onverwachte API-respons (400): bad"},
      {404, "none", "onverwachte API-respons (404): none"},
      {500, "boom", "onverwachte API-respons (500): boom"},
      {505, "", "onverwachte API-respons (505): "},
      {200, "", "onverwachte API-respons (200): EOF while parsing a value at line 1 column 0: "},
      {204, "", "onverwachte API-respons (200): EOF while parsing a value at line 1 column 0: "},
      {200, "<html>", "onverwachte API-respons (200): expected value at line 1 column 1: <html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    h.service.script_once("GET", "/api/time-entries", {.status = c.status, .body = c.body});
    auto reply = h.call("vark_list_entries_for_date", {{"date", "2024-03-01"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.expected);
  }
}

// The connection ends without a reply; only the prefix is checked, since the rest of the text
// comes from the transport.
TEST_F(DataCommands, TransportFailureIsANetworkText) {
  h.service.script_once("GET", "/api/projects", {.drop = fake::Drop::WithoutReply});
  auto reply = h.call("vark_list_projects");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind("netwerkfout: ", 0), 0u) << reply.error();
}

// Integer hours come back as 2.0, missing start and end times as null, and the tab is written as
// \t. Entry e2, on the next day, is not in the reply. The query gives the same day as date_from
// and date_to, sorts by date ascending and asks for page 1.
TEST_F(DataCommands, EntriesOfOneDay) {
  h.service.add_entry({{"id", "e1"},
                       {"company_id", "c1"},
                       {"project_id", "p1"},
                       {"user_id", "u1"},
                       {"date", "2024-03-01"},
                       {"hours", 2},
                       {"description", "a\tb"},
                       {"billable", true}});
  h.service.add_entry({{"id", "e2"},
                       {"company_id", "c1"},
                       {"project_id", "p1"},
                       {"user_id", "u1"},
                       {"date", "2024-03-02"},
                       {"hours", 1}});
  auto reply = h.call("vark_list_entries_for_date", {{"date", "2024-03-01"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(
      *reply,
      R"([{"id":"e1","company_id":"c1","project_id":"p1","user_id":"u1","date":"2024-03-01","hours":2.0,)"
      R"("start_time":null,"end_time":null,"description":"a\tb","billable":true}])");
  const auto sent = h.service.requests_to("GET", "/api/time-entries");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].raw_query, "date_from=2024-03-01&date_to=2024-03-01&sort=date%3Aasc&page=1");

  // A day without entries gives "[]", not an error.
  auto empty = h.call("vark_list_entries_for_date", {{"date", "1999-01-01"}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "[]");
}

// The args hold valid arguments for both commands, so each call fails only on the missing token,
// and nothing is sent.
TEST_F(DataCommands, NotSignedInSendsNothing) {
  h.store.erase(kServiceId, "api-token");
  for (const char* command : {"vark_list_projects", "vark_create_time_entry"}) {
    SCOPED_TRACE(command);
    json args = {{"date", "2024-03-01"}, {"input", booking()}};
    auto reply = h.call(command, args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "niet ingelogd \xE2\x80\x94 geen token in de keychain");
  }
  EXPECT_TRUE(h.service.requests().empty());
}

// Null and absent client_uuid both drop the key from the body and the idempotency header, while an
// empty string is still sent in both. Extra input keys (user_id, id) are dropped, and the reply's
// user_id u1 comes from the service. Header order is Authorization, Accept, the optional key, then
// Content-Type.
TEST_F(DataCommands, BookingWithAndWithoutIdempotencyKey) {
  add_booked_project();
  struct Case {
    std::string name;
    json input;
    std::optional<std::string> key;
    std::string body;
  };
  json with_user = booking();
  with_user["user_id"] = "someone";
  with_user["id"] = "x";
  json null_uuid = booking();
  null_uuid["client_uuid"] = nullptr;
  const std::vector<Case> cases = {
      {"no uuid", booking(), std::nullopt,
       R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1.5,"description":"review","billable":false})"},
      {"null uuid", null_uuid, std::nullopt,
       R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1.5,"description":"review","billable":false})"},
      {"uuid", booking("k-1"), "k-1",
       R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1.5,"description":"review","billable":false,"client_uuid":"k-1"})"},
      {"empty uuid", booking(""), "",
       R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1.5,"description":"review","billable":false,"client_uuid":""})"},
      {"extra keys dropped", with_user, std::nullopt,
       R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1.5,"description":"review","billable":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.service.clear_requests();
    auto reply = h.call("vark_create_time_entry", {{"input", c.input}});
    ASSERT_TRUE(reply) << reply.error();
    const json entry = json::parse(*reply);
    EXPECT_EQ(entry["project_id"], "p1");
    EXPECT_EQ(entry["user_id"], "u1");
    EXPECT_EQ(entry["hours"], 1.5);
    const auto sent = h.service.requests_to("POST", "/api/time-entries");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Idempotency-Key"), c.key);
    EXPECT_EQ(sent[0].body, c.body);
    std::vector<std::string> ours;
    // Keeps only these four names, so other headers the HTTP layer adds do not affect the order
    // check.
    for (const auto& name : sent[0].header_names()) {
      if (name == "Authorization" || name == "Accept" || name == "X-Idempotency-Key" ||
          name == "Content-Type") {
        ours.push_back(name);
      }
    }
    std::vector<std::string> expected = {"Authorization", "Accept"};
    if (c.key) expected.push_back("X-Idempotency-Key");
    expected.push_back("Content-Type");
    EXPECT_EQ(ours, expected);
  }
}

// A key holding CR LF cannot be a header value, so the call fails with a network text before
// anything is sent. A tab is allowed and is sent as it is. The last part builds its own context
// with a fresh KeychainCache over the store, so run_service_command sees the unusable base URL and
// again sends nothing.
TEST_F(DataCommands, RequestsThatCannotBeBuiltAreNotSent) {
  add_booked_project();
  auto injected = h.call("vark_create_time_entry", {{"input", booking("a\r\nX-Injected: 1")}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().rfind("netwerkfout: ", 0), 0u) << injected.error();
  EXPECT_TRUE(h.service.requests().empty());

  // A tab is a valid header character.
  auto tab = h.call("vark_create_time_entry", {{"input", booking("a\tb")}});
  ASSERT_TRUE(tab) << tab.error();
  EXPECT_EQ(h.service.requests_to("POST", "/api/time-entries").at(0).header("X-Idempotency-Key"), "a\tb");

  h.service.clear_requests();
  KeychainCache fresh(h.store);
  h.store.put(kServiceId, "api-base-url", "not a url");
  ServiceContext ctx{h.runtime, h.http, fresh, h.slot};
  auto unusable = run_service_command(ctx, "vark_list_projects", json::object());
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().rfind("netwerkfout: ", 0), 0u) << unusable.error();
  EXPECT_TRUE(h.service.requests().empty());
}

// The fake keeps one entry for a repeated key and both replies are identical, yet both POSTs are
// sent.
TEST_F(DataCommands, RepeatedBookingWithTheSameKeyGivesOneEntry) {
  add_booked_project();
  auto first = h.call("vark_create_time_entry", {{"input", booking("same-key")}});
  auto second = h.call("vark_create_time_entry", {{"input", booking("same-key")}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(h.service.entries().size(), 1u);
  EXPECT_EQ(h.service.requests_to("POST", "/api/time-entries").size(), 2u);
}

// Exactly one POST per case, so no retry follows any failure, a 503 included. A 200 with no body
// is reported as (201), the expected success status. A 201 whose body lacks data is a parse
// failure.
TEST_F(DataCommands, BookingFailuresAndNoRetry) {
  add_booked_project();
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {422, R"({"message":"hours"})", R"(validatiefout: {"message":"hours"})"},
      {503, "", "netwerkfout: server tijdelijk niet bereikbaar (503)"},
      {201, "{}", "onverwachte API-respons (201): missing field `data` at line 1 column 2: {}"},
      {200, "", "onverwachte API-respons (201): EOF while parsing a value at line 1 column 0: "},
      {401, "", "ongeldig of verlopen token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    h.service.clear_requests();
    h.service.script_once("POST", "/api/time-entries", {.status = c.status, .body = c.body});
    auto reply = h.call("vark_create_time_entry", {{"input", booking("k")}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.expected);
    EXPECT_EQ(h.service.requests_to("POST", "/api/time-entries").size(), 1u);
  }
}

}  // namespace
}  // namespace vark::test
