// The plugins' Linux side in a throw-away desktop environment: a HOME of its
// own with a test handler registered as the default for the opener's
// schemes (a .desktop file and mimeapps.list), and the autostart entry
// written there and started the way a desktop starts it.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/plugins/linux_plugins.hpp"
#include "plugin_rig.hpp"

namespace vark {
namespace {

using namespace vark::testing;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// Single-quoted for sh.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The environment is set before GLib reads it (it keeps what it read for
// the life of the process), so it is made once, before main().
struct Desktop {
  Desktop() {
    root = fs::temp_directory_path() / ("vark plugins " + std::to_string(::getpid()));
    home = root / "home of \"test\" user";
    launches = root / "launches";
    fs::create_directories(launches);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* var :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY"}) {
      ::unsetenv(var);
    }
    // Nothing of the machine's own handlers, and no session bus to ask.
    ::setenv("XDG_DATA_DIRS", (root / "no-system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "no-system-config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    // GLib starts a program detached (a double fork): the handlers come back
    // to this process when their parent ends, so a test can wait for every
    // program it started to be done instead of guessing how long that takes.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // The handler writes its arguments, NUL-terminated, to a file of its own.
    const fs::path handler = root / "handler bin" / "record-launch";
    write_file(handler, "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + sh_quote(launches.string()) + "/launch.$$\n",
               fs::perms(0755));
    std::string mime;
    for (const char* scheme : {"http", "https", "mailto", "tel", "file", "javascript", "ftp"}) {
      mime += std::string("x-scheme-handler/") + scheme + ";";
    }
    write_file(home / ".local/share/applications/vark-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Vark test handler\nExec=\"" + handler.string() +
                   "\" %u\nMimeType=" + mime + "\nNoDisplay=true\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel", "file", "javascript", "ftp"}) {
      defaults += std::string("x-scheme-handler/") + scheme + "=vark-test-handler.desktop\n";
    }
    write_file(home / ".config/mimeapps.list", defaults);
  }
  ~Desktop() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The argument lists of every launch so far.
  std::vector<std::vector<std::string>> launched() const {
    std::vector<std::vector<std::string>> all;
    for (const auto& e : fs::directory_iterator(launches)) {
      const std::string text = read_file(e.path());
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
        args.push_back(text.substr(start, nul - start));
      }
      all.push_back(args);
    }
    return all;
  }
  void forget_launches() const {
    for (const auto& e : fs::directory_iterator(launches)) fs::remove(e.path());
  }

  fs::path root;
  fs::path home;
  fs::path launches;
};

const Desktop desktop;

// Until every program started so far (the launched handlers among them)
// has ended and so has written what it writes.
void wait_for_started_programs() {
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(LinuxOpener, OnlyTheDefaultHandlerStartsAndOnlyForUrlsInScope) {
  desktop.forget_launches();
  linux_plugins::GioUrlLauncher gio;
  PluginRig rig(*shell::load_app_config(), nullptr, nullptr, &gio);
  const fs::path canary = desktop.root / "canary";
  const std::string tricky = "https://example.test/?q=$(touch " + canary.string() + ")&r=`touch " +
                             canary.string() + "`;touch " + canary.string() + "|x'\"%20 a b";
  const std::string long_url = "https://example.test/" + std::string(100'000, 'a');
  const std::vector<std::string> accepted = {
      "https://app.vark.test/time-entries?project_id=1&project_name=A%26B",
      "http://localhost:8080/x",
      "mailto:someone@example.test?subject=Hi",
      "tel:+31201234567",
      tricky,
      long_url};
  for (const auto& url : accepted) {
    auto a = rig.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(a.text, "null") << url.substr(0, 80);
  }
  ASSERT_TRUE(wait_for([&] { return desktop.launched().size() >= accepted.size(); }))
      << desktop.launched().size() << " launches";

  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.test/",
                                "FILE:///etc/passwd", "/etc/passwd", "https", "data:text/html,x"}) {
    auto a = rig.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(a.resolved) << url;
    EXPECT_NE(a.text.find("outside the opener scope"), std::string::npos) << url << ": " << a.text;
  }
  // Too long for any program's argument: refused by the system, nothing starts.
  auto too_long =
      rig.call("plugin:opener|open_url", {{"url", "https://example.test/" + std::string(300'000, 'b')}});
  EXPECT_FALSE(too_long.resolved);
  EXPECT_NE(too_long.text.find("Failed to open the URL"), std::string::npos) << too_long.text.substr(0, 200);

  // A URL launched that should not have been has its file by now too.
  wait_for_started_programs();
  auto launched = desktop.launched();
  std::vector<std::string> urls;
  for (const auto& args : launched) {
    ASSERT_EQ(args.size(), 1u) << "the URL is one argument, never split";
    urls.push_back(args[0]);
  }
  std::vector<std::string> expected = accepted;
  std::sort(urls.begin(), urls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
  EXPECT_FALSE(fs::exists(canary)) << "no shell saw the URL";
}

TEST(LinuxOpener, WithoutAHandlerTheLaunchFailsWithAText) {
  linux_plugins::GioUrlLauncher gio;
  auto failed = gio.open_url("tel-unknown-scheme:123");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to open the URL: ")) << failed.error();
}

TEST(LinuxAutostart, EnableQueryDisableInTheUsersAutostartFolder) {
  const fs::path entry = desktop.home / ".config/autostart/app.quenbrook.timer.desktop";
  linux_plugins::XdgAutostart autostart(
      {"app.quenbrook.timer.desktop", "Vark Timer", "Vark Timer — tray app"}, "/usr/bin/true");
  EXPECT_EQ(autostart.entry_path(), entry.string());

  auto before = autostart.is_enabled();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.enable()) << "enabling twice is fine";
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0644));

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable()) << "disabling when off is fine";

  // Switched off by the desktop without removing the file.
  write_file(entry, "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.disable());
}

// Wherever the program is installed, the entry is one that GIO accepts, and a
// desktop that starts it as GIO does runs exactly the program, no arguments.
TEST(LinuxAutostart, TheEntryStartsExactlyTheProgramWhateverItsPath) {
  const std::vector<std::string> folders = {
      "Mijn \"Vark\" $HOME `x` \\ it's",
      // "%%" in the entry; GIO looks for the program before it expands that.
      "100% Vark",
      "%u %f %% %",
      "a=b; rm -rf ~ #",
      "tab\tand\nnew line",
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    desktop.forget_launches();
    const fs::path program = desktop.home / folder / "vark timer";
    write_file(
        program,
        "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > " + sh_quote(desktop.launches.string()) + "/launch.$$\n",
        fs::perms(0755));
    linux_plugins::XdgAutostart autostart({"app.quenbrook.timer.desktop", "Vark Timer", "Vark Timer"},
                                          program.string());
    ASSERT_TRUE(autostart.enable());
    const fs::path entry = autostart.entry_path();
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GIO refuses the entry:\n" << read_file(entry);
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error) != FALSE;
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
    // The file appears before the program has written into it.
    ASSERT_TRUE(wait_for([&] {
      const auto launches = desktop.launched();
      return !launches.empty() && !launches.front().empty();
    }));
    EXPECT_EQ(desktop.launched(), (std::vector<std::vector<std::string>>{{program.string()}}));
    ASSERT_TRUE(autostart.disable());
  }
}

TEST(LinuxAutostart, AFolderThatCannotBeMadeIsAClearError) {
  // A file where the autostart folder should be.
  const fs::path blocked = desktop.root / "blocked";
  write_file(blocked, "not a folder");
  linux_plugins::XdgAutostart autostart({"a.desktop", "A", "a"}, "/usr/bin/true",
                                        (blocked / "autostart").string());
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("cannot create"), std::string::npos) << enabled.error();
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());
}

}  // namespace
}  // namespace vark
