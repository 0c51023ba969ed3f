// What one reply may hold: a body up to the limit is read whole, and a larger
// one, announced or not, ends the transfer with a network text instead of
// filling the memory; the fake makes the body as it sends it, so the test
// itself holds none of it. The same cases run over libcurl and over WinHTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "vark/http.hpp"
#include "vark/lists.hpp"

namespace vark::test {
namespace {

using nlohmann::json;

const std::string kTooLarge = "netwerkfout: " + std::string(http::kReplyTooLargeText);
const std::string kEmptyPage = R"({"data":[],"meta":{"last_page":1}})";

class ReplyLimit : public ::testing::Test {
 protected:
  void SetUp() override { h.sign_in_directly(); }

  // The empty project list when the reply was read, else the network text.
  void expect_list(bool read) {
    auto reply = h.call("vark_list_projects");
    if (read) {
      ASSERT_TRUE(reply) << reply.error().substr(0, 200);
      EXPECT_EQ(*reply, "[]");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), kTooLarge);
    }
  }

  Harness h;
};

TEST_F(ReplyLimit, ABodyUpToTheLimitIsReadAndALargerOneEndsTheTransfer) {
  struct Case {
    const char* name;
    std::uint64_t size;  // of the whole body
    bool until_close;
    bool read;
  };
  const Case cases[] = {
      {"exactly the limit", http::kMaxReplyBodyBytes, true, true},
      {"one byte more, announced", http::kMaxReplyBodyBytes + 1, false, false},
      {"a gigabyte, not announced", std::uint64_t{1} << 30, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.service.clear_requests();
    h.service.script_once(
        "GET", "/api/projects",
        {.body = kEmptyPage, .padding = c.size - kEmptyPage.size(), .until_close = c.until_close});
    expect_list(c.read);
    EXPECT_EQ(h.service.requests_to("GET", "/api/projects").size(), 1u);
  }
}

// The pages of one command together stay within the bound of one reply:
// a service that answers page after page cannot make the app gather more.
TEST_F(ReplyLimit, ThePagesOfOneListTogetherStayWithinTheBound) {
  constexpr std::uint64_t kHalf = kMaxListBytes / 2;
  struct Page {
    std::uint64_t size;  // of the whole body
    bool until_close;
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;
    bool read;
  };
  const Case cases[] = {
      {"two halves, exactly the bound", {{kHalf, false}, {kHalf, true}}, true},
      {"one byte more on the second page, announced", {{kHalf, false}, {kHalf + 1, false}}, false},
      {"one byte more on the third page, not announced",
       {{kHalf, false}, {kHalf / 2, true}, {kHalf / 2 + 1, true}},
       false},
      {"a bound's worth on each page", {{kMaxListBytes, true}, {kMaxListBytes, true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.service.clear_requests();
    const std::size_t last_page = c.pages.size();
    for (std::size_t i = 0; i < last_page; ++i) {
      const std::string body =
          json{{"data", json::array()}, {"meta", {{"current_page", i + 1}, {"last_page", last_page}}}}.dump();
      h.service.script_once(
          "GET", "/api/projects",
          {.body = body, .padding = c.pages[i].size - body.size(), .until_close = c.pages[i].until_close});
    }
    expect_list(c.read);
    // The page that passed the bound was the last one asked for.
    EXPECT_EQ(h.service.requests_to("GET", "/api/projects").size(), last_page);
    h.service.clear_scripts();
  }
}

// Only a body that comes counts: a reply without one (a 304) may announce
// the length of the body it stands for, however large.
TEST_F(ReplyLimit, AnAnnouncedLengthWithoutABodyIsNoBody) {
  h.service.script_once(
      "GET", "/api/projects",
      {.status = 304, .headers = {{"Content-Length", std::to_string(http::kMaxReplyBodyBytes + 1)}}});
  auto reply = h.call("vark_list_projects");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "onverwachte API-respons (304): ");
}

// The booking went out once and is not sent again: the page keeps it in its
// queue for the network text and resends it with the same idempotency key.
TEST_F(ReplyLimit, ABookingWhoseReplyIsTooLargeIsSentOnceAndFailsAsANetworkError) {
  h.service.add_project(project("p1", "Booked"));
  h.service.script_once(
      "POST", "/api/time-entries",
      {.status = 201, .body = "{}", .padding = std::uint64_t{1} << 30, .until_close = true});
  auto reply = h.call("vark_create_time_entry", {{"input", booking("k-1")}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kTooLarge);
  EXPECT_EQ(h.service.requests_to("POST", "/api/time-entries").size(), 1u);
}

}  // namespace
}  // namespace vark::test
