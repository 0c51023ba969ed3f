// The libsecret backend where no Secret Service can be reached: a bus
// without one, or no session bus at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keychain/keychain_cache.hpp"
#include "platform/linux/secret/libsecret_store.hpp"

// GLib is built without frame pointers; only the slow unwinder reaches the
// libsecret frames that tests/lsan.supp names.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

using vark::KeychainCache;
using vark::kKeychainServiceId;
using vark::LibsecretStore;

// Every unreachable failure text is expected to begin with this.
const std::string kPrefix = "Couldn't access platform secure storage: ";
// A token value that must never appear in an error text.
const std::string kSecret = "1|do-not-leak-this-token";

// True only for text that starts with the prefix, has something after it and does not contain the
// token; the bare prefix alone fails.
bool unreachable_text(const std::string& text) {
  return text.rfind(kPrefix, 0) == 0 && text.size() > kPrefix.size() &&
         text.find(kSecret) == std::string::npos;
}

TEST(LibsecretUnreachable, EveryOperationSaysTheStorageCannotBeReached) {
  LibsecretStore store;
  auto entry = store.open(kKeychainServiceId, "api-token");
  ASSERT_TRUE(entry.ok()) << "opening needs no service";
  // The braced list evaluates the write and then the remove, both before any check.
  const std::vector<std::pair<std::string, vark::SecretResult<vark::Unit>>> writes = {
      {"write", (*entry)->write(kSecret)}, {"remove", (*entry)->remove()}};
  for (const auto& [name, result] : writes) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result.ok());
    // Neither result may read as "no entry": an unreachable store is not an empty one.
    EXPECT_FALSE(result.error().is_no_entry());
    EXPECT_TRUE(unreachable_text(result.error().text)) << result.error().text;
  }
  auto read = (*entry)->read();
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().is_no_entry()) << "an unreachable store is not an empty one";
  EXPECT_TRUE(unreachable_text(read.error().text)) << read.error().text;
}

TEST(LibsecretUnreachable, TheCacheReportsItAsAKeychainFailure) {
  LibsecretStore store;
  KeychainCache cache(store);
  auto loaded = cache.load_credentials();
  ASSERT_FALSE(loaded.ok());
  // The failure is classed as a keychain error and not as signed out.
  EXPECT_EQ(loaded.error().kind(), vark::ApiErrorKind::Keychain);
  EXPECT_EQ(vark::api_error_message(loaded.error()).rfind("keychain-fout: " + kPrefix, 0), 0u)
      << vark::api_error_message(loaded.error());

  auto written = cache.set_token(kSecret);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(unreachable_text(written.error().text)) << written.error().text;
  auto cleared = cache.clear_credentials();
  ASSERT_FALSE(cleared.ok());
  EXPECT_TRUE(unreachable_text(cleared.error().text)) << cleared.error().text;
  // The check answers not allowed when the store cannot be reached.
  EXPECT_FALSE(cache.base_url_allowed(std::vector<std::string>{"https://api.vark.test"}));
}

}  // namespace
