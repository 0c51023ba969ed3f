// The app on a desktop without a StatusNotifierWatcher: its icon sits in an
// X11 system tray (trayer here) and real pointer clicks on it drive it. And
// a desktop that has no tray at all, or gets one only after the app started.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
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
  EXPECT_EQ(open.y, std::max(std::min(cy - open.height - 12, 1080 - open.height - 12), 12));

  // A click within the desktop's double-click time (GTK's 400 ms here) of
  // the one that opened the popover would be the second half of a double
  // click, which leaves it open; the closing click is one of its own.
  pump_for(600ms);
  ASSERT_EQ(run_program({"xdotool", "click", "1"}), 0);
  EXPECT_FALSE(wait_window(false).visible) << "a second left click did not close the popover";

  // A right click opens the menu and never the popover; from the keyboard
  // its last item is "Afsluiten".
  const int before = visible_windows_of_app();
  ASSERT_EQ(run_program({"xdotool", "click", "3"}), 0);
  EXPECT_TRUE(wait_until([&] { return visible_windows_of_app() > before; }, 30s)) << "no menu opened";
  EXPECT_FALSE(Probe::window().visible);
  ASSERT_EQ(run_program({"xdotool", "key", "--delay", "50", "Up", "Return"}), 0);
  EXPECT_EQ(app.wait_exit(), 0);
}

// A panel at the top or the bottom of the screen that keeps its room (a
// strut, as a desktop's panel does): the window manager leaves it out of
// the work area. Its tray docks the icon at the panel's right end.
std::vector<std::string> panel(const std::string& edge) {
  return {"trayer",  "--edge",   edge,       "--align", "right",         "--widthtype", "pixel",
          "--width", "200",      "--height", "32",      "--SetDockType", "true",        "--SetPartialStrut",
          "true",    "--expand", "false"};
}

// The root window's work area as the window manager announces it.
std::optional<Geometry> work_area() {
  std::string out;
  if (run_program({"xprop", "-root", "_NET_WORKAREA"}, &out) != 0) return std::nullopt;
  const auto eq = out.find('=');
  if (eq == std::string::npos) return std::nullopt;
  Geometry g;
  if (std::sscanf(out.c_str() + eq + 1, " %d, %d, %d, %d", &g.x, &g.y, &g.width, &g.height) != 4) {
    return std::nullopt;
  }
  return g;
}

// Once the strut of the panel at that edge is out of the work area, and
// no other panel's is: the panel of the case before may still be counted
// for a moment after it went.
std::optional<Geometry> work_area_without_panel(const std::string& edge) {
  std::optional<Geometry> area;
  wait_until(
      [&] {
        area = work_area();
        if (!area || area->height >= 1080) return false;
        return edge == "top" ? area->y > 0 && area->y + area->height == 1080 : area->y == 0;
      },
      30s);  // only stops a hung test
  return area;
}

// Before any click on the icon, "Toon Vark Timer" from the tray menu puts
// the window at the tray: at the icon an X11 tray docked (its middle, as a
// click there would), and for a StatusNotifierItem, which says nothing of
// its place until it is clicked, at the right end of the panel's edge. With
// the page taller than the work area, the window keeps 12 px from the panel
// and 12 px from the far edge alike.
TEST(TrayPlacementTest, ShowBeforeAnyClickPutsThePopoverAtTheTray) {
  struct Case {
    std::string name;
    std::string edge;
    bool x11;  // else a StatusNotifierWatcher
  };
  const std::vector<Case> cases = {
      {"X11 tray at the bottom", "bottom", true},
      {"X11 tray at the top", "top", true},
      {"StatusNotifierItem, panel at the bottom", "bottom", false},
      {"StatusNotifierItem, panel at the top", "top", false},
  };
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool bottom = c.edge == "bottom";
    AppProcess trayer(panel(c.edge));
    const auto area = work_area_without_panel(c.edge);
    ASSERT_TRUE(area && area->height < 1080) << "the panel took no room from the work area";
    std::optional<TestWatcher> watcher;
    if (!c.x11) watcher.emplace();
    AppProcess app({"env", "G_DEBUG=fatal-criticals", VARK_E2E_PROBE});
    ASSERT_TRUE(Probe::wait_ready());
    ASSERT_EQ(Probe::tray_is_x11(), c.x11);

    int want_x = area->x + area->width - 360 - 12;  // the panel's right end
    if (c.x11) {
      const auto docked = docked_icon();
      ASSERT_TRUE(docked) << "the tray shows no icon of the app";
      const int cx = docked->x + docked->width / 2;
      want_x = std::max(std::min(cx - 180, area->x + area->width - 360 - 12), area->x + 12);
      // The menu from the keyboard: its last items are "Toon Vark Timer"
      // and "Afsluiten". A right click places nothing. The keys wait for
      // the menu's window, which GTK maps as it takes the keyboard; a key
      // before that would go elsewhere.
      const int before = visible_windows_of_app();
      ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(cx),
                             std::to_string(docked->y + docked->height / 2), "click", "3"}),
                0);
      ASSERT_TRUE(wait_until([&] { return visible_windows_of_app() > before; }, 30s)) << "no menu opened";
      ASSERT_EQ(run_program({"xdotool", "key", "--delay", "50", "Up", "Up", "Return"}), 0);
    } else {
      ASSERT_TRUE(wait_until([&] { return !watcher->item_service().empty(); }));
      ASSERT_TRUE(TrayClient(watcher->item_service()).click_menu("Toon Vark Timer"));
    }
    WindowState w;
    const bool at_tray = wait_until(
        [&] {
          w = Probe::window();
          const bool edge_ok = bottom ? w.y + w.height == area->y + area->height - 12 : w.y == area->y + 12;
          return w.visible && w.x == want_x && edge_ok;
        },
        30s);
    EXPECT_TRUE(at_tray) << "at " << w.x << "," << w.y << " (" << w.width << "x" << w.height
                         << ") in the work area " << area->x << "," << area->y << " " << area->width << "x"
                         << area->height << "; want x " << want_x;

    // A page taller than the work area.
    ASSERT_TRUE(Probe::quiet_page());
    ASSERT_EQ(Probe::call("set_popover_height", R"({"height":3000})"), "ok:null");
    const bool fills = wait_until(
        [&] {
          w = Probe::window();
          return w.visible && w.y == area->y + 12 && w.y + w.height == area->y + area->height - 12 &&
                 w.x == want_x;
        },
        30s);
    EXPECT_TRUE(fills) << "at " << w.x << "," << w.y << " (" << w.width << "x" << w.height
                       << ") in the work area " << area->x << "," << area->y << " " << area->width << "x"
                       << area->height;
  }
}

// A double click on the icon opens the popover and leaves it open: the
// second click belongs to the first. With real clicks in an X11 tray on a
// managed desktop, and with a tray host that activates the item twice.
TEST(TrayDoubleClickTest, ADoubleClickOnTheIconLeavesThePopoverOpen) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  {
    SCOPED_TRACE("X11 tray");
    AppProcess trayer(panel("bottom"));
    AppProcess app({"env", "G_DEBUG=fatal-criticals", VARK_E2E_PROBE});
    ASSERT_TRUE(Probe::wait_ready());
    ASSERT_TRUE(Probe::tray_is_x11());
    const auto docked = docked_icon();
    ASSERT_TRUE(docked) << "the tray shows no icon of the app";
    // The app's clock stands still from here. GTK pairs the two clicks by
    // the X server's times of them, which a loaded machine can push apart;
    // the app's own check by its clock then still takes them as one.
    ASSERT_TRUE(Probe::advance_popover_clock(0));
    ASSERT_EQ(run_program({"xdotool", "mousemove", "--sync", std::to_string(docked->x + docked->width / 2),
                           std::to_string(docked->y + docked->height / 2), "click", "--repeat", "2",
                           "--delay", "80", "1"}),
              0);
    ASSERT_TRUE(wait_window(true).visible) << "a double click did not open the popover";
    // The second release comes right after the first; a hide it started
    // would be under way well within this, and done once the page's web
    // process has answered a script sent after it.
    pump_for(1500ms);
    ASSERT_EQ(Probe::eval("return 1;"), "1");
    EXPECT_TRUE(Probe::window().visible) << "the second click of the double click closed the popover";

    // A single click later still closes it: later by the app's clock than
    // any double-click time, and by the X server's than GTK's pairing of a
    // third click (twice the double-click time) since 1.5 s have passed.
    ASSERT_TRUE(Probe::advance_popover_clock(60'000));
    ASSERT_EQ(run_program({"xdotool", "click", "1"}), 0);
    EXPECT_FALSE(wait_window(false).visible) << "a later click did not close the popover";
  }
  {
    SCOPED_TRACE("StatusNotifierItem");
    TestWatcher watcher;
    AppProcess app({VARK_E2E_PROBE});
    ASSERT_TRUE(wait_until([&] { return !watcher.item_service().empty(); }));
    ASSERT_TRUE(Probe::wait_ready());
    const TrayClient tray(watcher.item_service());
    // The app's clock stands still from here: the two activations are one
    // double click however slowly a loaded machine handles them.
    ASSERT_TRUE(Probe::advance_popover_clock(0));
    ASSERT_TRUE(tray.activate(1800, 1060));
    ASSERT_TRUE(tray.activate(1800, 1060));
    ASSERT_TRUE(wait_window(true).visible) << "the first activation did not open the popover";
    // A hide waits for the page's web process to answer first. The app
    // takes the probe's script after both activations, and its result comes
    // back after that answer: a popover the second activation closed is
    // gone by then.
    ASSERT_EQ(Probe::eval("return 1;"), "1");
    EXPECT_TRUE(Probe::window().visible) << "the second activation of a double click closed the popover";
  }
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

// A StatusNotifierWatcher that is there but will not take the item: the
// app ends as without a tray, but says what really happened, with the
// watcher's own D-Bus error, rather than that no tray was found.
TEST(TrayWaitTest, AWatcherThatRefusesTheItemIsTheReasonGiven) {
  TestWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  watcher.refuse("org.kde.StatusNotifierWatcher.Error.Refused", "this host takes no more items");
  const std::string err = std::string(g_get_home_dir()) + "/refused-stderr.txt";
  AppProcess app({"sh", "-c", "exec \"$0\" --tray-wait-ms=500 2>\"$1\"", VARK_E2E_PROBE, err});
  // The watcher answers on this thread's loop while the app waits.
  EXPECT_EQ(app.wait_exit(60s), 101);
  EXPECT_GT(watcher.refusals(), 0);
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Failed to setup app: the StatusNotifierWatcher refused the Vark Timer icon: "
                            "GDBus.Error:org.kde.StatusNotifierWatcher.Error.Refused: this host takes no "
                            "more items\n"),
            std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("no system tray found"), std::string::npos) << text.str();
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
