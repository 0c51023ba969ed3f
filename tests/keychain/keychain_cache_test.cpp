/*
 * Tests for a cache that sits in front of a secret store holding two entries, an API token and a
 * base URL. Each test fills a MemorySecretStore directly, builds a KeychainCache over it, and then
 * checks the cache's results, the store's contents and the store's log of calls. Failures are
 * injected per operation and entry with fail and undone with heal_all. Together the tests pin down
 * several rules. The first access reads both entries, token first, and is never repeated once it
 * succeeds. Writes and deletes go to the store before the cache, and a failure leaves the cache as
 * it was. Trailing slashes are stripped from the base URL only by load_credentials and
 * base_url_allowed.
 */
#include "keychain/keychain_cache.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keychain/memory_secret_store.hpp"
#include "secret_store_contract.hpp"
#include "vark/api_error.hpp"

namespace {

using vark::ApiError;
using vark::Credentials;
using vark::KeychainCache;
using vark::kKeychainServiceId;
using vark::MemorySecretStore;
using vark::SecretError;
using vark::SecretOp;
using Call = MemorySecretStore::Call;

constexpr std::string_view kToken = vark::kTokenEntryName;
constexpr std::string_view kBaseUrl = vark::kBaseUrlEntryName;
// The text carried by every injected store failure; tests expect it to reach the caller unchanged
// as the error text.
const std::string kStoreText = "Platform secure storage failure: the keyring is on fire";

// Runs the shared SecretStoreContract suite against MemorySecretStore, so the test double is held
// to the same contract as real backends; backend_name labels the instance.
INSTANTIATE_TEST_SUITE_P(Memory, SecretStoreContract,
                         testing::Values(SecretStoreBackend{
                             "Memory", [] { return std::make_unique<MemorySecretStore>(); }}),
                         backend_name);

// Builds the record the store logs for one operation, with the service id fixed, so whole call
// logs can be compared with ==.
Call call(SecretOp op, std::string_view entry) {
  return {op, std::string(kKeychainServiceId), std::string(entry)};
}

// The calls one successful first load makes: the token first.
const std::vector<Call> kFirstLoad = {call(SecretOp::Open, kToken), call(SecretOp::Read, kToken),
                                      call(SecretOp::Open, kBaseUrl), call(SecretOp::Read, kBaseUrl)};

// Each test gets a fresh store and a cache over it. Members initialize in declaration order, so
// store_ must stay declared before cache_, which is built from it.
class KeychainCacheTest : public testing::Test {
 protected:
  // Writes straight into the store, bypassing the cache, as another process or an earlier run
  // would.
  void store(std::string_view entry, std::string value) {
    store_.put(kKeychainServiceId, entry, std::move(value));
  }
  std::optional<std::string> stored(std::string_view entry) const {
    return store_.peek(kKeychainServiceId, entry);
  }
  // Stores the base URL before the token, directly in the store, so the cache has not seen either
  // value.
  void sign_in(std::string base_url = "https://api.vark.test", std::string token = "1|secret-token") {
    store(kBaseUrl, std::move(base_url));
    store(kToken, std::move(token));
  }
  // Loads the cache and forgets the calls that took.
  void load() {
    // A fatal assertion in a helper only returns from the helper, so a failed load here does not
    // stop the calling test by itself.
    ASSERT_TRUE(cache_.get_token().ok());
    store_.clear_calls();
  }

  MemorySecretStore store_;
  KeychainCache cache_{store_};
};

// --- reading -------------------------------------------------------------

TEST_F(KeychainCacheTest, GetsGiveStoredValuesAndAbsentForMissingEntries) {
  struct Row {
    std::optional<std::string> token;
    std::optional<std::string> base_url;
  };
  // Covers every combination of present and absent entries, plus empty texts, which must come back
  // as present values and not as absent ones.
  const std::vector<Row> rows = {
      {"1|tok", "https://a.test/"},
      {std::nullopt, "https://a.test"},
      {"1|tok", std::nullopt},
      {std::nullopt, std::nullopt},
      {"", ""},  // an empty text is a present value
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.token.value_or("<absent>") + " / " + row.base_url.value_or("<absent>"));
    MemorySecretStore store;
    if (row.token) store.put(kKeychainServiceId, kToken, *row.token);
    if (row.base_url) store.put(kKeychainServiceId, kBaseUrl, *row.base_url);
    // A new store and cache per row keep one row's loaded state from leaking into the next.
    KeychainCache cache(store);
    auto token = cache.get_token();
    auto base_url = cache.get_base_url();
    ASSERT_TRUE(token.ok());
    ASSERT_TRUE(base_url.ok());
    EXPECT_EQ(*token, row.token);
    EXPECT_EQ(*base_url, row.base_url);  // unchanged: slashes are only removed when loading credentials
  }
}

TEST_F(KeychainCacheTest, StoreIsReadOnceTokenFirstAndNeverAgain) {
  sign_in();
  // Asking only for the base URL still triggers the full first load, which reads the token first.
  ASSERT_TRUE(cache_.get_base_url().ok());
  EXPECT_EQ(store_.calls(), kFirstLoad);

  // Another process changing the entries is not seen until restart.
  store(kToken, "changed-elsewhere");
  // Both kinds of outside change, a new value and a removal, must go unnoticed by a loaded cache.
  store_.erase(kKeychainServiceId, kBaseUrl);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cache_.get_token()->value(), "1|secret-token");
    EXPECT_EQ(cache_.get_base_url()->value(), "https://api.vark.test");
    EXPECT_TRUE(cache_.load_credentials().ok());
  }
  // The call count is still that of the one first load after three rounds of every getter, so no
  // later access touched the store.
  EXPECT_EQ(store_.calls().size(), kFirstLoad.size());
}

TEST_F(KeychainCacheTest, NothingStoredIsAlsoALoad) {
  // Finding both entries absent still counts as a completed load, so a later sign-in in the store
  // goes unseen.
  ASSERT_EQ(cache_.get_token()->has_value(), false);
  store_.clear_calls();
  sign_in();  // by another process
  EXPECT_EQ(cache_.load_credentials().error(), ApiError::not_logged_in());
  EXPECT_TRUE(store_.calls().empty());
}

// A failed first load leaves the cache unloaded; the next access starts over
// with the token, whichever read failed.
TEST_F(KeychainCacheTest, FailedFirstLoadGivesTheStoreTextAndIsRetriedInFull) {
  struct Row {
    SecretOp op;
    std::string_view entry;
    std::size_t calls_before_failure;
  };
  // calls_before_failure includes the failing call. For example, a failing read of the base URL is
  // the fourth call, after opening and reading the token and opening the base URL; a failing token
  // open is the first call and ends the load at once.
  const std::vector<Row> rows = {
      {SecretOp::Open, kToken, 1},
      {SecretOp::Read, kToken, 2},
      {SecretOp::Open, kBaseUrl, 3},
      {SecretOp::Read, kBaseUrl, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.entry) + " op " + std::to_string(static_cast<int>(row.op)));
    MemorySecretStore store;
    store.put(kKeychainServiceId, kToken, "1|tok");
    store.put(kKeychainServiceId, kBaseUrl, "https://a.test");
    store.fail(row.op, row.entry, SecretError::failure(kStoreText));
    KeychainCache cache(store);

    auto base_url = cache.get_base_url();
    ASSERT_FALSE(base_url.ok());
    EXPECT_EQ(base_url.error().text, kStoreText);
    EXPECT_EQ(store.calls().size(), row.calls_before_failure);
    // The failed first load left the cache unloaded, so this call goes back to the store and meets
    // the same failure.
    auto token = cache.get_token();  // still not loaded: tries the store again
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().text, kStoreText);

    store.heal_all();
    store.clear_calls();
    // After healing, a retry makes exactly the four calls of a first load, starting again with the
    // token, even when the earlier failure came at the base URL.
    auto loaded = cache.load_credentials();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, (Credentials{"https://a.test", "1|tok"}));
    EXPECT_EQ(store.calls(), kFirstLoad);
  }
}

// A "no entry" answer that arrives on open is a failure, not an absence: only
// a read tells a missing entry apart.
TEST_F(KeychainCacheTest, OnlyAReadTurnsNoEntryIntoAbsent) {
  sign_in();
  // A no_entry error injected at open surfaces as an error carrying kNoEntryText, not as an absent
  // token.
  store_.fail(SecretOp::Open, kToken, SecretError::no_entry());
  auto token = cache_.get_token();
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().text, vark::kNoEntryText);
}

// --- load_credentials ----------------------------------------------------

TEST_F(KeychainCacheTest, LoadCredentialsStripsTrailingSlashesFromTheBaseUrlOnly) {
  struct Row {
    std::string stored_base_url;
    std::string stored_token;
    Credentials expected;
  };
  // Only '/' characters at the end of the base URL are removed. For example, "///" becomes empty,
  // while a trailing space shields the slash before it, and a backslash counts as neither a slash
  // nor a stop. Case, inner slashes and the token are never changed.
  const std::vector<Row> rows = {
      {"https://api.vark.test", "1|tok", {"https://api.vark.test", "1|tok"}},
      {"https://api.vark.test///", "1|tok", {"https://api.vark.test", "1|tok"}},
      {"https://api.vark.test/v1/", "1|tok", {"https://api.vark.test/v1", "1|tok"}},
      {"///", "1|tok", {"", "1|tok"}},
      {"", "", {"", ""}},
      {" https://Api.Vark.Test/ ", "tok/ ", {" https://Api.Vark.Test/ ", "tok/ "}},
      {"https://api.vark.test\\/", "1|tok", {"https://api.vark.test\\", "1|tok"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored_base_url);
    MemorySecretStore store;
    store.put(kKeychainServiceId, kBaseUrl, row.stored_base_url);
    store.put(kKeychainServiceId, kToken, row.stored_token);
    KeychainCache cache(store);
    auto loaded = cache.load_credentials();
    // Prints the error message if the load unexpectedly fails, so the row is easy to diagnose.
    ASSERT_TRUE(loaded.ok()) << vark::api_error_message(loaded.error());
    EXPECT_EQ(loaded->base_url, row.expected.base_url);
    EXPECT_EQ(loaded->token, row.expected.token);
  }
}

TEST_F(KeychainCacheTest, LoadCredentialsWithoutTokenOrBaseUrlIsNotLoggedIn) {
  struct Row {
    std::optional<std::string> token;
    std::optional<std::string> base_url;
  };
  // Either entry missing is enough for not_logged_in; a present but empty entry is not missing
  // (see the row with empty texts above).
  const std::vector<Row> rows = {
      {std::nullopt, "https://a.test"},
      {"1|tok", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.token.value_or("<absent>") + " / " + row.base_url.value_or("<absent>"));
    MemorySecretStore store;
    if (row.token) store.put(kKeychainServiceId, kToken, *row.token);
    if (row.base_url) store.put(kKeychainServiceId, kBaseUrl, *row.base_url);
    KeychainCache cache(store);
    auto loaded = cache.load_credentials();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), ApiError::not_logged_in());
    EXPECT_EQ(vark::api_error_message(loaded.error()), "niet ingelogd — geen token in de keychain");
  }
}

// The first load reads both entries before anyone looks at either, so a
// broken base-URL entry fails the load even when there is no token.
TEST_F(KeychainCacheTest, FirstLoadReadsTheBaseUrlEvenWithoutAToken) {
  // No token is stored, yet the failing base URL read wins over not_logged_in, because the load
  // reads both entries before judging either.
  store(kBaseUrl, "https://a.test");
  store_.fail(SecretOp::Read, kBaseUrl, SecretError::failure(kStoreText));
  auto loaded = cache_.load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), ApiError::keychain(kStoreText));
}

TEST_F(KeychainCacheTest, LoadCredentialsReportsStoreFailuresAsKeychain) {
  sign_in();
  store_.fail(SecretOp::Read, kToken, SecretError::failure(kStoreText));
  auto loaded = cache_.load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), ApiError::keychain(kStoreText));
  // Store failures become a keychain error whose message is a fixed prefix followed by the store's
  // own text.
  EXPECT_EQ(vark::api_error_message(loaded.error()), "keychain-fout: " + kStoreText);
}

// --- writing -------------------------------------------------------------

TEST_F(KeychainCacheTest, SetsWriteTheStoreThenTheCache) {
  // The value is stored exactly as given, trailing slash and all; stripping happens only when
  // credentials are loaded.
  ASSERT_TRUE(cache_.set_base_url("https://api.vark.test/").ok());
  ASSERT_TRUE(cache_.set_token("1|new").ok());
  EXPECT_EQ(stored(kBaseUrl), "https://api.vark.test/");
  EXPECT_EQ(stored(kToken), "1|new");
  store_.clear_calls();
  auto loaded = cache_.load_credentials();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, (Credentials{"https://api.vark.test", "1|new"}));
  // The two writes left the cache loaded with both values, so loading afterwards needs no store
  // calls.
  EXPECT_TRUE(store_.calls().empty()) << "the writes made the cache loaded";
}

// Written before anything was loaded, a base URL makes the cache loaded with
// the token absent, whatever the store held before: a half-finished sign-in
// is not a sign-in.
TEST_F(KeychainCacheTest, BaseUrlWrittenFirstLeavesTheOldTokenUnseen) {
  sign_in("https://old.test", "1|old");
  // set_base_url on an unloaded cache marks the cache loaded with the token absent, without
  // reading the token, so the token already in the store is never seen.
  ASSERT_TRUE(cache_.set_base_url("https://new.test").ok());
  EXPECT_EQ(store_.count(SecretOp::Read, kToken), 0u);
  EXPECT_EQ(cache_.load_credentials().error(), ApiError::not_logged_in());
  // Without a token in the cache the check fails even for a matching URL, and it deletes nothing.
  EXPECT_FALSE(cache_.base_url_allowed(std::vector<std::string>{"https://new.test"}));
  EXPECT_EQ(stored(kToken), "1|old") << "a check without a token deletes nothing";

  // Once a token is written as well, the cache holds a full sign-in made of the two new values.
  ASSERT_TRUE(cache_.set_token("1|new").ok());
  EXPECT_EQ(cache_.load_credentials().value(), (Credentials{"https://new.test", "1|new"}));
}

TEST_F(KeychainCacheTest, TokenWrittenAloneKeepsTheCachedBaseUrl) {
  sign_in("https://a.test", "1|old");
  load();
  // Writing the token after a load replaces only the cached token. The cached base URL stays, and
  // the base URL entry is not read again.
  ASSERT_TRUE(cache_.set_token("1|new").ok());
  EXPECT_EQ(cache_.load_credentials().value(), (Credentials{"https://a.test", "1|new"}));
  EXPECT_EQ(store_.count(SecretOp::Read, kBaseUrl), 0u);
}

TEST_F(KeychainCacheTest, FailedWriteLeavesCacheAndStoreAsTheyWere) {
  struct Row {
    SecretOp op;
    SecretError error;
    std::string expected_text;
  };
  // A no_entry error during a write is reported as a failure with its own text; it is not treated
  // as success or absence.
  const std::vector<Row> rows = {
      {SecretOp::Open, SecretError::failure(kStoreText), kStoreText},
      {SecretOp::Write, SecretError::failure(kStoreText), kStoreText},
      {SecretOp::Write, SecretError::no_entry(), "No matching entry found in secure storage"},
  };
  for (const auto& row : rows) {
    for (const auto entry : {kToken, kBaseUrl}) {
      SCOPED_TRACE(std::string(entry) + " / " + row.expected_text);
      MemorySecretStore store;
      store.put(kKeychainServiceId, kToken, "1|old");
      store.put(kKeychainServiceId, kBaseUrl, "https://old.test");
      KeychainCache cache(store);
      // The load comes first so that the cache holds the old values the failed write must not
      // replace.
      ASSERT_TRUE(cache.get_token().ok());
      store.fail(row.op, entry, row.error);

      // Each row is tried against both setters, with the failure injected on the entry that setter
      // writes.
      auto written = entry == kToken ? cache.set_token("1|new") : cache.set_base_url("https://new.test");
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().text, row.expected_text);
      EXPECT_EQ(store.peek(kKeychainServiceId, kToken), "1|old");
      EXPECT_EQ(store.peek(kKeychainServiceId, kBaseUrl), "https://old.test");
      // The cache still answers with the old pair, so a failed write changes neither the store nor
      // the cache.
      EXPECT_EQ(cache.load_credentials().value(), (Credentials{"https://old.test", "1|old"}));
    }
  }
}

// A failed write on a fresh cache does not mark it loaded, so the next load reads the old values
// from the store.
TEST_F(KeychainCacheTest, FailedWriteOnAFreshCacheLeavesItUnloaded) {
  sign_in("https://old.test", "1|old");
  store_.fail(SecretOp::Write, kBaseUrl, SecretError::failure(kStoreText));
  ASSERT_FALSE(cache_.set_base_url("https://new.test").ok());
  EXPECT_EQ(cache_.load_credentials().value(), (Credentials{"https://old.test", "1|old"}));
}

// --- clearing ------------------------------------------------------------

TEST_F(KeychainCacheTest, ClearDeletesBothTokenFirstAndLeavesTheCacheLoadedAndEmpty) {
  // The clear opens and removes the token before the base URL, and on success leaves the cache
  // loaded with both values absent.
  sign_in();
  ASSERT_TRUE(cache_.clear_credentials().ok());
  EXPECT_EQ(store_.calls(),
            (std::vector<Call>{call(SecretOp::Open, kToken), call(SecretOp::Remove, kToken),
                               call(SecretOp::Open, kBaseUrl), call(SecretOp::Remove, kBaseUrl)}));
  EXPECT_FALSE(stored(kToken));
  EXPECT_FALSE(stored(kBaseUrl));

  store_.clear_calls();
  // Entries written afterwards by another process are not picked up, and nothing is read from the
  // store.
  sign_in();  // by another process: not seen
  EXPECT_EQ(cache_.load_credentials().error(), ApiError::not_logged_in());
  EXPECT_EQ(cache_.get_base_url().value(), std::nullopt);
  EXPECT_TRUE(store_.calls().empty());
}

TEST_F(KeychainCacheTest, ClearingMissingEntriesSucceeds) {
  struct Row {
    bool token;
    bool base_url;
  };
  // Clearing succeeds whether either entry or neither is present, so a missing entry is not an
  // error for removal.
  for (const auto& row : {Row{false, false}, Row{true, false}, Row{false, true}}) {
    SCOPED_TRACE(std::to_string(row.token) + std::to_string(row.base_url));
    MemorySecretStore store;
    if (row.token) store.put(kKeychainServiceId, kToken, "1|tok");
    if (row.base_url) store.put(kKeychainServiceId, kBaseUrl, "https://a.test");
    KeychainCache cache(store);
    EXPECT_TRUE(cache.clear_credentials().ok());
    EXPECT_FALSE(store.peek(kKeychainServiceId, kToken));
    EXPECT_FALSE(store.peek(kKeychainServiceId, kBaseUrl));
  }
}

TEST_F(KeychainCacheTest, FailedClearStopsAtTheFirstFailureAndKeepsTheCache) {
  struct Row {
    SecretOp op;
    std::string_view entry;
    bool token_left_in_store;
    bool base_url_left_in_store;
  };
  // Failing at a token step leaves both entries in the store. Failing at a base URL step comes
  // after the token is already removed, so only the base URL remains.
  const std::vector<Row> rows = {
      {SecretOp::Open, kToken, true, true},
      {SecretOp::Remove, kToken, true, true},
      {SecretOp::Open, kBaseUrl, false, true},
      {SecretOp::Remove, kBaseUrl, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.entry) + " op " + std::to_string(static_cast<int>(row.op)));
    MemorySecretStore store;
    store.put(kKeychainServiceId, kToken, "1|tok");
    store.put(kKeychainServiceId, kBaseUrl, "https://a.test");
    KeychainCache cache(store);
    ASSERT_TRUE(cache.get_token().ok());
    store.fail(row.op, row.entry, SecretError::failure(kStoreText));

    auto cleared = cache.clear_credentials();
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error().text, kStoreText);
    EXPECT_EQ(store.peek(kKeychainServiceId, kToken).has_value(), row.token_left_in_store);
    EXPECT_EQ(store.peek(kKeychainServiceId, kBaseUrl).has_value(), row.base_url_left_in_store);
    // The cache still believes in the sign-in, even where the store lost the
    // token, until a clear goes through.
    EXPECT_EQ(cache.load_credentials().value(), (Credentials{"https://a.test", "1|tok"}));

    // After healing, a second clear goes through and only then does the cache report
    // not_logged_in.
    store.heal_all();
    ASSERT_TRUE(cache.clear_credentials().ok());
    EXPECT_EQ(cache.load_credentials().error(), ApiError::not_logged_in());
  }
}

// Clearing a cache that was never loaded makes no reads at all, only the open and remove calls.
TEST_F(KeychainCacheTest, ClearBeforeAnyLoadNeedsNoRead) {
  sign_in();
  ASSERT_TRUE(cache_.clear_credentials().ok());
  EXPECT_EQ(store_.count(SecretOp::Read, kToken), 0u);
  EXPECT_EQ(store_.count(SecretOp::Read, kBaseUrl), 0u);
}

// --- base_url_allowed ----------------------------------------------------

TEST_F(KeychainCacheTest, BaseUrlAllowedComparesByteForByteAfterTrailingSlashes) {
  struct Row {
    std::string name;
    std::string stored;
    std::vector<std::string> allowed;
    bool expected;  // false also means both entries are deleted
  };
  // Trailing slashes are stripped on both sides before a plain byte comparison, and any entry in
  // the list may match. For example, "///" and "" both reduce to empty and match, while a case,
  // space, path or scheme difference does not, and an empty list matches nothing.
  const std::vector<Row> rows = {
      {"exact", "https://api.vark.test", {"https://api.vark.test"}, true},
      {"slashes on both sides", "https://api.vark.test/", {"https://api.vark.test///"}, true},
      {"slashes only stored", "https://api.vark.test//", {"https://api.vark.test"}, true},
      {"second of several", "https://b.test", {"https://a.test", "https://b.test/"}, true},
      {"all slashes against empty", "///", {""}, true},
      {"letter case", "https://api.vark.test", {"https://API.vark.test"}, false},
      {"white space", "https://api.vark.test", {"https://api.vark.test "}, false},
      {"path prefix", "https://api.vark.test", {"https://api.vark.test/api"}, false},
      {"scheme", "https://api.vark.test", {"http://api.vark.test"}, false},
      {"empty list", "https://api.vark.test", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySecretStore store;
    store.put(kKeychainServiceId, kToken, "1|tok");
    store.put(kKeychainServiceId, kBaseUrl, row.stored);
    KeychainCache cache(store);
    // A false result also deletes both entries, so the later load fails; a true result keeps them.
    EXPECT_EQ(cache.base_url_allowed(row.allowed), row.expected);
    EXPECT_EQ(store.peek(kKeychainServiceId, kToken).has_value(), row.expected);
    EXPECT_EQ(store.peek(kKeychainServiceId, kBaseUrl).has_value(), row.expected);
    EXPECT_EQ(cache.load_credentials().ok(), row.expected);
  }
}

TEST_F(KeychainCacheTest, BaseUrlAllowedWithoutASignInDeletesNothing) {
  struct Row {
    std::optional<std::string> token;
    std::optional<std::string> base_url;
  };
  // Without both entries there is no sign-in, so the check is false and no remove is ever issued.
  const std::vector<Row> rows = {
      {"1|tok", std::nullopt},
      {std::nullopt, "https://a.test"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.token.value_or("<absent>") + " / " + row.base_url.value_or("<absent>"));
    MemorySecretStore store;
    if (row.token) store.put(kKeychainServiceId, kToken, *row.token);
    if (row.base_url) store.put(kKeychainServiceId, kBaseUrl, *row.base_url);
    KeychainCache cache(store);
    EXPECT_FALSE(cache.base_url_allowed(std::vector<std::string>{"https://other.test"}));
    EXPECT_EQ(store.count(SecretOp::Remove, kToken), 0u);
    EXPECT_EQ(store.count(SecretOp::Remove, kBaseUrl), 0u);
    EXPECT_EQ(store.peek(kKeychainServiceId, kToken), row.token);
    EXPECT_EQ(store.peek(kKeychainServiceId, kBaseUrl), row.base_url);
  }
}

TEST_F(KeychainCacheTest, BaseUrlAllowedTreatsReadFailuresAsSignedOutAndDeletesNothing) {
  for (const auto entry : {kToken, kBaseUrl}) {
    SCOPED_TRACE(entry);
    MemorySecretStore store;
    store.put(kKeychainServiceId, kToken, "1|tok");
    store.put(kKeychainServiceId, kBaseUrl, "https://a.test");
    // A read failure during the check's first load counts as signed out, and nothing is deleted.
    store.fail(SecretOp::Read, entry, SecretError::failure(kStoreText));
    KeychainCache cache(store);
    EXPECT_FALSE(cache.base_url_allowed(std::vector<std::string>{"https://other.test"}));
    EXPECT_EQ(store.count(SecretOp::Remove, kToken), 0u);
    EXPECT_EQ(store.count(SecretOp::Remove, kBaseUrl), 0u);
    // With the store back, the same check now succeeds.
    store.heal_all();
    // The failed load left the cache unloaded, so this check reloads and matches the stored URL.
    EXPECT_TRUE(cache.base_url_allowed(std::vector<std::string>{"https://a.test"}));
  }
}

TEST_F(KeychainCacheTest, BaseUrlAllowedKeepsEverythingWhenTheDeletionFails) {
  sign_in("https://a.test", "1|tok");
  // The token is removed first, so failing there leaves both entries in place, and the cache keeps
  // its sign-in.
  store_.fail(SecretOp::Remove, kToken, SecretError::failure(kStoreText));
  EXPECT_FALSE(cache_.base_url_allowed(std::vector<std::string>{"https://b.test"}));
  EXPECT_TRUE(stored(kToken));
  EXPECT_TRUE(stored(kBaseUrl));
  EXPECT_TRUE(cache_.load_credentials().ok());

  // The next check tries again, and this time the deletion goes through.
  store_.heal_all();
  // The same mismatch checked again retries the deletion, which now removes both entries and
  // clears the cache.
  EXPECT_FALSE(cache_.base_url_allowed(std::vector<std::string>{"https://b.test"}));
  EXPECT_FALSE(stored(kToken));
  EXPECT_FALSE(stored(kBaseUrl));
  EXPECT_EQ(cache_.load_credentials().error(), ApiError::not_logged_in());
}

// Pins the service id and both entry names to exact texts, since they decide where every entry is
// stored and looked up.
TEST(KeychainServiceId, NamesTheApplicationAndItsTwoEntries) {
  EXPECT_EQ(kKeychainServiceId, "app.quenbrook.timer");
  EXPECT_EQ(kToken, "api-token");
  EXPECT_EQ(kBaseUrl, "api-base-url");
  MemorySecretStore store;
  KeychainCache cache(store);
  ASSERT_TRUE(cache.set_token("t").ok());
  // set_token on a fresh cache writes without reading first, so the first logged call already
  // carries the service id.
  EXPECT_EQ(store.calls().front().service_id, "app.quenbrook.timer");
}

}  // namespace
