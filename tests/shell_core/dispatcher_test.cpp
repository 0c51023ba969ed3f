/*
 * Drives invoke_handler through a fixture that holds a fake shell, an in-memory secret store
 * behind a keychain cache, a runtime and a serial lane. The recorder builds a call, which goes to
 * invoke_handler with a DispatchContext. The call is either taken, in which case the pointer is
 * cleared and the answer arrives then or later, or left to the shell with no answer. Argument
 * errors answer with fixed texts and change nothing. Tray and window commands answer at once,
 * while service commands run as runtime tasks and store commands run on the lane in call order.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "fixtures.hpp"
#include "keychain/keychain_cache.hpp"
#include "keychain/memory_secret_store.hpp"
#include "lib/sync_commands.hpp"
#include "lib/tray.hpp"

namespace vark {
namespace {

using namespace vark::testing;
using nlohmann::json;

struct Dispatch : ::testing::Test {
  // Makes a recorded call, dispatches it, and returns whether it was taken along with its answer.
  // A taken call is waited on, because its answer may come from the lane; an untaken one reads the
  // answer that is still empty.
  std::pair<bool, RecordingCall::Answer> call(const std::string& name, json args,
                                              const shell::Caller& caller = main_caller()) {
    auto [ptr, answer] = calls.make(name, std::move(args));
    DispatchContext ctx{shell, caller, services, shell::fixture_icon_assets(), popover, lane};
    const bool handled = invoke_handler(ctx, ptr);
    EXPECT_EQ(ptr == nullptr, handled) << "a handled call is taken, an unhandled one stays with the shell";
    // The store's two commands answer from their lane.
    return {handled, handled ? calls.wait(answer) : calls.read(answer)};
  }
  // Creates the tray icon with the tooltip before and one old menu item, so tests can see whether
  // a command changed them.
  void install_tray() {
    ASSERT_TRUE(shell.create_tray_icon({std::string(shell::kTrayIconId), {}, "before", {}, false}));
    shell.tray()->menu.items = {{shell::MenuItem::Kind::Item, "old", "old", true}};
  }

  FakeShell shell;
  MemorySecretStore store;
  // Members are declared in dependency order: keychain refers to store, services to runtime, http,
  // keychain and slot, and lane to runtime. Each is built after what it uses and destroyed before
  // it.
  KeychainCache keychain{store};
  NoHttp http;
  Runtime runtime{2};
  AuthFlowSlot slot;
  ServiceContext services{runtime, http, keychain, slot};
  SerialLane lane{runtime};
  CallRecorder calls;
  PopoverState popover;
};

TEST_F(Dispatch, RejectionTexts) {
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  // Each text names the key and the command, then gives the reason. Keys are checked in the
  // handler's table order, so when both projects and running are wrong, only projects is reported.
  const std::vector<Case> cases = {
      {"update_tray", json::object(),
       "invalid args `projects` for command `update_tray`: command update_tray missing required key "
       "projects"},
      {"update_tray",
       {{"projects", json::array({{{"id", "p1"}}})}},
       "invalid args `projects` for command `update_tray`: missing field `name`"},
      {"update_tray",
       {{"projects", nullptr}},
       "invalid args `projects` for command `update_tray`: invalid type: null, expected a sequence"},
      {"update_tray",
       {{"projects", json::array()}, {"running", "x"}},
       "invalid args `running` for command `update_tray`: invalid type: string \"x\", expected struct "
       "RunningInfo"},
      {"update_tray",
       {{"projects", json::array()}, {"running", {{"project_id", "p"}}}},
       "invalid args `running` for command `update_tray`: missing field `project_name`"},
      {"update_tray",
       {{"projects", json::array()}, {"labels", {{"stop", 1}}}},
       "invalid args `labels` for command `update_tray`: invalid type: integer `1`, expected a string"},
      {"update_tray",
       {{"running", "x"}},  // projects first, in the table's order
       "invalid args `projects` for command `update_tray`: command update_tray missing required key "
       "projects"},
      {"set_popover_height", json::object(),
       "invalid args `height` for command `set_popover_height`: command set_popover_height missing required "
       "key "
       "height"},
      {"set_popover_height",
       {{"height", "12"}},
       "invalid args `height` for command `set_popover_height`: invalid type: string \"12\", expected f64"},
      {"set_popover_height",
       {{"height", nullptr}},
       "invalid args `height` for command `set_popover_height`: invalid type: null, expected f64"},
      {"vark_is_authenticated", json::object(),
       "invalid args `allowedBaseUrls` for command `vark_is_authenticated`: command vark_is_authenticated "
       "missing "
       "required key allowedBaseUrls"},
      {"vark_is_authenticated",
       {{"allowedBaseUrls", json::array({"https://a", 1})}},
       "invalid args `allowedBaseUrls` for command `vark_is_authenticated`: invalid type: integer `1`, "
       "expected a "
       "string"},
      {"vark_is_authenticated",
       {{"allowedBaseUrls", "https://a"}},
       "invalid args `allowedBaseUrls` for command `vark_is_authenticated`: invalid type: string "
       "\"https://a\", "
       "expected a sequence"},
  };
  // A tray exists so that a rejected update_tray could have changed it; the checks after the loop
  // show that it did not.
  install_tray();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto [handled, answer] = call(c.command, c.args);
    EXPECT_TRUE(handled);
    // Exactly one answer, and it is a rejection.
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, c.text);
  }
  // Nothing changed on the way.
  EXPECT_EQ(shell.tray()->tooltip, "before");
  EXPECT_EQ(shell.tray()->menu.items.size(), 1u);
  EXPECT_FALSE(shell.main().logical_size);
}

TEST_F(Dispatch, UnknownNamesAreLeftToTheShell) {
  // Names match exactly, so a case change, a trailing space, an empty name, a plugin operation or
  // a near name is not handled and gets no answer.
  for (const std::string name : {"Update_tray", "VARK_LOGOUT", "vark_logout ", "", "plugin:app|version",
                                 "get_version", "vark_login2"}) {
    auto [handled, answer] = call(name, json::object());
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(answer.count, 0) << name;
  }
  EXPECT_EQ(command_not_found_text("Update_tray"), "Command Update_tray not found");
}

TEST_F(Dispatch, ServiceCommandsRunAsTasksAndAnswerLater) {
  std::vector<std::shared_ptr<RecordingCall::Answer>> answers;
  // Both calls are made before anything is awaited, so both tasks are queued together; each
  // pointer is cleared once a task has taken the call.
  for (int i = 0; i < 2; ++i) {
    auto [ptr, answer] = calls.make("vark_list_entries_for_date", json::object());
    DispatchContext ctx{shell, main_caller(), services, shell::fixture_icon_assets(), popover, lane};
    ASSERT_TRUE(invoke_handler(ctx, ptr));
    EXPECT_EQ(ptr, nullptr);
    answers.push_back(answer);
  }
  // Joining the runtime waits for both tasks, after which their answers can be read without
  // waiting.
  runtime.join();
  for (const auto& a : answers) {
    const auto answer = calls.read(a);
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(
        answer.text,
        "invalid args `date` for command `vark_list_entries_for_date`: command vark_list_entries_for_date "
        "missing required key date");
  }
}

TEST_F(Dispatch, UpdateTrayRebuildsMenuTooltipAndImage) {
  install_tray();
  // Null running and null labels act as absent: no running entry, and the default labels.
  auto [handled, answer] =
      call("update_tray", {{"projects", json::array()}, {"running", nullptr}, {"labels", nullptr}});
  ASSERT_TRUE(handled);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, "null");
  // The expected menu comes from the same build_tray_menu with the default labels.
  EXPECT_EQ(shell.tray()->menu, build_tray_menu({}, std::nullopt, default_tray_labels()));
  EXPECT_EQ(shell.tray()->tooltip, "Vark Timer");
  EXPECT_EQ(std::string(shell.tray()->image.rgba.begin(), shell.tray()->image.rgba.end()),
            "black glyph pixels");

  // Partial labels take their defaults; a dark taskbar switches the glyph.
  shell.theme = shell::TaskbarTheme::Dark;
  std::tie(handled, answer) =
      call("update_tray", {{"projects", json::array({{{"id", "p1"}, {"name", "Alpha"}}})},
                           {"running", {{"project_id", "p1"}, {"project_name", "Alpha"}, {"paused", true}}},
                           {"labels", {{"stop", "Stop & log"}}}});
  EXPECT_TRUE(answer.resolved);
  TrayLabels labels = default_tray_labels();
  labels.stop = "Stop & log";
  // Only stop was given, so the other labels come from default_tray_labels; the stop item at index
  // 2 gets its mark from the menu builder.
  EXPECT_EQ(shell.tray()->menu, build_tray_menu({}, RunningInfo{"p1", "Alpha", true, false}, labels));
  EXPECT_EQ(shell.tray()->menu.items[2].text, "■ Stop & log");
  // A paused timer gives the pause mark and the project name; a running one gets the play mark, as
  // the failure test below shows.
  EXPECT_EQ(shell.tray()->tooltip, "Vark Timer — ⏸ Alpha");
  EXPECT_EQ(std::string(shell.tray()->image.rgba.begin(), shell.tray()->image.rgba.end()),
            "white glyph pixels!");
}

TEST_F(Dispatch, UpdateTrayFailures) {
  install_tray();
  const json args = {{"projects", json::array()}, {"running", {{"project_id", "p"}, {"project_name", "N"}}}};

  // A failing set_menu ends the call before the tooltip is touched, so the tooltip stays before.
  shell.tray()->failing = {"set_menu"};
  auto [handled, answer] = call("update_tray", args);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "set_menu failed");
  EXPECT_EQ(shell.tray()->tooltip, "before");

  // The steps run menu, then tooltip, then image: a tooltip failure keeps the new menu and never
  // reaches the image.
  shell.tray()->failing = {"set_tooltip"};
  std::tie(handled, answer) = call("update_tray", args);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "set_tooltip failed");
  EXPECT_EQ(shell.tray()->menu.items[0].id, "status") << "the new menu stays";
  EXPECT_TRUE(shell.tray()->image.rgba.empty()) << "the image is left alone";

  // Image trouble never fails the call.
  shell.tray()->failing = {"set_image"};
  std::tie(handled, answer) = call("update_tray", args);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(shell.tray()->tooltip, "Vark Timer — ▶ N");
  shell.tray()->failing.clear();
  // This clean call draws the glyph for the default theme; the dark-theme call that follows has an
  // empty icon table and must keep that image.
  std::tie(handled, answer) = call("update_tray", args);
  shell.theme = shell::TaskbarTheme::Dark;
  const shell::AssetTable no_icons{};
  DispatchContext ctx{shell, main_caller(), services, no_icons, popover, lane};
  auto [ptr, a] = calls.make("update_tray", args);
  ASSERT_TRUE(invoke_handler(ctx, ptr));
  EXPECT_TRUE(calls.read(a).resolved) << "a glyph that cannot be had keeps the current image";
  EXPECT_EQ(std::string(shell.tray()->image.rgba.begin(), shell.tray()->image.rgba.end()),
            "black glyph pixels");

  // Without the tray icon the call succeeds and changes nothing.
  shell.trays.clear();
  std::tie(handled, answer) = call("update_tray", args);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, "null");
}

TEST_F(Dispatch, WindowCommands) {
  struct Case {
    json height;
    double expected;
  };
  // Heights below one become one, other heights pass through unchanged, and the width stays 360;
  // the unknown key ignored is accepted.
  for (const Case& c : {Case{512.5, 512.5}, Case{0, 1}, Case{-3, 1}, Case{480, 480}, Case{1e3, 1e3}}) {
    auto [handled, answer] = call("set_popover_height", {{"height", c.height}, {"ignored", true}});
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    ASSERT_TRUE(shell.main().logical_size);
    EXPECT_EQ(*shell.main().logical_size, (shell::LogicalSize{360, c.expected})) << c.height;
  }

  // Window failures are dropped.
  shell.main().failing = {"resize", "hide"};
  auto [handled, answer] = call("set_popover_height", {{"height", 300}});
  EXPECT_EQ(answer.text, "null");
  // The window is made visible so that the failing hide has something to do.
  shell.main().visible = true;
  std::tie(handled, answer) = call("hide_window", json::object());
  EXPECT_EQ(answer.text, "null");
  shell.main().failing.clear();
  std::tie(handled, answer) = call("hide_window", json::object());
  EXPECT_FALSE(shell.main().visible);
  std::tie(handled, answer) = call("hide_window", json::object());
  EXPECT_TRUE(answer.resolved) << "hiding a hidden window is fine";

  // A webview that is not its window's only one is refused.
  shell::Caller shared = main_caller();
  shared.sole_webview = false;
  // Both window commands refuse a caller whose webview is not the only one in its window and
  // answer with kNotSoleWebviewText.
  for (const std::string name : {"hide_window", "set_popover_height"}) {
    std::tie(handled, answer) = call(name, json::object(), shared);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, kNotSoleWebviewText);
  }
}

TEST_F(Dispatch, PopoverHeightIsHeldToTheWorkAreaOfTheWindowsMonitor) {
  // Work area 1040 physical pixels high at scale 2, less 12 at either end:
  // 508 logical pixels.
  const shell::Monitor hidpi{{0, 0, 3840, 1080}, {0, 0, 3840, 1040}, 2.0};
  // Work area 1000 pixels high at scale 1, less 12 at either end: 976 logical pixels.
  const shell::Monitor plain{{0, 0, 1920, 1080}, {0, 0, 1920, 1000}, 1.0};
  struct Case {
    std::string name;
    std::optional<shell::Monitor> current;
    std::optional<shell::Monitor> primary;
    json height;
    double expected;
  };
  // The cases check the bound itself, values far above it and below one, and the fallbacks: the
  // primary monitor when the current one is unknown, and no clamping when neither is known.
  const std::vector<Case> cases = {
      {"fits", hidpi, plain, 300, 300},
      {"exactly the work area less the margins", hidpi, plain, 508, 508},
      {"taller than the work area", hidpi, plain, 900, 508},
      {"past the 32-bit range", hidpi, plain, 2147483648.0, 508},
      {"largest double", hidpi, plain, 1e308, 508},
      {"primary monitor when the window's is unknown", std::nullopt, plain, 1e308, 976},
      {"below one still one", hidpi, plain, -1e308, 1},
      {"no monitor known: unclamped", std::nullopt, std::nullopt, 5000, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both monitors are set in each round, so no case inherits the one before.
    shell.main().current = c.current;
    shell.main().primary = c.primary;
    auto [handled, answer] = call("set_popover_height", {{"height", c.height}});
    EXPECT_EQ(answer.text, "null");
    ASSERT_TRUE(shell.main().logical_size);
    EXPECT_EQ(*shell.main().logical_size, (shell::LogicalSize{360, c.expected}));
  }

  // A monitor question that fails counts as no monitor.
  shell.main().current = hidpi;
  // Both monitor queries fail, so the current monitor set above is ignored and 4000 is applied
  // unclamped.
  shell.main().failing = {"current_monitor", "primary_monitor"};
  auto [handled, answer] = call("set_popover_height", {{"height", 4000}});
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(*shell.main().logical_size, (shell::LogicalSize{360, 4000}));
}

TEST_F(Dispatch, LogoutAndAuthenticationCheck) {
  const std::string sid(kKeychainServiceId);
  auto [handled, answer] = call("vark_logout", json::object());
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, "null") << "nothing stored is fine";

  // The cache is the process's one view of the store, so each step below
  // starts from a cache that has not read the store yet.
  auto with_fresh_cache = [&](const std::string& name, json args) {
    // A fresh cache for each call sees the store exactly as the test has just left it.
    KeychainCache fresh(store);
    ServiceContext fresh_services{runtime, http, fresh, slot};
    auto [ptr, a] = calls.make(name, std::move(args));
    DispatchContext ctx{shell, main_caller(), fresh_services, shell::fixture_icon_assets(), popover, lane};
    EXPECT_TRUE(invoke_handler(ctx, ptr));
    return calls.wait(a);
  };
  auto sign_in = [&] {
    // Signing in is simulated by writing the token and base URL entries straight into the store.
    store.put(sid, kTokenEntryName, "tok");
    store.put(sid, kBaseUrlEntryName, "https://api.vark.nl");
  };

  sign_in();
  // The allowed URL differs from the stored one only by a trailing slash and still matches, and
  // the entries are kept.
  EXPECT_EQ(
      with_fresh_cache("vark_is_authenticated", {{"allowedBaseUrls", json::array({"https://api.vark.nl/"})}})
          .text,
      "true");
  EXPECT_TRUE(store.peek(sid, kTokenEntryName));
  // An empty allow list rejects the stored base URL, so the check deletes both entries.
  EXPECT_EQ(with_fresh_cache("vark_is_authenticated", {{"allowedBaseUrls", json::array()}}).text, "false");
  EXPECT_FALSE(store.peek(sid, kTokenEntryName)) << "a sign-in for another service is deleted";
  EXPECT_FALSE(store.peek(sid, kBaseUrlEntryName));

  sign_in();
  // Removing the token fails, so logout answers with the store's text after the keychain prefix
  // and leaves the token in place.
  store.fail(SecretOp::Remove, kTokenEntryName,
             SecretError::failure("Platform secure storage failure: locked"));
  auto failed = with_fresh_cache("vark_logout", json::object());
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.text, "keychain-fout: Platform secure storage failure: locked");
  EXPECT_TRUE(store.peek(sid, kTokenEntryName));
  // Once healed, a second logout removes both entries.
  store.heal_all();
  EXPECT_EQ(with_fresh_cache("vark_logout", json::object()).text, "null");
  EXPECT_FALSE(store.peek(sid, kTokenEntryName));
  EXPECT_FALSE(store.peek(sid, kBaseUrlEntryName));
}

// A credential store that holds every read and delete until the test lets
// one go, which then fails as a Secret Service that never answered would.
class HeldStore final : public SecretStore {
 public:
  static constexpr std::string_view kText =
      "Couldn't access platform secure storage: the Secret Service did not answer within 10 s";

  // Waits until this many operations have reached the store.
  bool wait_reached(int count) {
    std::unique_lock lock(mutex_);
    // Gives up after 60 seconds and returns false, so a stuck test fails instead of hanging.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reached_ >= count; });
  }
  // Each call releases one more turn; turns are released in the order the operations arrived.
  void let_one_go() {
    {
      std::lock_guard lock(mutex_);
      ++released_;
    }
    changed_.notify_all();
  }

  // Every opened entry points back at this store, so every read, write and remove goes through
  // hold.
  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view, std::string_view) override {
    return std::unique_ptr<SecretEntry>(std::make_unique<Entry>(*this));
  }

 private:
  struct Entry final : SecretEntry {
    explicit Entry(HeldStore& store) : store(store) {}
    SecretResult<std::string> read() override { return make_err(store.hold()); }
    SecretResult<Unit> write(std::string_view) override { return make_err(store.hold()); }
    SecretResult<Unit> remove() override { return make_err(store.hold()); }
    HeldStore& store;
  };

  // Takes a turn number in arrival order and announces the arrival, then waits until the releases
  // outnumber the turn number: the first caller needs one release, the second two.
  SecretError hold() {
    std::unique_lock lock(mutex_);
    const int turn = reached_++;
    // Wakes wait_reached so the test sees the new arrival.
    changed_.notify_all();
    // The limit only ends a test whose main thread is held here.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ > turn; });
    return SecretError::failure(std::string(kText));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // reached_ counts arrivals and released_ counts let_one_go calls; mutex_ guards both.
  int reached_ = 0;
  int released_ = 0;
};

// The store may take long to answer; the main thread hands its two commands
// to the store's lane and goes on with the tray and the window, and the
// answers keep the order of the calls.
TEST_F(Dispatch, TheStoresCommandsWaitOffTheMainThreadAndAnswerInOrder) {
  // The cache reads through the held store, so every store access blocks until the test releases
  // it.
  HeldStore held;
  KeychainCache held_cache(held);
  ServiceContext held_services{runtime, http, held_cache, slot};
  DispatchContext ctx{shell, main_caller(), held_services, shell::fixture_icon_assets(), popover, lane};
  install_tray();

  auto [check, checked] =
      calls.make("vark_is_authenticated", {{"allowedBaseUrls", json::array({"https://a"})}});
  ASSERT_TRUE(invoke_handler(ctx, check));
  // No answer yet, because the check went to the lane instead of blocking the main thread on the
  // store.
  EXPECT_EQ(calls.read(checked).count, 0) << "answered on the main thread";
  // The check's store access has arrived and is being held.
  ASSERT_TRUE(held.wait_reached(1));

  // Meanwhile the main thread answers what it is given.
  auto [tray, trayed] = calls.make("update_tray", {{"projects", json::array()}});
  // update_tray answers at once even while the lane is stalled.
  ASSERT_TRUE(invoke_handler(ctx, tray));
  EXPECT_EQ(calls.read(trayed).text, "null");
  auto [logout, logged_out] = calls.make("vark_logout", json::object());
  // The logout is queued behind the check on the same lane.
  ASSERT_TRUE(invoke_handler(ctx, logout));

  // The check goes first: a store failure counts as not signed in.
  held.let_one_go();
  EXPECT_EQ(calls.wait(checked).text, "false");
  // The logout reaches the store only after the check has answered, which shows the lane runs one
  // task at a time.
  ASSERT_TRUE(held.wait_reached(2));
  EXPECT_EQ(calls.read(logged_out).count, 0) << "the logout waits for the store";
  // Releasing the second turn lets the logout fail with the store's text after the keychain
  // prefix.
  held.let_one_go();
  const auto answer = calls.wait(logged_out);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "keychain-fout: " + std::string(HeldStore::kText));
}

}  // namespace
}  // namespace vark
