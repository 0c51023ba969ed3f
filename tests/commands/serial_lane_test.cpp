// The lane on which the credential store's commands run: one task at a time,
// in the order posted, whichever threads post them, and never more than one
// of the runtime's threads however many wait.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/runtime.hpp"

namespace vark {
namespace {

TEST(SerialLane, RunsTasksOneAtATimeInTheOrderPosted) {
  Runtime runtime{4};
  SerialLane lane(runtime);
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  std::mutex mutex;
  std::condition_variable all_ran;
  std::vector<std::vector<int>> seen(kPosters);
  int ran = 0;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        lane.post([&, p, i] {
          const int now = ++running;
          int most = most_at_once.load();
          while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
          }
          {
            std::lock_guard lock(mutex);
            seen[p].push_back(i);
            ++ran;
          }
          --running;
          all_ran.notify_all();
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_ran.wait_for(lock, std::chrono::seconds(60), [&] { return ran == kPosters * kEach; }));
  }
  EXPECT_EQ(most_at_once.load(), 1);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[p][i], i) << "poster " << p;
  }
  runtime.join();
}

}  // namespace
}  // namespace vark
