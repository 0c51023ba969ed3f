/*
 * Turns a signed-in cookie session into a stored API token and the current user. request_token
 * posts the token request once per Origin candidate, in order, and moves on only when the service
 * answers 401. mint_token decodes the accepted body, stores the base URL and then the token in the
 * keychain, and fetches the user with the Origin that was accepted. fetch_user turns every failure
 * into no user, so a missing user never fails the mint.
 */
#include "vark/mint.hpp"

#include <string>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "vark/origin.hpp"

namespace vark {

namespace {

// Every session request carries a JSON Accept header, the given Origin and the flow's XSRF token;
// callers add any body and its Content-Type themselves.
http::Request session_request(http::Method method, const AuthFlow& flow, std::string_view path,
                              std::string_view origin) {
  http::Request request;
  request.method = method;
  request.url = flow.base_url + std::string(path);
  request.headers = {
      {"Accept", "application/json", false},
      {"Origin", std::string(origin), false},
      {"X-XSRF-TOKEN", flow.xsrf_token, false},
  };
  return request;
}

// Keeps the Origin that succeeded so that the user fetch can reuse it.
struct Accepted {
  std::string origin;
  std::uint16_t status;
  std::string body;
};

ApiResult<Accepted> request_token(const AuthFlow& flow) {
  const std::vector<std::string> candidates = token_mint_origins(flow.base_url, flow.origin);
  if (candidates.empty())
    return make_err(ApiError::network("kon geen stateful Origin vinden voor de token-mint"));
  for (const std::string& origin : candidates) {
    http::Request request = session_request(http::Method::Post, flow, "/api/tokens", origin);
    request.headers.push_back({"Content-Type", "application/json", false});
    request.body = std::string(kTokenRequestBody);
    auto sent = flow.client->send(request);
    // A transport failure ends the attempt at once, without trying later candidates.
    if (!sent) return make_err(network_error(std::move(sent).error()));
    http::Reply reply = std::move(sent).value();
    const std::uint16_t status = reply.status;
    // An incomplete body becomes empty text, so decoding and error messages never see a cut-off
    // body.
    std::string body = reply.body_complete ? utf8_lossy(reply.body) : std::string();
    if (status >= 200 && status <= 299) return Accepted{origin, status, std::move(body)};
    switch (status) {
      case 401:
        continue;
      case 403:
        return make_err(ApiError::invalid_token());
      case 422:
        return make_err(ApiError::validation(std::move(body)));
      default:
        return make_err(ApiError::unexpected_response(status, std::move(body)));
    }
  }
  // Reached only when every candidate was answered with 401.
  return make_err(ApiError::invalid_token());
}

}  // namespace

ApiResult<std::optional<User>> mint_token(const AuthFlow& flow, KeychainCache& keychain) {
  auto accepted = request_token(flow);
  if (!accepted) return make_err(std::move(accepted).error());
  auto item = parse_minted_token_item(accepted->body);
  if (!item) {
    return make_err(
        ApiError::unexpected_response(accepted->status, item.error().message + ": " + accepted->body));
  }
  std::string token = std::move(item->data.token);
  // The base URL is stored first; if storing the token then fails, the base URL stays stored.
  if (auto stored = keychain.set_base_url(flow.base_url); !stored) {
    return make_err(stored.error().to_api_error());
  }
  if (auto stored = keychain.set_token(token); !stored) {
    return make_err(stored.error().to_api_error());
  }
  return fetch_user(flow, accepted->origin);
}

std::optional<User> fetch_user(const AuthFlow& flow, std::string_view origin) {
  auto sent = flow.client->send(session_request(http::Method::Get, flow, "/api/user", origin));
  if (!sent) return std::nullopt;
  const http::Reply& reply = sent.value();
  if (reply.status < 200 || reply.status > 299 || !reply.body_complete) return std::nullopt;
  auto item = parse_user_item(utf8_lossy(reply.body));
  if (!item) return std::nullopt;
  return std::move(item->data);
}

}  // namespace vark
