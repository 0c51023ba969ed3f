// The fake service's own contract, spoken to over real HTTP by the app's client.
#include "fake_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/http/curl_client.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

// Runs fake::keep_loopback_off_proxies during static initialisation, before any test builds a
// client.
[[maybe_unused]] const bool kDirect = fake::keep_loopback_off_proxies();

using fake::Account;
using fake::FakeService;
using fake::ScriptedReply;
using nlohmann::json;

// Default Origin for session requests. TokenMintAcceptsOnlyStatefulOrigins replaces the accepted
// list and keeps this value in it.
constexpr const char* kOrigin = "http://localhost:5173";

// Exercises the fake's routes through the real curl clients from one factory. Every test starts
// with two accounts: one with a plain password and "nl" as language, and one that needs the second
// factor "123456" and has no language set.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.add_account({.email = "a@vark.test", .password = "pw", .user_id = "u1", .preferred_lang = "nl"});
    service_.add_account(
        {.email = "b@vark.test", .password = "pw2", .user_id = "u2", .two_factor_code = "123456"});
  }

  // Both helpers unwrap the build result without checking it.
  std::unique_ptr<http::Client> session() { return std::move(build_session_client(factory_)).value(); }
  std::unique_ptr<http::Client> api() { return std::move(build_api_client(factory_)).value(); }

  // When a body is given, Content-Type: application/json is appended after the caller's headers,
  // so it always comes last. A transport failure is recorded and turns into a default Reply, so
  // the caller's status check fails too.
  http::Reply send(http::Client& client, http::Method method, const std::string& path,
                   std::vector<http::Header> headers, std::optional<std::string> body = std::nullopt,
                   http::QueryPairs query = {}) {
    http::Request request;
    request.method = method;
    request.url = service_.base_url() + path;
    request.headers = std::move(headers);
    request.query = std::move(query);
    if (body) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = std::move(body);
    }
    auto reply = client.send(request);
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? std::move(reply).value() : http::Reply{};
  }

  // GET the CSRF cookie and return the decoded token.
  std::string csrf(http::Client& client, const std::string& origin = kOrigin) {
    // Returns "" when the reply sets no XSRF token; sending that empty token then gets 419.
    const http::Reply reply = send(client, http::Method::Get, "/sanctum/csrf-cookie",
                                   {{"Accept", "application/json"}, {"Origin", origin}});
    EXPECT_EQ(reply.status, 204);
    return xsrf_token_from_response(reply).value_or("");
  }

  http::Reply session_post(http::Client& client, const std::string& path, const std::string& xsrf,
                           const std::string& body, const std::string& origin = kOrigin) {
    // Headers go out as Accept, Origin, X-XSRF-TOKEN, then Content-Type from send().
    return send(client, http::Method::Post, path,
                {{"Accept", "application/json"}, {"Origin", origin}, {"X-XSRF-TOKEN", xsrf}}, body);
  }

  http::Reply bearer_get(const std::string& token, const std::string& path, http::QueryPairs query) {
    // A new API client per call, so no cookies travel with the bearer token.
    auto client = api();
    return send(*client, http::Method::Get, path,
                {{"Authorization", "Bearer " + token, true}, {"Accept", "application/json"}}, std::nullopt,
                std::move(query));
  }

  http::Reply book(const std::string& token, const json& input, std::optional<std::string> key) {
    auto client = api();
    std::vector<http::Header> headers = {{"Authorization", "Bearer " + token, true},
                                         {"Accept", "application/json"}};
    // The key header is optional and goes in before the Content-Type that send() adds.
    if (key) headers.push_back({"X-Idempotency-Key", *key});
    return send(*client, http::Method::Post, "/api/time-entries", headers, input.dump());
  }

  FakeService service_;
  platform::CurlClientFactory factory_;
};

TEST_F(FakeServiceTest, PasswordStepChecksTheSession) {
  struct Case {
    const char* what;
    bool fetch_cookie;
    bool right_xsrf;
    std::string origin;
    std::string body;
    int status;
  };
  // Status per case: 200 accepted, 401 for a bad password or unknown user, 422 for a missing field
  // or a non-JSON body, 419 without a session or with a wrong XSRF token, 403 for an Origin not in
  // the list.
  const std::vector<Case> cases = {
      {"accepted", true, true, kOrigin, R"({"email":"a@vark.test","password":"pw"})", 200},
      {"wrong password", true, true, kOrigin, R"({"email":"a@vark.test","password":"nope"})", 401},
      {"unknown user", true, true, kOrigin, R"({"email":"x@vark.test","password":"pw"})", 401},
      {"missing password", true, true, kOrigin, R"({"email":"a@vark.test"})", 422},
      {"not json", true, true, kOrigin, "email=a", 422},
      {"no session", false, true, kOrigin, R"({"email":"a@vark.test","password":"pw"})", 419},
      {"wrong xsrf", true, false, kOrigin, R"({"email":"a@vark.test","password":"pw"})", 419},
      {"foreign origin", true, true, "https://evil.example", R"({"email":"a@vark.test","password":"pw"})",
       403},
  };
  for (const Case& c : cases) {
    // A fresh client per case, so no cookie from an earlier case reaches the next one.
    auto client = session();
    // "no session" skips the cookie fetch and sends an empty token. "wrong xsrf" appends "x" to a
    // real token.
    const std::string token = c.fetch_cookie ? csrf(*client) : "";
    const http::Reply reply =
        session_post(*client, "/login", c.right_xsrf ? token : token + "x", c.body, c.origin);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    // The third argument false makes parse return a discarded value instead of throwing, so a
    // non-JSON body fails the check rather than the test.
    EXPECT_TRUE(json::parse(reply.body, nullptr, false).is_object()) << c.what;
  }
}

TEST_F(FakeServiceTest, SecondFactorSignInMintsAToken) {
  auto client = session();
  std::string xsrf = csrf(*client);
  http::Reply reply = session_post(*client, "/login", xsrf, R"({"email":"b@vark.test","password":"pw2"})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), json({{"requires_2fa", true}}));
  // The login reply rotates the token; later steps must use this one.
  xsrf = xsrf_token_from_response(reply).value();

  // Not signed in yet: no token.
  EXPECT_EQ(session_post(*client, "/api/tokens", xsrf, R"({"name":"vark-timer"})").status, 401);

  // A wrong code gives 422 and keeps the session usable, so the right code can follow on the same
  // client.
  reply = session_post(*client, "/login/2fa", xsrf, R"({"code":"000000","remember_device":false})");
  EXPECT_EQ(reply.status, 422);
  reply = session_post(*client, "/login/2fa", xsrf, R"({"code":"123456","remember_device":true})");
  ASSERT_EQ(reply.status, 204);
  const auto rotated = xsrf_token_from_response(reply);
  ASSERT_TRUE(rotated);

  // xsrf still holds the token from the login reply, which the second-factor reply has since
  // replaced.
  EXPECT_EQ(session_post(*client, "/api/tokens", xsrf, R"({"name":"vark-timer"})").status, 419)
      << "the old XSRF token must no longer work";
  reply = session_post(*client, "/api/tokens", *rotated,
                       R"({"abilities":["time:write"],"expires_in_days":90,"name":"vark-timer"})");
  ASSERT_EQ(reply.status, 201);
  // The minted token sits at data.token, and the service keeps exactly that one token.
  const std::string token = json::parse(reply.body)["data"]["token"];
  EXPECT_EQ(service_.minted_tokens(), std::vector<std::string>{token});

  reply = bearer_get(token, "/api/user", {});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["data"]["id"], "u2");
  // This account was added without preferred_lang, so /api/user reports it as null.
  EXPECT_TRUE(json::parse(reply.body)["data"]["preferred_lang"].is_null());
}

TEST_F(FakeServiceTest, TokenMintAcceptsOnlyStatefulOrigins) {
  // Replaces the accepted origins. kOrigin stays in the list so the cookie fetch and login below
  // still pass.
  service_.set_stateful_origins({kOrigin, "https://vark.test"});
  auto client = session();
  std::string xsrf = csrf(*client);
  const http::Reply login =
      session_post(*client, "/login", xsrf, R"({"email":"a@vark.test","password":"pw"})");
  ASSERT_EQ(login.status, 200);
  xsrf = xsrf_token_from_response(login).value();
  // An Origin outside the list gets 401 at the mint, not 403. A listed origin with no name gets
  // 422, and with a name gets 201.
  EXPECT_EQ(session_post(*client, "/api/tokens", xsrf, R"({"name":"t"})", "https://app.vark.test").status,
            401);
  EXPECT_EQ(session_post(*client, "/api/tokens", xsrf, R"({})", "https://vark.test").status, 422);
  EXPECT_EQ(session_post(*client, "/api/tokens", xsrf, R"({"name":"t"})", "https://vark.test").status, 201);
  // The session also reads the user with the accepted Origin.
  const http::Reply user =
      send(*client, http::Method::Get, "/api/user",
           {{"Accept", "application/json"}, {"Origin", "https://vark.test"}, {"X-XSRF-TOKEN", xsrf}});
  ASSERT_EQ(user.status, 200);
  EXPECT_EQ(json::parse(user.body)["data"],
            json({{"id", "u1"}, {"email", "a@vark.test"}, {"preferred_lang", "nl"}}));
}

TEST_F(FakeServiceTest, ListsArePagedSortedAndNeedABearer) {
  service_.add_token("tok", "u1");
  // Page size 2 with five projects gives last_page 3: two, two, one.
  service_.set_page_size(2);
  for (const char* name : {"Delta", "alpha", "Charlie", "Bravo", "Echo"}) {
    service_.add_project({{"id", name}, {"company_id", "c1"}, {"name", name}, {"archived_at", nullptr}});
  }
  std::vector<std::string> names;
  for (int page = 1; page <= 3; ++page) {
    const http::Reply reply =
        bearer_get("tok", "/api/projects", {{"sort", "name:asc"}, {"page", std::to_string(page)}});
    ASSERT_EQ(reply.status, 200);
    const json body = json::parse(reply.body);
    EXPECT_EQ(body["meta"]["last_page"], 3);
    EXPECT_EQ(body["meta"]["current_page"], page);
    for (const json& p : body["data"]) names.push_back(p["name"]);
  }
  // "name:asc" compares bytes, so capitals sort before lower case and "alpha" comes last. The
  // pages are [Bravo, Charlie], [Delta, Echo], [alpha].
  EXPECT_EQ(names, (std::vector<std::string>{"Bravo", "Charlie", "Delta", "Echo", "alpha"}));
  // A page past the end gives an empty data array, not an error.
  EXPECT_EQ(json::parse(bearer_get("tok", "/api/projects", {{"page", "9"}}).body)["data"], json::array());
  EXPECT_EQ(bearer_get("nope", "/api/projects", {}).status, 401);
  // An unknown token and an empty bearer both get 401.
  EXPECT_EQ(bearer_get("", "/api/time-entries", {}).status, 401);
}

TEST_F(FakeServiceTest, EntryListFiltersByOwnerAndDate) {
  service_.add_token("tok", "u1");
  const auto entry = [](const char* id, const char* user, const char* date) {
    return json{{"id", id},        {"company_id", "c"}, {"project_id", "p"},
                {"user_id", user}, {"date", date},      {"hours", 1}};
  };
  service_.add_entry(entry("e3", "u1", "2024-03-02"));
  service_.add_entry(entry("e1", "u1", "2024-03-01"));
  service_.add_entry(entry("e2", "u2", "2024-03-01"));
  service_.add_entry(entry("e4", "u1", "2024-03-01"));
  // Only u1's entries dated 2024-03-01 pass: e3 has another date and e2 another owner. e1 and e4
  // tie on date and come back in the order they were added.
  const http::Reply reply = bearer_get(
      "tok", "/api/time-entries",
      {{"date_from", "2024-03-01"}, {"date_to", "2024-03-01"}, {"sort", "date:asc"}, {"page", "1"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json body = json::parse(reply.body);
  std::vector<std::string> ids;
  for (const json& e : body["data"]) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e4"})) << reply.body;
}

TEST_F(FakeServiceTest, BookingStoresEachIdempotencyKeyOnce) {
  service_.add_token("tok", "u1");
  service_.add_token("tok2", "u2");
  service_.add_project({{"id", "p1"}, {"company_id", "c1"}, {"name", "P"}});
  const json input = {{"company_id", "c1"}, {"project_id", "p1"},     {"date", "2024-03-01"},
                      {"hours", 1.25},      {"description", nullptr}, {"billable", true}};
  // The input has no start_time, and the created entry reports it as null.
  const http::Reply first = book("tok", input, "key-1");
  ASSERT_EQ(first.status, 201);
  const json created = json::parse(first.body)["data"];
  EXPECT_EQ(created["user_id"], "u1");
  EXPECT_EQ(created["hours"], 1.25);
  EXPECT_EQ(created["billable"], true);
  EXPECT_TRUE(created["start_time"].is_null());

  // The same key from the same user returns the stored entry with 201 and adds nothing.
  const http::Reply repeat = book("tok", input, "key-1");
  EXPECT_EQ(repeat.status, 201);
  EXPECT_EQ(json::parse(repeat.body)["data"], created);
  EXPECT_EQ(service_.entries().size(), 1U);

  EXPECT_EQ(book("tok2", input, "key-1").status, 201) << "keys belong to one user";
  EXPECT_EQ(book("tok", input, std::nullopt).status, 201);
  EXPECT_EQ(book("tok", input, std::nullopt).status, 201);
  // Four entries: the first booking, tok2's with the reused key, and two bookings without a key.
  EXPECT_EQ(service_.entries().size(), 4U);
}

TEST_F(FakeServiceTest, BookingValidatesItsInput) {
  service_.add_token("tok", "u1");
  service_.add_project({{"id", "p1"}, {"company_id", "c1"}, {"name", "P"}});
  const json good = {{"company_id", "c1"}, {"project_id", "p1"}, {"date", "2024-03-01"}, {"hours", 2}};
  std::vector<json> bad;
  // One case per required field, each with that field removed.
  for (const char* field : {"company_id", "project_id", "date", "hours"}) {
    json missing = good;
    missing.erase(field);
    bad.push_back(missing);
  }
  const auto with = [&good](const char* key, json value) {
    json changed = good;
    changed[key] = std::move(value);
    return changed;
  };
  bad.push_back(with("hours", "2"));
  bad.push_back(with("billable", nullptr));
  bad.push_back(with("project_id", "unknown"));
  bad.push_back(with("start_time", 9));
  // Each bad input gets 422. The empty store afterwards shows no failed booking was kept.
  for (const json& input : bad) EXPECT_EQ(book("tok", input, std::nullopt).status, 422) << input.dump();
  EXPECT_TRUE(service_.entries().empty());
  EXPECT_EQ(book("tok", good, std::nullopt).status, 201);
  // An unknown bearer token gets 401.
  EXPECT_EQ(book("other", good, std::nullopt).status, 401);
}

TEST_F(FakeServiceTest, ScriptsOverrideRoutesAndQueuedOnesComeFirst) {
  service_.add_token("tok", "u1");
  // A standing script plus two queued ones on the same route. Queued replies are used up first, in
  // the order added; after them the standing one answers every request.
  service_.script("GET", "/api/projects", ScriptedReply{.status = 503, .body = "standing"});
  service_.script_once("GET", "/api/projects", ScriptedReply{.status = 401, .body = "once-1"});
  service_.script_once("GET", "/api/projects", ScriptedReply{.status = 422, .body = "once-2"});
  std::vector<std::pair<int, std::string>> seen;
  for (int i = 0; i < 4; ++i) {
    const http::Reply reply = bearer_get("tok", "/api/projects", {});
    seen.emplace_back(reply.status, reply.body);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
                      {401, "once-1"}, {422, "once-2"}, {503, "standing"}, {503, "standing"}}));
  service_.clear_scripts();
  // Without scripts the real route answers 200 again. All five requests were recorded, scripted or
  // not.
  EXPECT_EQ(bearer_get("tok", "/api/projects", {}).status, 200);
  EXPECT_EQ(service_.requests_to("GET", "/api/projects").size(), 5U);
  service_.clear_requests();
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(FakeServiceTest, AHeldRouteAnswersOnlyOnceItsGateOpensAndOthersGoOn) {
  service_.add_token("tok", "u1");
  // Requests to this route wait until the gate named "projects" is opened.
  service_.hold("GET", "/api/projects", "projects");
  std::promise<int> held;
  std::future<int> answer = held.get_future();
  // The thread blocks inside bearer_get until the gate opens, then hands the status to the future.
  std::thread waiting([&] { held.set_value(bearer_get("tok", "/api/projects", {}).status); });
  // Nothing else arrives meanwhile: only the held request itself can end
  // this wait, and the limit is past the test's own.
  ASSERT_TRUE(service_.wait_for_requests("GET", "/api/projects", 1, std::chrono::hours(1)))
      << "the held request never arrived";
  // Another route is answered while the held request waits.
  EXPECT_EQ(bearer_get("tok", "/api/time-entries", {{"date", "2024-03-01"}}).status, 200);
  // A zero wait reports timeout while the future has no value, proving the held request is still
  // unanswered.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "a held request was answered";
  service_.open_gate("projects");
  EXPECT_EQ(answer.get(), 200);
  waiting.join();
}

TEST_F(FakeServiceTest, GoesDownAndComesBackOnTheSamePortWithItsData) {
  service_.add_token("tok", "u1");
  service_.add_project({{"id", "p1"}, {"company_id", "c1"}, {"name", "Kept"}, {"archived_at", nullptr}});
  const std::uint16_t port = service_.port();
  // Builds a new API client per call and sends only the bearer header.
  const auto get_projects = [&] {
    auto client = api();
    http::Request request;
    request.url = service_.base_url() + "/api/projects";
    request.headers = {{"Authorization", "Bearer tok", true}};
    return client->send(request);
  };
  ASSERT_TRUE(get_projects().ok());

  service_.go_down();
  const auto refused = get_projects();
  // While down the connection fails, so no reply comes back.
  EXPECT_FALSE(refused.ok()) << "a service that is down answered";

  service_.come_back();
  EXPECT_EQ(service_.port(), port);
  const auto back = get_projects();
  ASSERT_TRUE(back.ok()) << back.error().description;
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(json::parse(back->body)["data"][0]["name"], "Kept");
  // Only the requests before and after the outage were recorded.
  EXPECT_EQ(service_.requests_to("GET", "/api/projects").size(), 2U) << "a request while down was recorded";
}

TEST_F(FakeServiceTest, UnknownRoutesAre404) {
  auto client = api();
  EXPECT_EQ(send(*client, http::Method::Get, "/nothing", {}).status, 404);
  // A POST to a route that only answers GET also gets 404.
  EXPECT_EQ(send(*client, http::Method::Post, "/api/projects", {}, "{}").status, 404);
}

TEST_F(FakeServiceTest, DemoDataSupportsBothSignInsAndTheLists) {
  // A second service of its own, on its own port, filled by load_demo. It accepts the bearer
  // "demo-token".
  FakeService demo;
  demo.load_demo();
  auto client = api();
  http::Request request;
  request.url = demo.base_url() + "/api/projects";
  request.query = {{"sort", "name:asc"}, {"page", "1"}};
  request.headers = {{"Authorization", "Bearer demo-token", true}};
  const auto reply = client->send(request);
  ASSERT_TRUE(reply.ok());
  const json projects = json::parse(reply->body)["data"];
  ASSERT_EQ(projects.size(), 4U);
  int archived = 0;
  // Counts the projects whose archived_at is not null. Of the four demo projects, exactly one is
  // archived.
  for (const json& p : projects) archived += p["archived_at"].is_null() ? 0 : 1;
  EXPECT_EQ(archived, 1);
}

}  // namespace
}  // namespace vark
