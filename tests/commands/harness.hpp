// The real parts a service command meets in the app, wired for one test: the
// fake service on loopback, the platform's HTTP client (libcurl, or WinHTTP in
// the Windows build), the credential cache over an
// in-memory secret store, the pending-login slot and the task runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "lib/service_commands.hpp"
#ifdef _WIN32
#include "platform/windows/winhttp_client.hpp"
#else
#include "platform/linux/http/curl_client.hpp"
#endif

namespace vark::test {

// The service name under which the memory store keeps the token and base URL. The entries that
// sign_in_directly writes are read back by the commands.
inline constexpr std::string_view kServiceId = "app.quenbrook.timer";

// answers counts every settle, so a call answered twice shows up. resolved and text hold the last
// answer.
struct Answer {
  bool resolved = false;
  std::string text;
  int answers = 0;
};

// A page call that records how it was answered and lets a test wait for it.
class RecordingCall final : public CommandCall {
 public:
  RecordingCall(std::string command, nlohmann::json args)
      : command_(std::move(command)), args_(std::move(args)) {}

  // Held through a shared_ptr so the test keeps it after the call object has been moved into the
  // runtime and destroyed.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    Answer answer;

    // Waits until at least one answer has arrived. It returns false after the limit, 60 seconds by
    // default.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, limit, [&] { return answer.answers > 0; });
    }
    // Copied under the lock, so reading it cannot race a settle on a runtime thread.
    Answer snapshot() {
      std::lock_guard lock(mutex);
      return answer;
    }
  };

  [[nodiscard]] const std::string& command() const override { return command_; }
  [[nodiscard]] const nlohmann::json& args() const override { return args_; }
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string text) override { settle(false, std::move(text)); }

  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

 private:
  // Writes under the mutex and notifies after unlocking, so a woken waiter does not block on the
  // lock.
  void settle(bool resolved, std::string text) {
    auto s = shared;
    {
      std::lock_guard lock(s->mutex);
      s->answer.answers += 1;
      s->answer.resolved = resolved;
      s->answer.text = std::move(text);
    }
    s->cv.notify_all();
  }

  std::string command_;
  nlohmann::json args_;
};

// Members are built in declaration order. ctx refers to runtime, http, keychain and slot, and
// keychain refers to store, so these must stay declared above what uses them.
struct Harness {
  fake::FakeService service;
#ifdef _WIN32
  win::WinHttpClientFactory http;
#else
  platform::CurlClientFactory http;
#endif
  MemorySecretStore store;
  KeychainCache keychain{store};
  AuthFlowSlot slot;
  Runtime runtime{8};
  ServiceContext ctx{runtime, http, keychain, slot};

  // Joins the runtime first, so no spawned task is still using ctx, the store or the fake while
  // the members are destroyed in reverse order.
  ~Harness() { runtime.join(); }

  // Runs the command synchronously on the calling thread and returns its outcome.
  CommandOutcome call(std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
    return run_service_command(ctx, command, args);
  }

  // The call as the dispatcher starts it: as a task, answered later.
  std::shared_ptr<RecordingCall::Shared> spawn(std::string command,
                                               nlohmann::json args = nlohmann::json::object()) {
    // Ownership of the call passes to the command runner. The test keeps only the shared state to
    // wait on and inspect.
    auto call = std::make_unique<RecordingCall>(std::move(command), std::move(args));
    auto shared = call->shared;
    spawn_service_command(ctx, std::move(call));
    return shared;
  }

  // Skips the sign-in: it registers the token with the fake and writes the two store entries that
  // the data commands read.
  void sign_in_directly(const std::string& token = "tok", const std::string& user_id = "u1") {
    service.add_token(token, user_id);
    store.put(kServiceId, "api-token", token);
    store.put(kServiceId, "api-base-url", service.base_url());
  }

  // Reads the store directly, beneath the keychain cache, to see what was actually written.
  [[nodiscard]] std::optional<std::string> stored(std::string_view entry) const {
    return store.peek(kServiceId, entry);
  }
};

inline nlohmann::json login_args(const Harness& h, std::string email, std::string password,
                                 std::string app_url = "") {
  return {{"baseUrl", h.service.base_url()},
          {"appUrl", std::move(app_url)},
          {"email", std::move(email)},
          {"password", std::move(password)}};
}

// A project in the shape of the service's list replies, all under company c1. It is not archived
// unless archived_at is given.
inline nlohmann::json project(std::string id, std::string name, nlohmann::json archived_at = nullptr) {
  return {{"id", std::move(id)},
          {"company_id", "c1"},
          {"company_name", "Acme BV"},
          {"name", std::move(name)},
          {"default_description", nullptr},
          {"color", "#336699"},
          {"archived_at", std::move(archived_at)}};
}

// client_uuid is added only when given, so the same booking can be sent with or without its key.
inline nlohmann::json booking(std::optional<std::string> client_uuid = std::nullopt) {
  nlohmann::json input = {{"company_id", "c1"},
                          {"project_id", "p1"},
                          {"date", "2024-03-01"},
                          {"hours", 1.5},
                          {"description", "review"}};
  if (client_uuid) input["client_uuid"] = *client_uuid;
  return input;
}

}  // namespace vark::test
