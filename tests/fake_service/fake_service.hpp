// A fake of the time-registration service for tests and local demos.
//
// It listens on 127.0.0.1 (a free port unless one is asked for), serves plain
// HTTP/1.1 from a background thread and speaks the part of the service's API
// the app uses:
//
//   GET  /sanctum/csrf-cookie  starts a session (or keeps the one its
//                              "vark_session" cookie names): Set-Cookie with a new
//                              percent-encoded "XSRF-TOKEN", then "vark_session";
//                              204. No checks.
//   POST /login                {"email","password"}. Session checks, in order: an
//                              Origin on the stateful list (else 403 "Origin not
//                              allowed."), the session cookie and X-XSRF-TOKEN
//                              equal to the decoded XSRF cookie (else 419 "CSRF
//                              token mismatch."). Then 422 for a missing field,
//                              401 for an unknown e-mail or wrong password, else
//                              200 {"requires_2fa":true|false}. Rotates the XSRF
//                              token (a new Set-Cookie) on success.
//   POST /login/2fa            {"code","remember_device"}; the same session checks;
//                              401 without a pending password step, 422 for a
//                              missing or wrong code, else 204; rotates the XSRF
//                              token on success.
//   POST /api/tokens           needs a signed-in session and a stateful Origin,
//                              else 401 (the mint then tries its next Origin);
//                              419 for a wrong X-XSRF-TOKEN; 422 unless the body
//                              has a "name"; else 201 {"data":{"token":...,
//                              "name":...,"abilities":[...]}}.
//   GET  /api/user             a signed-in session with a stateful Origin, or a
//                              bearer token; 200 {"data":{"id","email",
//                              "preferred_lang"}} (null without one), else 401.
//   GET  /api/projects         bearer; sort=name:asc, page; paged, see below.
//   GET  /api/time-entries     bearer; date_from, date_to, sort=date:asc, page;
//                              the token owner's entries in that range.
//   POST /api/time-entries     bearer; a TimeEntryInput body; 422 for missing or
//                              mistyped fields or an unknown project; 201
//                              {"data":entry}. An X-Idempotency-Key seen before
//                              for the same user returns the entry it created,
//                              again with 201, and stores nothing new.
//
// Unknown routes give 404. Paged replies are {"data":[...],"meta":
// {"current_page","last_page","per_page","total"}}; a page past the end has
// empty data. Error bodies are {"message": ...}.
//
// Every request is recorded as it arrived on the wire (header order and case
// included) before it is answered. A route can be scripted to answer with a
// fixed reply, a delay, or a dropped connection instead of its normal
// behaviour. All members are thread-safe.
//
// Typical use in a test:
//
//   vark::fake::FakeService service;
//   service.add_account({.email = "a@b.nl", .password = "pw", .user_id = "u1"});
//   service.add_token("tok", "u1");
//   ... point the code under test at service.base_url() ...
//   auto sent = service.requests_to("GET", "/api/projects");
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vark::fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  // The request target as sent: path, then "?" and the raw query if any.
  std::string target;
  std::string path;
  std::string raw_query;
  // Form-decoded ("+" is a space, %XX a byte), in the order sent.
  std::vector<std::pair<std::string, std::string>> query;
  // Exactly as received, in order, names in their original case.
  HeaderList headers;
  std::string body;

  // Value of the first header with this name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // Values of every header with this name, in order.
  [[nodiscard]] std::vector<std::string> headers_named(std::string_view name) const;
  // The header names in order, as sent.
  [[nodiscard]] std::vector<std::string> header_names() const;
  // The value of a query pair, first occurrence.
  [[nodiscard]] std::optional<std::string> query_value(std::string_view name) const;
  // Cookie name -> value from the Cookie header(s), first occurrence.
  [[nodiscard]] std::optional<std::string> cookie(std::string_view name) const;
};

enum class Drop : std::uint8_t {
  None,
  // Close the connection without sending a byte of the reply.
  WithoutReply,
  // Send the status line and headers (announcing the full Content-Length) and
  // half of the body, then close.
  AfterHeaders,
};

struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  // Each becomes one Set-Cookie header, in this order.
  std::vector<std::string> set_cookies{};
  // Further headers, e.g. Location for a redirect.
  HeaderList headers{};
  // Wait this long before answering (the request is already recorded).
  std::chrono::milliseconds delay{0};
  // Send the headers and the first half of the body, wait this long, then
  // send the rest: a reply whose body is slow to arrive.
  std::chrono::milliseconds body_delay{0};
  Drop drop = Drop::None;
  // With a name: after `delay`, wait until the test calls open_gate(name)
  // (or the service stops) before answering. A test that needs one reply to
  // come before another holds it here instead of guessing a delay.
  std::string hold{};
  // With a name: send the headers and the first half of the body, then wait
  // for open_gate(name) before the rest (instead of `body_delay`).
  std::string hold_body{};
  // This many spaces (JSON white space) before the body, made as they are
  // sent: a reply larger than a test would hold in memory.
  std::uint64_t padding = 0;
  // No Content-Length: the body ends when the fake closes the connection.
  bool until_close = false;
};

struct Account {
  std::string email{};
  std::string password{};
  std::string user_id{};
  std::optional<std::string> preferred_lang{};
  // With a value, the password step asks for this second-factor code.
  std::optional<std::string> two_factor_code{};
};

// Adds 127.0.0.1 and localhost to no_proxy/NO_PROXY, so that a proxy set in
// the environment cannot swallow requests meant for the fake. Changes the
// process environment: call it before any thread starts, e.g. from a
// namespace-scope initialiser in the test file:
//   [[maybe_unused]] const bool kDirect = vark::fake::keep_loopback_off_proxies();
bool keep_loopback_off_proxies();

class FakeService {
 public:
  // port 0 picks a free port. Starts listening before the constructor returns;
  // throws std::runtime_error when it cannot.
  explicit FakeService(std::uint16_t port = 0);
  // Stops the server and joins its threads.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // A service that goes away and comes back: go_down() closes the port, so
  // connections are refused and calls in progress are cut off; come_back()
  // listens on the same port again. Data, scripts and records stay.
  void go_down();
  void come_back();

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>", no trailing "/".
  [[nodiscard]] std::string base_url() const;

  // ---- data ----
  void add_account(Account account);
  // A bearer token that is valid for this user.
  void add_token(std::string token, std::string user_id);
  // A project record as the service sends it (id, company_id, company_name,
  // name, default_description, color, archived_at). Listed for every user.
  void add_project(nlohmann::json project);
  // A time entry record as the service sends it; listed for its "user_id".
  void add_entry(nlohmann::json entry);
  // Origins accepted for the cookie session (sign-in and token mint). Default:
  // "http://localhost:5173" and the fake's own base URL.
  void set_stateful_origins(std::vector<std::string> origins);
  // Records per page of the list endpoints (default 25, at least 1).
  void set_page_size(std::size_t page_size);

  [[nodiscard]] std::vector<nlohmann::json> entries() const;
  // The X-Idempotency-Key under which the entry with this id was created;
  // nullopt when it came without one (or was added by add_entry).
  [[nodiscard]] std::optional<std::string> idempotency_key_of(std::string_view entry_id) const;
  // Tokens handed out by POST /api/tokens, in order.
  [[nodiscard]] std::vector<std::string> minted_tokens() const;

  // ---- scripting ----
  // Every request to method+path (path without query) gets `reply` instead of
  // the normal behaviour, until cleared.
  void script(std::string method, std::string path, ScriptedReply reply);
  // Only the next request to method+path gets `reply`; queued scripts for the
  // same route are used in order, before any standing script.
  void script_once(std::string method, std::string path, ScriptedReply reply);
  void clear_scripts();
  // Lets every reply held on `name` go on, now and from then on.
  void open_gate(const std::string& name);
  // Requests to method+path wait, once recorded, for open_gate(gate) before
  // they are answered (as scripted, or as the service would): a reply held
  // back for as long as a test looks at what waits for it. A held request
  // counts for wait_for_requests as soon as it arrives.
  void hold(std::string method, std::string path, std::string gate);

  // ---- recording ----
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests_to(std::string_view method,
                                                         std::string_view path) const;
  void clear_requests();
  // Waits until at least `count` requests to method+path have arrived (a held
  // reply's request counts once it is recorded). False when `limit` passed
  // first; the limit only keeps a hung test from hanging the run.
  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t count = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // A small data set for demos and end-to-end runs:
  //   demo@vark.test / "demo" (user "u-demo", language "nl"), token "demo-token";
  //   twofactor@vark.test / "demo" with code "123456" (user "u-2fa", "en"),
  //   token "twofactor-token";
  //   companies Acme BV ("c1") and Globex ("c2"), four projects, one archived;
  //   two entries of the demo user dated 2024-03-01.
  void load_demo();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vark::fake
