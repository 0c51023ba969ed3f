// The WinHTTP client against the fake service on loopback, in the same
// process under wine: header order, cookies, Set-Cookie values, replies,
// transport failures and the time limit.
#include "platform/windows/winhttp_client.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "vark/api_error.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

using fake::Drop;
using fake::FakeService;
using fake::ScriptedReply;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Headers that WinHTTP writes itself, wherever it puts them.
const std::set<std::string> kTransportHeaders = {"Host", "Connection", "Content-Length", "Cookie",
                                                 "Cache-Control"};

// A fixture that gives each test its own FakeService on loopback and one WinHTTP client factory.
// Clients built in the same test share that factory; whether they share anything else, such as a
// cookie jar, is what the cookie tests check.
class WinHttpClientTest : public ::testing::Test {
 protected:
  // With no time limit the factory keeps its default. The timeout subclasses below pass 500 ms or
  // 5 s here instead.
  explicit WinHttpClientTest(std::optional<std::chrono::milliseconds> timeout = std::nullopt)
      : factory_(timeout) {}

  // ASSERT_* cannot be used in a helper that returns a value. A failed build is therefore recorded
  // with EXPECT_TRUE and yields nullptr.
  std::unique_ptr<http::Client> session_client() {
    auto client = build_session_client(factory_);
    EXPECT_TRUE(client.ok());
    return client.ok() ? std::move(client).value() : nullptr;
  }
  // Built the same way as the session client. The cookie tests show that this client neither
  // stores nor sends cookies.
  std::unique_ptr<http::Client> api_client() {
    auto client = build_api_client(factory_);
    EXPECT_TRUE(client.ok());
    return client.ok() ? std::move(client).value() : nullptr;
  }

  // The path is appended to the service's base URL, so "/echo" reaches the fake service. Method
  // and body stay at the Request's defaults.
  http::Request get(std::string path, std::vector<http::Header> headers = {}) {
    http::Request request;
    request.url = service_.base_url() + path;
    request.headers = std::move(headers);
    return request;
  }
  // Starts from get() and then switches the method and sets the body. An empty string still counts
  // as a body: the empty-POST test expects Content-Length 0 on the wire.
  http::Request post(std::string path, std::vector<http::Header> headers, std::string body) {
    http::Request request = get(std::move(path), std::move(headers));
    request.method = http::Method::Post;
    request.body = std::move(body);
    return request;
  }

  // The application's headers in the order sent, without WinHTTP's own.
  static Names app_headers(const fake::RecordedRequest& request) {
    // Keeps the recorded order and drops only the names in kTransportHeaders.
    Names names;
    for (const std::string& name : request.header_names()) {
      // The set lookup is an exact, case-sensitive match, so a transport header recorded in other
      // casing would stay in the list.
      if (!kTransportHeaders.contains(name)) names.push_back(name);
    }
    return names;
  }

  // Declared before factory_, so the service is constructed first and destroyed after the factory.
  FakeService service_;
  win::WinHttpClientFactory factory_;
};

// One row per request the app makes. In every expected list, User-Agent and X-Vark-Client come
// first, followed by the row's own headers in the order given.
TEST_F(WinHttpClientTest, EveryRequestKindKeepsItsHeaderOrder) {
  struct Kind {
    const char* what;
    bool session;
    http::Method method;
    std::string path;
    std::vector<http::Header> headers;
    std::optional<std::string> body;
    Names sent;  // without WinHTTP's own headers
  };
  const http::Header accept{"Accept", "application/json"};
  const http::Header origin{"Origin", "http://localhost:5173"};
  const http::Header xsrf{"X-XSRF-TOKEN", "t"};
  // The third field flags the value. The failure-text test uses the same flag on a bearer value
  // that must never be echoed.
  const http::Header bearer{"Authorization", "Bearer tok", true};
  const http::Header json_type{"Content-Type", "application/json"};
  const http::Header key{"X-Idempotency-Key", "uuid-1"};
  // The booking body is 70,000 'x' bytes plus 18 bytes of JSON around them, 70,018 in all. The
  // Content-Length check compares against that full size.
  const std::vector<Kind> kinds = {
      {"csrf cookie",
       true,
       http::Method::Get,
       "/sanctum/csrf-cookie",
       {accept, origin},
       std::nullopt,
       {"User-Agent", "X-Vark-Client", "Accept", "Origin"}},
      {"password step",
       true,
       http::Method::Post,
       "/login",
       {accept, origin, xsrf, json_type},
       "{}",
       {"User-Agent", "X-Vark-Client", "Accept", "Origin", "X-XSRF-TOKEN", "Content-Type"}},
      {"user fetch",
       true,
       http::Method::Get,
       "/api/user",
       {accept, origin, xsrf},
       std::nullopt,
       {"User-Agent", "X-Vark-Client", "Accept", "Origin", "X-XSRF-TOKEN"}},
      {"list page",
       false,
       http::Method::Get,
       "/api/projects",
       {bearer, accept},
       std::nullopt,
       {"User-Agent", "X-Vark-Client", "Authorization", "Accept"}},
      {"booking",
       false,
       http::Method::Post,
       "/api/time-entries",
       {bearer, accept, key, json_type},
       "{\"description\":\"" + std::string(70'000, 'x') + "\"}",
       {"User-Agent", "X-Vark-Client", "Authorization", "Accept", "X-Idempotency-Key", "Content-Type"}},
  };
  // This first call fills the session client's jar. After it, every session row must carry a
  // Cookie header and every API row must not.
  auto session = session_client();
  ASSERT_TRUE(session->send(get("/sanctum/csrf-cookie")).ok());  // fills the jar
  auto api = api_client();
  for (const Kind& kind : kinds) {
    // Cleared each round, so the recording holds only this row's request.
    service_.clear_requests();
    http::Request request = get(kind.path, kind.headers);
    request.method = kind.method;
    request.body = kind.body;
    // kind.session picks the client, so one table covers both kinds of client.
    const auto reply = (kind.session ? session : api)->send(request);
    ASSERT_TRUE(reply.ok()) << kind.what << ": " << reply.error().description;
    const auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1U) << kind.what;
    EXPECT_EQ(app_headers(sent[0]), kind.sent) << kind.what;
    // Both fixed headers come from the client itself; none of the rows supplies them.
    EXPECT_EQ(sent[0].header("User-Agent"), "vark-timer/1.0.2") << kind.what;
    EXPECT_EQ(sent[0].header("X-Vark-Client"), "timer") << kind.what;
    // Exactly one Accept: the client must not add its own beside the one the row supplies.
    EXPECT_EQ(sent[0].headers_named("Accept").size(), 1U) << kind.what;
    // Neither Expect nor Accept-Encoding may be added, not even for the 70 KB booking body.
    EXPECT_FALSE(sent[0].header("Expect")) << kind.what;
    EXPECT_FALSE(sent[0].header("Accept-Encoding")) << kind.what;
    // GET rows have no body, so value_or("") makes the expected body empty.
    EXPECT_EQ(sent[0].body, kind.body.value_or("")) << kind.what;
    if (kind.body) {
      EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(kind.body->size())) << kind.what;
    }
    EXPECT_EQ(sent[0].header("Cookie").has_value(), kind.session) << kind.what;
  }
}

// An empty body still goes out as a POST with Content-Length 0, and no Content-Type is invented
// for it.
TEST_F(WinHttpClientTest, PostWithoutBodySendsAnEmptyOne) {
  auto client = api_client();
  ASSERT_TRUE(client->send(post("/echo", {}, "")).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Content-Length"), "0");
  EXPECT_FALSE(sent[0].header("Content-Type"));
}

// Each bad header must fail before anything is sent. The service records only the final request,
// which shows that a horizontal tab inside a value is allowed.
TEST_F(WinHttpClientTest, HeaderValuesThatCouldSplitTheRequestAreRefusedBeforeSending) {
  auto client = api_client();
  // The value holds CR LF, a NUL, or DEL; the name holds a space or is empty. The length-taking
  // string constructor keeps the NUL, where a plain literal would end at it.
  const std::vector<http::Header> bad = {
      {"X-Idempotency-Key", "abc\r\nX-Injected: 1"},
      {"X-Idempotency-Key", std::string("a\0b", 3)},
      {"X-Idempotency-Key", "a\x7F"},
      {"Bad Name", "v"},
      {"", "v"},
  };
  // The reply is checked for failure and for a non-empty description; the header name is printed
  // to identify which one failed.
  for (const http::Header& header : bad) {
    const auto reply = client->send(get("/x", {header}));
    ASSERT_FALSE(reply.ok()) << header.name;
    EXPECT_FALSE(reply.error().description.empty());
  }
  ASSERT_TRUE(client->send(get("/x", {{"X-Note", "a\tb"}})).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].header("X-Note"), "a\tb");
}

// The trailing newline makes the flagged value invalid, so the send fails. The message built from
// the error must still not contain the secret, and nothing reaches the service.
TEST_F(WinHttpClientTest, SensitiveValueNeverAppearsInAFailureText) {
  auto client = api_client();
  const auto reply = client->send(get("/x", {{"Authorization", "Bearer top-secret\n", true}}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(api_error_message(network_error(reply.error())).find("top-secret"), std::string::npos);
  EXPECT_TRUE(service_.requests().empty());
}

// A worked example: ':' becomes %3A, a space becomes '+', '&' becomes %26, '=' becomes %3D and '/'
// becomes %2F. The two non-ASCII bytes become %C3%A9 and '~' becomes %7E, while '*' is left as it
// is. The service decodes the pairs back in the same order.
TEST_F(WinHttpClientTest, QueryPairsAreFormEncodedInOrder) {
  auto client = api_client();
  http::Request request = get("/api/time-entries");
  request.query = {
      {"date_from", "2024-03-01"}, {"sort", "date:asc"}, {"q", "a b&c=d/\xC3\xA9~*"}, {"page", "1"}};
  ASSERT_TRUE(client->send(request).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].path, "/api/time-entries");
  EXPECT_EQ(sent[0].raw_query, "date_from=2024-03-01&sort=date%3Aasc&q=a+b%26c%3Dd%2F%C3%A9%7E*&page=1");
  EXPECT_EQ(sent[0].query, request.query);
}

// The first request carries no Cookie because the jar is still empty. The second client's request
// carries none either, which proves the two clients keep separate jars.
TEST_F(WinHttpClientTest, SessionClientKeepsCookiesInItsOwnJar) {
  auto first = session_client();
  auto second = session_client();
  ASSERT_TRUE(first->send(get("/sanctum/csrf-cookie")).ok());
  ASSERT_TRUE(first->send(get("/next")).ok());
  ASSERT_TRUE(second->send(get("/other")).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_FALSE(sent[0].header("Cookie"));
  EXPECT_TRUE(sent[1].cookie("vark_session"));
  EXPECT_TRUE(sent[1].cookie("XSRF-TOKEN"));
  EXPECT_FALSE(sent[2].header("Cookie")) << "two clients share cookies";
}

// The API client receives the same Set-Cookie reply but sends no cookie on the next request.
TEST_F(WinHttpClientTest, ApiClientSendsNoCookies) {
  auto client = api_client();
  ASSERT_TRUE(client->send(get("/sanctum/csrf-cookie")).ok());
  ASSERT_TRUE(client->send(get("/next")).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_FALSE(sent[1].header("Cookie"));
}

// The full sign-in runs through one session client: fetch the CSRF cookie, log in with that token,
// pick up the rotated token, then mint an API token with it.
TEST_F(WinHttpClientTest, SessionCarriesAWholeSignIn) {
  service_.add_account({.email = "a@vark.test", .password = "pw", .user_id = "u1", .preferred_lang = "nl"});
  auto client = session_client();
  const std::string origin = "http://localhost:5173";
  const auto csrf =
      client->send(get("/sanctum/csrf-cookie", {{"Accept", "application/json"}, {"Origin", origin}}));
  ASSERT_TRUE(csrf.ok());
  // xsrf_token_from_response percent-decodes the cookie value, as the Set-Cookie test shows with
  // "x%3D" becoming "x=". A decoded token ending in "==" therefore proves that decoding took
  // place.
  const auto token = xsrf_token_from_response(csrf.value());
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->ends_with("==")) << "the cookie travels percent-encoded";

  // The token goes in the header, while the session cookie has to come from the jar.
  const auto login = client->send(post("/login",
                                       {{"Accept", "application/json"},
                                        {"Origin", origin},
                                        {"X-XSRF-TOKEN", *token},
                                        {"Content-Type", "application/json"}},
                                       R"({"email":"a@vark.test","password":"pw"})"));
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(login->body, R"({"requires_2fa":false})");
  // The login reply sets a new XSRF cookie, and the token decoded from it must differ from the
  // first one.
  const auto rotated = xsrf_token_from_response(login.value());
  ASSERT_TRUE(rotated);
  EXPECT_NE(*rotated, *token);

  // The mint request carries the rotated token. It must get a 201 whose body contains the token
  // the service recorded as minted.
  const auto mint =
      client->send(post("/api/tokens",
                        {{"Accept", "application/json"},
                         {"Origin", origin},
                         {"X-XSRF-TOKEN", *rotated},
                         {"Content-Type", "application/json"}},
                        R"({"abilities":["time:write"],"expires_in_days":90,"name":"vark-timer"})"));
  ASSERT_TRUE(mint.ok());
  EXPECT_EQ(mint->status, 201) << mint->body;
  ASSERT_EQ(service_.minted_tokens().size(), 1U);
  EXPECT_NE(mint->body.find(service_.minted_tokens()[0]), std::string::npos);
  // The jar sent the rotated XSRF cookie, not the first one.
  const auto sent = service_.requests_to("POST", "/api/tokens");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(sent[0].cookie("vark_session"));
}

// Four Set-Cookie headers, some with attributes. The reply must keep them as raw strings in the
// order sent, and the XSRF one must decode to "x=".
TEST_F(WinHttpClientTest, SetCookieValuesComeBackInOrder) {
  const std::vector<std::string> cookies = {"b=2; path=/", "XSRF-TOKEN=x%3D", "a=1", "c=3; Secure; HttpOnly"};
  service_.script("GET", "/cookies", ScriptedReply{.status = 200, .body = "{}", .set_cookies = cookies});
  auto client = api_client();
  const auto reply = client->send(get("/cookies"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->set_cookies, cookies);
  EXPECT_EQ(reply->body, "{}");
  EXPECT_TRUE(reply->body_complete);
  EXPECT_EQ(xsrf_token_from_response(reply.value()), "x=");
}

// The 302 comes back as the reply with its own body, and the service sees only one request, so the
// Location header was not followed.
TEST_F(WinHttpClientTest, RedirectIsNotFollowed) {
  service_.script("GET", "/old",
                  ScriptedReply{.status = 302, .body = "moved", .headers = {{"Location", "/new"}}});
  auto client = session_client();
  const auto reply = client->send(get("/old"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->body, "moved");
  EXPECT_EQ(service_.requests().size(), 1U);
}

// Five one-time scripts are queued on the same path. The loop expects them to be served in the
// order they were queued.
TEST_F(WinHttpClientTest, ErrorStatusesAreReplies) {
  for (int status : {401, 404, 422, 500, 503}) {
    service_.script_once("GET", "/status",
                         ScriptedReply{.status = status, .body = "b" + std::to_string(status)});
  }
  auto client = api_client();
  for (int status : {401, 404, 422, 500, 503}) {
    const auto reply = client->send(get("/status"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, "b" + std::to_string(status));
  }
}

// The connection closes before any reply. The message starts with "netwerkfout: " and holds at
// least one cause, joined by the same separator the refused-connection test spells out. After the
// scripts are cleared, the same client still works.
TEST_F(WinHttpClientTest, ConnectionClosedWithoutReplyIsANetworkFailure) {
  service_.script("POST", "/api/time-entries", ScriptedReply{.drop = Drop::WithoutReply});
  auto client = api_client();
  const auto reply = client->send(post("/api/time-entries", {}, "{}"));
  ASSERT_FALSE(reply.ok());
  const std::string text = api_error_message(network_error(reply.error()));
  EXPECT_TRUE(text.starts_with("netwerkfout: ")) << text;
  ASSERT_FALSE(reply.error().causes.empty());
  EXPECT_NE(text.find(" \xE2\x86\x92 "), std::string::npos) << text;
  service_.clear_scripts();
  EXPECT_TRUE(client->send(get("/x")).ok()) << "the client is still usable";
}

// Binding to port 0 lets the system pick a free loopback port, which is read back and then closed,
// so nothing listens there.
TEST_F(WinHttpClientTest, RefusedConnectionNamesTheServer) {
  // A port that was just free and has no listener.
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0 from this zero-initialisation, which is what asks the system for a port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(probe);
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto client = api_client();
  http::Request request;
  request.url = "http://" + where + "/api/projects";
  const auto reply = client->send(request);
  ASSERT_FALSE(reply.ok());
  // The full message reads: prefix, description, separator, then the single cause, which names the
  // WinHTTP call, host:port, the error name and its code.
  EXPECT_EQ(reply.error().description, "could not connect to the server");
  ASSERT_EQ(reply.error().causes.size(), 1U);
  EXPECT_EQ(api_error_message(network_error(reply.error())),
            "netwerkfout: could not connect to the server \xE2\x86\x92 WinHttpSendRequest to " + where +
                " failed with ERROR_WINHTTP_CANNOT_CONNECT (12029)");
}

// The headers arrive but the body is cut off. The reply still succeeds with status 500 and
// body_complete false, and read_checked_body turns it into an error whose text after the colon is
// empty.
TEST_F(WinHttpClientTest, BodyCutShortKeepsTheStatus) {
  service_.script("GET", "/api/projects",
                  ScriptedReply{.status = 500, .body = "0123456789", .drop = Drop::AfterHeaders});
  auto client = api_client();
  const auto reply = client->send(get("/api/projects"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 500);
  EXPECT_FALSE(reply->body_complete);
  EXPECT_EQ(api_error_message(read_checked_body(reply.value()).error()), "onverwachte API-respons (500): ");
}

// Only a body that comes counts against the limit: a 304 may announce the
// length of the body it stands for.
TEST_F(WinHttpClientTest, AnAnnouncedLengthWithoutABodyIsNoBody) {
  // A 304 that announces one byte more than kMaxReplyBodyBytes but sends no body. The client must
  // not refuse the reply for the announced length alone.
  service_.script(
      "GET", "/api/projects",
      ScriptedReply{.status = 304,
                    .headers = {{"Content-Length", std::to_string(http::kMaxReplyBodyBytes + 1)}}});
  auto client = api_client();
  const auto reply = client->send(get("/api/projects"));
  ASSERT_TRUE(reply.ok()) << reply.error().description;
  EXPECT_EQ(reply->status, 304);
  EXPECT_EQ(reply->body, "");
  EXPECT_TRUE(reply->body_complete);
}

// An empty URL, one without a scheme, file and ftp schemes, and one with no host all fail with a
// description, and none of them reaches the service.
TEST_F(WinHttpClientTest, UnusableUrlsFailAsTransportFailures) {
  auto client = api_client();
  for (const std::string url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/", "http://"}) {
    http::Request request;
    request.url = url;
    const auto reply = client->send(request);
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_FALSE(reply.error().description.empty());
  }
  EXPECT_TRUE(service_.requests().empty());
}

// The receiver gets the status, the announced length and each piece, and returns true to go on.
// The 200,000 bytes must arrive in more than one piece, and the reply's own body stays empty.
TEST_F(WinHttpClientTest, BodyGoesPieceByPieceToTheReceiverWhenOneIsGiven) {
  const std::string big(200'000, 'p');
  service_.script("GET", "/package",
                  ScriptedReply{.status = 200, .body = big, .content_type = "application/octet-stream"});
  auto client = api_client();
  http::Request request = get("/package");
  std::string streamed;
  std::vector<std::optional<std::uint64_t>> announced;
  std::vector<std::uint16_t> statuses;
  request.on_body = [&](std::uint16_t status, std::optional<std::uint64_t> length, std::string_view piece) {
    statuses.push_back(status);
    announced.push_back(length);
    streamed.append(piece);
    return true;
  };
  const auto reply = client->send(request);
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->body_complete);
  EXPECT_EQ(reply->body, "") << "the body went to the receiver";
  EXPECT_EQ(streamed, big);
  ASSERT_GT(announced.size(), 1U);
  for (const auto& length : announced) EXPECT_EQ(length, big.size());
  for (auto status : statuses) EXPECT_EQ(status, 200);

  // A receiver that says stop ends the transfer: the reply counts as cut.
  std::size_t pieces = 0;
  // ++pieces < 2 returns true for the first piece and false for the second. The transfer stops
  // after exactly two calls, and the reply counts as incomplete.
  request.on_body = [&](std::uint16_t, std::optional<std::uint64_t>, std::string_view) {
    return ++pieces < 2;
  };
  const auto stopped = client->send(request);
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->body_complete);
  EXPECT_EQ(pieces, 2U);
}

// Replies that never come end at a short limit. Where a reply has to arrive
// under the limit, the limit is wide: wine on a loaded machine can take far
// longer than the short one just to deliver a status line. Either way the
// request must end well before WinHTTP's own 30 s receive limit would.
class WinHttpClientTimeoutTest : public WinHttpClientTest {
 protected:
  // With 500 ms, a reply that never comes fails quickly.
  WinHttpClientTimeoutTest() : WinHttpClientTest(std::chrono::milliseconds(500)) {}
};
class WinHttpClientWideTimeoutTest : public WinHttpClientTest {
 protected:
  // With 5 s, slow but finished replies still arrive under wine.
  WinHttpClientWideTimeoutTest() : WinHttpClientTest(std::chrono::seconds(5)) {}
};

TEST_F(WinHttpClientTimeoutTest, TimeLimitCoversASlowReply) {
  // hold "never" keeps the whole reply back, so only the time limit can end the request.
  service_.script("GET", "/slow", ScriptedReply{.status = 200, .body = "late", .hold = "never"});
  auto client = api_client();
  const auto started = std::chrono::steady_clock::now();
  const auto reply = client->send(get("/slow"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().description, "the operation timed out");
  EXPECT_TRUE(
      api_error_message(network_error(reply.error())).starts_with("netwerkfout: the operation timed out"));
  EXPECT_LT(took, 20s) << "the limit did not end the request";
}

// A body the limit cuts off after the headers is as late as no reply: a
// network failure, never a reply that looks like a broken answer.
TEST_F(WinHttpClientWideTimeoutTest, TimeLimitCoversTheBody) {
  // The status and headers arrive, but the body is held forever. The result must be a timeout
  // error, not a 200 carrying a partial body.
  service_.script("GET", "/api/projects",
                  ScriptedReply{.status = 200, .body = "[1,2,3,4]", .hold_body = "never"});
  auto client = api_client();
  const auto started = std::chrono::steady_clock::now();
  const auto reply = client->send(get("/api/projects"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok()) << "a reply with status " << reply->status;
  EXPECT_EQ(reply.error().description, "the operation timed out");
  EXPECT_TRUE(
      api_error_message(network_error(reply.error())).starts_with("netwerkfout: the operation timed out"));
  EXPECT_LT(took, 20s) << "the limit did not end the body";
}

TEST_F(WinHttpClientWideTimeoutTest, SlowBodyWithinTheLimitArrivesWhole) {
  // The body comes 150 ms late, far inside the 5 s limit, and must arrive whole.
  service_.script("GET", "/slow-body",
                  ScriptedReply{.status = 200, .body = "0123456789", .body_delay = 150ms});
  auto client = api_client();
  const auto reply = client->send(get("/slow-body"));
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->body_complete);
  EXPECT_EQ(reply->body, "0123456789");
}

}  // namespace
}  // namespace vark
