// The libsecret backend against a Secret Service that takes its calls and
// never answers them: reads and deletes fail once the answer limit has
// passed, with a text that says so, and nothing counts as absent or deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "keychain/keychain_cache.hpp"
#include "never_answering_service.hpp"
#include "platform/linux/secret/libsecret_store.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

using vark::KeychainCache;
using vark::LibsecretStore;

const std::string kText =
    "Couldn't access platform secure storage: the Secret Service did not answer within 2 s";

TEST(LibsecretNeverAnswering, ReadsAndDeletesFailWhenTheLimitHasPassed) {
  vark::stand_in::NeverAnsweringSecretService service;
  ASSERT_TRUE(service.owned());
  LibsecretStore store(std::chrono::seconds(2));

  auto entry = store.open(vark::kKeychainServiceId, "api-token");
  ASSERT_TRUE(entry.ok());
  auto read = (*entry)->read();
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().is_no_entry()) << "a store that does not answer is not an empty one";
  EXPECT_EQ(read.error().text, kText);
  auto removed = (*entry)->remove();
  ASSERT_FALSE(removed.ok());
  EXPECT_FALSE(removed.error().is_no_entry()) << "nor one that had nothing to delete";
  EXPECT_EQ(removed.error().text, kText);

  // Through the cache: a keychain failure, never "not signed in"; the check
  // says not signed in without deleting anything.
  KeychainCache cache(store);
  auto loaded = cache.load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(vark::api_error_message(loaded.error()), "keychain-fout: " + kText);
  EXPECT_FALSE(cache.base_url_allowed(std::vector<std::string>{}));
  auto cleared = cache.clear_credentials();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().text, kText);

  EXPECT_FALSE(service.methods().empty()) << "the service was never asked";
  EXPECT_FALSE(service.was_sent("Delete"));
}

}  // namespace
