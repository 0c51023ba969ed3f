// The shell's plugin operations in the real app, called through the page's
// bridge: the application facts, start at login in the session's own home,
// the link opener reaching a handler registered in the session, the
// window's focus changes reaching the page, and the environment each
// program the app starts gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace vark::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? fs::path(v) : fs::path();
}

class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session's own default handler for web and mail links, which
    // records what it was started with.
    launches_ = env_path("HOME") / "launches";
    fs::create_directories(launches_);
    launch_environments_ = env_path("HOME") / "launch-environments";
    fs::create_directories(launch_environments_);
    const fs::path handler = env_path("HOME") / "bin" / "record-launch";
    // Its environment is in place before its arguments.
    write_file(handler, "#!/bin/sh\nenv > '" + launch_environments_.string() + "/.env.'$$ && mv '" +
                            launch_environments_.string() + "/.env.'$$ '" + launch_environments_.string() +
                            "/env.'$$\nprintf '%s\\n' \"$@\" > '" + launches_.string() + "/launch.'$$\n");
    fs::permissions(handler, fs::perms(0755));
    write_file(env_path("XDG_DATA_HOME") / "applications/vark-e2e-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + handler.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_file(env_path("XDG_CONFIG_HOME") / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vark-e2e-handler.desktop\n"
               "x-scheme-handler/mailto=vark-e2e-handler.desktop\n");

    app_ = std::make_unique<AppProcess>(std::vector<std::string>{VARK_E2E_PROBE}, app_environment_);
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); }))
        << "the app registered no tray item";
    tray_ = std::make_unique<TrayClient>(watcher_.item_service());
    ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
    // Out of the page's way (it calls some of these itself at start); an
    // empty document at the page's address keeps the bridge and the
    // permissions.
    ASSERT_TRUE(Probe::quiet_page());
  }

  std::vector<std::string> launched() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(launches_)) all.push_back(read_file(e.path()));
    return all;
  }

  // The environment of each launch of the handler so far.
  std::vector<std::string> launch_environments() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(launch_environments_)) {
      if (e.path().filename().string().starts_with("env.")) all.push_back(read_file(e.path()));
    }
    return all;
  }

  // Set by a test's constructor: what the user's session adds to the app's
  // environment.
  std::vector<std::pair<std::string, std::string>> app_environment_;
  TestWatcher watcher_;
  fs::path launches_;
  fs::path launch_environments_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<TrayClient> tray_;
};

TEST_F(PluginsTest, ThePageReachesEachPluginAndNothingOutsideItsGrants) {
  EXPECT_EQ(Probe::call("plugin:app|version", "{}"), "ok:\"1.0.2\"");
  EXPECT_EQ(Probe::call("plugin:app|name", "{}"), "ok:\"Vark Timer\"");
  EXPECT_EQ(Probe::call("plugin:app|identifier", "{}"), "ok:\"app.quenbrook.timer\"");
  const std::string refused = Probe::call("plugin:window|set_size", "{}");
  EXPECT_EQ(refused.rfind("err:", 0), 0u) << refused;
  EXPECT_NE(refused.find("plugin:window|set_size not allowed"), std::string::npos) << refused;

  // Start at login: the entry appears in the session's autostart folder and
  // starts this very program.
  const fs::path entry = env_path("XDG_CONFIG_HOME") / "autostart/app.quenbrook.timer.desktop";
  EXPECT_EQ(Probe::call("plugin:autostart|is_enabled", "{}"), "ok:false");
  EXPECT_EQ(Probe::call("plugin:autostart|enable", "{}"), "ok:null");
  EXPECT_EQ(Probe::call("plugin:autostart|is_enabled", "{}"), "ok:true");
  EXPECT_NE(read_file(entry).find("\nExec=\"" + fs::canonical(VARK_E2E_PROBE).string() + "\"\n"),
            std::string::npos)
      << read_file(entry);
  EXPECT_EQ(Probe::call("plugin:autostart|disable", "{}"), "ok:null");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Probe::call("plugin:autostart|is_enabled", "{}"), "ok:false");

  // The opener: a web-app link reaches the default handler; a file does not.
  const std::string url = "https://app.vark.test/time-entries?project_id=7&project_name=Caf%C3%A9%20%26%20Co";
  EXPECT_EQ(Probe::call("plugin:opener|open_url", json{{"url", url}}.dump()), "ok:null");
  const std::string file = Probe::call("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(file.rfind("err:", 0), 0u) << file;
  EXPECT_TRUE(wait_until([&] { return !launched().empty(); }, 10s)) << "the handler was not started";
  pump_for(300ms);
  EXPECT_EQ(launched(), (std::vector<std::string>{url + "\n"}));

  // An update handle the page never got cannot be released or installed.
  EXPECT_EQ(Probe::call("plugin:resources|close", R"({"rid":41})"), "err:resource id 41 is invalid");
  EXPECT_EQ(Probe::call("plugin:updater|download_and_install", R"({"rid":41,"onEvent":"e"})"),
            "err:resource id 41 is invalid");
}

TEST_F(PluginsTest, TheWindowsFocusChangesReachThePage) {
  ASSERT_EQ(
      Probe::eval("window.__seen = []; window.__varkEvent = (n, p) => window.__seen.push([n, p]); return 1;"),
      "1");
  ASSERT_TRUE(tray_->activate(1800, 1060));
  ASSERT_TRUE(wait_until([] { return Probe::window().focused; }, 30s));
  AppProcess other({"xlogo", "-geometry", "100x100+0+0"});
  std::string id;
  ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--name", "xlogo"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}), 0);
  ASSERT_TRUE(wait_until([] { return !Probe::window().visible; }, 30s))
      << "focus loss did not hide the window";

  const json want = json::parse(R"([["window-focus",true],["window-focus",false]])");
  json seen;
  EXPECT_TRUE(wait_until(
      [&] {
        seen = json::parse(Probe::eval("return window.__seen.filter(e => e[0] === 'window-focus');"), nullptr,
                           false);
        return seen == want;
      },
      30s))
      << seen.dump();
}

// The restart ends this instance's loop (its tray item goes away) and starts
// the same program again in the same process, which comes back with a new
// tray item and page.
TEST_F(PluginsTest, RestartStartsTheSameProgramAgain) {
  // The item's name carries the process id, which an exec keeps.
  const std::string first_item = watcher_.item_service();
  watcher_.forget();
  // No reply is awaited: the restart never answers.
  ASSERT_TRUE(Probe::post("plugin:process|restart"));
  ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); }, 30s)) << "no new tray item";
  EXPECT_EQ(watcher_.item_service(), first_item);
  EXPECT_TRUE(app_->running()) << "the process ended instead of starting again";
  ASSERT_TRUE(wait_until([] { return Probe::call("plugin:app|version", "{}") == "ok:\"1.0.2\""; }, 30s));
  EXPECT_EQ(watcher_.registrations(), 2);
}

// ---- what the programs the app starts get ----

// A process's environment as it was started: "NAME=value" lines.
std::string environment_of(int pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

std::map<int, int> parents() {
  std::map<int, int> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
      continue;
    const std::string stat = read_file(e.path() / "stat");
    // pid (comm) state ppid ...: the name may hold anything, the rest follows
    // its last parenthesis.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  return parent;
}

// The WebKit web processes started by the process `root`, at any depth
// (the sandbox puts bubblewrap between them).
std::set<int> web_processes_of(int root) {
  const std::map<int, int> parent = parents();
  std::set<int> found;
  for (const auto& [pid, ppid] : parent) {
    if (read_file("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
    for (int up = ppid; up > 1;) {
      if (up == root) {
        found.insert(pid);
        break;
      }
      const auto it = parent.find(up);
      up = it == parent.end() ? 0 : it->second;
    }
  }
  return found;
}

bool has_line(const std::string& environment, const std::string& line) {
  return ("\n" + environment).find("\n" + line + "\n") != std::string::npos;
}

bool names(const std::string& environment, const std::string& name) {
  return ("\n" + environment).find("\n" + name + "=") != std::string::npos;
}

// The user has set one of the popover's WebKit settings in the session and
// not the other.
class ChildEnvironmentTest : public PluginsTest {
 protected:
  ChildEnvironmentTest() { app_environment_ = {{"JSC_useJIT", "true"}}; }

  // What every program the app starts must see: the user's value, and
  // nothing of the app's.
  static void expect_users_environment(const std::string& environment, const std::string& what) {
    EXPECT_TRUE(has_line(environment, "JSC_useJIT=true")) << what << ":\n" << environment;
    EXPECT_FALSE(names(environment, "WEBKIT_SKIA_ENABLE_CPU_RENDERING")) << what << ":\n" << environment;
  }
};

// The popover's web process runs with the app's WebKit settings (a value
// the user set kept); the browser the opener starts, the web processes of
// the web app's own window and the app restarted after an update get the
// user's environment as it was.
TEST_F(ChildEnvironmentTest, OnlyThePopoversWebProcessRunsWithTheAppsSettings) {
  const int app = app_->pid();
  std::set<int> popover;
  ASSERT_TRUE(wait_until([&] { return !(popover = web_processes_of(app)).empty(); }, 10s));
  for (const int pid : popover) {
    const std::string environment = environment_of(pid);
    ASSERT_FALSE(environment.empty()) << "cannot read the environment of web process " << pid;
    EXPECT_TRUE(has_line(environment, "JSC_useJIT=true")) << environment;
    EXPECT_TRUE(has_line(environment, "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1")) << environment;
  }

  // The browser.
  EXPECT_EQ(Probe::call("plugin:opener|open_url", R"({"url":"https://app.vark.test/time-entries"})"),
            "ok:null");
  ASSERT_TRUE(wait_until([&] { return !launched().empty(); }, 10s)) << "the handler was not started";
  ASSERT_EQ(launch_environments().size(), 1u);
  expect_users_environment(launch_environments().front(), "the browser");

  // The web app's own window, where no browser takes the address (the
  // session has none for http): its web processes start when it loads.
  const std::string address = "http://127.0.0.1:9/time-entries";
  const std::string failed = Probe::call("plugin:opener|open_url", json{{"url", address}}.dump());
  ASSERT_EQ(failed.rfind("err:", 0), 0u) << failed;
  ASSERT_EQ(Probe::eval("window.open(" + json(address).dump() + ", '_blank'); return 1;"), "1");
  ASSERT_TRUE(wait_until([&] { return Probe::web_app_window() == address; }, 20s)) << Probe::web_app_window();
  std::set<int> window;
  ASSERT_TRUE(wait_until(
      [&] {
        window.clear();
        for (const int pid : web_processes_of(app))
          if (!popover.contains(pid)) window.insert(pid);
        return !window.empty();
      },
      10s))
      << "the window's web process did not start";
  for (const int pid : window) expect_users_environment(environment_of(pid), "the window's web process");

  // The app after an update: the same process runs the program again.
  watcher_.forget();
  ASSERT_TRUE(Probe::post("plugin:process|restart"));
  ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); }, 30s)) << "no new tray item";
  ASSERT_TRUE(app_->running());
  expect_users_environment(environment_of(app), "the restarted app");
}

}  // namespace
}  // namespace vark::e2e
