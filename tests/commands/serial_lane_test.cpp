// The lane on which the credential store's commands run: one task at a time,
// in the order posted, whichever threads post them, and never more than one
// of the runtime's threads however many wait.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// What a lane task owns in the app: a call that answers "not answered" when
// it is dropped unrun. The journal keeps, in order, which calls ran and
// which were dropped.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;

  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    // The limit only stops a hung test.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return lines.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class OwnedCall {
 public:
  OwnedCall(std::shared_ptr<Journal> journal, std::string name)
      : journal_(std::move(journal)), name_(std::move(name)) {}
  OwnedCall(OwnedCall&& other) noexcept
      : journal_(std::move(other.journal_)), name_(std::move(other.name_)), answered_(other.answered_) {}
  OwnedCall& operator=(OwnedCall&&) = delete;
  OwnedCall(const OwnedCall&) = delete;
  OwnedCall& operator=(const OwnedCall&) = delete;
  ~OwnedCall() {
    if (journal_ && !answered_) journal_->add("dropped " + name_);
  }
  void answer() {
    answered_ = true;
    journal_->add("ran " + name_);
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
  bool answered_ = false;
};

TEST(SerialLane, ATaskThatThrowsEndsAloneAndTheRestStillRun) {
  Runtime runtime{2};
  SerialLane lane(runtime);
  auto journal = std::make_shared<Journal>();
  std::mutex gate_mutex;
  std::condition_variable gate_opened;
  bool gate_open = false;
  // The first task holds the lane, so the others wait behind it.
  lane.post([&, call = OwnedCall(journal, "first")]() mutable {
    std::unique_lock lock(gate_mutex);
    gate_opened.wait(lock, [&] { return gate_open; });
    call.answer();
  });
  lane.post([call = OwnedCall(journal, "throws")]() mutable { throw std::runtime_error("store fault"); });
  lane.post([call = OwnedCall(journal, "after")]() mutable { call.answer(); });
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_opened.notify_all();
  ASSERT_TRUE(journal->wait_for_count(3)) << testing::PrintToString(journal->snapshot());
  EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"ran first", "dropped throws", "ran after"}));

  // The lane goes on with what is posted later.
  lane.post([call = OwnedCall(journal, "later")]() mutable { call.answer(); });
  ASSERT_TRUE(journal->wait_for_count(4));
  EXPECT_EQ(journal->snapshot().back(), "ran later");
  runtime.join();
}

TEST(SerialLane, OnAStoppedRuntimeEachPostedTaskIsDroppedAtOnce) {
  Runtime runtime{2};
  SerialLane lane(runtime);
  auto journal = std::make_shared<Journal>();
  lane.post([call = OwnedCall(journal, "before the stop")]() mutable { call.answer(); });
  ASSERT_TRUE(journal->wait_for_count(1));
  runtime.join();

  // No drain can start any more: each call is given up as it is posted,
  // not kept waiting behind a drain that never comes.
  for (const char* name : {"first after", "second after", "third after"}) {
    lane.post([call = OwnedCall(journal, name)]() mutable { call.answer(); });
  }
  EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"ran before the stop", "dropped first after",
                                                           "dropped second after", "dropped third after"}));
}

}  // namespace
}  // namespace vark
