/*
 * Books one time entry: it loads the stored credentials and builds a cookie-free API client. It
 * then sends one POST carrying the bearer token, and an idempotency header when the input has a
 * client_uuid. The reply passes through read_checked_body and parse_entry_item. Each failing step
 * returns its own ApiError at once, so nothing after it runs.
 */
#include "vark/booking.hpp"

#include <string>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "vark/clients.hpp"

namespace vark {

namespace {

// An undecodable 2xx reply always reports 201, whatever the reply said.
constexpr std::uint16_t kUndecodableEntryStatus = 201;

}  // namespace

ApiResult<TimeEntry> create_time_entry(http::ClientFactory& factory, KeychainCache& keychain,
                                       TimeEntryInput input) {
  auto credentials = keychain.load_credentials();
  if (!credentials) return make_err(std::move(credentials).error());
  auto client = build_api_client(factory);
  if (!client) return make_err(client_build_error(client.error()));

  http::Request request;
  request.method = http::Method::Post;
  request.url = credentials->base_url + "/api/time-entries";
  request.headers = {{"Authorization", "Bearer " + credentials->token, true},
                     {"Accept", "application/json", false}};
  if (input.client_uuid) request.headers.push_back({"X-Idempotency-Key", *input.client_uuid, false});
  // entry_input_body fills the request's body from the input; it must run before send, which reads
  // the request as it stands.
  entry_input_body(request, input);

  auto sent = (*client)->send(request);
  if (!sent) return make_err(network_error(std::move(sent).error()));
  auto body = read_checked_body(std::move(sent).value());
  if (!body) return make_err(std::move(body).error());
  auto item = parse_entry_item(*body);
  if (!item) {
    // Only a body that already passed check_status gets here, so the parse failure is reported
    // with a fixed 201 and the parse message before the raw body, e.g. "<message>: {...}".
    return make_err(
        ApiError::unexpected_response(kUndecodableEntryStatus, item.error().message + ": " + *body));
  }
  return std::move(item->data);
}

}  // namespace vark
