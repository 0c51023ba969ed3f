// The credential store on Linux: one Secret Service item per entry, in the
// default collection, found by the attributes `service` (the service id) and
// `username` (the entry name) and labelled "<entry>.<service id>".
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "keychain/secret_store.hpp"

namespace vark {

// How long a read, a write or a delete waits for the Secret Service before
// it fails with kNoStorageAccessPrefix and "the Secret Service did not answer
// within 10 s". A service that answers at all does so in milliseconds; one
// that does not would otherwise hold the caller (and the credential cache's
// lock, or a sign-in whose token the service has already minted) until D-Bus
// gives up on each of its calls, and the app's quit behind it. A write that
// waits for the user to answer the keyring's own unlock dialog is not held
// to it.
inline constexpr std::chrono::milliseconds kSecretServiceAnswerLimit{10'000};

// The text after kNoStorageAccessPrefix of what stop_waiting() ends.
inline constexpr std::string_view kStoreStoppedText = "the app is closing";

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds answer_limit = kSecretServiceAnswerLimit);
  // Drops libsecret's shared connection to the Secret Service.
  ~LibsecretStore() override;

  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service_id,
                                                  std::string_view entry_name) override;

  // Any thread, at quit: what waits for the Secret Service now fails at
  // once, and so does every later operation, so that nobody is kept waiting
  // for an answer the app no longer needs.
  void stop_waiting();

  // What the store's entries share with it (defined with them).
  struct Shared;

 private:
  std::chrono::milliseconds answer_limit_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vark
