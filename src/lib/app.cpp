/*
 * Implements the callback object the shell drives, and run, which starts the application. run
 * registers plugins, the auth-flow slot, setup and the invoke handler on App. It then builds the
 * application context on a separate thread, hands it to App, and blocks in the shell loop, turning
 * the outcome into an exit code. setup creates the tray icon and the window backdrop. Window
 * events become focus events for the page and popover handling. Page calls go to the dispatcher
 * first, then through the permission check to the plugin host, and are otherwise rejected as
 * unknown.
 */
#include "lib/app.hpp"

#include <optional>
#include <utility>

#include "lib/dispatcher.hpp"
#include "lib/tray.hpp"

namespace vark {

// store_lane_ is built from the parameter parts, not parts_, and members are initialised in
// declaration order.
App::App(AppParts parts, std::unique_ptr<PopoverClock> clock)
    : parts_(parts), store_lane_(parts.runtime), clock_(std::move(clock)) {}

void App::register_plugin(std::string_view name) {
  plugins_.emplace_back(name);
  registrations_.push_back("plugin:" + std::string(name));
}

// The services context keeps a reference to *auth_flows_, so it can only be created after the slot
// exists. A second call returns false and changes nothing.
bool App::register_auth_flow_slot() {
  if (auth_flows_) return false;
  auth_flows_ = std::make_unique<AuthFlowSlot>();
  services_ = std::make_unique<ServiceContext>(
      ServiceContext{parts_.runtime, parts_.http, parts_.keychain, *auth_flows_});
  registrations_.emplace_back("state:AuthFlowSlot");
  return true;
}

void App::install_setup() {
  setup_installed_ = true;
  registrations_.emplace_back("setup");
}

void App::install_invoke_handler() {
  invoke_installed_ = true;
  registrations_.emplace_back("invoke_handler");
}

// Does nothing and succeeds unless install_setup ran. A failure to get the icon or create the tray
// returns before the window is touched. main_window_hooked_ then stays false, and on_window_event
// ignores every window event.
shell::Status App::setup(shell::Shell& shell) {
  if (!setup_installed_) return Unit{};
  const shell::Menu menu = build_tray_menu({}, std::nullopt, default_tray_labels());
  auto image = tray_icon_for_theme(shell, parts_.icons);
  if (!image) return make_err(std::move(image).error());
  shell::TrayIconSpec spec{
      .id = std::string(shell::kTrayIconId),
      .image = std::move(image).value(),
      .tooltip = std::string(kTrayTooltip),
      .menu = menu,
      .menu_on_left_click = false,
  };
  if (auto created = shell.create_tray_icon(spec); !created) return created;

  shell::Window* window = main_window(shell);
  // With no main window, setup still succeeds, but window events stay ignored.
  if (window == nullptr) return Unit{};
  if (!window->set_backdrop(shell::Backdrop::MicaFollowSystem)) {
    // Without either backdrop the window keeps its transparent background.
    (void)window->set_backdrop(shell::Backdrop::AcrylicDefault);
  }
  main_window_hooked_ = true;
  return Unit{};
}

void App::on_tray_mouse_event(shell::Shell& shell, const shell::TrayMouseEvent& event) {
  on_tray_icon_event(shell, popover_, *clock_, event);
}

void App::on_menu_event(shell::Shell& shell, std::string_view item_id) {
  on_tray_menu_event(shell, popover_, item_id);
}

// The old host is destroyed before a new one is built. A null context or no plugin platform leaves
// no host, so "plugin:" calls then end as unknown commands.
void App::set_context(const shell::AppContext* context) {
  context_ = context;
  plugin_host_.reset();
  if (context_ != nullptr && parts_.plugins != nullptr) {
    plugin_host_ = std::make_unique<plugins::PluginHost>(*context_, *parts_.plugins, parts_.runtime,
                                                         parts_.http, *clock_);
  }
}

void App::on_window_event(shell::Shell& shell, std::string_view window_label, shell::WindowEvent event) {
  if (!main_window_hooked_ || window_label != shell::kMainWindowLabel) return;
  // The page reloads what it shows when it is opened again; a failed
  // delivery changes nothing here.
  if (event == shell::WindowEvent::FocusGained) (void)shell.emit(kWindowFocusEvent, "true");
  if (event == shell::WindowEvent::FocusLost) (void)shell.emit(kWindowFocusEvent, "false");
  // The window is looked up again by label rather than taken from the event.
  if (shell::Window* window = shell.window(shell::kMainWindowLabel)) {
    on_main_window_event(*window, event, popover_, *clock_);
  }
}

// The dispatcher gets the call first and only when services_ exists, that is, after
// register_auth_flow_slot. The name check below runs only for calls it did not handle.
void App::on_page_call(shell::Shell& shell, const shell::Caller& caller, CallPtr call) {
  if (!call) return;
  if (invoke_installed_ && services_) {
    DispatchContext ctx{shell, caller, *services_, parts_.icons, popover_, store_lane_};
    if (invoke_handler(ctx, call)) return;
  }
  const std::string name = call->command();
  // Shell and plugin operations pass the permission check first; a
  // permitted one that this shell does not offer is unknown.
  if (context_ != nullptr && name.starts_with("plugin:")) {
    // A denied call is rejected with the check's own error text. A "plugin:" name with no context
    // skips the check and is rejected as unknown.
    if (auto allowed = context_->check_permission(caller, name); !allowed) {
      call->reject(std::move(allowed).error());
      return;
    }
    if (plugin_host_ && plugin_host_->handle(shell, call)) return;
  }
  call->reject(command_not_found_text(name));
}

bool App::on_new_window_request(shell::Shell& /*shell*/, std::string_view url) {
  // Without a plugin host every new-window request is refused.
  return plugin_host_ && plugin_host_->take_window_permit(url);
}

int run(AppParts parts, std::ostream& err, const RunHooks& hooks) {
  App app(parts, hooks.make_clock());
  app.register_plugin(kPluginOpener);
  app.register_plugin(kPluginProcess);
  app.register_plugin(kPluginUpdater);
  app.register_plugin(kPluginAutostart);
  app.register_auth_flow_slot();
  app.install_setup();
  app.install_invoke_handler();

  // Stays empty if the thread body never ran. The error report below tells that case apart as "no
  // context".
  std::optional<Result<shell::AppContext, std::string>> built;
  auto started = hooks.run_thread(kContextThreadName, kContextThreadStack,
                                  [&] { built.emplace(hooks.build_context(parts.assets)); });
  if (!started) {
    err << "unable to create thread with 8MiB stack: " << started.error() << '\n';
    return kStartupFailureExitCode;
  }
  // built is read as soon as run_thread returns, so run_thread must have finished the body by
  // then. A missing result and a failed build both write two lines to err and exit with 101.
  if (!built || !*built) {
    err << "thread '" << kContextThreadName << "' failed: " << (built ? built->error() : "no context") << '\n'
        << "the generated application context panicked during creation\n";
    return kStartupFailureExitCode;
  }
  // The context lives on this stack until run returns, which is after the shell loop ends, so the
  // pointer given to App stays valid.
  const shell::AppContext& context = built->value();
  app.set_context(&context);
  if (hooks.before_shell) hooks.before_shell(app);

  auto ran = parts.shell.run(context, app);
  if (ran) {
    // The window and the tray icon are gone now, so the new instance never
    // meets this one's.
    if (app.restart_requested() && parts.plugins != nullptr) {
      if (auto relaunched = parts.plugins->relauncher.relaunch(); !relaunched) {
        err << "could not restart Vark Timer: " << relaunched.error() << '\n';
      }
    }
    return *ran;
  }
  const shell::ShellFailure& failure = ran.error();
  // Setup failures and other loop failures get different texts, and both exit with 101.
  if (failure.stage == shell::ShellFailure::Stage::Setup) {
    err << "Failed to setup app: " << failure.text << '\n';
  } else {
    err << "error while running Vark Timer application: " << failure.text << '\n';
  }
  return kStartupFailureExitCode;
}

}  // namespace vark
