// The credential store on Linux: one Secret Service item per entry, in the
// default collection, found by the attributes `service` (the service id) and
// `username` (the entry name) and labelled "<entry>.<service id>".
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "keychain/secret_store.hpp"

namespace vark {

// How long a read or a delete waits for the Secret Service before it fails
// with kNoStorageAccessPrefix and "the Secret Service did not answer within
// 10 s". A service that answers at all does so in milliseconds; one that
// does not would otherwise hold the caller (and the credential cache's
// lock) until D-Bus gives up on each of its calls. A write is left to D-Bus's
// own limit: it may wait for the user to unlock the keyring in a prompt.
inline constexpr std::chrono::milliseconds kSecretServiceAnswerLimit{10'000};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds answer_limit = kSecretServiceAnswerLimit)
      : answer_limit_(answer_limit) {}
  // Drops libsecret's shared connection to the Secret Service.
  ~LibsecretStore() override;

  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service_id,
                                                  std::string_view entry_name) override;

 private:
  std::chrono::milliseconds answer_limit_;
};

}  // namespace vark
