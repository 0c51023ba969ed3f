// The process-wide cache in front of the credential store: the API token and
// the API base URL that a sign-in leaves behind. The app creates exactly one
// and hands it by reference to everything that needs the credentials.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keychain/secret_store.hpp"
#include "vark/api_error.hpp"
#include "vark/result.hpp"

namespace vark {

// What every token-authorised call needs.
struct Credentials {
  std::string base_url;  // every trailing "/" removed
  std::string token;     // as stored

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// A failure of the credential store, carrying the store's display text.
struct KeychainError {
  std::string text;

  [[nodiscard]] ApiError to_api_error() const { return ApiError::keychain(text); }
  friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

template <class T>
using KeychainResult = Result<T, KeychainError>;

// Safe to use from any thread. After the first successful load (or any
// successful write or clear) reads are served from memory only: entries that
// another process changes afterwards are not seen until restart.
class KeychainCache {
 public:
  // The store must outlive the cache. The service id names both entries; only
  // tests pass another one.
  explicit KeychainCache(SecretStore& store, std::string service_id = std::string(kKeychainServiceId));
  KeychainCache(const KeychainCache&) = delete;
  KeychainCache& operator=(const KeychainCache&) = delete;

  // Copies of the cached values; absent when the store has no such entry.
  // The first successful call reads both entries (token first) under the
  // lock, so concurrent first callers wait for that one load.
  KeychainResult<std::optional<std::string>> get_token();
  KeychainResult<std::optional<std::string>> get_base_url();

  // Writes the entry, then the cache; the lock is taken only for the cache,
  // and the other cached value is left as it is.
  KeychainResult<Unit> set_token(std::string_view token);
  KeychainResult<Unit> set_base_url(std::string_view base_url);

  // Deletes the token, then the base URL; a missing entry counts as deleted.
  // The first failure stops and leaves the cache as it was.
  KeychainResult<Unit> clear_credentials();

  // The token and base URL for a token-authorised call: NotLoggedIn when
  // either is absent (the base URL is not read without a token), Keychain
  // with the store's text on failure.
  ApiResult<Credentials> load_credentials();

  // Whether the stored sign-in belongs to one of the allowed base URLs
  // (compared byte for byte after removing trailing "/"). A stored sign-in
  // that matches none is deleted. Never fails: a store failure counts as
  // not signed in.
  bool base_url_allowed(std::span<const std::string> allowed_base_urls);

 private:
  KeychainResult<std::optional<std::string>> get(std::optional<std::string> KeychainCache::*field);
  KeychainResult<Unit> set(std::string_view entry_name, std::optional<std::string> KeychainCache::*field,
                           std::string_view value);
  // Requires mutex_ held.
  KeychainResult<Unit> ensure_loaded();

  KeychainResult<std::optional<std::string>> read_secret(std::string_view entry_name);
  KeychainResult<Unit> write_secret(std::string_view entry_name, std::string_view value);
  KeychainResult<Unit> delete_secret(std::string_view entry_name);

  SecretStore& store_;
  const std::string service_id_;

  std::mutex mutex_;
  std::optional<std::string> token_;
  std::optional<std::string> base_url_;
  bool loaded_ = false;
};

// Removes every trailing "/" and nothing else.
std::string_view strip_trailing_slashes(std::string_view url);

}  // namespace vark
