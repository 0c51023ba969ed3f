// The paged, token-authorised list requests: every project of the signed-in
// user and every time entry of one day.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vark/api_error.hpp"
#include "vark/http.hpp"
#include "vark/records.hpp"

namespace vark {

class KeychainCache;

// Pages beyond this are never requested; a longer list is cut off silently.
inline constexpr std::uint32_t MAX_PAGES = 50;

// The most the replies of one list command may bring together, all pages
// counted: the per-reply limit again, so that following pages cannot
// multiply it. A command whose pages would bring more fails with the same
// network text as one reply that is too large.
inline constexpr std::uint64_t kMaxListBytes = http::kMaxReplyBodyBytes;

// Loads the credentials once, builds one API client and requests the pages of
// `path` one after another from page 1, "page" always the last query pair.
// Continues while the page number is below MAX_PAGES and the page's
// meta.last_page is greater than it. All or nothing: any failure drops the
// pages read so far, and so does passing kMaxListBytes. Instantiated for Project and TimeEntry.
template <class Record>
ApiResult<std::vector<Record>> fetch_all_pages(http::ClientFactory& factory, KeychainCache& keychain,
                                               std::string_view path, const http::QueryPairs& fixed_query);

// As the service delivered them, archived ones included.
ApiResult<std::vector<Project>> list_projects(http::ClientFactory& factory, KeychainCache& keychain);

// `date` goes to the service unchanged.
ApiResult<std::vector<TimeEntry>> list_entries_for_date(http::ClientFactory& factory, KeychainCache& keychain,
                                                        std::string_view date);

}  // namespace vark
