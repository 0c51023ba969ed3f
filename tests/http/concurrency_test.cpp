// Many clients at once against the fake service: the idempotency rule holds
// under races and every request is recorded exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

// At namespace scope, so the environment is changed before any test starts a thread and curl sends
// loopback requests directly even when the environment names a proxy.
[[maybe_unused]] const bool kDirect = fake::keep_loopback_off_proxies();

constexpr int kThreads = 8;

// Every call sends the same body for project p1, so two bookings differ only in their idempotency
// key; the true marks the bearer token header as sensitive.
http::Request booking(const std::string& base_url, const std::string& key) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = base_url + "/api/time-entries";
  request.headers = {{"Authorization", "Bearer tok", true},
                     {"Accept", "application/json"},
                     {"X-Idempotency-Key", key},
                     {"Content-Type", "application/json"}};
  request.body = R"({"company_id":"c1","project_id":"p1","date":"2024-03-01","hours":1})";
  return request;
}

class ConcurrentBookingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.add_token("tok", "u1");
    service_.add_project({{"id", "p1"}, {"company_id", "c1"}, {"name", "P"}});
  }

  // Each thread builds its own client (as every command does) and books.
  std::vector<std::string> book_in_parallel(const std::vector<std::string>& keys) {
    // Sized up front so that each thread writes only its own slot; reading happens after all
    // joins.
    std::vector<std::string> ids(keys.size());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // i is captured by value because the loop variable moves on; the rest by reference is valid
      // since every thread is joined before returning.
      threads.emplace_back([&, i] {
        auto client = build_api_client(factory_);
        if (!client.ok()) {
          ++failures;
          return;
        }
        const auto reply = client.value()->send(booking(service_.base_url(), keys[i]));
        // The fake answers 201 both for a new entry and for a repeated key, so anything else is a
        // failure.
        if (!reply.ok() || reply->status != 201) {
          ++failures;
          return;
        }
        // A thread that failed leaves its slot as an empty string, which would show up as an extra
        // id in the set checks.
        ids[i] = nlohmann::json::parse(reply->body)["data"]["id"];
      });
    }
    for (std::thread& t : threads) t.join();
    // EXPECT rather than ASSERT, so the ids are still returned to the test.
    EXPECT_EQ(failures, 0);
    return ids;
  }

  fake::FakeService service_;
  platform::CurlClientFactory factory_;
};

TEST_F(ConcurrentBookingTest, RepeatsOfOneKeyCreateOneEntry) {
  // Eight racing posts with one key: all must get the same id, one entry is stored, and every post
  // is still recorded once.
  const std::vector<std::string> ids = book_in_parallel(std::vector<std::string>(kThreads, "same-key"));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1U);
  EXPECT_EQ(service_.entries().size(), 1U);
  EXPECT_EQ(service_.requests().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(ConcurrentBookingTest, DistinctKeysCreateDistinctEntries) {
  std::vector<std::string> keys;
  for (int i = 0; i < kThreads; ++i) keys.push_back("key-" + std::to_string(i));
  const std::vector<std::string> ids = book_in_parallel(keys);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(service_.entries().size(), static_cast<std::size_t>(kThreads));
}

// Each thread builds its own CurlClientFactory at the same moment, so the one-time global set-up
// is raced.
TEST(CurlFactoryConcurrency, FactoriesAndClientsMadeOnManyThreads) {
  fake::FakeService service;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      platform::CurlClientFactory factory;  // each runs the one-time global set-up guard
      auto client = build_session_client(factory);
      if (!client.ok()) return;
      http::Request request;
      request.url = service.base_url() + "/sanctum/csrf-cookie";
      const auto reply = client.value()->send(request);
      // Only a 204 carrying an XSRF cookie counts; every failure path just returns, which leaves
      // ok below kThreads.
      if (reply.ok() && reply->status == 204 && xsrf_token_from_response(reply.value())) ++ok;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, kThreads);
}

}  // namespace
}  // namespace vark
