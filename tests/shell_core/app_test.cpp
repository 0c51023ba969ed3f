/*
 * Drives application start-up through run with FakePlatform in place of the shell platform.
 * FakePlatform records the configured windows, calls the setup handler, then plays a scripted
 * event session until something sets an exit code. StartupRig bundles the parts handed to run,
 * supplies the clock wrapper, and by default captures the registrations and plugins just before
 * the shell starts. The tests check the registration order, the context build on its own named
 * big-stack thread, the fatal failures that end with 101 and a message on err, and how the tray,
 * window, menu and page-call handlers react to events.
 */
#include "lib/app.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "fixtures.hpp"
#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "lib/tray.hpp"

namespace vark {
namespace {

using namespace vark::testing;
using nlohmann::json;

// The calling thread's stack size, as the system reserved it.
std::size_t current_stack_size() {
  // The result stays 0 when the thread attributes cannot be read. On Windows the size is the
  // distance between the reported stack limits.
  std::size_t stack = 0;
#ifdef _WIN32
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  stack = high - low;
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
#endif
  return stack;
}

// Plays the platform: creates the windows of the configuration, calls setup,
// then runs a scripted session of events until something asks to exit.
class FakePlatform final : public shell::ShellPlatform {
 public:
  // Each failure switch returns before setup runs, so no handler sees the shell. A setup error is
  // reported as a Setup-stage failure carrying the handler's text.
  Result<int, shell::ShellFailure> run(const shell::AppContext& context,
                                       shell::AppHandlers& handlers) override {
    ran_on = std::this_thread::get_id();
    if (fail_shell) return make_err(shell::ShellFailure{shell::ShellFailure::Stage::Shell, "no display"});
    if (fail_window) {
      return make_err(
          shell::ShellFailure{shell::ShellFailure::Stage::Setup, "the window main cannot be created"});
    }
    windows = context.config().windows;
    // Clearing the fake shell's windows lets setup run as if the main window was never created.
    if (!create_main) shell.windows.clear();
    auto set = handlers.setup(shell);
    if (!set) return make_err(shell::ShellFailure{shell::ShellFailure::Stage::Setup, set.error()});
    after_setup_visible = create_main && shell.main().visible;
    if (script) script(shell, handlers);
    // A script that never asks to exit yields -1, which no test expects, so a missing quit shows
    // up as a failure.
    if (!shell.exit_code) return -1;
    return *shell.exit_code;
  }

  FakeShell shell;
  bool fail_shell = false;
  bool fail_window = false;
  bool create_main = true;
  std::vector<shell::WindowConfig> windows;
  std::optional<bool> after_setup_visible;
  std::thread::id ran_on;
  // By default the session only sends the "quit" menu event, which must end it with exit code 0.
  std::function<void(FakeShell&, shell::AppHandlers&)> script = [](FakeShell& s, shell::AppHandlers& h) {
    h.on_menu_event(s, "quit");
  };
};

struct StartupRig {
  // make_clock is always replaced. The capturing before_shell is installed only when the caller
  // gave none, so a test with its own hook leaves registrations and plugins empty. The return
  // value is run's exit code, and failure messages go to err.
  int start(const RunHooks& extra = {}) {
    RunHooks hooks = extra;
    hooks.make_clock = [this] { return std::make_unique<ClockRef>(clock); };
    if (!extra.before_shell) {
      hooks.before_shell = [this](const App& app) {
        registrations = app.registrations();
        plugins = app.plugins();
      };
    }
    return run(AppParts{platform, http, keychain, runtime, *page, *icons, plugin_platform}, err, hooks);
  }

  // The app owns its clock; the test keeps the real one.
  struct ClockRef final : PopoverClock {
    explicit ClockRef(FakeClock& c) : c(c) {}
    std::int64_t now_ms() override { return c.now_ms(); }
    FakeClock& c;
  };

  FakePlatform platform;
  NoHttp http;
  MemorySecretStore store;
  KeychainCache keychain{store};
  Runtime runtime{2};
  FakeClock clock;
  const shell::AssetTable* page = &shell::fixture_page_assets();
  const shell::AssetTable* icons = &shell::fixture_icon_assets();
  plugins::PluginPlatform* plugin_platform = nullptr;
  std::ostringstream err;
  std::vector<std::string> registrations;
  std::vector<std::string> plugins;
};

// Joins the gtest fixture with the rig so tests can call start() and read the rig's members
// directly.
struct Startup : ::testing::Test, StartupRig {};

TEST_F(Startup, RegistersInOrderAndQuitEndsWithZero) {
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(registrations,
            (std::vector<std::string>{"plugin:opener", "plugin:process", "plugin:updater", "plugin:autostart",
                                      "state:AuthFlowSlot", "setup", "invoke_handler"}));
  EXPECT_EQ(plugins, (std::vector<std::string>{"opener", "process", "updater", "autostart"}));
  EXPECT_EQ(platform.ran_on, std::this_thread::get_id()) << "the shell runs on the calling thread";
  ASSERT_EQ(platform.windows.size(), 1u);
  EXPECT_EQ(platform.windows[0].label, "main");
}

// The build_context hook records how often, on which thread, with what stack and under which
// thread name the context is built. before_shell then checks that exactly one build finished
// before the shell ran.
TEST_F(Startup, ContextIsBuiltOnceOnABigStackThreadBeforeTheShell) {
  int builds = 0;
  std::thread::id built_on;
  std::size_t stack = 0;
  std::string name;
  bool built_before_shell = false;
  RunHooks hooks;
  hooks.build_context = [&](const shell::AssetTable& assets) {
    ++builds;
    built_on = std::this_thread::get_id();
    stack = current_stack_size();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    return shell::build_app_context(assets);
  };
  hooks.before_shell = [&](const App&) { built_before_shell = builds == 1; };
  EXPECT_EQ(start(hooks), 0);
  EXPECT_EQ(builds, 1);
  EXPECT_NE(built_on, std::this_thread::get_id());
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_EQ(name, "app-ctx-create");
  EXPECT_TRUE(built_before_shell);
}

// Each case starts from a fresh rig, and the script is replaced with a flag. Every fatal failure
// must end with 101 and the exact text on err, newlines included, while the session never starts.
TEST_F(Startup, FatalFailuresExitWith101AndAMessage) {
  struct Case {
    std::string name;
    std::function<void(StartupRig&, RunHooks&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"context thread cannot start",
       [](StartupRig&, RunHooks& h) {
         h.run_thread = [](std::string_view, std::size_t,
                           std::function<void()>) -> Result<Unit, std::string> {
           return make_err(std::string("Resource temporarily unavailable (os error 11)"));
         };
       },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n"},
      {"context build fails",
       [](StartupRig&, RunHooks& h) {
         h.build_context = [](const shell::AssetTable&) -> Result<shell::AppContext, std::string> {
           return make_err(std::string("invalid application configuration"));
         };
       },
       "thread 'app-ctx-create' failed: invalid application configuration\n"
       "the generated application context panicked during creation\n"},
      {"shell cannot run", [](StartupRig& s, RunHooks&) { s.platform.fail_shell = true; },
       "error while running Vark Timer application: no display\n"},
      {"window main cannot be created", [](StartupRig& s, RunHooks&) { s.platform.fail_window = true; },
       "Failed to setup app: the window main cannot be created\n"},
      {"tray icon creation fails",
       [](StartupRig& s, RunHooks&) { s.platform.shell.failing = {"create_tray_icon"}; },
       "Failed to setup app: tray icon creation failed\n"},
      {"tray image does not decode",
       [](StartupRig& s, RunHooks&) { s.platform.shell.failing = {"decode_png"}; },
       "Failed to setup app: invalid PNG signature\n"},
      {"tray glyph missing",
       [](StartupRig& s, RunHooks&) {
         // Static, so the pointer stored in the rig stays valid after the lambda returns. The
         // empty table holds no "/tray-black.png", which setup needs.
         static const shell::AssetTable kNone{};
         s.icons = &kNone;
       },
       "Failed to setup app: tray icon /tray-black.png is not embedded\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRig s;
    RunHooks hooks;
    c.arrange(s, hooks);
    bool script_ran = false;
    s.platform.script = [&](FakeShell&, shell::AppHandlers&) { script_ran = true; };
    EXPECT_EQ(s.start(hooks), 101);
    EXPECT_EQ(s.err.str(), c.message);
    EXPECT_FALSE(script_ran) << "nothing runs after a fatal start-up failure";
  }
}

// After setup the tray shows its tooltip and the default menu, its image comes from the black
// glyph asset, and the main window has the Mica backdrop and stays hidden.
TEST_F(Startup, SetupCreatesTrayAndHooksTheWindow) {
  platform.script = [](FakeShell& s, shell::AppHandlers& h) {
    FakeTray* tray = s.tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->id, "vark-timer-tray");
    EXPECT_EQ(tray->tooltip, "Vark Timer");
    EXPECT_FALSE(tray->menu_on_left_click);
    EXPECT_EQ(tray->menu, build_tray_menu({}, std::nullopt, default_tray_labels()));
    EXPECT_EQ(std::string(tray->image.rgba.begin(), tray->image.rgba.end()), "black glyph pixels");
    EXPECT_EQ(s.main().backdrop, shell::Backdrop::MicaFollowSystem);
    h.on_menu_event(s, "quit");
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(platform.after_setup_visible, false);
}

// Mica is tried first, then acrylic. When both fail, no backdrop is set, nothing is written to err
// and start still returns 0; the log shows both attempts.
TEST_F(Startup, BackdropFallsBackAndMayBeMissing) {
  struct Case {
    std::set<std::string> failing;
    std::optional<shell::Backdrop> expected;
    std::vector<std::string> log;
  };
  for (const Case& c : std::vector<Case>{
           {{"mica"}, shell::Backdrop::AcrylicDefault, {"backdrop:mica", "backdrop:acrylic"}},
           {{"mica", "acrylic"}, std::nullopt, {"backdrop:mica", "backdrop:acrylic"}},
       }) {
    StartupRig s;
    s.platform.shell.main().failing = c.failing;
    EXPECT_EQ(s.start(), 0);
    EXPECT_EQ(s.err.str(), "");
    EXPECT_EQ(s.platform.shell.main().backdrop, c.expected);
    EXPECT_EQ(s.platform.shell.main().log, c.log);
  }
}

// With no main window, tray clicks and the "show" item must not fail start-up or write to err.
TEST_F(Startup, WithoutTheWindowTheTrayStillWorks) {
  platform.create_main = false;
  platform.script = [](FakeShell& s, shell::AppHandlers& h) {
    EXPECT_NE(s.tray(), nullptr);
    h.on_tray_mouse_event(s, {});
    h.on_menu_event(s, "show");
    h.on_menu_event(s, "quit");
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(err.str(), "");
}

// A main window that is not a webview window gets no focus hook, so losing focus leaves it
// visible, and it gets no backdrop either.
TEST_F(Startup, AWindowThatIsNotAWebviewWindowGetsNoHook) {
  platform.shell.main().webview_window = false;
  platform.script = [](FakeShell& s, shell::AppHandlers& h) {
    s.main().visible = true;
    h.on_window_event(s, "main", shell::WindowEvent::FocusLost);
    EXPECT_TRUE(s.main().visible);
    h.on_menu_event(s, "quit");
  };
  EXPECT_EQ(start(), 0);
  EXPECT_FALSE(platform.shell.main().backdrop);
}

// A left click at the tray point on a 1920×1080 monitor opens the window at the asserted position.
// The focus loss that follows hides it, and a left click 120 ms later is ignored. A right click
// 300 ms after that does not open the window, but the next left click does.
TEST_F(Startup, HandlersDriveTheSession) {
  CallRecorder calls;
  std::vector<RecordingCall::Answer> answers;
  platform.script = [&](FakeShell& s, shell::AppHandlers& h) {
    using E = shell::TrayMouseEvent;
    s.main().monitors = {monitor(0, 0, 1920, 1080)};
    h.on_tray_mouse_event(s, E{E::Kind::Click, E::Button::Left, E::State::Up, {1800, 1060}});
    EXPECT_TRUE(s.main().visible);
    EXPECT_EQ(s.main().position, (shell::PhysicalPosition{1548, 548}));

    // The press on the tray takes the focus; the click that follows must not reopen.
    h.on_window_event(s, "main", shell::WindowEvent::FocusLost);
    EXPECT_FALSE(s.main().visible);
    clock.now += 120;
    h.on_tray_mouse_event(s, E{E::Kind::Click, E::Button::Left, E::State::Up, {1800, 1060}});
    EXPECT_FALSE(s.main().visible);
    clock.now += 300;
    h.on_tray_mouse_event(s, E{E::Kind::Click, E::Button::Right, E::State::Up, {1800, 1060}});
    EXPECT_FALSE(s.main().visible);
    h.on_tray_mouse_event(s, E{E::Kind::Click, E::Button::Left, E::State::Up, {1800, 1060}});
    EXPECT_TRUE(s.main().visible);

    // Events of another window are not ours.
    h.on_window_event(s, "other", shell::WindowEvent::FocusLost);
    EXPECT_TRUE(s.main().visible);

    // The project id is everything after the first "start:", colon included. Only two events were
    // emitted: the focus loss of "other" sent nothing to the page.
    h.on_menu_event(s, "start:p:1");
    // The focus loss above told the page first.
    ASSERT_EQ(s.emitted.size(), 2u);
    EXPECT_EQ(s.emitted[0], (Emitted{"window-focus", "false"}));
    EXPECT_EQ(s.emitted[1], (Emitted{"tray-action", R"({"action":"start","project_id":"p:1"})"}));

    // update_tray rebuilds the menu, so item 1 becomes "start:p1", and set_popover_height gives a
    // 360×412 logical size. The unknown commands are answered "not found", set_size is rejected as
    // not allowed, and vark_is_authenticated answers false.
    const std::vector<std::pair<std::string, json>> page_calls = {
        {"update_tray", {{"projects", json::array({{{"id", "p1"}, {"name", "Alpha"}}})}}},
        {"set_popover_height", {{"height", 412}}},
        {"vark_Logout", json::object()},
        {"plugin:app|version", json::object()},
        {"plugin:window|set_size", json::object()},
        {"vark_is_authenticated", {{"allowedBaseUrls", json::array({"https://api.vark.nl"})}}},
    };
    // All six calls are dispatched before any answer is awaited. The count check at the end
    // asserts that each call is answered exactly once.
    std::vector<std::shared_ptr<RecordingCall::Answer>> pending;
    for (const auto& [name, args] : page_calls) {
      auto [ptr, answer] = calls.make(name, args);
      h.on_page_call(s, main_caller(), std::move(ptr));
      pending.push_back(answer);
    }
    for (const auto& a : pending) answers.push_back(calls.wait(a));
    EXPECT_EQ(s.tray()->menu.items[1].id, "start:p1");
    EXPECT_EQ(s.main().logical_size, (shell::LogicalSize{360, 412}));
    h.on_menu_event(s, "quit");
  };
  EXPECT_EQ(start(), 0);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0].text, "null");
  EXPECT_EQ(answers[1].text, "null");
  EXPECT_EQ(answers[2].text, "Command vark_Logout not found");
  EXPECT_EQ(answers[3].text, "Command plugin:app|version not found");
  EXPECT_FALSE(answers[4].resolved);
  EXPECT_NE(answers[4].text.find("plugin:window|set_size not allowed"), std::string::npos);
  EXPECT_EQ(answers[5].text, "false");
  for (const auto& a : answers) EXPECT_EQ(a.count, 1);
}

// A name longer than the platform's thread-name limit still lets the thread run with at least the
// asked 16 MiB. A 2^62-byte stack fails with an "os error" text, and its body never runs.
TEST(ContextThread, RunsWithTheAskedStackAndReportsFailure) {
  std::size_t stack = 0;
  bool ran = false;
  auto ok = run_on_thread("a-rather-long-thread-name", 16u * 1024u * 1024u, [&] {
    ran = true;
    stack = current_stack_size();
  });
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, 16u * 1024u * 1024u);

  bool never = false;
  auto failed = run_on_thread("too-big", std::size_t{1} << 62, [&] { never = true; });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos);
  EXPECT_FALSE(never);
}

}  // namespace
}  // namespace vark
