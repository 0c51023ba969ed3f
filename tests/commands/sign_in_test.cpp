// Sign-in end to end: the password step, the second factor, the token mint
// with its Origin fallback and what ends up in the credential store.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace vark::test {
namespace {

using nlohmann::json;

// Outcome when the sign-in succeeded but the user could not be fetched or decoded.
constexpr std::string_view kLoginOutcomeNoUser =
    R"({"requires_2fa":false,"preferred_lang":null,"user_id":null})";
// Outcome after a password that needs a second factor, when nothing is known yet about the user.
constexpr std::string_view kLoginOutcomePending =
    R"({"requires_2fa":true,"preferred_lang":null,"user_id":null})";

// Two accounts: ann signs in with a password only, and bob also needs the code 123456.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // preferred_lang is nl-NL to show that the outcome passes the region form through unchanged.
    h.service.add_account(
        {.email = "ann@vark.test", .password = "pw", .user_id = "u1", .preferred_lang = "nl-NL"});
    h.service.add_account({.email = "bob@vark.test",
                           .password = "pw2",
                           .user_id = "u2",
                           .preferred_lang = "en",
                           .two_factor_code = "123456"});
  }

  Harness h;
};

// The full password-only path: CSRF cookie, login, token mint, both stored entries, and the user
// in the outcome.
TEST_F(SignIn, PasswordOnlyMintsStoresAndReportsUser) {
  auto outcome = h.call("vark_login", login_args(h, "ann@vark.test", "pw"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, R"({"requires_2fa":false,"preferred_lang":"nl-NL","user_id":"u1"})");

  // Exactly one token was minted, and that token is what the store holds.
  ASSERT_EQ(h.service.minted_tokens().size(), 1u);
  EXPECT_EQ(h.stored("api-token"), h.service.minted_tokens()[0]);
  EXPECT_EQ(h.stored("api-base-url"), h.service.base_url());
  // A password-only login leaves no pending flow behind.
  EXPECT_FALSE(h.slot.has_flow());

  // The stored token works for the data commands.
  EXPECT_TRUE(h.call("vark_list_projects"));

  // The password went out only in the body of /login.
  const auto logins = h.service.requests_to("POST", "/login");
  // One login request, whose body is the only place the password appears.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, R"({"email":"ann@vark.test","password":"pw"})");
  const auto csrf = h.service.requests_to("GET", "/sanctum/csrf-cookie");
  // The cookie fetch has no XSRF token yet to send. The login that follows carries one, plus an
  // Origin equal to the base URL.
  ASSERT_EQ(csrf.size(), 1u);
  EXPECT_EQ(csrf[0].header("X-XSRF-TOKEN"), std::nullopt);
  EXPECT_EQ(logins[0].header("Origin"), h.service.base_url());
  EXPECT_NE(logins[0].header("X-XSRF-TOKEN").value_or(""), "");
}

// Three trailing slashes are trimmed before storing and before building any request.
TEST_F(SignIn, BaseUrlTrailingSlashesAreDroppedEverywhere) {
  json args = login_args(h, "ann@vark.test", "pw");
  args["baseUrl"] = h.service.base_url() + "///";
  ASSERT_TRUE(h.call("vark_login", args));
  EXPECT_EQ(h.stored("api-base-url"), h.service.base_url());
  // No request target may contain a doubled slash.
  for (const auto& request : h.service.requests()) EXPECT_EQ(request.target.find("//"), std::string::npos);
}

TEST_F(SignIn, SecondFactorWrongCodeThenRightCodeOnTheSameSession) {
  auto first = h.call("vark_login", login_args(h, "bob@vark.test", "pw2"));
  ASSERT_TRUE(first) << first.error();
  // Pending: nothing has been minted or stored yet, and the flow waits in the slot.
  EXPECT_EQ(*first, kLoginOutcomePending);
  EXPECT_TRUE(h.slot.has_flow());
  EXPECT_TRUE(h.service.minted_tokens().empty());
  EXPECT_EQ(h.stored("api-token"), std::nullopt);

  // A wrong code is a validation error, and the flow stays in the slot for another try.
  auto wrong = h.call("vark_verify_2fa", {{"code", "000000"}, {"rememberDevice", false}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("validatiefout: ", 0), 0u) << wrong.error();
  EXPECT_TRUE(h.slot.has_flow());

  auto right = h.call("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", true}});
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(*right, R"({"requires_2fa":false,"preferred_lang":"en","user_id":"u2"})");
  EXPECT_FALSE(h.slot.has_flow());
  EXPECT_EQ(h.stored("api-token"), h.service.minted_tokens().at(0));

  // Two second-factor posts; the second carries the code and the remember flag as given.
  const auto steps = h.service.requests_to("POST", "/login/2fa");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].body, R"({"code":"123456","remember_device":true})");
  // Same session cookie on both attempts (the fake accepts the code only with
  // the session's XSRF token).
  EXPECT_EQ(steps[0].cookie("vark_session"), steps[1].cookie("vark_session"));

  // The flow is gone: a further second factor has nothing to work on.
  auto again = h.call("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", true}});
  // The successful step took the flow out of the slot, so another code gets the no-session text.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Geen actieve login-sessie");
}

// With an empty slot the command fails before sending anything to the fake.
TEST_F(SignIn, SecondFactorWithoutPendingLoginSendsNothing) {
  auto outcome = h.call("vark_verify_2fa", {{"code", "1"}, {"rememberDevice", false}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Geen actieve login-sessie");
  // 25 is the text's exact byte length, so nothing trails it.
  EXPECT_EQ(outcome.error().size(), 25u);
  EXPECT_TRUE(h.service.requests().empty());
}

// The slot holds a single flow. A password-only login leaves it alone, and a login that needs a
// factor replaces it.
TEST_F(SignIn, NewSecondFactorLoginReplacesOlderPendingOnePasswordOnlyKeepsIt) {
  ASSERT_TRUE(h.call("vark_login", login_args(h, "bob@vark.test", "pw2")));
  // The session cookie shows which flow a later code goes out on.
  const auto first_session = h.service.requests_to("POST", "/login").back().cookie("vark_session");

  // Without a second factor the pending login stays where it is.
  ASSERT_TRUE(h.call("vark_login", login_args(h, "ann@vark.test", "pw")));
  EXPECT_TRUE(h.slot.has_flow());

  // A second login that asks for a factor replaces it: the code goes out on
  // the newer session.
  ASSERT_TRUE(h.call("vark_login", login_args(h, "bob@vark.test", "pw2")));
  const auto second_session = h.service.requests_to("POST", "/login").back().cookie("vark_session");
  // The sessions differ, so the cookie on the last second-factor request proves that the newer
  // flow was used.
  ASSERT_NE(first_session, second_session);
  ASSERT_TRUE(h.call("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", false}}));
  EXPECT_EQ(h.service.requests_to("POST", "/login/2fa").back().cookie("vark_session"), second_session);
}

// Even a failed second-factor reply updates the flow's XSRF token from its Set-Cookie, and the
// flow goes back to the slot with the new value.
TEST_F(SignIn, FailedSecondFactorPutsBackTheFlowWithItsRefreshedToken) {
  ASSERT_TRUE(h.call("vark_login", login_args(h, "bob@vark.test", "pw2")));
  h.service.script_once("POST", "/login/2fa",
                        {.status = 503, .body = "down", .set_cookies = {"XSRF-TOKEN=fresh%3Dtoken; Path=/"}});
  auto failed = h.call("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", false}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "netwerkfout: server tijdelijk niet bereikbaar (503)");
  // take removes the flow, so the test can read the stored token: the cookie value URL-decoded,
  // with %3D turned into =.
  auto flow = h.slot.take();
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->xsrf_token, "fresh=token");
}

// Once the code is accepted, the flow is used up. A failing mint clears it and stores nothing.
TEST_F(SignIn, SecondFactorAcceptedButMintFailingDiscardsTheFlow) {
  ASSERT_TRUE(h.call("vark_login", login_args(h, "bob@vark.test", "pw2")));
  h.service.script_once("POST", "/api/tokens", {.status = 403, .body = "{}"});
  auto outcome = h.call("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", false}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "ongeldig of verlopen token");
  EXPECT_FALSE(h.slot.has_flow());
  EXPECT_EQ(h.stored("api-token"), std::nullopt);
}

// A status the fake replies with, its body, and the error text expected for it.
struct LoginStatusCase {
  int status;
  std::string body;
  std::string expected;
};

// Each case scripts one reply for the next login only. In this step, 201, 204, 425 and 503 are all
// unexpected replies.
TEST_F(SignIn, PasswordStepStatusesBecomeTheirTexts) {
  const std::vector<LoginStatusCase> cases = {
      {401, R"({"message":"no"})", "ongeldige inloggegevens"},
      {403, "blocked", "geweigerd: blocked"},
      {422, R"({"errors":{}})", R"(validatiefout: {"errors":{}})"},
      {429, "slow", "te veel pogingen \xE2\x80\x94 even wachten en opnieuw proberen"},
      {201, "{}", "onverwachte API-respons (201): {}"},
      {204, "", "onverwachte API-respons (204): "},
      {425, "early", "onverwachte API-respons (425): early"},
      {503, "down", "onverwachte API-respons (503): down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    h.service.script_once("POST", "/login", {.status = c.status, .body = c.body});
    auto outcome = h.call("vark_login", login_args(h, "ann@vark.test", "pw"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
  }
  // No case reached a mint, and none left a flow behind.
  EXPECT_TRUE(h.service.minted_tokens().empty());
  EXPECT_FALSE(h.slot.has_flow());
}

// Unlike the password step, 425, 502 and 504 become network texts, while 500 remains unexpected.
TEST_F(SignIn, SecondFactorStatusesBecomeTheirTexts) {
  const std::vector<LoginStatusCase> cases = {
      {401, "x", "ongeldig of verlopen token"},
      {403, "nope", "geweigerd: nope"},
      {422, "", "validatiefout: "},
      {425, "x", "netwerkfout: server verwerkt nog een eerdere poging \xE2\x80\x94 opnieuw proberen"},
      {429, "x", "te veel pogingen \xE2\x80\x94 even wachten en opnieuw proberen"},
      {502, "x", "netwerkfout: server tijdelijk niet bereikbaar (502)"},
      {504, "x", "netwerkfout: server tijdelijk niet bereikbaar (504)"},
      {500, "boom", "onverwachte API-respons (500): boom"},
  };
  // One pending login serves every case, because none of these failures discards the flow.
  ASSERT_TRUE(h.call("vark_login", login_args(h, "bob@vark.test", "pw2")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    h.service.script_once("POST", "/login/2fa", {.status = c.status, .body = c.body});
    auto outcome = h.call("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", false}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
    EXPECT_TRUE(h.slot.has_flow());
  }
}

// A 202 with an HTML body counts as needing no second factor, so the next step is the mint.
TEST_F(SignIn, LoginReplyWithoutJsonBodyCountsAsNoSecondFactor) {
  h.service.script_once("POST", "/login",
                        {.status = 202, .body = "<html>ok</html>", .content_type = "text/html"});
  // The fake then has no signed-in session, so the mint is refused; what
  // matters is that the mint was attempted rather than a second factor.
  (void)h.call("vark_login", login_args(h, "ann@vark.test", "pw"));
  // The mint was attempted, and no flow was kept.
  EXPECT_FALSE(h.service.requests_to("POST", "/api/tokens").empty());
  EXPECT_FALSE(h.slot.has_flow());
}

TEST_F(SignIn, TransportFailureOfThePasswordStep) {
  // Standing, because libcurl silently repeats a request once when a reused
  // connection turns out dead.
  h.service.script("POST", "/login", {.drop = fake::Drop::WithoutReply});
  // Only the network-error prefix is checked, since the rest comes from the transport.
  auto outcome = h.call("vark_login", login_args(h, "ann@vark.test", "pw"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("netwerkfout: ", 0), 0u) << outcome.error();
}

// ---- the token mint ----

// A base URL under "api." gives the mint several Origin candidates:
// O (from appUrl), http://app.localhost:P, http://localhost:P, http://api.localhost:P.
class Mint : public ::testing::Test {
 protected:
  // All four candidates are origins for which the fake keeps session state, so any of them can
  // complete a mint.
  void SetUp() override {
    h.service.add_account(
        {.email = "ann@vark.test", .password = "pw", .user_id = "u1", .preferred_lang = "nl"});
    const std::string port = std::to_string(h.service.port());
    // The base sits under api.localhost, and the app's origin is web.localhost on the same port.
    base = "http://api.localhost:" + port;
    app_origin = "http://web.localhost:" + port;
    candidates = {app_origin, "http://app.localhost:" + port, "http://localhost:" + port, base};
    h.service.set_stateful_origins(candidates);
  }

  // appUrl has a path, /time/. Only its origin becomes the first candidate.
  CommandOutcome login() {
    return h.call("vark_login", {{"baseUrl", base},
                                 {"appUrl", app_origin + "/time/"},
                                 {"email", "ann@vark.test"},
                                 {"password", "pw"}});
  }

  // The Origin of each mint request in order. value() throws when a request had none, which fails
  // the test.
  std::vector<std::string> token_origins() const {
    std::vector<std::string> origins;
    for (const auto& r : h.service.requests_to("POST", "/api/tokens"))
      origins.push_back(r.header("Origin").value());
    return origins;
  }

  Harness h;
  std::string base;
  std::string app_origin;
  std::vector<std::string> candidates;
};

TEST_F(Mint, TokenRequestCarriesItsHeadersAndBody) {
  ASSERT_TRUE(login());
  const auto tokens = h.service.requests_to("POST", "/api/tokens");
  ASSERT_EQ(tokens.size(), 1u);
  // The mint body is compared as exact JSON text.
  EXPECT_EQ(tokens[0].body, R"({"abilities":["time:write"],"expires_in_days":90,"name":"vark-timer"})");
  // Only the relative order of these four headers is checked; any other headers the client adds
  // are filtered out.
  const std::vector<std::string> names = tokens[0].header_names();
  const std::vector<std::string> expected = {"Accept", "Origin", "X-XSRF-TOKEN", "Content-Type"};
  std::vector<std::string> ours;
  for (const auto& n : names) {
    if (std::find(expected.begin(), expected.end(), n) != expected.end()) ours.push_back(n);
  }
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(tokens[0].header("Origin"), app_origin);
}

// A 401 on the first candidate moves the mint to the second, and the user fetch then uses that
// accepted origin.
TEST_F(Mint, UnauthorizedFirstCandidateFallsBackAndUserFetchUsesTheAcceptedOrigin) {
  h.service.script_once("POST", "/api/tokens", {.status = 401, .body = "nope"});
  auto outcome = login();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, R"({"requires_2fa":false,"preferred_lang":"nl","user_id":"u1"})");
  EXPECT_EQ(token_origins(), (std::vector<std::string>{candidates[0], candidates[1]}));
  const auto users = h.service.requests_to("GET", "/api/user");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].header("Origin"), candidates[1]);
  EXPECT_EQ(h.stored("api-token"), h.service.minted_tokens().at(0));
  EXPECT_EQ(h.stored("api-base-url"), base);
}

struct MintFailureCase {
  std::string name;
  // Each reply is scripted once, in order, so the n-th mint request gets the n-th reply.
  std::vector<fake::ScriptedReply> replies;  // one per token request, in order
  std::size_t expected_requests;
  std::string expected;
};

// Only a 401 moves on to the next candidate, and any other failure ends the mint at once. After
// four 401s the candidates are used up.
TEST_F(Mint, FailuresEndTheMintAndStoreNothing) {
  const fake::ScriptedReply unauthorized{.status = 401, .body = "x"};
  const std::vector<MintFailureCase> cases = {
      {"every candidate 401",
       {unauthorized, unauthorized, unauthorized, unauthorized},
       4,
       "ongeldig of verlopen token"},
      {"403 first", {{.status = 403, .body = "x"}}, 1, "ongeldig of verlopen token"},
      {"429", {{.status = 429, .body = "later"}}, 1, "onverwachte API-respons (429): later"},
      {"503 after a 401",
       {unauthorized, {.status = 503, .body = "down"}},
       2,
       "onverwachte API-respons (503): down"},
      {"422 empty", {{.status = 422, .body = ""}}, 1, "validatiefout: "},
      {"2xx not JSON",
       {{.status = 201, .body = "<html>"}},
       1,
       "onverwachte API-respons (201): expected value at line 1 column 1: <html>"},
      {"2xx without token",
       {{.status = 200, .body = R"({"data":{}})"}},
       1,
       "onverwachte API-respons (200): missing field `token` at line 1 column 10: {\"data\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so that token_origins sees only this case's requests.
    h.service.clear_requests();
    for (const auto& reply : c.replies) h.service.script_once("POST", "/api/tokens", reply);
    auto outcome = login();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
    // The tried origins must be the first expected_requests candidates in order; for 2 that is
    // candidates[0] and candidates[1].
    EXPECT_EQ(token_origins(),
              std::vector<std::string>(candidates.begin(),
                                       candidates.begin() + static_cast<long>(c.expected_requests)));
    // A failed mint skips the user fetch and stores neither entry.
    EXPECT_TRUE(h.service.requests_to("GET", "/api/user").empty());
    EXPECT_EQ(h.stored("api-token"), std::nullopt);
    EXPECT_EQ(h.stored("api-base-url"), std::nullopt);
  }
}

TEST_F(Mint, TransportFailureEndsTheMintWithoutFurtherCandidates) {
  // Standing, because libcurl silently repeats a request once when a reused
  // connection turns out dead; the repeat goes to the same candidate.
  h.service.script("POST", "/api/tokens", {.drop = fake::Drop::WithoutReply});
  auto outcome = login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("netwerkfout: ", 0), 0u) << outcome.error();
  const auto origins = token_origins();
  ASSERT_FALSE(origins.empty());
  // Every repeat stays on candidates[0]: a transport failure does not move on to the next
  // candidate.
  for (const auto& origin : origins) EXPECT_EQ(origin, candidates[0]);
  EXPECT_TRUE(h.service.requests_to("GET", "/api/user").empty());
  EXPECT_EQ(h.stored("api-token"), std::nullopt);
  EXPECT_EQ(h.stored("api-base-url"), std::nullopt);
}

// The user fetch can fail without failing the sign-in. Token and base URL are already stored, and
// the outcome just lacks the user and language.
TEST_F(Mint, UserFetchFailureStillSignsIn) {
  h.service.script_once("GET", "/api/user", {.status = 401, .body = "x"});
  auto outcome = login();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kLoginOutcomeNoUser);
  EXPECT_TRUE(h.stored("api-token"));
  EXPECT_EQ(h.stored("api-base-url"), base);
}

TEST_F(Mint, UndecodableUserStillSignsIn) {
  // A user reply that cannot be decoded also still signs in, with the user unknown.
  h.service.script_once("GET", "/api/user", {.status = 200, .body = R"({"data":{"id":17}})"});
  auto outcome = login();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kLoginOutcomeNoUser);
}

// The base URL is written before the token, so when that write fails, nothing is stored.
TEST_F(Mint, StoringTheBaseUrlFailsNothingStored) {
  h.store.fail(SecretOp::Write, "api-base-url",
               SecretError::failure("Platform secure storage failure: locked"));
  auto outcome = login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "keychain-fout: Platform secure storage failure: locked");
  EXPECT_EQ(h.stored("api-token"), std::nullopt);
  EXPECT_EQ(h.stored("api-base-url"), std::nullopt);
}

TEST_F(Mint, StoringTheTokenFailsBaseUrlStays) {
  // A prior token shows that the failed write leaves the old value. The base URL written before it
  // stays, and no user fetch follows.
  h.store.put(kServiceId, "api-token", "older");
  h.store.fail(SecretOp::Write, "api-token", SecretError::failure("Platform secure storage failure: locked"));
  auto outcome = login();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "keychain-fout: Platform secure storage failure: locked");
  EXPECT_EQ(h.stored("api-base-url"), base);
  EXPECT_EQ(h.stored("api-token"), "older");
  EXPECT_TRUE(h.service.requests_to("GET", "/api/user").empty());
}

}  // namespace
}  // namespace vark::test
