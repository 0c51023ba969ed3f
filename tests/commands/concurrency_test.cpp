// Service commands started as tasks, many at once: each call is answered
// exactly once, and a pending login is used by one call only.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

namespace vark::test {
namespace {

using nlohmann::json;

// i % 3 picks the command: 17 project listings, 17 entry listings and 16 bookings with distinct
// keys. With page size 2, five projects take three pages per listing. Projects p0 to p4 include
// p1, which bookings name. The 16 stored entries at the end show each booking was applied once.
TEST(CommandTasks, FiftyMixedCallsEachAnsweredOnce) {
  Harness h;
  h.sign_in_directly();
  h.service.set_page_size(2);
  for (int i = 0; i < 5; ++i)
    h.service.add_project(project("p" + std::to_string(i), "P" + std::to_string(i)));

  // The shared call state outlives spawn, so each call can be waited on and inspected after it
  // finishes.
  std::vector<std::shared_ptr<RecordingCall::Shared>> calls;
  for (int i = 0; i < 50; ++i) {
    switch (i % 3) {
      case 0:
        calls.push_back(h.spawn("vark_list_projects"));
        break;
      case 1:
        calls.push_back(h.spawn("vark_list_entries_for_date", {{"date", "2024-03-01"}}));
        break;
      default:
        calls.push_back(h.spawn("vark_create_time_entry", {{"input", booking("key-" + std::to_string(i))}}));
        break;
    }
  }
  // wait() being true means the call was answered; an ASSERT failure here stops the test.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(calls[i]->wait());
  }
  // Joined before the snapshots, so no task is still running and a second answer to any call would
  // already show in the count.
  h.runtime.join();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const Answer answer = calls[i]->snapshot();
    EXPECT_EQ(answer.answers, 1);
    ASSERT_TRUE(answer.resolved) << answer.text;
    const json reply = json::parse(answer.text);
    // Listings must return all five projects across pages; bookings must echo the date; entry
    // listings (i % 3 == 1) are only checked to resolve.
    if (i % 3 == 0) {
      EXPECT_EQ(reply.size(), 5u);
    } else if (i % 3 == 2) {
      EXPECT_EQ(reply["date"], "2024-03-01");
    }
  }
  EXPECT_EQ(h.service.entries().size(), 16u);
}

// The hold keeps the projects reply back until open_gate. The second call is answered while the
// first is still held, so spawn does not block and calls run side by side.
TEST(CommandTasks, SpawnReturnsBeforeTheCallIsAnswered) {
  Harness h;
  h.sign_in_directly();
  h.service.script_once("GET", "/api/projects",
                        {.status = 200, .body = R"({"data":[]})", .hold = "projects"});
  auto slow = h.spawn("vark_list_projects");
  // Answered later, on a worker thread; a second call overtakes it.
  EXPECT_EQ(slow->snapshot().answers, 0);
  auto fast = h.spawn("vark_list_entries_for_date", {{"date", "2024-03-01"}});
  ASSERT_TRUE(fast->wait());
  EXPECT_EQ(slow->snapshot().answers, 0);
  h.service.open_gate("projects");
  ASSERT_TRUE(slow->wait());
  // A page with empty data gives "[]".
  EXPECT_EQ(slow->snapshot().text, "[]");
}

// wait_for_requests makes sure the first call's request has reached the fake before the second is
// spawned. The first call then holds the flow, and the second is rejected with the no-active-login
// text without sending anything; at the end only one POST /login/2fa exists.
TEST(CommandTasks, OverlappingSecondFactorsOnlyOneSendsARequest) {
  Harness h;
  h.service.add_account(
      {.email = "b@vark.test", .password = "pw", .user_id = "u2", .two_factor_code = "123456"});
  ASSERT_TRUE(h.call("vark_login", login_args(h, "b@vark.test", "pw")));
  // The first call holds the flow while its request is slow; the second finds
  // the slot empty.
  h.service.script_once("POST", "/login/2fa", {.status = 204, .hold = "2fa"});
  auto first = h.spawn("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", false}});
  ASSERT_TRUE(h.service.wait_for_requests("POST", "/login/2fa"));
  auto second = h.spawn("vark_verify_2fa", {{"code", "123456"}, {"rememberDevice", false}});
  ASSERT_TRUE(second->wait());
  const Answer rejected = second->snapshot();
  EXPECT_FALSE(rejected.resolved);
  EXPECT_EQ(rejected.text, "Geen actieve login-sessie");
  // The first call is still held at the gate, so it has no answer yet.
  EXPECT_EQ(first->snapshot().answers, 0);
  h.service.open_gate("2fa");
  ASSERT_TRUE(first->wait());
  h.runtime.join();
  EXPECT_EQ(h.service.requests_to("POST", "/login/2fa").size(), 1u);
  EXPECT_EQ(first->snapshot().answers, 1);
  EXPECT_EQ(second->snapshot().answers, 1);
}

// Twelve 20 ms tasks on a runtime built with 3. join returns only after all twelve have run, and a
// task spawned after join is never run: the added 100 never shows.
TEST(TaskRuntime, JoinWaitsForEveryStartedTaskThenRefusesMore) {
  Runtime runtime(3);
  std::atomic<int> finished{0};
  for (int i = 0; i < 12; ++i) {
    runtime.spawn([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished.fetch_add(1);
    });
  }
  runtime.join();
  EXPECT_EQ(finished.load(), 12);
  runtime.spawn([&finished] { finished.fetch_add(100); });
  runtime.join();
  EXPECT_EQ(finished.load(), 12);
}

// Each thread alternates, by the parity of i + t, between putting a new flow and taking one. A
// taken flow is moved back in at once, so after all threads finish the slot still holds a flow.
TEST(CommandTasks, SlotUnderContention) {
  // Many threads putting and taking flows: never two holders of one flow.
  AuthFlowSlot slot;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if ((i + t) % 2 == 0) {
          slot.put(AuthFlow("b", "o", std::to_string(i), nullptr));
        } else if (auto flow = slot.take()) {
          taken.fetch_add(1);
          slot.put(std::move(*flow));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_TRUE(slot.has_flow());
}

}  // namespace
}  // namespace vark::test
