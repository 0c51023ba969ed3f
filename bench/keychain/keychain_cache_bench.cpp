/*
 * Measures a credential read once the keychain cache holds the entries, on one thread and on four,
 * and a base-URL check against an allow list. Each benchmark keeps its own Loaded, whose
 * constructor fills the in-memory store and reads the token once.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"

namespace {

struct Loaded {
  vark::MemorySecretStore store;
  vark::KeychainCache cache{store};
  Loaded() {
    store.put(vark::kKeychainServiceId, vark::kTokenEntryName, "1|" + std::string(40, 't'));
    store.put(vark::kKeychainServiceId, vark::kBaseUrlEntryName, "https://api.vark.test/");
    (void)cache.get_token();
  }
};

// After the first load no call reaches the store; this is the whole cost of
// a data command's credential lookup.
void BM_LoadCredentialsFromCache(benchmark::State& state) {
  // A function-local static is built only once, even when four threads enter together.
  static Loaded loaded;
  for (auto _ : state) {
    auto credentials = loaded.cache.load_credentials();
    benchmark::DoNotOptimize(credentials);
  }
  // Only thread 0 checks that the store saw exactly one token read.
  if (state.thread_index() == 0 && loaded.store.count(vark::SecretOp::Read, vark::kTokenEntryName) != 1) {
    state.SkipWithError("the store was read again after the first load");
  }
}
BENCHMARK(BM_LoadCredentialsFromCache)->Threads(1)->Threads(4)->UseRealTime();

void BM_BaseUrlAllowed(benchmark::State& state) {
  static Loaded loaded;
  const std::vector<std::string> allowed = {"https://other.test", "https://api.vark.test"};
  for (auto _ : state) benchmark::DoNotOptimize(loaded.cache.base_url_allowed(allowed));
}
BENCHMARK(BM_BaseUrlAllowed);

}  // namespace

BENCHMARK_MAIN();
