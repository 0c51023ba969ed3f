// The booking request: one token-authorised POST per call, never retried
// here. A repeat after a network failure is the page's, with the same
// client_uuid, which the service recognises as the idempotency key.
#pragma once

#include "vark/api_error.hpp"
#include "vark/http.hpp"
#include "vark/records.hpp"

namespace vark {

class KeychainCache;

ApiResult<TimeEntry> create_time_entry(http::ClientFactory& factory, KeychainCache& keychain,
                                       TimeEntryInput input);

}  // namespace vark
