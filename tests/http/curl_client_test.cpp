// The libcurl client against the fake service on loopback.
#include "platform/linux/http/curl_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_service.hpp"
#include "vark/api_error.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

// Runs fake::keep_loopback_off_proxies during static initialisation, before any test builds a
// client; the bool exists only to give that call a place to run.
[[maybe_unused]] const bool kDirect = fake::keep_loopback_off_proxies();

using fake::Drop;
using fake::FakeService;
using fake::ScriptedReply;
using Names = std::vector<std::string>;

// Each test gets a fresh FakeService on loopback and one CurlClientFactory, and every client the
// test builds comes from that factory. Derived fixtures pass a time limit through the constructor.
class CurlClientTest : public ::testing::Test {
 protected:
  // With nullopt the factory keeps its own default limit; CurlClientTimeoutTest passes 300 ms and
  // CurlClientWideTimeoutTest passes 5 s.
  explicit CurlClientTest(std::optional<std::chrono::milliseconds> timeout = std::nullopt)
      : factory_(timeout) {}

  // Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros only compile in
  // functions that return void. A failed build is recorded as a failure and gives nullptr.
  std::unique_ptr<http::Client> session_client() {
    auto client = build_session_client(factory_);
    EXPECT_TRUE(client.ok());
    return client.ok() ? std::move(client).value() : nullptr;
  }
  // The API client keeps no cookie jar: ApiClientSendsNoCookies checks that a Set-Cookie reply is
  // not sent back.
  std::unique_ptr<http::Client> api_client() {
    auto client = build_api_client(factory_);
    EXPECT_TRUE(client.ok());
    return client.ok() ? std::move(client).value() : nullptr;
  }

  // The request keeps its default method, which goes out as GET (see the first test). The path may
  // carry its own query string, as in the kept-alive test.
  http::Request get(std::string path, std::vector<http::Header> headers = {}) {
    http::Request request;
    request.url = service_.base_url() + path;
    request.headers = std::move(headers);
    return request;
  }
  // Builds on get() and only switches the method and sets the body. Content-Length is left to the
  // transport, which adds it after the given headers.
  http::Request post(std::string path, std::vector<http::Header> headers, std::string body) {
    http::Request request = get(std::move(path), std::move(headers));
    request.method = http::Method::Post;
    request.body = std::move(body);
    return request;
  }

  // Names as sent, without the transport's own Host.
  static Names names_without_host(const fake::RecordedRequest& request) {
    Names names;
    for (const std::string& name : request.header_names()) {
      if (name != "Host") names.push_back(name);
    }
    return names;
  }

  // Declared before factory_, so the service is built first and destroyed last.
  FakeService service_;
  platform::CurlClientFactory factory_;
};

// The client's own User-Agent and X-Vark-Client come first, then the request's headers in the
// order given. Host is left out of the comparison.
TEST_F(CurlClientTest, GetSendsClientHeadersThenRequestHeadersInOrder) {
  auto client = session_client();
  const auto reply = client->send(
      get("/sanctum/csrf-cookie", {{"Accept", "application/json"}, {"Origin", "http://localhost:5173"}}));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 204);
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(names_without_host(sent[0]), (Names{"User-Agent", "X-Vark-Client", "Accept", "Origin"}));
  EXPECT_EQ(sent[0].header("User-Agent"), "vark-timer/1.0.2");
  EXPECT_EQ(sent[0].header("X-Vark-Client"), "timer");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].body, "");
}

// The third field set to true marks Authorization as sensitive, the flag that
// SensitiveValueNeverAppearsInAFailureText relies on.
TEST_F(CurlClientTest, BearerPostSendsHeadersInOrderAndNoExpect) {
  auto client = api_client();
  // Large enough that curl would ask for "100-continue" by default.
  const std::string body = "{\"description\":\"" + std::string(70'000, 'x') + "\"}";
  const auto reply = client->send(post("/api/time-entries",
                                       {{"Authorization", "Bearer secret-token", true},
                                        {"Accept", "application/json"},
                                        {"X-Idempotency-Key", "uuid-1"},
                                        {"Content-Type", "application/json"}},
                                       body));
  ASSERT_TRUE(reply.ok());
  const auto sent = service_.requests_to("POST", "/api/time-entries");
  ASSERT_EQ(sent.size(), 1U);
  // Content-Length comes last because the transport adds it after the caller's headers.
  EXPECT_EQ(names_without_host(sent[0]), (Names{"User-Agent", "X-Vark-Client", "Authorization", "Accept",
                                                "X-Idempotency-Key", "Content-Type", "Content-Length"}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(sent[0].body, body);
  // header() is falsy when the header is absent. This shows that the large body went out without
  // an "Expect: 100-continue" handshake.
  EXPECT_FALSE(sent[0].header("Expect"));
}

// Table of every request shape the app sends, with the exact header order expected on the wire.
// Session kinds run after the jar is filled, so their list starts with Cookie.
TEST_F(CurlClientTest, EveryRequestKindKeepsItsHeaderOrder) {
  struct Kind {
    const char* what;
    bool session;
    http::Method method;
    std::string path;
    std::vector<http::Header> headers;
    std::optional<std::string> body;
    Names sent;  // without Host
  };
  const http::Header accept{"Accept", "application/json"};
  const http::Header origin{"Origin", "http://localhost:5173"};
  const http::Header xsrf{"X-XSRF-TOKEN", "t"};
  // The third field set to true marks the value as sensitive, as in the single bearer test above.
  const http::Header bearer{"Authorization", "Bearer tok", true};
  const http::Header json_type{"Content-Type", "application/json"};
  const std::vector<Kind> kinds = {
      {"csrf cookie",
       true,
       http::Method::Get,
       "/sanctum/csrf-cookie",
       {accept, origin},
       std::nullopt,
       {"Cookie", "User-Agent", "X-Vark-Client", "Accept", "Origin"}},
      {"password step",
       true,
       http::Method::Post,
       "/login",
       {accept, origin, xsrf, json_type},
       "{}",
       {"Cookie", "User-Agent", "X-Vark-Client", "Accept", "Origin", "X-XSRF-TOKEN", "Content-Type",
        "Content-Length"}},
      {"second factor",
       true,
       http::Method::Post,
       "/login/2fa",
       {accept, origin, xsrf, json_type},
       "{}",
       {"Cookie", "User-Agent", "X-Vark-Client", "Accept", "Origin", "X-XSRF-TOKEN", "Content-Type",
        "Content-Length"}},
      {"user fetch",
       true,
       http::Method::Get,
       "/api/user",
       {accept, origin, xsrf},
       std::nullopt,
       {"Cookie", "User-Agent", "X-Vark-Client", "Accept", "Origin", "X-XSRF-TOKEN"}},
      {"list page",
       false,
       http::Method::Get,
       "/api/projects",
       {bearer, accept},
       std::nullopt,
       {"User-Agent", "X-Vark-Client", "Authorization", "Accept"}},
      {"booking without key",
       false,
       http::Method::Post,
       "/api/time-entries",
       {bearer, accept, json_type},
       "{}",
       {"User-Agent", "X-Vark-Client", "Authorization", "Accept", "Content-Type", "Content-Length"}},
  };
  // The jar's Cookie header is the transport's own, like Host and
  // Content-Length; libcurl puts it right after Host.
  auto session = session_client();
  // The csrf-cookie reply sets vark_session and XSRF-TOKEN (see
  // SessionClientKeepsCookiesInItsOwnJar). The request made here is wiped by clear_requests at the
  // top of the first loop turn.
  ASSERT_TRUE(session->send(get("/sanctum/csrf-cookie")).ok());  // fills the jar
  auto api = api_client();
  // Both clients live across all kinds, so later kinds may reuse an open connection. Header order
  // must hold either way.
  for (const Kind& kind : kinds) {
    // Cleared on each turn, so sent.size() == 1 counts only this kind's request.
    service_.clear_requests();
    http::Request request = get(kind.path, kind.headers);
    request.method = kind.method;
    // nullopt sends no body and no Content-Length. "{}" sends a Content-Length of 2.
    request.body = kind.body;
    ASSERT_TRUE((kind.session ? session : api)->send(request).ok()) << kind.what;
    const auto sent = service_.requests();
    ASSERT_EQ(sent.size(), 1U) << kind.what;
    // Host comes first for every kind. names_without_host then checks everything after it, Cookie
    // included.
    EXPECT_EQ(sent[0].header_names().front(), "Host") << kind.what;
    EXPECT_EQ(names_without_host(sent[0]), kind.sent) << kind.what;
  }
}

// libcurl by default labels a POST body as form data. Here neither the request with Accept nor the
// bare one gets a Content-Type, and an empty body still carries Content-Length "0".
TEST_F(CurlClientTest, PostWithoutContentTypeGetsNoFormContentType) {
  auto client = api_client();
  ASSERT_TRUE(client->send(post("/echo", {{"Accept", "application/json"}}, "{}")).ok());
  ASSERT_TRUE(client->send(post("/echo", {}, "")).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(names_without_host(sent[0]), (Names{"User-Agent", "X-Vark-Client", "Accept", "Content-Length"}));
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(names_without_host(sent[1]), (Names{"User-Agent", "X-Vark-Client", "Content-Length"}));
  EXPECT_EQ(sent[1].header("Content-Length"), "0");
}

// In a libcurl header list a bare "Name:" removes the header. The test checks that an empty value
// still arrives, present and empty, in its place between the client headers and Accept.
TEST_F(CurlClientTest, EmptyHeaderValueIsSentEmpty) {
  auto client = api_client();
  ASSERT_TRUE(client->send(get("/x", {{"X-Idempotency-Key", ""}, {"Accept", "application/json"}})).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(names_without_host(sent[0]),
            (Names{"User-Agent", "X-Vark-Client", "X-Idempotency-Key", "Accept"}));
  EXPECT_EQ(sent[0].header("X-Idempotency-Key"), "");
}

// Each bad header must fail in send() with a non-empty description. The final count of one
// recorded request shows that none of the five reached the service.
TEST_F(CurlClientTest, HeaderValuesThatCouldSplitTheRequestAreRefusedBeforeSending) {
  auto client = api_client();
  const std::vector<http::Header> bad = {
      {"X-Idempotency-Key", "abc\r\nX-Injected: 1"},
      {"X-Idempotency-Key", std::string("a\0b", 3)},
      {"X-Idempotency-Key", "a\x7F"},
      {"Bad Name", "v"},
      {"", "v"},
  };
  for (const http::Header& header : bad) {
    const auto reply = client->send(get("/x", {header}));
    ASSERT_FALSE(reply.ok()) << header.name;
    EXPECT_FALSE(reply.error().description.empty());
  }
  // A tab is allowed inside a value.
  ASSERT_TRUE(client->send(get("/x", {{"X-Note", "a\tb"}})).ok());
  // Only the tab request was recorded: the five refused ones never left the client.
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].header("X-Note"), "a\tb");
}

// The trailing newline makes the value unsendable, so the failure happens before any bytes go out
// (no request recorded). The composed message must not echo the sensitive value.
TEST_F(CurlClientTest, SensitiveValueNeverAppearsInAFailureText) {
  auto client = api_client();
  const auto reply = client->send(get("/x", {{"Authorization", "Bearer top-secret\n", true}}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(api_error_message(network_error(reply.error())).find("top-secret"), std::string::npos);
  EXPECT_TRUE(service_.requests().empty());
}

// Pairs go out in the given order, form-encoded. Space becomes "+". "&", "=", "/", ":" and "~" are
// percent-encoded, "*" stays as is, and the two UTF-8 bytes of the accented letter become
// "%C3%A9". So "a b&c=d/é~*" goes out as "a+b%26c%3Dd%2F%C3%A9%7E*".
TEST_F(CurlClientTest, QueryPairsAreFormEncodedInOrder) {
  auto client = api_client();
  http::Request request = get("/api/time-entries");
  request.query = {
      {"date_from", "2024-03-01"}, {"sort", "date:asc"}, {"q", "a b&c=d/\xC3\xA9~*"}, {"page", "1"}};
  ASSERT_TRUE(client->send(request).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].path, "/api/time-entries");
  EXPECT_EQ(sent[0].raw_query, "date_from=2024-03-01&sort=date%3Aasc&q=a+b%26c%3Dd%2F%C3%A9%7E*&page=1");
  // The service's decoded pairs equal the input, so the encoding round-trips. path above shows the
  // query is kept apart from the path.
  EXPECT_EQ(sent[0].query, request.query);
}

TEST_F(CurlClientTest, ProjectListUrlMatchesTheWireForm) {
  auto client = api_client();
  http::Request request = get("/api/projects");
  request.query = {{"sort", "name:asc"}, {"page", "2"}};
  ASSERT_TRUE(client->send(request).ok());
  ASSERT_EQ(service_.requests().size(), 1U);
  // target is the raw request line target. The ":" in "name:asc" becomes "%3A" and the order is
  // kept.
  EXPECT_EQ(service_.requests()[0].target, "/api/projects?sort=name%3Aasc&page=2");
}

// Two session clients from the same factory. Only the first has fetched cookies, so only it sends
// them on its next request.
TEST_F(CurlClientTest, SessionClientKeepsCookiesInItsOwnJar) {
  auto first = session_client();
  auto second = session_client();
  ASSERT_TRUE(first->send(get("/sanctum/csrf-cookie")).ok());
  ASSERT_TRUE(first->send(get("/next")).ok());
  ASSERT_TRUE(second->send(get("/other")).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 3U);
  // The first request has no Cookie because the jar starts empty.
  EXPECT_FALSE(sent[0].header("Cookie"));
  EXPECT_TRUE(sent[1].cookie("vark_session"));
  EXPECT_TRUE(sent[1].cookie("XSRF-TOKEN"));
  EXPECT_FALSE(sent[2].header("Cookie")) << "two clients share cookies";
}

// The first reply sets cookies, yet the second request carries none.
TEST_F(CurlClientTest, ApiClientSendsNoCookies) {
  auto client = api_client();
  ASSERT_TRUE(client->send(get("/sanctum/csrf-cookie")).ok());
  ASSERT_TRUE(client->send(get("/next")).ok());
  const auto sent = service_.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_FALSE(sent[1].header("Cookie"));
}

// Walks the three session steps in order: fetch the CSRF cookie, log in with its token, then mint
// a bearer token with the token the login rotated. Each step must use the cookie set by the step
// before.
TEST_F(CurlClientTest, SessionCarriesAWholeSignIn) {
  service_.add_account({.email = "a@vark.test", .password = "pw", .user_id = "u1", .preferred_lang = "nl"});
  auto client = session_client();
  const std::string origin = "http://localhost:5173";
  const auto csrf =
      client->send(get("/sanctum/csrf-cookie", {{"Accept", "application/json"}, {"Origin", origin}}));
  ASSERT_TRUE(csrf.ok());
  const auto token = xsrf_token_from_response(csrf.value());
  ASSERT_TRUE(token);
  // The cookie value is percent-encoded on the wire, so a token ending in "==" shows that
  // xsrf_token_from_response decoded it.
  EXPECT_TRUE(token->ends_with("==")) << "the cookie travels percent-encoded";

  const auto login = client->send(post("/login",
                                       {{"Accept", "application/json"},
                                        {"Origin", origin},
                                        {"X-XSRF-TOKEN", *token},
                                        {"Content-Type", "application/json"}},
                                       R"({"email":"a@vark.test","password":"pw"})"));
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(login->body, R"({"requires_2fa":false})");
  const auto rotated = xsrf_token_from_response(login.value());
  ASSERT_TRUE(rotated);
  // The login reply sets a new XSRF-TOKEN. The mint below must send the rotated value, not the
  // first one.
  EXPECT_NE(*rotated, *token);

  const auto mint =
      client->send(post("/api/tokens",
                        {{"Accept", "application/json"},
                         {"Origin", origin},
                         {"X-XSRF-TOKEN", *rotated},
                         {"Content-Type", "application/json"}},
                        R"({"abilities":["time:write"],"expires_in_days":90,"name":"vark-timer"})"));
  ASSERT_TRUE(mint.ok());
  EXPECT_EQ(mint->status, 201);
  ASSERT_EQ(service_.minted_tokens().size(), 1U);
  // The 201 body contains the token string the service recorded as minted.
  EXPECT_NE(mint->body.find(service_.minted_tokens()[0]), std::string::npos);

  const auto sent = service_.requests_to("POST", "/api/tokens");
  ASSERT_EQ(sent.size(), 1U);
  // The jar's Cookie header is the transport's own, like Host and
  // Content-Length; libcurl puts it right after Host.
  EXPECT_EQ(names_without_host(sent[0]), (Names{"Cookie", "User-Agent", "X-Vark-Client", "Accept", "Origin",
                                                "X-XSRF-TOKEN", "Content-Type", "Content-Length"}));
  EXPECT_EQ(sent[0].header_names().front(), "Host");
}

TEST_F(CurlClientTest, SetCookieValuesComeBackInOrderAsRawBytes) {
  // The list mixes attributes, a percent-encoded value and two raw non-ASCII bytes. The reply must
  // return each Set-Cookie line unchanged and in arrival order, with nothing decoded or sorted.
  const std::vector<std::string> cookies = {"b=2; path=/", "XSRF-TOKEN=x%3D", "a=1", "raw=\xFF\xFE; path=/"};
  service_.script("GET", "/cookies", ScriptedReply{.status = 200, .body = "{}", .set_cookies = cookies});
  auto client = api_client();
  const auto reply = client->send(get("/cookies"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->set_cookies, cookies);
  EXPECT_EQ(reply->body, "{}");
  EXPECT_TRUE(reply->body_complete);
}

// The client returns the 302 with its own body. A single recorded request shows /new was never
// asked for.
TEST_F(CurlClientTest, RedirectIsNotFollowed) {
  service_.script("GET", "/old",
                  ScriptedReply{.status = 302, .body = "moved", .headers = {{"Location", "/new"}}});
  auto client = session_client();
  const auto reply = client->send(get("/old"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->body, "moved");
  EXPECT_EQ(service_.requests().size(), 1U);
}

// script_once queues one reply per loop turn on the same route, used up in queue order, so the
// second loop sees 401, 404, 422, 500, 503 in turn. Every one arrives as an ok reply, not a
// failure.
TEST_F(CurlClientTest, ErrorStatusesAreReplies) {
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

// The service closes the connection without a status line. The description is libcurl's text for
// an empty reply, and causes holds the detail that the message joins after the separator.
TEST_F(CurlClientTest, ConnectionClosedWithoutReplyIsANetworkFailure) {
  service_.script("POST", "/api/time-entries", ScriptedReply{.drop = Drop::WithoutReply});
  auto client = api_client();
  const auto reply = client->send(post("/api/time-entries", {}, "{}"));
  ASSERT_FALSE(reply.ok());
  const std::string text = api_error_message(network_error(reply.error()));
  EXPECT_TRUE(text.starts_with("netwerkfout: ")) << text;
  EXPECT_EQ(reply.error().description, "Server returned nothing (no headers, no data)");
  ASSERT_FALSE(reply.error().causes.empty());
  EXPECT_NE(text.find(" \xE2\x86\x92 "), std::string::npos) << text;
  // The client is still usable after a broken connection.
  service_.clear_scripts();
  EXPECT_TRUE(client->send(get("/x")).ok());
}

// A kept-alive connection that the server closes right after reading the
// next request: the request reached the server once and is never sent again.
TEST_F(CurlClientTest, AKeptAliveConnectionClosedAfterTheRequestIsNotRetried) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {"a booking", "POST", "/api/time-entries"},
      {"a sign-in step", "POST", "/login"},
      {"a list page", "GET", "/api/projects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clear_requests();
    // A fresh session client per case, so each case starts with exactly one kept-alive connection,
    // opened by the csrf-cookie request.
    auto client = session_client();
    // The first request leaves its connection open for the next.
    ASSERT_TRUE(client->send(get("/sanctum/csrf-cookie")).ok());
    // Only the next request to this route is dropped; /x afterwards is answered normally.
    service_.script_once(c.method, c.path, ScriptedReply{.drop = Drop::WithoutReply});
    // POST cases carry a body. The GET case adds "?page=2", and requests_to still matches it by
    // path alone (one request recorded).
    const auto reply = std::string_view(c.method) == "POST"
                           ? client->send(post(c.path, {}, R"({"email":"a@b.nl","password":"pw"})"))
                           : client->send(get(std::string(c.path) + "?page=2"));
    ASSERT_FALSE(reply.ok()) << "the request was sent again and answered";
    // libcurl can resend a request once when a reused connection turns out to be closed. One
    // recorded request for the route, plus the csrf-cookie one for a total of two, shows this did
    // not happen.
    EXPECT_EQ(service_.requests_to(c.method, c.path).size(), 1u);
    EXPECT_EQ(service_.requests().size(), 2u);
    EXPECT_EQ(
        api_error_message(network_error(reply.error())),
        "netwerkfout: Server returned nothing (no headers, no data) \xE2\x86\x92 Empty reply from server");
    // The client goes on with the next request, once.
    ASSERT_TRUE(client->send(get("/x")).ok());
    // Three in all: the csrf-cookie request, the dropped one and /x.
    EXPECT_EQ(service_.requests().size(), 3u);
  }
}

// Binding to port 0 makes the kernel pick a free port. getsockname reads it back, and closing the
// socket without ever listening leaves that port with no listener, so connecting is refused.
TEST_F(CurlClientTest, RefusedConnectionNamesEveryLayer) {
  // A port that was just free and has no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);

  auto client = api_client();
  http::Request request;
  // ntohs turns the port read back by getsockname into host order before it goes into the URL.
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/projects";
  const auto reply = client->send(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().description, "Couldn't connect to server");
  // Two causes in this order: libcurl's detail text, which names the address, then the system's
  // reason. The message joins description, cause 0 and cause 1 with the separator.
  ASSERT_EQ(reply.error().causes.size(), 2U);
  EXPECT_NE(reply.error().causes[0].find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(reply.error().causes[1], "Connection refused");
  EXPECT_EQ(api_error_message(network_error(reply.error())),
            "netwerkfout: Couldn't connect to server \xE2\x86\x92 " + reply.error().causes[0] +
                " \xE2\x86\x92 Connection refused");
}

TEST_F(CurlClientTest, SlowBodyWithinTheLimitArrivesWhole) {
  // With the factory's default limit, a 200 ms pause before the body still yields the whole body.
  service_.script(
      "GET", "/slow-body",
      ScriptedReply{.status = 200, .body = "0123456789", .body_delay = std::chrono::milliseconds(200)});
  auto client = api_client();
  const auto reply = client->send(get("/slow-body"));
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->body_complete);
  EXPECT_EQ(reply->body, "0123456789");
}

TEST_F(CurlClientTest, BodyCutShortKeepsTheStatus) {
  // The service drops the connection after the headers. The body shows it cut after five of the
  // ten bytes.
  service_.script("GET", "/api/projects",
                  ScriptedReply{.status = 500, .body = "0123456789", .drop = Drop::AfterHeaders});
  auto client = api_client();
  const auto reply = client->send(get("/api/projects"));
  // The cut reply is still ok with status 500 and is flagged by body_complete. read_checked_body
  // turns it into an error whose text carries the status but none of the partial body.
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 500);
  EXPECT_FALSE(reply->body_complete);
  EXPECT_EQ(reply->body, "01234");
  EXPECT_EQ(api_error_message(read_checked_body(reply.value()).error()), "onverwachte API-respons (500): ");
}

// Only a body that comes counts against the limit: a 304 may announce the
// length of the body it stands for.
TEST_F(CurlClientTest, AnAnnouncedLengthWithoutABodyIsNoBody) {
  // A 304 carries no body, so a Content-Length one byte over kMaxReplyBodyBytes must not trip the
  // size limit.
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

TEST_F(CurlClientTest, UnusableUrlsFailAsTransportFailures) {
  auto client = api_client();
  // Empty, schemeless, file, ftp and hostless URLs must each fail in send() with a description,
  // not produce a reply. Each string is copied from the const char* list.
  for (const std::string url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/", "http://"}) {
    http::Request request;
    request.url = url;
    const auto reply = client->send(request);
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_FALSE(reply.error().description.empty());
  }
}

// Replies that never come end at a short limit. Where a reply has to arrive
// under the limit, the limit is wide: a loaded machine can take far longer
// than the short one just to deliver a status line.
class CurlClientTimeoutTest : public CurlClientTest {
 protected:
  CurlClientTimeoutTest() : CurlClientTest(std::chrono::milliseconds(300)) {}
};
class CurlClientWideTimeoutTest : public CurlClientTest {
 protected:
  CurlClientWideTimeoutTest() : CurlClientTest(std::chrono::seconds(5)) {}
};

TEST_F(CurlClientTimeoutTest, TimeLimitCoversASlowReply) {
  // hold = "never" keeps the reply back for good, so only the 300 ms limit ends the request, with
  // libcurl's timeout text.
  service_.script("GET", "/slow", ScriptedReply{.status = 200, .body = "late", .hold = "never"});
  auto client = api_client();
  const auto reply = client->send(get("/slow"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().description, "Timeout was reached");
  EXPECT_TRUE(
      api_error_message(network_error(reply.error())).starts_with("netwerkfout: Timeout was reached"));
}

// A body the limit cuts off after the headers is as late as no reply: a
// network failure, which the page keeps a booking for, never a reply that
// looks like a broken answer of the service.
TEST_F(CurlClientWideTimeoutTest, TimeLimitCoversTheBody) {
  struct Case {
    const char* name;
    http::Method method;
    const char* path;
    int status;
  };
  // A 200, a 201 booking and a 500 all have their body withheld. Each must become the timeout
  // failure, never a reply carrying that status.
  const Case cases[] = {
      {"a list page", http::Method::Get, "/api/projects", 200},
      {"a booking", http::Method::Post, "/api/time-entries", 201},
      {"an error reply", http::Method::Get, "/api/projects", 500},
  };
  auto client = api_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The route key is the method as text, taken from the case's method.
    service_.script_once(c.method == http::Method::Post ? "POST" : "GET", c.path,
                         ScriptedReply{.status = c.status, .body = "[1,2,3,4]", .hold_body = "never"});
    http::Request request = get(c.path);
    request.method = c.method;
    // POST cases send a small body so the request is a complete booking.
    if (c.method == http::Method::Post) request.body = "{}";
    const auto reply = client->send(request);
    ASSERT_FALSE(reply.ok()) << "a reply with status " << reply->status;
    EXPECT_EQ(reply.error().description, "Timeout was reached");
    EXPECT_TRUE(
        api_error_message(network_error(reply.error())).starts_with("netwerkfout: Timeout was reached"));
  }
}

TEST_F(CurlClientWideTimeoutTest, FastRepliesPassUnderTheLimit) {
  auto client = api_client();
  // Five quick replies in a row must each finish well inside the 5 s limit.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(client->send(get("/fast")).ok());
}

}  // namespace
}  // namespace vark
