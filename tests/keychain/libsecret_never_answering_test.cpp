// The libsecret backend against a Secret Service that takes its calls and
// never answers them: reads, writes and deletes fail once the answer limit
// has passed, with a text that says so, and nothing counts as absent or
// deleted; at quit, whatever still waits ends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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
  // A write as well: a sign-in must not wait on it for as long as D-Bus
  // would.
  auto written = (*entry)->write("1|minted");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text, kText);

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

  auto set = cache.set_token("1|minted");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(vark::api_error_message(set.error().to_api_error()), "keychain-fout: " + kText);

  EXPECT_FALSE(service.methods().empty()) << "the service was never asked";
  EXPECT_FALSE(service.was_sent("Delete"));
}

// Quit: what waits for the store ends at once instead of at its limit, and
// whatever comes later fails without asking the store.
TEST(LibsecretNeverAnswering, StopWaitingEndsWhatWaitsAndWhatComesLater) {
  vark::stand_in::NeverAnsweringSecretService service;
  ASSERT_TRUE(service.owned());
  constexpr auto kLimit = std::chrono::seconds(120);
  LibsecretStore store(kLimit);
  const std::string stopped = "Couldn't access platform secure storage: the app is closing";

  std::vector<std::string> texts(2);
  std::vector<std::thread> waiting;
  waiting.emplace_back([&] {
    auto entry = store.open(vark::kKeychainServiceId, "api-token");
    texts[0] = entry.ok() ? (*entry)->read().error().text : "no entry";
  });
  waiting.emplace_back([&] {
    auto entry = store.open(vark::kKeychainServiceId, "api-base-url");
    texts[1] = entry.ok() ? (*entry)->write("https://api.vark.test").error().text : "no entry";
  });
  // Both are waiting on the service once it has been sent a call each.
  const auto asked_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (service.methods().size() < 2 && std::chrono::steady_clock::now() < asked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(service.methods().size(), 2u);

  const auto stop = std::chrono::steady_clock::now();
  store.stop_waiting();
  for (auto& thread : waiting) thread.join();
  const auto ended = std::chrono::steady_clock::now() - stop;
  std::printf("waiting store calls ended %.1f ms after the stop\n",
              std::chrono::duration<double, std::milli>(ended).count());
  // Far below the limit: the calls ended because of the stop, not the limit.
  EXPECT_LT(ended, kLimit / 10);
  EXPECT_EQ(texts, (std::vector<std::string>{stopped, stopped}));

  const std::size_t asked = service.methods().size();
  KeychainCache cache(store);
  auto cleared = cache.clear_credentials();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().text, stopped);
  EXPECT_EQ(service.methods().size(), asked) << "the store was asked after the stop";
}

}  // namespace
