// Start-up and lifecycle: `run` assembles the application (plugins, the empty
// pending-login slot, setup, the dispatcher), builds the application context
// once on a thread with a large stack, and hands the main thread to the
// platform shell's event loop. `App` is what the platform calls back.
//
// The platform's main() creates its parts (shell, HTTP client factory,
// credential store and cache, runtime) and returns run(parts, std::cerr).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth_flow_slot.hpp"
#include "lib/config.hpp"
#include "lib/plugins/platform.hpp"
#include "lib/plugins/plugin_host.hpp"
#include "lib/popover.hpp"
#include "lib/runtime.hpp"
#include "lib/service_commands.hpp"
#include "lib/shell_port.hpp"
#include "lib/shell_thread.hpp"
#include "vark/http.hpp"

namespace vark {

class KeychainCache;

// Exit code of every fatal start-up failure.
inline constexpr int kStartupFailureExitCode = 101;
// The context is built on a thread with this stack.
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
inline constexpr std::string_view kContextThreadName = "app-ctx-create";

// The plugins, by name, in the order `run` registers them.
inline constexpr std::string_view kPluginOpener = "opener";
inline constexpr std::string_view kPluginProcess = "process";
inline constexpr std::string_view kPluginUpdater = "updater";
inline constexpr std::string_view kPluginAutostart = "autostart";

struct AppParts {
  shell::ShellPlatform& shell;
  http::ClientFactory& http;
  KeychainCache& keychain;
  Runtime& runtime;
  const shell::AssetTable& assets;  // the page: page_assets()
  const shell::AssetTable& icons;   // the tray glyphs: icon_assets()
  // The OS side of the plugins; without it their operations are unknown.
  plugins::PluginPlatform* plugins = nullptr;
};

// The event the page hears when the window "main" gains (true) or loses
// (false) the focus.
inline constexpr std::string_view kWindowFocusEvent = "window-focus";

// The assembled application: registrations plus the handlers the platform
// calls on the main thread.
class App final : public shell::AppHandlers {
 public:
  App(AppParts parts, std::unique_ptr<PopoverClock> clock);

  // Registrations, in order; each is recorded so start-up can be checked.
  void register_plugin(std::string_view name);
  // The one managed value of its type; the first registration wins.
  bool register_auth_flow_slot();
  void install_setup();
  void install_invoke_handler();

  [[nodiscard]] const std::vector<std::string>& registrations() const { return registrations_; }
  [[nodiscard]] const std::vector<std::string>& plugins() const { return plugins_; }
  [[nodiscard]] AuthFlowSlot* auth_flow_slot() { return auth_flows_.get(); }
  [[nodiscard]] PopoverState& popover_state() { return popover_; }

  // shell::AppHandlers
  shell::Status setup(shell::Shell& shell) override;
  void on_tray_mouse_event(shell::Shell& shell, const shell::TrayMouseEvent& event) override;
  void on_menu_event(shell::Shell& shell, std::string_view item_id) override;
  void on_window_event(shell::Shell& shell, std::string_view window_label, shell::WindowEvent event) override;
  void on_page_call(shell::Shell& shell, const shell::Caller& caller, CallPtr call) override;
  // Only the address the default browser has just failed to open: the
  // page's fallback for it.
  bool on_new_window_request(shell::Shell& shell, std::string_view url) override;

  // Set by run() once the context exists; checks of shell and plugin
  // operations read it.
  void set_context(const shell::AppContext* context);

  // The page asked for a restart (the loop is ending).
  [[nodiscard]] bool restart_requested() const { return plugin_host_ && plugin_host_->restart_requested(); }
  [[nodiscard]] plugins::PluginHost* plugin_host() { return plugin_host_.get(); }

 private:
  AppParts parts_;
  SerialLane store_lane_;
  std::unique_ptr<PopoverClock> clock_;
  std::vector<std::string> registrations_;
  std::vector<std::string> plugins_;
  std::unique_ptr<AuthFlowSlot> auth_flows_;
  std::unique_ptr<ServiceContext> services_;
  bool setup_installed_ = false;
  bool invoke_installed_ = false;
  bool main_window_hooked_ = false;
  PopoverState popover_;
  const shell::AppContext* context_ = nullptr;
  std::unique_ptr<plugins::PluginHost> plugin_host_;
};

// Seams for tests of start-up; the defaults are the real ones.
struct RunHooks {
  std::function<Result<shell::AppContext, std::string>(const shell::AssetTable&)> build_context =
      shell::build_app_context;
  std::function<Result<Unit, std::string>(std::string_view name, std::size_t stack,
                                          std::function<void()> body)>
      run_thread = run_on_thread;
  std::function<std::unique_ptr<PopoverClock>()> make_clock = [] { return system_popover_clock(); };
  // Called with the assembled app right before the shell runs.
  std::function<void(const App&)> before_shell;
};

// The whole life of the process: the exit code to end it with. Fatal
// start-up failures are written to err and give 101.
int run(AppParts parts, std::ostream& err, const RunHooks& hooks = {});

}  // namespace vark
