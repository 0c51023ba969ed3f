// The cache's lock as other threads see it: held across the first load, not
// across writes or deletes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"

namespace {

using vark::Credentials;
using vark::KeychainCache;
using vark::kKeychainServiceId;
using vark::MemorySecretStore;
using vark::SecretOp;
using namespace std::chrono_literals;

constexpr std::string_view kToken = vark::kTokenEntryName;
constexpr std::string_view kBaseUrl = vark::kBaseUrlEntryName;
// Generous: only a deadlock or a wrongly held lock runs into it.
constexpr auto kLiveness = 20s;

// Holds one kind of store operation inside the store until released, and
// tells when it got there.
class Gate {
 public:
  Gate(MemorySecretStore& store, SecretOp op, std::string_view entry) : op_(op), entry_(entry) {
    store.set_gate([this](const MemorySecretStore::Call& call) {
      if (call.op != op_ || call.entry_name != entry_) return;
      std::unique_lock lock(mutex_);
      ++reached_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    });
  }

  [[nodiscard]] bool wait_reached(int times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLiveness, [&] { return reached_ >= times; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }

 private:
  SecretOp op_;
  std::string entry_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reached_ = 0;
  bool open_ = false;
};

// Threads on their way into the cache. Once all have arrived, each is
// either still on its way or waiting (for the cache's lock, or in the store
// when the lock is not held as it should be); where the system tells, the
// wait is until the kernel has every one of them asleep.
class Callers {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
#ifdef __linux__
    tids_.push_back(static_cast<long>(::gettid()));
#else
    tids_.push_back(0);
#endif
    changed_.notify_all();
  }

  [[nodiscard]] bool wait_all_waiting(std::size_t count) {
    std::vector<long> tids;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kLiveness, [&] { return tids_.size() >= count; })) return false;
      tids = tids_;
    }
#ifdef __linux__
    const auto end = std::chrono::steady_clock::now() + kLiveness;
    while (!std::all_of(tids.begin(), tids.end(), asleep)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
#endif
    return true;
  }

 private:
#ifdef __linux__
  // The thread's state in /proc: 'S', asleep in a wait.
  static bool asleep(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
  }
#endif

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long> tids_;
};

template <class T>
bool finishes(std::future<T>& future) {
  return future.wait_for(kLiveness) == std::future_status::ready;
}

class KeychainConcurrencyTest : public testing::Test {
 protected:
  void SetUp() override {
    store_.put(kKeychainServiceId, kToken, "1|old");
    store_.put(kKeychainServiceId, kBaseUrl, "https://old.test");
  }
  MemorySecretStore store_;
  KeychainCache cache_{store_};
};

TEST_F(KeychainConcurrencyTest, ManyFirstCallersShareOneLoad) {
  Gate gate(store_, SecretOp::Read, kToken);
  constexpr int kThreads = 16;
  std::atomic<int> ok{0};
  Callers callers;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      callers.arrive();
      switch (i % 3) {
        case 0:
          ok += cache_.get_token().ok() && cache_.get_token()->value() == "1|old";
          break;
        case 1:
          ok += cache_.get_base_url().ok() && cache_.get_base_url()->value() == "https://old.test";
          break;
        default:
          ok += cache_.load_credentials().ok();
      }
    });
  }
  ASSERT_TRUE(gate.wait_reached());
  // The others pile up behind the first load before it finishes.
  ASSERT_TRUE(callers.wait_all_waiting(kThreads));
  gate.release();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), kThreads);
  EXPECT_EQ(store_.count(SecretOp::Read, kToken), 1u);
  EXPECT_EQ(store_.count(SecretOp::Read, kBaseUrl), 1u);
}

TEST_F(KeychainConcurrencyTest, ReadersWaitForTheFirstLoad) {
  Gate gate(store_, SecretOp::Read, kBaseUrl);
  auto first = std::async(std::launch::async, [&] { return cache_.load_credentials(); });
  ASSERT_TRUE(gate.wait_reached());
  auto second = std::async(std::launch::async, [&] { return cache_.get_token(); });
  // The second caller must not read the store on its own meanwhile.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  gate.release();
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(first.get().value(), (Credentials{"https://old.test", "1|old"}));
  EXPECT_EQ(second.get().value(), "1|old");
  EXPECT_EQ(store_.count(SecretOp::Read, kToken), 1u);
}

// A slow keyring write (a prompt, a busy bus) must not stall the threads that
// only read the cache.
TEST_F(KeychainConcurrencyTest, StoreWorkDoesNotBlockReaders) {
  struct Row {
    std::string name;
    SecretOp op;
    std::string_view entry;
    std::function<bool(KeychainCache&)> act;
    std::optional<std::string> token_after;
  };
  const std::vector<Row> rows = {
      {"set_token", SecretOp::Write, kToken, [](KeychainCache& c) { return c.set_token("1|new").ok(); },
       "1|new"},
      {"set_base_url", SecretOp::Write, kBaseUrl,
       [](KeychainCache& c) { return c.set_base_url("https://new.test").ok(); }, "1|old"},
      {"clear_credentials", SecretOp::Remove, kBaseUrl,
       [](KeychainCache& c) { return c.clear_credentials().ok(); }, std::nullopt},
      {"base_url_allowed", SecretOp::Remove, kToken,
       [](KeychainCache& c) { return !c.base_url_allowed(std::vector<std::string>{"https://x.test"}); },
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySecretStore store;
    store.put(kKeychainServiceId, kToken, "1|old");
    store.put(kKeychainServiceId, kBaseUrl, "https://old.test");
    KeychainCache cache(store);
    ASSERT_TRUE(cache.get_token().ok());
    Gate gate(store, row.op, row.entry);

    auto writer = std::async(std::launch::async, [&] { return row.act(cache); });
    ASSERT_TRUE(gate.wait_reached());
    auto reader = std::async(std::launch::async, [&] { return cache.load_credentials(); });
    ASSERT_TRUE(finishes(reader)) << "a reader waited for the store work";
    EXPECT_EQ(reader.get().value(), (Credentials{"https://old.test", "1|old"}))
        << "the cache changed before the store did";

    gate.release();
    ASSERT_TRUE(finishes(writer));
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(cache.get_token().value(), row.token_after);
  }
}

// A write that starts during the first load goes to the store at once; only
// its cache update waits for the load.
TEST_F(KeychainConcurrencyTest, WritesDoNotWaitForTheFirstLoad) {
  Gate gate(store_, SecretOp::Read, kToken);
  auto loader = std::async(std::launch::async, [&] { return cache_.get_token(); });
  ASSERT_TRUE(gate.wait_reached());

  std::atomic<bool> written{false};
  store_.set_gate({});  // the loader is already held; let the writer through
  auto writer = std::async(std::launch::async, [&] {
    auto result = cache_.set_base_url("https://new.test");
    written = true;
    return result.ok();
  });
  // The store sees the write while the loader still holds the lock.
  for (int i = 0; i < 2000 && store_.peek(kKeychainServiceId, kBaseUrl) != "https://new.test"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(store_.peek(kKeychainServiceId, kBaseUrl), "https://new.test");
  EXPECT_FALSE(written.load()) << "the cache update must wait for the load";

  gate.release();
  ASSERT_TRUE(finishes(loader));
  ASSERT_TRUE(finishes(writer));
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(cache_.get_base_url().value(), "https://new.test");
}

TEST_F(KeychainConcurrencyTest, MixedTrafficStaysConsistent) {
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)cache_.set_base_url("https://" + std::to_string(i) + ".test");
      (void)cache_.set_token(std::to_string(i));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds / 10; ++i) (void)cache_.clear_credentials();
  });
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto loaded = cache_.load_credentials();
        if (loaded.ok() && loaded->token.empty()) ++torn;
        (void)cache_.base_url_allowed(std::vector<std::string>{loaded.ok() ? loaded->base_url : ""});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
