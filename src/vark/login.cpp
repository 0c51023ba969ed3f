/*
 * Runs the cookie-session sign-in. It first GETs the XSRF cookie, then POSTs the credentials as
 * JSON to /login, and optionally POSTs the second factor to /login/2fa on the same AuthFlow. Any
 * reply may carry a new XSRF token, which replaces the flow's. session_post reads the token at
 * build time, so each POST sends the newest one. Reply statuses are mapped to ApiError kinds;
 * other statuses become unexpected responses carrying the body.
 */
#include "vark/login.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "vark/clients.hpp"
#include "vark/json_writer.hpp"
#include "vark/origin.hpp"
#include "vark/records.hpp"

namespace vark {

namespace {

// The Origin and X-XSRF-TOKEN values are copied from the flow at the moment of building, so the
// flow must already hold the current token.
http::Request session_post(const AuthFlow& flow, std::string_view path, std::string body) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = flow.base_url + std::string(path);
  request.headers = {
      {"Accept", "application/json", false},
      {"Origin", flow.origin, false},
      {"X-XSRF-TOKEN", flow.xsrf_token, false},
      {"Content-Type", "application/json", false},
  };
  request.body = std::move(body);
  return request;
}

// The body as text whatever the status; a broken read counts as empty.
std::string reply_text(const http::Reply& reply) {
  // A body whose read did not complete yields empty text rather than a partial one.
  return reply.body_complete ? utf8_lossy(reply.body) : std::string();
}

void take_new_xsrf_token(AuthFlow& flow, const http::Reply& reply) {
  // Only replaces the token when the reply carries one; otherwise the older token stays.
  if (auto token = xsrf_token_from_response(reply)) flow.xsrf_token = std::move(*token);
}

}  // namespace

ApiResult<LoginStep> begin_login(http::ClientFactory& factory, std::string_view base_url,
                                 std::string_view app_url, const std::string& email,
                                 const std::string& password) {
  AuthFlow flow;
  flow.base_url = std::string(strip_trailing_slashes(base_url));
  auto origin = origin_of(app_url);
  // The Origin comes from the app URL when it yields one, else it is derived from the base URL.
  flow.origin = origin ? std::move(*origin) : spa_origin(flow.base_url);

  auto client = build_session_client(factory);
  if (!client) return make_err(client_build_error(client.error()));
  flow.client = std::move(client).value();

  http::Request csrf;
  csrf.method = http::Method::Get;
  csrf.url = flow.base_url + "/sanctum/csrf-cookie";
  csrf.headers = {{"Accept", "application/json", false}, {"Origin", flow.origin, false}};
  auto csrf_reply = flow.client->send(csrf);
  if (!csrf_reply) return make_err(network_error(std::move(csrf_reply).error()));
  // Only the token is taken from this reply; its status is not looked at here.
  take_new_xsrf_token(flow, csrf_reply.value());

  // Built with the JSON writer so that any text the user typed is escaped;
  // the credentials live only in this request.
  nlohmann::ordered_json credentials;
  credentials["email"] = email;
  credentials["password"] = password;
  auto sent = flow.client->send(session_post(
      flow, "/login", credentials.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  if (!sent) return make_err(network_error(std::move(sent).error()));
  const http::Reply& reply = sent.value();
  // The token is taken before the status is examined, on every reply that arrived.
  take_new_xsrf_token(flow, reply);
  std::string body = reply_text(reply);

  switch (reply.status) {
    case 200:
    case 202: {
      auto login_body = parse_login_body(body);
      // A 200 or 202 whose body does not parse counts as needing no second factor.
      const bool requires_2fa = login_body ? login_body->requires_2fa : false;
      return LoginStep{std::move(flow), requires_2fa};
    }
    case 401:
      return make_err(ApiError::invalid_credentials());
    case 403:
      return make_err(ApiError::refused(std::move(body)));
    case 422:
      return make_err(ApiError::validation(std::move(body)));
    case 429:
      return make_err(ApiError::too_many_attempts());
    default:
      return make_err(ApiError::unexpected_response(reply.status, std::move(body)));
  }
}

ApiResult<Unit> submit_second_factor(AuthFlow& flow, const std::string& code, bool remember_device) {
  nlohmann::ordered_json factor;
  factor["code"] = code;
  factor["remember_device"] = remember_device;
  auto sent = flow.client->send(session_post(
      flow, "/login/2fa", factor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  if (!sent) return make_err(network_error(std::move(sent).error()));
  const http::Reply& reply = sent.value();
  take_new_xsrf_token(flow, reply);
  std::string body = reply_text(reply);
  // 403 and 429 are mapped here, before check_status sees them, so they become refused and
  // too-many-attempts errors; every other status goes through check_status.
  switch (reply.status) {
    case 403:
      return make_err(ApiError::refused(std::move(body)));
    case 429:
      return make_err(ApiError::too_many_attempts());
    default: {
      auto checked = check_status(reply.status, std::move(body));
      if (!checked) return make_err(std::move(checked).error());
      return Unit{};
    }
  }
}

}  // namespace vark
