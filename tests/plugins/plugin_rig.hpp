// The app with its plugins against a fake shell and the fake OS side; a
// test sends page calls and runs the main thread until they are answered.
#pragma once

#include <memory>
#include <string>

#include "fake_shell.hpp"
#include "fakes.hpp"
#include "fixtures.hpp"
#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "lib/app.hpp"

namespace vark::testing {

using nlohmann::json;

struct PluginRig {
  PluginRig() : PluginRig(*shell::load_app_config()) {}
  // http: the factory the updater uses (none: no network); installer and
  // opener: real ones instead of the fakes.
  explicit PluginRig(shell::AppConfig config, http::ClientFactory* http = nullptr,
                     plugins::PackageInstaller* installer = nullptr, plugins::UrlLauncher* opener = nullptr)
      : platform{opener != nullptr ? *opener : fakes.opener, fakes.login_item,
                 installer != nullptr ? *installer : fakes.installer, fakes.relauncher, fakes.main_thread},
        context(std::move(config), shell::fixture_page_assets()),
        app(AppParts{no_platform, http != nullptr ? *http : no_http, keychain, runtime,
                     shell::fixture_page_assets(), shell::fixture_icon_assets(), &platform},
            own_clock()) {
    app.register_auth_flow_slot();
    app.install_setup();
    app.install_invoke_handler();
    app.set_context(&context);
    EXPECT_TRUE(app.setup(shell));
  }

  // Sends one call and runs the main thread until it is answered (or the
  // time is up); gives the answer.
  RecordingCall::Answer call(const std::string& name, json args = json::object(),
                             const shell::Caller& caller = main_caller()) {
    auto made = calls.make(name, std::move(args));
    const auto answer = made.second;
    app.on_page_call(shell, caller, std::move(made.first));
    // An answer comes through the main thread's tasks, or straight from a
    // worker (the credential store's commands): look for both.
    const auto answered = [&] { return calls.read(answer).count > 0; };
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!answered() && std::chrono::steady_clock::now() < end) fakes.main_thread.run_until(answered, 10ms);
    return calls.read(answer);
  }

  // The app's clock, which the test moves.
  FakeClock* clock = nullptr;

  std::unique_ptr<FakeClock> own_clock() {
    auto made = std::make_unique<FakeClock>();
    clock = made.get();
    return made;
  }

  struct NoPlatform final : shell::ShellPlatform {
    Result<int, shell::ShellFailure> run(const shell::AppContext&, shell::AppHandlers&) override { return 0; }
  } no_platform;
  FakePluginPlatform fakes;
  plugins::PluginPlatform platform;
  FakeShell shell;
  NoHttp no_http;
  MemorySecretStore store;
  KeychainCache keychain{store};
  // Declared after everything its tasks use, so they finish first.
  Runtime runtime{2};
  CallRecorder calls;
  shell::AppContext context;
  App app;
};

}  // namespace vark::testing
