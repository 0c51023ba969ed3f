// What the command frame, the client setup, the decoding and the reply
// writing add to the network transfers of a three-page project list.
//
// BM_ListProjectsCommand runs vark_list_projects as the dispatcher does (a
// task on the runtime, waited for); BM_BareCurlThreePages fetches the same
// three pages with one fresh libcurl easy handle per iteration, as the
// command builds one client per call. Compare the times per iteration;
// BM_ListProjectsOnCallingThread separates the hop to a worker thread.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "fake_service.hpp"
#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "lib/service_commands.hpp"
#include "platform/linux/http/curl_client.hpp"

namespace {

// 150 projects at 50 per page give the three pages that both the command and the bare libcurl loop
// fetch.
constexpr int kProjects = 150;
constexpr int kPageSize = 50;
// The fake service accepts this token for the user added in the constructor, and the store holds
// it, so every request here authenticates.
constexpr const char* kToken = "bench-token";

// Builds one fake service and the chain the command needs: the in-memory store, the keychain cache
// over it, the HTTP client factory and the runtime, joined into the context the command runs in.
// Members initialise in declaration order, which is why keychain follows store and ctx comes last.
struct Setup {
  Setup() {
    service.set_page_size(kPageSize);
    service.add_token(kToken, "u1");
    for (int i = 0; i < kProjects; ++i) {
      char name[32];
      // The zero-padded number makes the names sort as text in the same order as their numbers.
      std::snprintf(name, sizeof name, "Project %03d", i);
      // Every tenth project, counting from 0, gets an archived_at value (15 of the 150); the rest
      // carry null.
      service.add_project(
          {{"id", "p" + std::to_string(i)},
           {"company_id", "c1"},
           {"company_name", "Acme BV"},
           {"name", name},
           {"default_description", "Weekly work on the client's platform"},
           {"color", "#336699"},
           {"archived_at", i % 10 == 0 ? nlohmann::json("2024-01-01") : nlohmann::json(nullptr)}});
    }
    // The token and the service's base URL go into the store before any command runs, so the
    // credential lookup finds both.
    store.put(vark::kKeychainServiceId, vark::kTokenEntryName, kToken);
    store.put(vark::kKeychainServiceId, vark::kBaseUrlEntryName, service.base_url());
  }

  vark::fake::FakeService service;
  vark::platform::CurlClientFactory http;
  vark::MemorySecretStore store;
  vark::KeychainCache keychain{store};
  vark::AuthFlowSlot slot;
  vark::Runtime runtime{4};
  vark::ServiceContext ctx{runtime, http, keychain, slot};
};

// A function-local static, built by the first benchmark that calls it and shared by all three, so
// the service setup stays out of every timing.
Setup& setup() {
  static Setup instance;
  return instance;
}

// Hands the command's outcome back through the caller's promise: resolve passes the reply, reject
// passes the text behind an "error: " prefix that the benchmark tests for. The promise belongs to
// the benchmark loop and must outlive the call.
class WaitedCall final : public vark::CommandCall {
 public:
  explicit WaitedCall(std::promise<std::string>& done) : done_(done) {}
  [[nodiscard]] const std::string& command() const override { return command_; }
  [[nodiscard]] const nlohmann::json& args() const override { return args_; }
  void resolve(std::string json) override { done_.set_value(std::move(json)); }
  void reject(std::string text) override { done_.set_value("error: " + text); }

 private:
  std::string command_ = "vark_list_projects";
  nlohmann::json args_ = nlohmann::json::object();
  std::promise<std::string>& done_;
};

void BM_ListProjectsCommand(benchmark::State& state) {
  Setup& s = setup();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::promise<std::string> done;
    auto answer = done.get_future();
    // Each iteration covers spawning the task, fetching the three pages, decoding, writing the
    // reply and the handoff back; get() blocks until resolve or reject sets the value.
    vark::spawn_service_command(s.ctx, std::make_unique<WaitedCall>(done));
    const std::string reply = answer.get();
    // rfind from position 0 can only match at the start, so this is a prefix test.
    if (reply.rfind("error: ", 0) == 0) {
      state.SkipWithError(reply.c_str());
      break;
    }
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  // The reply's size is the same on every run over the fixed data, so the last one is reported.
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
// Real time is needed because the work runs on a worker thread, which this thread's CPU time would
// not include.
BENCHMARK(BM_ListProjectsCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same call on the benchmark's own thread: the frame without the hop to
// a worker thread.
void BM_ListProjectsOnCallingThread(benchmark::State& state) {
  Setup& s = setup();
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : state) {
    // Runs the command on this thread; a failure carries its text in error().
    auto outcome = vark::run_service_command(s.ctx, "vark_list_projects", args);
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome.value().data());
  }
}
BENCHMARK(BM_ListProjectsOnCallingThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA. Returning the
// full size times count tells libcurl all bytes were taken; any other count ends the transfer with
// an error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareCurlThreePages(benchmark::State& state) {
  Setup& s = setup();
  const std::string base = s.service.base_url() + "/api/projects?sort=name%3Aasc&page=";
  const std::string auth = std::string("Authorization: Bearer ") + kToken;
  for (auto _ : state) {
    // A fresh handle each iteration, as the command builds a client per call; the three pages
    // inside share it, so libcurl can keep the connection between them.
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "X-Vark-Client: timer");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vark-timer/1.0.2");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    for (int page = 1; page <= 3; ++page) {
      std::string body;
      const std::string url = base + std::to_string(page);
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      // Set per page so each page's body starts empty.
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("transfer failed");
      benchmark::DoNotOptimize(body.data());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
}
BENCHMARK(BM_BareCurlThreePages)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
