// The shell's plugin operations in the real app, called through the page's
// bridge: the application facts, start at login in the session's own home,
// the link opener reaching a handler registered in the session, and the
// window's focus changes reaching the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
    const fs::path handler = env_path("HOME") / "bin" / "record-launch";
    write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + launches_.string() + "/launch.'$$\n");
    fs::permissions(handler, fs::perms(0755));
    write_file(env_path("XDG_DATA_HOME") / "applications/vark-e2e-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Handler\nExec=" + handler.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_file(env_path("XDG_CONFIG_HOME") / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vark-e2e-handler.desktop\n"
               "x-scheme-handler/mailto=vark-e2e-handler.desktop\n");

    app_ = std::make_unique<AppProcess>(std::vector<std::string>{VARK_E2E_PROBE});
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

  TestWatcher watcher_;
  fs::path launches_;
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
  ASSERT_TRUE(wait_until([] { return Probe::window().focused; }, 5s));
  AppProcess other({"xlogo", "-geometry", "100x100+0+0"});
  std::string id;
  ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--name", "xlogo"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}), 0);
  ASSERT_TRUE(wait_until([] { return !Probe::window().visible; }, 5s))
      << "focus loss did not hide the window";

  const json want = json::parse(R"([["window-focus",true],["window-focus",false]])");
  json seen;
  EXPECT_TRUE(wait_until(
      [&] {
        seen = json::parse(Probe::eval("return window.__seen.filter(e => e[0] === 'window-focus');"), nullptr,
                           false);
        return seen == want;
      },
      5s))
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
  ASSERT_EQ(
      Probe::eval("window.webkit.messageHandlers.vark.postMessage({cmd: 'plugin:process|restart', args: {}, "
                  "token: window.__varkBridgeToken}).catch(() => {}); return 1;"),
      "1");
  ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); }, 30s)) << "no new tray item";
  EXPECT_EQ(watcher_.item_service(), first_item);
  EXPECT_TRUE(app_->running()) << "the process ended instead of starting again";
  ASSERT_TRUE(wait_until([] { return Probe::call("plugin:app|version", "{}") == "ok:\"1.0.2\""; }, 30s));
  EXPECT_EQ(watcher_.registrations(), 2);
}

}  // namespace
}  // namespace vark::e2e
