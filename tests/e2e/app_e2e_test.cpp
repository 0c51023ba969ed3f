// The real app in a private desktop session (Xvfb, its own session bus and
// home): its tray item as a StatusNotifierWatcher sees it, the popover
// window's placement and hiding, the page bridge and the page's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "never_answering_service.hpp"

namespace vark::e2e {
namespace {

using nlohmann::json;

const std::string kDot = "—";

std::vector<std::string> idle_dutch_menu() {
  return {"Recente projecten", "— nog geen —", "---", "Toon Vark Timer", "Afsluiten"};
}

// Counts the menu's LayoutUpdated signals, so a test can wait until the
// page has stopped pushing its own tray state.
class LayoutWatch {
 public:
  LayoutWatch() {
    id_ = g_dbus_connection_signal_subscribe(
        session_bus(), nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            gpointer self) {
          auto* w = static_cast<LayoutWatch*>(self);
          ++w->count_;
          w->last_ = std::chrono::steady_clock::now();
        },
        this, nullptr);
  }
  ~LayoutWatch() { g_dbus_connection_signal_unsubscribe(session_bus(), id_); }
  [[nodiscard]] int count() const { return count_; }
  // True once no layout change has come for `quiet`.
  bool wait_quiet(std::chrono::milliseconds quiet) {
    return wait_until([&] { return std::chrono::steady_clock::now() - last_ >= quiet; }, 20s);
  }

 private:
  guint id_ = 0;
  int count_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

class AppTest : public ::testing::Test {
 protected:
  void start(const std::string& program) {
    app_ = std::make_unique<AppProcess>(std::vector<std::string>{program});
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); }))
        << "the app registered no tray item";
    tray_ = std::make_unique<TrayClient>(watcher_.item_service());
  }

  void start_probe() {
    start(VARK_E2E_PROBE);
    ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
    // The page pushes its tray state and height after its first renders;
    // the tests act once it has done so.
    layout_.wait_quiet(800ms);
  }

  // Takes the page out of the way: the page pushes its own tray state and
  // height whenever they change, which would race with what a test sends.
  void quiet_page() { ASSERT_TRUE(Probe::quiet_page()); }
  // The same for a test that draws and needs no bridge: another document of
  // the app's scheme, which the view shows and animates as it does the page.
  void blank_document() {
    ASSERT_EQ(Probe::eval("location.replace('/e2e-blank'); return 1;"), "1");
    ASSERT_TRUE(wait_until([] { return Probe::eval("return location.pathname;") == "\"/e2e-blank\""; }, 10s));
  }

  WindowState wait_window(bool visible) {
    WindowState state;
    wait_until(
        [&] {
          state = Probe::window();
          return state.visible == visible;
        },
        30s);  // only stops a hung test
    return state;
  }

  void hide_through_page() {
    ASSERT_EQ(Probe::call("hide_window", "{}"), "ok:null");
    wait_window(false);
  }

  TestWatcher watcher_;
  LayoutWatch layout_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<TrayClient> tray_;
};

TEST_F(AppTest, ShippedAppStartsHiddenWithIdleTrayAndQuitsWithZero) {
  start(VARK_E2E_APP);
  EXPECT_EQ(tray_->string_property("Id"), "vark-timer-tray");
  EXPECT_EQ(tray_->tooltip_title(), "Vark Timer");
  EXPECT_EQ(tray_->menu_labels(), idle_dutch_menu());
  const auto menu = tray_->menu();
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_FALSE(menu[1].enabled);
  EXPECT_TRUE(menu[3].enabled);
  EXPECT_TRUE(menu[4].enabled);

  GVariant* pixmaps = tray_->property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0;
  gint32 h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 44);
  EXPECT_EQ(h, 44);
  EXPECT_EQ(g_variant_n_children(bytes), 44u * 44u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  // No window of the app is mapped until the tray opens it.
  std::string found;
  run_program({"xdotool", "search", "--onlyvisible", "--name", "Vark Timer"}, &found);
  EXPECT_EQ(found, "");

  layout_.wait_quiet(800ms);
  ASSERT_TRUE(app_->running());
  ASSERT_TRUE(tray_->click_menu("Afsluiten"))
      << testing::PrintToString(tray_->menu_labels()) << " exit " << app_->wait_exit().value_or(-7);
  EXPECT_EQ(app_->wait_exit(), 0);
}

struct Placement {
  const char* name;
  int x;
  int y;
};

// The screen is 1920 x 1080 without panels, so the work area is the screen.
TEST_F(AppTest, ActivateOpensWindowAboveThePointInsideTheWorkArea) {
  start_probe();
  // The page's own height reports would move the target while it is read.
  quiet_page();
  ASSERT_EQ(Probe::call("set_popover_height", R"({"height":420})"), "ok:null");
  const Placement cases[] = {
      {"bottom right, clamped to the right margin", 1800, 1060},
      {"middle of the screen, centred on the point", 960, 540},
      {"bottom left, clamped to the left margin", 5, 1060},
      {"top edge, kept 12 px from the top", 1000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tray_->activate(c.x, c.y));
    const int want_x = std::max(std::min(c.x - 180, 1920 - 360 - 12), 12);
    const int want_y = std::max(std::min(c.y - 420 - 12, 1080 - 420 - 12), 12);
    WindowState s;
    // The window manager's (here: the X server's) answer to the move can
    // come a moment after the window is mapped.
    const bool placed = wait_until(
        [&] {
          s = Probe::window();
          return s.visible && s.x == want_x && s.y == want_y && s.width == 360 && s.height == 420;
        },
        30s);
    EXPECT_TRUE(placed) << "at " << s.x << "," << s.y << " size " << s.width << "x" << s.height << ", want "
                        << want_x << "," << want_y;
    EXPECT_TRUE(wait_until([] { return Probe::window().focused; }, 30s)) << "the opened window has no focus";
    hide_through_page();
    // Hiding the focused window also takes its focus, which starts the
    // reopen guard.
    ASSERT_TRUE(Probe::pass_reopen_guard());
  }
}

TEST_F(AppTest, FocusLossHidesAndAClickRightAfterDoesNotReopen) {
  start_probe();
  ASSERT_TRUE(tray_->activate(1800, 1060));
  ASSERT_TRUE(wait_window(true).visible);
  ASSERT_TRUE(wait_until([] { return Probe::window().focused; }, 30s));
  // The opened popover as a test output: two frames of the page since it
  // was shown, then GTK's own paint.
  Probe::eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  pump_for(200ms);
  EXPECT_EQ(run_program({"import", "-window", "root", VARK_E2E_OUTPUT_DIR "/popover.png"}), 0);

  AppProcess other({"xlogo", "-geometry", "100x100+0+0"});
  std::string id;
  ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--name", "xlogo"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  // The guard's clock stands still from here: the click below comes within
  // 300 ms of the hide however slow the machine is.
  ASSERT_TRUE(Probe::advance_popover_clock(0));
  ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}), 0);

  ASSERT_FALSE(wait_window(false).visible) << "focus loss did not hide the window";
  ASSERT_TRUE(Probe::advance_popover_clock(299));
  // The app handles the click on its main loop, before the probe's next
  // question there.
  ASSERT_TRUE(tray_->activate(1800, 1060));
  pump_for(100ms);
  EXPECT_FALSE(Probe::window().visible) << "a click within 300 ms of the hide reopened the window";

  ASSERT_TRUE(Probe::advance_popover_clock(1));
  ASSERT_TRUE(tray_->activate(1800, 1060));
  EXPECT_TRUE(wait_window(true).visible) << "a later click did not reopen the window";
}

// The window manager's close (Alt+F4 on the focused popover) closes the
// popover as Escape does: the app runs on, its tray icon stays, and a click
// on the icon opens the popover again. Only the tray menu's quit ends it.
TEST_F(AppTest, WindowManagersCloseHidesThePopoverAndTheAppRunsOn) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  start_probe();
  ASSERT_TRUE(tray_->activate(1800, 1060));
  ASSERT_TRUE(wait_window(true).visible);
  ASSERT_TRUE(wait_until([] { return Probe::window().focused; }, 30s)) << "the opened window has no focus";

  ASSERT_EQ(run_program({"xdotool", "key", "alt+F4"}), 0);
  EXPECT_FALSE(wait_window(false).visible) << "the close request did not hide the popover";
  // The hide started the reopen guard, as a focus loss does.
  ASSERT_TRUE(Probe::pass_reopen_guard());
  ASSERT_TRUE(app_->running()) << "the close request ended the app";
  EXPECT_EQ(tray_->string_property("Id"), "vark-timer-tray");

  ASSERT_TRUE(tray_->activate(1800, 1060));
  EXPECT_TRUE(wait_window(true).visible) << "a tray click did not open the popover again";
  EXPECT_TRUE(app_->running());
}

// Escape hides the popover from the page's key listener, while the key is
// still down, and at once. The next time the popover opens, the first key
// typed must reach the page like any other: nothing of the Escape may
// linger. The time from the key press to the unmap is reported (goal: under
// 100 ms on a quiet machine; scripts/measure-popover.sh shows it), not
// asserted.
TEST_F(AppTest, FirstKeyAfterClosingWithEscapeReachesThePage) {
  start_probe();
#if !VARK_E2E_WITH_PAGE
  ASSERT_EQ(Probe::eval("addEventListener('keydown', e => { if (e.key === 'Escape') "
                        "window.webkit.messageHandlers.vark.postMessage({cmd: 'hide_window', args: {}}); }); "
                        "return 1;"),
            "1");
#else
  // The page hears Escape once its first effects have run; the sign-in
  // screen comes only after the sign-in check those effects start, so its
  // field says the listener is there. On a busy machine the page can still
  // be loading when the tray item is already up.
  ASSERT_TRUE(wait_until(
      [] {
        return Probe::eval("return document.querySelector('main.popover input[type=email]') !== null;") ==
               "true";
      },
      30s))
      << "the page never showed its sign-in screen";
#endif
  ASSERT_EQ(
      Probe::eval("window.__keys = []; addEventListener('keydown', e => window.__keys.push(e.key), true); "
                  "return 1;"),
      "1");
  // Away from the pointer: with no window manager, X moves the focus with
  // the pointer when the page shrinks the window from under it.
  const auto open = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(tray_->activate(1800, 1060));
    ASSERT_TRUE(wait_window(true).visible);
    ASSERT_TRUE(wait_until([] { return Probe::window().focused; }, 30s)) << "the opened window has no focus";
  };
  struct Press {
    const char* name;
    std::vector<std::vector<std::string>> steps;  // xdotool commands
  };
  const Press presses[] = {
      {"a quick tap", {{"xdotool", "key", "Escape"}}},
      {"held for a moment, as people press it",
       {{"xdotool", "keydown", "Escape"}, {"sleep", "0.2"}, {"xdotool", "keyup", "Escape"}}},
  };
  const char* typed[] = {"k", "Escape"};
  for (const auto& press : presses) {
    for (const char* key : typed) {
      SCOPED_TRACE(std::string(press.name) + ", then " + key);
      open("first");
      for (const auto& step : press.steps) ASSERT_EQ(run_program(step), 0);
      ASSERT_FALSE(wait_window(false).visible)
          << "Escape did not close the popover; the page saw " << Probe::eval("return window.__keys;")
          << ", the window has the focus: " << Probe::window().focused
          << ", key press at us: " << Probe::key_to_unmap().first;
      std::pair<std::int64_t, std::int64_t> times;
      ASSERT_TRUE(wait_until(
          [&] {
            times = Probe::key_to_unmap();
            return times.first != 0 && times.second > times.first;
          },
          30s))
          << "no unmap after the key press";
      const double ms = static_cast<double>(times.second - times.first) / 1000.0;
      std::printf("Escape press -> popover unmapped: %.1f ms (%s, then %s)\n", ms, press.name, key);
      // Hiding takes the focus, which starts the reopen guard.
      ASSERT_TRUE(Probe::pass_reopen_guard());
      open("again");
      ASSERT_EQ(Probe::eval("window.__keys = []; return 1;"), "1");
      ASSERT_EQ(run_program({"xdotool", "key", key}), 0);
      const std::string want = json::array({key}).dump();
      std::string keys;
      EXPECT_TRUE(wait_until(
          [&] {
            keys = Probe::eval("return window.__keys;");
            return keys == want;
          },
          30s))
          << "the page saw " << keys;
      if (std::string_view(key) == "Escape") {
        EXPECT_FALSE(wait_window(false).visible) << "the first Escape after reopening did not close it";
        ASSERT_TRUE(Probe::pass_reopen_guard());
      } else {
        hide_through_page();
        ASSERT_TRUE(Probe::pass_reopen_guard());
      }
    }
  }
}

// The page's web process: the first process named so below the app.
int web_process_of(int app_pid) {
  std::vector<int> tree{app_pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::string children;
    run_program({"ps", "-o", "pid=", "--ppid", std::to_string(tree[i])}, &children);
    std::istringstream in(children);
    for (int child = 0; in >> child;) tree.push_back(child);
  }
  for (const int pid : tree) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe.filename() == "WebKitWebProcess") return pid;
  }
  return 0;
}

std::string namespace_of(int pid, const char* kind) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

// In WebKit's sandbox the web process has a file system and a network of
// its own; without it, the app's.
bool sandboxed(int app_pid, int web_pid) {
  return namespace_of(web_pid, "mnt") != namespace_of(app_pid, "mnt") &&
         namespace_of(web_pid, "net") != namespace_of(app_pid, "net");
}

TEST_F(AppTest, WebProcessRunsInTheSandboxWhereBubblewrapWorks) {
  const bool bubblewrap_works = run_program({"/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-all",
                                             "--die-with-parent", "true"}) == 0;
  start_probe();
  int web = 0;
  ASSERT_TRUE(wait_until([&] { return (web = web_process_of(app_->pid())) != 0; }, 30s));
  EXPECT_EQ(sandboxed(app_->pid(), web), bubblewrap_works);
  // The page is whole inside it: served from the app's scheme, with no file
  // or network access of its own.
  EXPECT_EQ(Probe::eval("return location.href;"), "\"vark://app/index.html\"");
#if VARK_E2E_WITH_PAGE
  EXPECT_TRUE(Probe::wait_rendered()) << "the page rendered nothing";
#endif
  EXPECT_EQ(Probe::call("vark_list_projects", "{}"), "err:niet ingelogd — geen token in de keychain");
}

// Where bubblewrap is missing or cannot make its namespaces (some
// containers), the app must start without the sandbox, not with a page
// that never loads. Played in a mount namespace of the app's own, with
// something else at bubblewrap's path; that needs root, as CI has.
TEST_F(AppTest, WithoutAWorkingBubblewrapThePageLoadsUnsandboxed) {
  if (run_program({"unshare", "--mount", "--propagation", "private", "true"}) != 0) {
    GTEST_SKIP() << "no mount namespace for this user";
  }
  const std::string dir = std::string(std::getenv("HOME")) + "/fake-bwrap";
  std::filesystem::create_directories(dir);
  struct Stand_in {
    const char* name;
    const char* content;
    std::filesystem::perms mode;
  };
  const Stand_in stand_ins[] = {
      {"a bubblewrap that cannot make namespaces",
       "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n",
       std::filesystem::perms::owner_all},
      {"no bubblewrap to run", "not a program\n", std::filesystem::perms::owner_read},
  };
  for (const auto& stand_in : stand_ins) {
    SCOPED_TRACE(stand_in.name);
    const std::string path = dir + "/" + std::to_string(&stand_in - stand_ins);
    std::ofstream(path) << stand_in.content;
    std::filesystem::permissions(path, stand_in.mode);
    watcher_.forget();
    app_ = std::make_unique<AppProcess>(
        std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                 "mount --bind \"$0\" /usr/bin/bwrap && exec \"$1\"", path, VARK_E2E_PROBE});
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
    int web = 0;
    ASSERT_TRUE(wait_until([&] { return (web = web_process_of(app_->pid())) != 0; }, 30s));
    EXPECT_FALSE(sandboxed(app_->pid(), web));
#if VARK_E2E_WITH_PAGE
    EXPECT_TRUE(Probe::wait_rendered()) << "the page rendered nothing";
#endif
    app_.reset();
    ASSERT_TRUE(wait_until([] { return !Probe::wait_ready(0ms); }, 30s)) << "the probe did not end";
  }
}

TEST_F(AppTest, PageCallsAreAnsweredThroughTheBridge) {
  start_probe();
  quiet_page();
  struct Row {
    const char* command;
    const char* args;
    const char* want;
  };
  const Row rows[] = {
      {"no_such_command", "{}", "err:Command no_such_command not found"},
      {"Update_tray", "{}", "err:Command Update_tray not found"},
      {"hide_window", "{}", "ok:null"},
      {"update_tray", "{\"running\": null}",
       "err:invalid args `projects` for command `update_tray`: command update_tray missing required key "
       "projects"},
      // Answered from a worker thread of the service runtime: nobody is
      // signed in inside the private keyring.
      {"vark_list_projects", "{}", "err:niet ingelogd — geen token in de keychain"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(Probe::call(r.command, r.args), r.want);
  }

  // Many calls at once each get their own answer.
  const std::string many = Probe::eval(R"js(
    const h = window.webkit.messageHandlers.vark;
    const calls = [];
    for (let i = 0; i < 40; i++) {
      const cmd = i % 2 ? "vark_list_projects" : "nope_" + i;
      calls.push(h.postMessage({cmd, args: {}, token: window.__varkBridgeToken}).then(r => "ok:" + r, e => typeof e === "string" ? e : e.message));
    }
    return (await Promise.all(calls)).join("|");)js");
  std::string want;
  for (int i = 0; i < 40; ++i) {
    if (i > 0) want += "|";
    want += i % 2 ? "niet ingelogd — geen token in de keychain"
                  : "Command nope_" + std::to_string(i) + " not found";
  }
  EXPECT_EQ(json::parse(many).get<std::string>(), want);
}

TEST_F(AppTest, UpdateTrayRebuildsTheExportedMenuAndTooltip) {
  start_probe();
  quiet_page();
  ASSERT_EQ(
      Probe::call("update_tray", R"({"projects":[{"id":"p1","name":"Alpha_1"},{"id":"p:2","name":"Beta"}],)"
                                 R"("running":null,"labels":{"show":"Show Vark Timer"}})"),
      "ok:null");
  // dbusmenu reads one underscore as an access key; the name is sent doubled
  // so that it shows unchanged.
  EXPECT_EQ(tray_->menu_labels(), (std::vector<std::string>{"Recente projecten", "▶ Alpha__1", "▶ Beta",
                                                            "---", "Show Vark Timer", "Afsluiten"}));
  EXPECT_EQ(tray_->tooltip_title(), "Vark Timer");

  ASSERT_EQ(
      Probe::call("update_tray", R"({"projects":[],"running":{"project_id":"p1","project_name":"Alpha",)"
                                 R"("paused":true},"labels":null})"),
      "ok:null");
  EXPECT_EQ(tray_->menu_labels(), (std::vector<std::string>{"⏸ Alpha", "▶ Hervat", "■ Stop & registreer",
                                                            "---", "Toon Vark Timer", "Afsluiten"}));
  EXPECT_EQ(tray_->tooltip_title(), "Vark Timer " + kDot + " ⏸ Alpha");

  // A rejected call leaves the tray as it was.
  EXPECT_NE(Probe::call("update_tray", R"({"projects":[{"id":"x"}]})").rfind("err:", 0), std::string::npos);
  EXPECT_EQ(tray_->tooltip_title(), "Vark Timer " + kDot + " ⏸ Alpha");
}

TEST_F(AppTest, TrayMenuChoicesReachThePageAsEvents) {
  start_probe();
  quiet_page();
  ASSERT_EQ(
      Probe::eval("window.__seen = []; window.__varkEvent = (n, p) => window.__seen.push([n, p]); return 1;"),
      "1");
  ASSERT_EQ(Probe::call("update_tray", R"({"projects":[{"id":"p:1","name":"Alpha"}],"running":null})"),
            "ok:null");
  ASSERT_TRUE(tray_->click_menu("▶ Alpha"));
  ASSERT_EQ(
      Probe::call("update_tray", R"({"projects":[],"running":{"project_id":"p:1","project_name":"Alpha"}})"),
      "ok:null");
  ASSERT_TRUE(tray_->click_menu("■ Stop & registreer"));

  const json want = json::parse(R"([["tray-action",{"action":"start","project_id":"p:1"}],)"
                                R"(["tray-action",{"action":"stop","project_id":null}]])");
  json seen;
  EXPECT_TRUE(wait_until(
      [&] {
        seen = json::parse(Probe::eval("return window.__seen;"), nullptr, false);
        return seen == want;
      },
      30s))
      << seen.dump();

  // "show" opens the window where it is, without a click position.
  ASSERT_TRUE(tray_->click_menu("Toon Vark Timer"));
  EXPECT_TRUE(wait_window(true).visible);
}

TEST_F(AppTest, PageHeightReportsResizeTheWindow) {
  start_probe();
  quiet_page();
  struct Row {
    const char* height;
    int want;
  };
  // The screen is 1080 pixels high without panels: the work area's height
  // less 12 px at its top and its bottom is the most a report can ask for.
  const Row rows[] = {{"300", 300},    {"512.5", 513},       {"0", 1},       {"-40", 1},
                      {"1e308", 1056}, {"2147483648", 1056}, {"5000", 1056}, {"480", 480}};
  ASSERT_TRUE(tray_->activate(960, 900));
  ASSERT_TRUE(wait_window(true).visible);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.height);
    ASSERT_EQ(Probe::call("set_popover_height", std::string(R"({"height":)") + r.height + "}"), "ok:null");
    WindowState s;
    EXPECT_TRUE(wait_until(
        [&] {
          s = Probe::window();
          return s.height == r.want;
        },
        30s))
        << s.height;
    EXPECT_EQ(s.width, 360);
  }
}

// One pixel of the screen as the user sees it; {-1, -1, -1} when it cannot be read.
std::array<int, 3> screen_pixel(int x, int y) {
  const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
  return pixel_from_magick({"import", "-window", "root", "-crop", crop, "-depth", "8", "txt:-"});
}

// A see-through part of the page that repaints again and again (the running
// clock on its tinted box) keeps its colour: each frame replaces the last
// one instead of being blended over it. The screen behind the window is
// black, so a pile-up shows as the box turning whiter. WebKit repaints only
// the text's own rectangle, so that is where the screen is read: at its
// ends (the box's tint between the glyphs) and in its middle.
TEST_F(AppTest, TranslucentRepaintsDoNotPileUp) {
  start_probe();
  blank_document();
  ASSERT_TRUE(tray_->activate(960, 900));
  ASSERT_TRUE(wait_window(true).visible);
  const json text = json::parse(Probe::eval(R"js(
    document.documentElement.style.background = "transparent";
    document.body.replaceChildren();
    document.body.style.cssText = "margin:0;background:transparent";
    const clock = document.createElement("div");
    clock.id = "clock";
    clock.style.cssText = "position:fixed;left:40px;top:40px;width:200px;height:100px;" +
        "background:rgba(255,255,255,0.25);color:rgba(255,255,255,0.5);font:30px sans-serif;text-align:center";
    clock.textContent = "00:00";
    document.body.append(clock);
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    const range = document.createRange();
    range.selectNodeContents(clock);
    const r = range.getBoundingClientRect();
    return [Math.ceil(r.left), Math.floor(r.right), Math.round((r.top + r.bottom) / 2)];)js"),
                                nullptr, false);
  ASSERT_TRUE(text.is_array() && text.size() == 3) << text.dump();
  const int left = text[0];
  const int right = text[1];
  const int middle = text[2];
  // The page's panel is gone, and with it the height it reported; the
  // window must still show the box.
  ASSERT_TRUE(Probe::set_window_height(300));
  WindowState at;
  ASSERT_TRUE(wait_until(
      [&] {
        at = Probe::window();
        return at.height == 300;
      },
      30s))
      << at.height;
  struct Spot {
    const char* name;
    int x;
    int y;
  };
  const Spot spots[] = {{"text's left end", at.x + left + 1, at.y + middle},
                        {"text's middle", at.x + (left + right) / 2, at.y + middle},
                        {"text's right end", at.x + right - 1, at.y + middle}};
  // Black is the screen behind the window: until the box has reached the
  // screen at every spot.
  std::vector<std::array<int, 3>> before;
  wait_until(
      [&] {
        before.clear();
        for (const auto& s : spots) before.push_back(screen_pixel(s.x, s.y));
        return std::all_of(before.begin(), before.end(), [](const auto& p) { return p[0] > 0; });
      },
      20s);
  for (std::size_t i = 0; i < std::size(spots); ++i) {
    ASSERT_GE(before[i][0], 0) << "could not read the screen";
    ASSERT_GT(before[i][0], 0) << spots[i].name << " shows no box";
  }

  ASSERT_EQ(Probe::eval(R"js(
    const clock = document.getElementById("clock");
    for (let i = 0; i < 60; i++) {
      clock.textContent = "00:0" + (i % 10);
      await new Promise(r => requestAnimationFrame(r));
    }
    clock.textContent = "00:00";
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    return 1;)js"),
            "1");
  pump_for(300ms);
  for (std::size_t i = 0; i < std::size(spots); ++i) {
    SCOPED_TRACE(spots[i].name);
    const auto after = screen_pixel(spots[i].x, spots[i].y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[i][c], 2) << "channel " << c;
  }
}

// The page grows the open window (as after sign-in): it moves up so that
// its bottom stays 12 px above the work area's bottom (here the screen's).
// The open window follows the page's height from the tray: the edge next
// to the tray stays where the click put it, whether the page grows or
// shrinks, for a panel at the bottom and one at the top of the screen.
TEST_F(AppTest, OpenWindowKeepsTheEdgeAtTheTrayAsThePageGrowsAndShrinks) {
  start_probe();
  quiet_page();
  struct Tray {
    const char* name;
    int y;        // the click
    bool bottom;  // the edge kept: the bottom one, else the top one
    int edge;     // where it stays
  };
  const Tray trays[] = {{"bottom", 1060, true, 1060 - 12}, {"top", 5, false, 12}};
  for (const auto& tray : trays) {
    SCOPED_TRACE(tray.name);
    ASSERT_EQ(Probe::call("set_popover_height", R"({"height":420})"), "ok:null");
    ASSERT_TRUE(tray_->activate(960, tray.y));
    for (const int height : {420, 504, 300, 460}) {
      ASSERT_EQ(Probe::call("set_popover_height", "{\"height\":" + std::to_string(height) + "}"), "ok:null");
      WindowState s;
      EXPECT_TRUE(wait_until(
          [&] {
            s = Probe::window();
            const int edge = tray.bottom ? s.y + s.height : s.y;
            return s.visible && s.height == height && edge == tray.edge && s.x == 780;
          },
          30s))
          << "height " << height << ": at " << s.x << "," << s.y << " height " << s.height;
    }
    hide_through_page();
    ASSERT_TRUE(Probe::pass_reopen_guard());
  }
}

TEST_F(AppTest, PageIsServedFromItsSchemeUnderItsPolicy) {
  start_probe();
  EXPECT_EQ(Probe::eval("return location.href;"), "\"vark://app/index.html\"");
  EXPECT_EQ(Probe::eval("return (await fetch('/no/such/file.js')).status;"), "404");
  // Another host of the scheme is not the page.
  EXPECT_EQ(Probe::eval("try { return (await fetch('vark://elsewhere/index.html')).status; } "
                        "catch (e) { return 'blocked'; }")
                .find("200"),
            std::string::npos);
  // The policy keeps the page off the network.
  EXPECT_EQ(json::parse(Probe::eval("try { await fetch('https://example.invalid/'); return 'fetched'; } "
                                    "catch (e) { return 'blocked'; }")),
            "blocked");
#if VARK_E2E_WITH_PAGE
  const json index = json::parse(
      Probe::eval("const r = await fetch('/index.html'); return [r.status, r.headers.get('Content-Type'), "
                  "r.headers.get('Content-Security-Policy')];"));
  EXPECT_EQ(index[0], 200);
  EXPECT_EQ(index[1].get<std::string>().rfind("text/html", 0), 0u);
  ASSERT_TRUE(index[2].is_string());
  EXPECT_NE(index[2].get<std::string>().find("default-src 'self'"), std::string::npos);
  // The module script ran: the page rendered into its root.
  EXPECT_TRUE(Probe::wait_rendered()) << "the page rendered nothing";
#endif
}

// A keyring that takes the app's questions and never answers them: the
// window, the tray and the page's other calls go on while the store's
// commands wait, and those fail with the store's text once its answer limit
// has passed, deleting nothing.
TEST_F(AppTest, AKeyringThatNeverAnswersHoldsUpNeitherTheWindowNorTheTray) {
  vark::stand_in::NeverAnsweringSecretService keyring;
  ASSERT_TRUE(keyring.owned());
  start(VARK_E2E_PROBE);
  ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
  // Not awaited: the page's promise settles once the store has answered.
  ASSERT_EQ(
      Probe::eval("window.__logout = 'waiting'; window.webkit.messageHandlers.vark.postMessage({cmd: "
                  "'vark_logout', args: {}, token: window.__varkBridgeToken}).then(r => { window.__logout "
                  "= 'ok:' + r; }, e => { window.__logout = 'err:' + (typeof e === 'string' ? e : "
                  "e.message); }); return 1;"),
      "1");
  ASSERT_TRUE(wait_until([&] { return !keyring.methods().empty(); })) << "the store was never asked";

  // While the store keeps the logout waiting: the probe's window query runs
  // on the main loop, the main thread answers a page call, the tray opens
  // the popover.
  const auto before = std::chrono::steady_clock::now();
  (void)Probe::window();
  const auto round_trip =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_EQ(Probe::call("hide_window", "{}"), "ok:null");
  ASSERT_TRUE(tray_->activate(960, 900));
  EXPECT_TRUE(wait_window(true).visible);
  EXPECT_EQ(json::parse(Probe::eval("return window.__logout;")), "waiting")
      << "the main loop answered only once the store had";
  std::printf("main-loop round trip while the store waits: %.1f ms\n",
              static_cast<double>(round_trip.count()) / 1000.0);

  std::string outcome = "waiting";
  ASSERT_TRUE(wait_until(
      [&] {
        outcome = json::parse(Probe::eval("return window.__logout;")).get<std::string>();
        return outcome != "waiting";
      },
      60s));
  EXPECT_EQ(
      outcome,
      "err:keychain-fout: Couldn't access platform secure storage: the Secret Service did not answer within "
      "10 s");
  EXPECT_FALSE(keyring.was_sent("Delete"));
}

// Quit while the keyring keeps calls waiting (a logout and two data
// commands queued behind it, each with its own answer limit): the process
// ends at once instead of after each limit in turn, and the failures those
// calls end with are never delivered from the workers that give them (the
// test build ends itself if one were).
TEST_F(AppTest, QuitWhileTheKeyringNeverAnswersEndsAtOnce) {
  vark::stand_in::NeverAnsweringSecretService keyring;
  ASSERT_TRUE(keyring.owned());
  start(VARK_E2E_PROBE);
  ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
  layout_.wait_quiet(800ms);
  // Not awaited: none of them settles before the store answers.
  for (const char* command : {"vark_logout", "vark_logout", "vark_list_projects", "vark_list_projects"}) {
    ASSERT_TRUE(Probe::post(command)) << command;
  }
  ASSERT_TRUE(wait_until([&] { return !keyring.methods().empty(); })) << "the store was never asked";

  const auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(tray_->click_menu("Afsluiten")) << testing::PrintToString(tray_->menu_labels());
  // The limit only stops a hung test: the queued answer limits add up to
  // 40 s.
  const auto code = app_->wait_exit(120s);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit);
  std::printf("quit with four keyring calls waiting took %.2f s\n", took.count());
  EXPECT_EQ(code, 0);
  // An order of magnitude above what it takes, and still under one answer
  // limit of the keyring.
  EXPECT_LT(took.count(), 10.0);
  EXPECT_FALSE(keyring.was_sent("Delete"));
}

TEST_F(AppTest, LocalStorageOutlivesTheProcess) {
  start_probe();
  ASSERT_EQ(Probe::eval("localStorage.setItem('vark-e2e.check', 'kept'); return 1;"), "1");
  ASSERT_TRUE(tray_->click_menu("Afsluiten")) << testing::PrintToString(tray_->menu_labels());
  ASSERT_EQ(app_->wait_exit(), 0);

  watcher_.forget();
  start_probe();
  EXPECT_EQ(Probe::eval("return localStorage.getItem('vark-e2e.check');"), "\"kept\"");
}

}  // namespace
}  // namespace vark::e2e
