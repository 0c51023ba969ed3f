// The app on a desktop without a StatusNotifierWatcher: its icon sits in an
// X11 system tray (trayer here) and real pointer clicks on it drive it. And
// a desktop that has no tray at all, or gets one only after the app started.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

#include "e2e_support.hpp"

namespace vark::e2e {
namespace {

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<Geometry> window_geometry(const std::string& id) {
  std::string out;
  if (run_program({"xdotool", "getwindowgeometry", "--shell", id}, &out) != 0) return std::nullopt;
  Geometry g;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

std::string first_window(const std::vector<std::string>& search) {
  std::string out;
  std::vector<std::string> argv{"xdotool", "search"};
  argv.insert(argv.end(), search.begin(), search.end());
  run_program(argv, &out);
  return out.substr(0, out.find('\n'));
}

int visible_windows_of_app() {
  std::string out;
  run_program({"xdotool", "search", "--onlyvisible", "--classname", "vark-timer-probe"}, &out);
  int n = 0;
  for (char c : out) n += c == '\n';
  return n;
}

WindowState wait_window(bool visible) {
  WindowState s;
  wait_until(
      [&] {
        s = Probe::window();
        return s.visible == visible;
      },
      30s);  // only stops a hung test
  return s;
}

// The app's questions to the bus whether a StatusNotifierWatcher is there:
// it asks once per look while it waits for a tray. A monitor connection of
// the test's own sees them, so a test knows the app is in its wait (it
// looked, found none and looked again) instead of guessing how long a start
// takes.
class WatcherLooks {
 public:
  WatcherLooks() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (bus_ == nullptr) {
      failure_ = error != nullptr ? error->message : "no session bus";
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_add_filter(bus_, &WatcherLooks::on_message, this, nullptr);
    const gchar* rules[] = {
        "type='method_call',interface='org.freedesktop.DBus',member='NameHasOwner',"
        "arg0='org.kde.StatusNotifierWatcher'",
        nullptr};
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", rules, 0U), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      failure_ = error != nullptr ? error->message : "BecomeMonitor failed";
      g_clear_error(&error);
      return;
    }
    g_variant_unref(reply);
  }
  ~WatcherLooks() {
    if (bus_ == nullptr) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  WatcherLooks(const WatcherLooks&) = delete;
  WatcherLooks& operator=(const WatcherLooks&) = delete;

  // Empty when the monitor is in place.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] int count() const { return looks_.load(); }

 private:
  // On GDBus's worker thread. A monitor only receives: every message is
  // counted or dropped here.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (incoming == FALSE) return message;
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_member(message), "NameHasOwner") == 0) {
      ++static_cast<WatcherLooks*>(self)->looks_;
    }
    // Replies to the test's own call go on; the monitored traffic stops here.
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_ERROR) {
      return message;
    }
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  std::string failure_;
  std::atomic<int> looks_{0};
};

// Until the app has looked for a tray twice: it is in its wait.
::testing::AssertionResult waits_for_a_tray(const WatcherLooks& looks, AppProcess& app) {
  if (!looks.failure().empty()) return ::testing::AssertionFailure() << "no bus monitor: " << looks.failure();
  if (!wait_until([&] { return looks.count() >= 2 || !app.running(); }, 60s) || !app.running()) {
    return ::testing::AssertionFailure() << "the app did not wait for a tray (" << looks.count() << " looks)";
  }
  return ::testing::AssertionSuccess();
}

const std::vector<std::string> kTrayer{
    "trayer", "--edge",        "bottom", "--align",           "right", "--widthtype", "request", "--height",
    "32",     "--SetDockType", "false",  "--SetPartialStrut", "false", "--expand",    "false"};

// The icon's own window, once a tray has embedded it (its class is the
// tray icon's id).
std::optional<Geometry> docked_icon() {
  std::optional<Geometry> found;
  wait_until(
      [&] {
        const std::string icon = first_window({"--onlyvisible", "--classname", "vark-timer-tray"});
        found = icon.empty() ? std::nullopt : window_geometry(icon);
        return found && found->width >= 16 && found->x > 0;
      },
      10s);
  return found;
}

TEST(X11TrayTest, PointerClicksOnTheTrayIconToggleThePopoverAndItsMenuQuits) {
  AppProcess trayer(kTrayer);
  std::string tray_window;
  ASSERT_TRUE(wait_until([&] { return !(tray_window = first_window({"--class", "trayer"})).empty(); }, 10s));

  // A GTK critical (a misused GTK call) ends the app here, so the test
  // sees it.
  AppProcess app({"env", "G_DEBUG=fatal-criticals", VARK_E2E_PROBE});
  ASSERT_TRUE(Probe::wait_ready());
  ASSERT_TRUE(Probe::tray_is_x11());

  const auto docked = docked_icon();
  ASSERT_TRUE(docked) << "the tray shows no icon of the app";
  const Geometry tray = *docked;
  const int cx = tray.x + tray.width / 2;
  const int cy = tray.y + tray.height / 2;

  ASSERT_EQ(
      run_program({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy), "click", "1"}),
      0);
  const WindowState open = wait_window(true);
  ASSERT_TRUE(open.visible) << "a left click did not open the popover";
  EXPECT_EQ(open.x, std::max(std::min(cx - open.width / 2, 1920 - open.width - 12), 12));
  EXPECT_EQ(open.y, std::max(std::min(cy - open.height - 12, 1080 - open.height - 12), 0));

  ASSERT_EQ(run_program({"xdotool", "click", "1"}), 0);
  EXPECT_FALSE(wait_window(false).visible) << "a second left click did not close the popover";

  // A right click opens the menu and never the popover; from the keyboard
  // its last item is "Afsluiten".
  const int before = visible_windows_of_app();
  ASSERT_EQ(run_program({"xdotool", "click", "3"}), 0);
  EXPECT_TRUE(wait_until([&] { return visible_windows_of_app() > before; }, 5s)) << "no menu opened";
  EXPECT_FALSE(Probe::window().visible);
  ASSERT_EQ(run_program({"xdotool", "key", "--delay", "50", "Up", "Return"}), 0);
  EXPECT_EQ(app.wait_exit(), 0);
}

// A panel that comes up after the app (as at some logins) still gets the
// icon, and nothing in GTK is misused on the way.
TEST(X11TrayTest, ATrayThatStartsAfterTheAppGetsTheIcon) {
  WatcherLooks looks;
  AppProcess app({"env", "G_DEBUG=fatal-criticals", VARK_E2E_PROBE});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(waits_for_a_tray(looks, app));
  AppProcess trayer(kTrayer);
  ASSERT_TRUE(Probe::wait_ready()) << "the app did not come up once the tray was there";
  ASSERT_TRUE(Probe::tray_is_x11());
  const auto docked = docked_icon();
  ASSERT_TRUE(docked) << "the tray shows no icon of the app";
  ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(docked->x + docked->width / 2),
                         std::to_string(docked->y + docked->height / 2), "click", "1"}),
            0);
  EXPECT_TRUE(wait_window(true).visible) << "a left click did not open the popover";
  EXPECT_TRUE(app.running());
}

// The same with a StatusNotifierWatcher that appears after the app.
TEST(TrayWaitTest, AWatcherThatStartsAfterTheAppGetsTheItem) {
  WatcherLooks looks;
  AppProcess app({VARK_E2E_PROBE});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(waits_for_a_tray(looks, app));
  TestWatcher watcher;
  ASSERT_TRUE(wait_until([&] { return !watcher.item_service().empty(); })) << "the app registered no item";
  ASSERT_TRUE(Probe::wait_ready());
  EXPECT_FALSE(Probe::tray_is_x11());
  TrayClient tray(watcher.item_service());
  EXPECT_EQ(tray.tooltip_title(), "Vark Timer");
  ASSERT_TRUE(tray.activate(1800, 1060));
  EXPECT_TRUE(wait_window(true).visible) << "activating the item did not open the popover";
}

// Where no tray ever comes, the app does not run on unseen: it says why on
// standard error and ends with the start-up failure code. The test build
// waits half a second instead of the app's limit; the timeout only stops an
// app that would run on.
TEST(TrayWaitTest, WithoutAnyTrayTheAppSaysSoAndExitsWith101) {
  std::string out;
  ASSERT_EQ(
      run_program(
          {"sh", "-c", "timeout 120 \"$0\" --tray-wait-ms=500 2>&1; echo \"exit $?\"", VARK_E2E_PROBE}, &out),
      0);
  EXPECT_NE(out.find("Failed to setup app: no system tray found for the Vark Timer icon: install a "
                     "StatusNotifierItem host (on GNOME: gnome-shell-extension-appindicator) or a panel "
                     "with an X11 system tray\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nexit 101\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace vark::e2e
