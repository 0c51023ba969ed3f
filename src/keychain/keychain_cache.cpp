/*
 * Keeps the stored API token and base URL in memory after one load from the credential store, and
 * writes and deletes them through that store. Each store operation opens a fresh entry under the
 * service id and turns the store's error into a KeychainError. A missing entry reads as absent and
 * deletes as success. Reads go through get, which loads both values once under the mutex. Writes
 * and clears change the store first, then the cache under the lock. load_credentials and
 * base_url_allowed are built on the getters.
 */
#include "keychain/keychain_cache.hpp"

#include <utility>

namespace vark {

namespace {

// Keeps only the display text and drops the kind, so callers must test is_no_entry before
// converting.
KeychainError keychain_error(SecretError error) { return KeychainError{std::move(error.text)}; }

}  // namespace

// Loops until no slash is left, so "x//" becomes "x", and a string of only slashes becomes empty.
// The result views the caller's buffer and must not outlive it.
std::string_view strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

KeychainCache::KeychainCache(SecretStore& store, std::string service_id)
    : store_(store), service_id_(std::move(service_id)) {}

// Gives one of three results: the value (an empty text counts as present), an empty optional for
// NoEntry, or an error for an open failure or any other read failure.
KeychainResult<std::optional<std::string>> KeychainCache::read_secret(std::string_view entry_name) {
  auto entry = store_.open(service_id_, entry_name);
  if (!entry) return make_err(keychain_error(std::move(entry).error()));
  auto value = (*entry)->read();
  if (value) return std::optional<std::string>(std::move(value).value());
  // The kind is tested while the error is still in place, before any move takes it out.
  if (value.error().is_no_entry()) return std::optional<std::string>();
  return make_err(keychain_error(std::move(value).error()));
}

KeychainResult<Unit> KeychainCache::write_secret(std::string_view entry_name, std::string_view value) {
  auto entry = store_.open(service_id_, entry_name);
  if (!entry) return make_err(keychain_error(std::move(entry).error()));
  auto written = (*entry)->write(value);
  // A missing entry is a failure here too, with the store's no-entry text.
  if (!written) return make_err(keychain_error(std::move(written).error()));
  return Unit{};
}

// Deleting an entry that is not there succeeds, so clearing twice, or clearing entries that were
// never set, gives no error.
KeychainResult<Unit> KeychainCache::delete_secret(std::string_view entry_name) {
  auto entry = store_.open(service_id_, entry_name);
  if (!entry) return make_err(keychain_error(std::move(entry).error()));
  auto removed = (*entry)->remove();
  if (removed || removed.error().is_no_entry()) return Unit{};
  return make_err(keychain_error(std::move(removed).error()));
}

// The token is read first. Any failure returns with loaded_ still false, so the next get reads the
// store again. loaded_ becomes true only after both reads succeed.
KeychainResult<Unit> KeychainCache::ensure_loaded() {
  if (loaded_) return Unit{};
  auto token = read_secret(kTokenEntryName);
  if (!token) return make_err(std::move(token).error());
  token_ = std::move(token).value();
  auto base_url = read_secret(kBaseUrlEntryName);
  // The token just read stays cached; the next access reads both again.
  if (!base_url) return make_err(std::move(base_url).error());
  base_url_ = std::move(base_url).value();
  loaded_ = true;
  return Unit{};
}

// field is a pointer to member, so this one body serves both getters. The returned optional is
// copied while the lock is still held.
KeychainResult<std::optional<std::string>> KeychainCache::get(
    std::optional<std::string> KeychainCache::*field) {
  // Held across the first load on purpose: callers arriving meanwhile wait
  // for it instead of reading the store a second time.
  std::lock_guard lock(mutex_);
  auto loaded = ensure_loaded();
  if (!loaded) return make_err(std::move(loaded).error());
  return this->*field;
}

KeychainResult<std::optional<std::string>> KeychainCache::get_token() { return get(&KeychainCache::token_); }

KeychainResult<std::optional<std::string>> KeychainCache::get_base_url() {
  return get(&KeychainCache::base_url_);
}

// If the store write fails, the cache is left as it was. On success loaded_ is set, so later reads
// no longer consult the store for either entry.
KeychainResult<Unit> KeychainCache::set(std::string_view entry_name,
                                        std::optional<std::string> KeychainCache::*field,
                                        std::string_view value) {
  // The store may take long (a keyring prompt, a slow bus); readers must not
  // wait for it, so the lock covers only the cache update.
  auto written = write_secret(entry_name, value);
  if (!written) return written;
  std::lock_guard lock(mutex_);
  this->*field = std::string(value);
  loaded_ = true;
  return Unit{};
}

KeychainResult<Unit> KeychainCache::set_token(std::string_view token) {
  return set(kTokenEntryName, &KeychainCache::token_, token);
}

KeychainResult<Unit> KeychainCache::set_base_url(std::string_view base_url) {
  return set(kBaseUrlEntryName, &KeychainCache::base_url_, base_url);
}

// The two resets and loaded_ happen under one lock, so a concurrent reader sees either both old
// values or both absent.
KeychainResult<Unit> KeychainCache::clear_credentials() {
  if (auto removed = delete_secret(kTokenEntryName); !removed) return removed;
  if (auto removed = delete_secret(kBaseUrlEntryName); !removed) return removed;
  std::lock_guard lock(mutex_);
  token_.reset();
  base_url_.reset();
  loaded_ = true;
  return Unit{};
}

// Each failure is mapped to an ApiError before returning. For example, a stored base URL "x//"
// with token "t" gives Credentials{"x", "t"}. The token is moved out of the returned copy, not out
// of the cache.
ApiResult<Credentials> KeychainCache::load_credentials() {
  auto token = get_token();
  if (!token) return make_err(token.error().to_api_error());
  if (!token->has_value()) return make_err(ApiError::not_logged_in());
  auto base_url = get_base_url();
  if (!base_url) return make_err(base_url.error().to_api_error());
  if (!base_url->has_value()) return make_err(ApiError::not_logged_in());
  return Credentials{std::string(strip_trailing_slashes(**base_url)), std::move(**token)};
}

// Returns false, without deleting anything, when the token or base URL is absent or the store
// fails. Both sides are stripped before comparing, so an allowed "x/" matches a stored "x". With
// an empty list, any stored sign-in is cleared.
bool KeychainCache::base_url_allowed(std::span<const std::string> allowed_base_urls) {
  auto token = get_token();
  if (!token || !token->has_value()) return false;
  auto base_url = get_base_url();
  if (!base_url || !base_url->has_value()) return false;
  const std::string_view stored = strip_trailing_slashes(**base_url);
  for (const auto& allowed : allowed_base_urls) {
    if (strip_trailing_slashes(allowed) == stored) return true;
  }
  // A sign-in against a service the page no longer offers must not linger.
  (void)clear_credentials();
  return false;
}

}  // namespace vark
