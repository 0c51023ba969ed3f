// libcurl stays out of the process until a command builds its first client:
// the factory maps nothing, the first client built opens the library (once,
// whichever threads race for it), and a library that cannot be opened is a
// client that cannot be built ("kon HTTP-client niet bouwen: ...") instead of
// the end of the process.
// CTest runs every case in a process of its own, so each starts unloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/http/curl_library.hpp"
#include "vark/api_error.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

[[maybe_unused]] const bool kDirect = fake::keep_loopback_off_proxies();

// Whether a mapped file's path contains `part`.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t path = line.find('/');
    if (path != std::string::npos && line.find(part, path) != std::string::npos) return true;
  }
  return false;
}

bool curl_mapped() { return mapped("/libcurl"); }

http::Request csrf_cookie(const fake::FakeService& service) {
  http::Request request;
  request.url = service.base_url() + "/sanctum/csrf-cookie";
  request.headers = {{"Accept", "application/json"}};
  return request;
}

TEST(CurlLazyLoadTest, TheFirstClientBuiltOpensTheLibrary) {
  fake::FakeService service;
  ASSERT_FALSE(curl_mapped()) << "libcurl is mapped before the app parts exist";

  platform::CurlClientFactory factory;
  EXPECT_FALSE(curl_mapped()) << "building the factory opened libcurl";
  auto session = build_session_client(factory);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_TRUE(curl_mapped());
  auto api = build_api_client(factory);
  ASSERT_TRUE(api.ok()) << api.error();

  const auto reply = session.value()->send(csrf_cookie(service));
  ASSERT_TRUE(reply.ok()) << reply.error().description;
  EXPECT_EQ(reply->status, 204);
  const auto second = api.value()->send(csrf_cookie(service));
  ASSERT_TRUE(second.ok()) << second.error().description;
  EXPECT_EQ(second->status, 204);
  EXPECT_EQ(service.requests().size(), 2U);
}

TEST(CurlLazyLoadTest, ThreadsRacingForTheFirstClientAllSucceed) {
  constexpr int kThreads = 4;
  fake::FakeService service;
  platform::CurlClientFactory factory;
  ASSERT_FALSE(curl_mapped());

  std::latch start(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto client = build_api_client(factory);
      if (!client.ok()) {
        failures[i] = client.error();
        return;
      }
      const auto reply = client.value()->send(csrf_cookie(service));
      if (!reply.ok()) {
        failures[i] = reply.error().description;
      } else if (reply->status != 204) {
        failures[i] = "status " + std::to_string(reply->status);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(kThreads));
  EXPECT_TRUE(curl_mapped());
}

// The failure text a command gets when its client cannot be built, as the
// page would see it.
std::string build_text(const ClientBuildResult& result) {
  if (result.ok()) return "(a client)";
  const ApiError error = client_build_error(result.error());
  EXPECT_EQ(error.kind(), ApiErrorKind::Network);
  return error.text();
}

TEST(CurlLazyLoadTest, ALibraryThatCannotBeLoadedIsAClientThatCannotBeBuilt) {
  struct Case {
    const char* what;
    std::string library;
    std::string detail;  // from the loader's own error text
  };
  const std::vector<Case> cases = {
      {"missing library", "libvark-no-such-http.so.4", "libvark-no-such-http.so.4"},
      // A real library without curl's functions.
      {"missing function", "libz.so.1", "curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::CurlLibrary library(c.library);
    platform::CurlClientFactory factory(library);
    const std::string first = build_text(build_session_client(factory));
    EXPECT_TRUE(first.find("kon HTTP-client niet bouwen: the HTTP library could not be loaded: ") !=
                std::string::npos)
        << first;
    EXPECT_NE(first.find(c.detail), std::string::npos) << first;
    // Later clients get the same answer.
    EXPECT_EQ(build_text(build_api_client(factory)), first);
  }
  EXPECT_FALSE(curl_mapped());
}

// One attempt per process: a library that appears after a failed first
// client is not opened by a later one.
TEST(CurlLazyLoadTest, AFailedLoadIsNotAttemptedAgain) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "vark-lazy-curl";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path late = dir / "libvark-late-curl.so.4";

  platform::CurlLibrary library(late.string());
  platform::CurlClientFactory factory(library);
  const std::string first = build_text(build_api_client(factory));
  ASSERT_NE(first.find("the HTTP library could not be loaded: "), std::string::npos) << first;

  std::filesystem::copy_file(VARK_TEST_LIBCURL_FILE, late);
  EXPECT_EQ(build_text(build_api_client(factory)), first);
  EXPECT_FALSE(mapped(late.filename().string()));

  // The file itself loads: the refusal above is the remembered failure.
  platform::CurlLibrary fresh(late.string());
  const auto loaded = fresh.api();
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
  EXPECT_TRUE(mapped(late.filename().string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vark
