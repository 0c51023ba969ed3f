/*
 * Fetches every page of a list and merges the records into one vector. It loads the credentials
 * and builds one client, then requests page 1, 2, and so on, appending each page's decoded
 * records. It stops when the page's meta says there is no later page or when MAX_PAGES is reached.
 * Bodies arrive through the on_body callback, so a running byte total across all pages can stop an
 * over-large transfer. PageDecoder picks the page parser for each record type.
 */
#include "vark/lists.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "vark/clients.hpp"

namespace vark {

namespace {

// Only declared: a Record type without a specialisation below does not compile.
template <class Record>
struct PageDecoder;

template <>
struct PageDecoder<Project> {
  static auto decode(std::string_view body) { return parse_project_page(body); }
};

template <>
struct PageDecoder<TimeEntry> {
  static auto decode(std::string_view body) { return parse_entry_page(body); }
};

// A body handed to Request::on_body escapes the client's own bound per
// reply; the command's bound covers it.
static_assert(kMaxListBytes <= http::kMaxReplyBodyBytes);

// An undecodable 2xx page always reports 200, whatever the reply said.
constexpr std::uint16_t kUndecodablePageStatus = 200;

}  // namespace

template <class Record>
ApiResult<std::vector<Record>> fetch_all_pages(http::ClientFactory& factory, KeychainCache& keychain,
                                               std::string_view path, const http::QueryPairs& fixed_query) {
  auto credentials = keychain.load_credentials();
  if (!credentials) return make_err(std::move(credentials).error());
  auto client = build_api_client(factory);
  if (!client) return make_err(client_build_error(client.error()));

  const std::string url = credentials->base_url + std::string(path);
  const std::string authorization = "Bearer " + credentials->token;
  std::vector<Record> collected;
  // Stays at or below kMaxListBytes, because a page is only kept when it fits in what is left, so
  // `left` below cannot wrap.
  std::uint64_t gathered = 0;  // body bytes of the pages before this one
  for (std::uint32_t page = 1;; ++page) {
    http::Request request;
    request.method = http::Method::Get;
    request.url = url;
    request.query = fixed_query;
    request.query.emplace_back("page", std::to_string(page));
    request.headers = {{"Authorization", authorization, true}, {"Accept", "application/json", false}};

    // The body comes here piece by piece, so that a page is cut off as soon
    // as the pages together pass the bound, announced or not.
    std::string received;
    bool too_large = false;
    // For example, with a bound of 100 and 60 bytes already gathered, 40 are left. An announced
    // length of 50 stops the page at once; unannounced pieces of 30 and then 15 stop it at the
    // second piece (45 > 40).
    request.on_body = [&](std::uint16_t, std::optional<std::uint64_t> announced, std::string_view piece) {
      const std::uint64_t left = kMaxListBytes - gathered;
      too_large = (announced && *announced > left) || received.size() + piece.size() > left;
      if (!too_large) received.append(piece);
      return !too_large;
    };
    auto sent = (*client)->send(request);
    // Checked before `sent`, so a page cut off by the bound reports the size text whatever send
    // returned.
    if (too_large) return make_err(ApiError::network(std::string(http::kReplyTooLargeText)));
    if (!sent) return make_err(network_error(std::move(sent).error()));
    gathered += received.size();
    // The reply's body is replaced by the collected text before its status and content are
    // checked.
    sent->body = std::move(received);
    auto body = read_checked_body(std::move(sent).value());
    if (!body) return make_err(std::move(body).error());
    auto decoded = PageDecoder<Record>::decode(*body);
    if (!decoded) {
      // The message carries the decoder's text and then the whole body.
      return make_err(
          ApiError::unexpected_response(kUndecodablePageStatus, decoded.error().message + ": " + *body));
    }
    auto& records = decoded->data;
    collected.insert(collected.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
    // For example, with last_page 3, pages 1 and 2 continue and page 3 stops. A page without meta
    // ends the list after itself, and page 50 ends it even if last_page is larger.
    const bool more = page < MAX_PAGES && decoded->meta.has_value() && decoded->meta->last_page > page;
    if (!more) return collected;
  }
}

template ApiResult<std::vector<Project>> fetch_all_pages<Project>(http::ClientFactory&, KeychainCache&,
                                                                  std::string_view, const http::QueryPairs&);
template ApiResult<std::vector<TimeEntry>> fetch_all_pages<TimeEntry>(http::ClientFactory&, KeychainCache&,
                                                                      std::string_view,
                                                                      const http::QueryPairs&);

ApiResult<std::vector<Project>> list_projects(http::ClientFactory& factory, KeychainCache& keychain) {
  return fetch_all_pages<Project>(factory, keychain, "/api/projects", {{"sort", "name:asc"}});
}

ApiResult<std::vector<TimeEntry>> list_entries_for_date(http::ClientFactory& factory, KeychainCache& keychain,
                                                        std::string_view date) {
  // The same date bounds the range at both ends, so one day's entries are returned in date order.
  return fetch_all_pages<TimeEntry>(
      factory, keychain, "/api/time-entries",
      {{"date_from", std::string(date)}, {"date_to", std::string(date)}, {"sort", "date:asc"}});
}

}  // namespace vark
