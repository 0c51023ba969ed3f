// A small program that updates itself the way the app does: it checks the
// manifest, downloads and installs the package through the plugin
// operations, asks for a restart, and is started again from its own path.
// Built twice, as the running version and as the update; each start appends
// "<version> <pid>" to the log, and the update does nothing else.
//
// Test-only program: it reads its settings from the environment
// (VARK_UPDATE_TEST_LOG, _MANIFEST, _CA, _PUBKEY).
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures.hpp"
#include "lib/config.hpp"
#include "lib/plugins/plugin_host.hpp"
#include "lib/popover.hpp"
#include "lib/runtime.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/plugins/linux_plugins.hpp"

#ifndef UPDATE_TARGET_VERSION
#error "UPDATE_TARGET_VERSION must be defined"
#endif

namespace {

using namespace vark;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Just enough of a shell: the loop, and exit.
class LoopShell final : public shell::Shell {
 public:
  explicit LoopShell(GMainLoop* loop) : loop_(loop) {}
  shell::Window* window(std::string_view) override { return nullptr; }
  shell::Status create_tray_icon(const shell::TrayIconSpec&) override { return Unit{}; }
  shell::TrayIcon* tray_icon(std::string_view) override { return nullptr; }
  shell::Status emit(std::string_view, std::string_view) override { return Unit{}; }
  void exit(int code) override {
    exit_code = code;
    g_main_loop_quit(loop_);
  }
  Result<shell::TaskbarTheme, std::string> taskbar_theme() override { return shell::TaskbarTheme::Light; }
  std::int64_t double_click_ms() override { return 400; }
  Result<shell::RgbaImage, std::string> decode_png(std::span<const std::uint8_t>) override {
    return make_err(std::string("no images here"));
  }
  int exit_code = -1;

 private:
  GMainLoop* loop_;
};

// A call whose answer continues the script (answers arrive on the loop).
class ScriptCall final : public CommandCall {
 public:
  ScriptCall(std::string name, nlohmann::json args, std::function<void(bool, std::string)> then)
      : name_(std::move(name)), args_(std::move(args)), then_(std::move(then)) {}
  const std::string& command() const override { return name_; }
  const nlohmann::json& args() const override { return args_; }
  void resolve(std::string json) override { then_(true, std::move(json)); }
  void reject(std::string text) override { then_(false, std::move(text)); }

 private:
  std::string name_;
  nlohmann::json args_;
  std::function<void(bool, std::string)> then_;
};

}  // namespace

int main() {
  const std::string version = UPDATE_TARGET_VERSION;
  {
    std::ofstream log(env("VARK_UPDATE_TEST_LOG"), std::ios::app);
    log << version << ' ' << ::getpid() << '\n';
  }
  if (version != "1.0.2") return 0;

  auto config = shell::load_app_config();
  if (!config) return 2;
  config->updater_endpoints = {env("VARK_UPDATE_TEST_MANIFEST")};
  config->updater_pubkey = env("VARK_UPDATE_TEST_PUBKEY");
  const shell::AppContext context(std::move(config).value(), shell::fixture_empty_assets());

  auto executable = linux_plugins::current_executable();
  if (!executable) return 2;
  linux_plugins::LinuxPlugins plugins({"t.desktop", "T", "t"}, *executable);
  platform::CurlClientFactory http(platform::CurlClientFactory::TestTrust{env("VARK_UPDATE_TEST_CA")});
  Runtime runtime(2);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  LoopShell shell(loop);
  int status = 0;
  {
    const auto clock = system_popover_clock();
    plugins::PluginHost host(context, plugins.platform(), runtime, http, *clock);
    const auto fail = [&](const std::string& text) {
      std::cerr << "update-target: " << text << '\n';
      status = 1;
      g_main_loop_quit(loop);
    };
    const auto send = [&](std::string name, nlohmann::json args,
                          std::function<void(bool, std::string)> then) {
      CallPtr call = std::make_unique<ScriptCall>(std::move(name), std::move(args), std::move(then));
      host.handle(shell, call);
    };
    send("plugin:updater|check", nlohmann::json::object(), [&](bool ok, std::string reply) {
      if (!ok || reply == "null") return fail("check: " + reply);
      const auto rid = nlohmann::json::parse(reply)["rid"];
      send("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "progress"}},
           [&](bool installed, std::string text) {
             if (!installed) return fail("install: " + text);
             send("plugin:process|restart", nlohmann::json::object(),
                  [&](bool, std::string t) { fail("restart answered: " + t); });
           });
    });
    g_main_loop_run(loop);
    if (status == 0 && host.restart_requested()) {
      if (auto r = plugins.platform().relauncher.relaunch(); !r) {
        std::cerr << r.error() << '\n';
        status = 1;
      }
    }
  }
  runtime.join();
  g_main_loop_unref(loop);
  if (status != 0) return status;
  auto exec = plugins.relauncher().exec_if_requested();
  std::cerr << "update-target: " << (exec ? "no restart was asked for" : exec.error()) << '\n';
  return 3;
}
