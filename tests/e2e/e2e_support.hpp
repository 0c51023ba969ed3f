// What the end-to-end tests need around the real app: a StatusNotifierWatcher
// of their own on the private session bus, the app as a child process, and
// small clients for its tray item, its exported menu and (test build only)
// its probe.
#pragma once

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vark::e2e {

using namespace std::chrono_literals;

// Runs the test thread's main loop until pred holds or the time is up.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s);
// Runs the main loop for a while (lets queued bus traffic through).
void pump_for(std::chrono::milliseconds span);

GDBusConnection* session_bus();

// Owns org.kde.StatusNotifierWatcher and records the items that register.
class TestWatcher {
 public:
  TestWatcher();
  ~TestWatcher();
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  [[nodiscard]] bool owned() const { return owned_; }
  // The bus name the item registered under; empty until one has.
  [[nodiscard]] const std::string& item_service() const { return item_service_; }
  [[nodiscard]] int registrations() const { return registrations_; }
  // Before starting the app again.
  void forget() { item_service_.clear(); }
  // From now on every RegisterStatusNotifierItem fails with this D-Bus
  // error, as a watcher that will not take the item answers.
  void refuse(std::string error_name, std::string message) {
    refusal_ = {std::move(error_name), std::move(message)};
  }
  [[nodiscard]] int refusals() const { return refusals_; }

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self);
  guint object_id_ = 0;
  guint owner_id_ = 0;
  bool owned_ = false;
  std::string item_service_;
  int registrations_ = 0;
  std::optional<std::pair<std::string, std::string>> refusal_;
  int refusals_ = 0;
};

// The app (or its test build) as a child process, ended when the handle goes.
class AppProcess {
 public:
  explicit AppProcess(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& env = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  [[nodiscard]] bool started() const { return process_ != nullptr; }
  // The exit status once it has ended by itself within the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);
  [[nodiscard]] bool running() const;
  // Its process id; 0 when it did not start or has ended.
  [[nodiscard]] int pid() const;

 private:
  GSubprocess* process_ = nullptr;
  bool done_ = false;
  int status_ = -1;
};

// A window manager (openbox) on the test's display, as a user's desktop has
// one: it places, focuses and closes windows. Ended when the handle goes.
class WindowManager {
 public:
  WindowManager();
  // Whether it runs and has taken over the display.
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  AppProcess process_;
  bool ready_ = false;
};

struct MenuEntry {
  int id = 0;
  std::string type;  // "" or "separator"
  std::string label;
  bool enabled = true;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// A registered StatusNotifierItem and its dbusmenu.
class TrayClient {
 public:
  explicit TrayClient(std::string service) : service_(std::move(service)) {}

  // The property's value, or null on failure. Caller unrefs.
  GVariant* property(const char* name) const;
  std::string string_property(const char* name) const;
  // The title text of the ToolTip property.
  std::string tooltip_title() const;
  // The top level of the exported menu, in order.
  std::vector<MenuEntry> menu() const;
  std::vector<std::string> menu_labels() const;
  // Sends the "clicked" event to the first enabled item with that label.
  bool click_menu(const std::string& label) const;
  bool activate(int x, int y) const;

 private:
  bool click_menu_once(const std::string& label) const;
  std::string service_;
};

struct WindowState {
  bool visible = false;
  bool focused = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::uint64_t xid = 0;
};

// One draw of the web view since the window's last map (Probe::draws).
struct ProbeDraw {
  std::int64_t at_us = 0;  // g_get_monotonic_time
  std::uint64_t hash = 0;  // the watched region's pixels; 0: the draw did not cover it
  bool opaque = false;     // anything in the region not see-through
};

// The probe of the test build (vark-timer-probe).
class Probe {
 public:
  // Waits until the probe's name is on the bus (the app is ready).
  static bool wait_ready(std::chrono::milliseconds limit = 30s);
  // Runs an async function body in the page; its result as JSON, or
  // "error: ..." when the script failed.
  static std::string eval(const std::string& body);
  // Waits until the page's script has rendered text into the document: a
  // loaded page may still be waiting on its first bridge answers.
  static bool wait_rendered(std::chrono::milliseconds limit = 20s);
  // A page command through the bridge: "ok:" and the reply's JSON text, or
  // "err:" and the rejection text.
  static std::string call(const std::string& command, const std::string& args_json);
  // After the popover was hidden: its focus goes a moment later, and that
  // focus loss marks the start of the time (300 ms) in which a tray click
  // does not open it again. Waits until the focus has gone, then beyond that
  // time; false when the focus stays.
  static bool pass_reopen_guard();
  // The same call sent and not awaited (for one that answers late or
  // never); true once the page has sent it.
  static bool post(const std::string& command, const std::string& args_json = "{}");
  static WindowState window();
  static bool tray_is_x11();
  // Shifts the page's wall clock by this much from the real one.
  static bool set_clock_offset(std::int64_t offset_ms);
  // Monotonic times (g_get_monotonic_time) of the window's last map and the
  // web view's first paint after it; 0 when none yet.
  static std::pair<std::int64_t, std::int64_t> paints();
  // From now on every draw of the web view records what it left in this
  // region (view coordinates); draws() lists them since the last map.
  static bool watch_region(int x, int y, int width, int height);
  static std::vector<ProbeDraw> draws();
  // Monotonic times of the window's last key press and its last unmap; 0
  // when none yet.
  static std::pair<std::int64_t, std::int64_t> key_to_unmap();
  // The address shown by the newest window the app opened for a web
  // address; empty when none is open or it is hidden.
  static std::string web_app_window();
  // Runs an async function body in that window, as eval() does in the page.
  static std::string eval_in_web_app_window(const std::string& body);
  // Every download the app's web views started since it was ready, by
  // address, with "running", "finished", "cancelled" or "failed: ...".
  static std::vector<std::pair<std::string, std::string>> downloads();
  // Every failed load of a top frame since then: address and message.
  static std::vector<std::pair<std::string, std::string>> load_failures();
  // Sets the window's height (logical pixels) as a height report of the
  // page would, for a document that has no bridge.
  static bool set_window_height(int height);
  // Test seam: switches the view's navigation policy off (see probe_main).
  static bool allow_any_navigation();
  // Stops the clock of the popover's reopen guard (at the first call) and
  // moves it on by `ms`: whether a click falls within the guard is then the
  // test's choice, not the machine's speed.
  static bool advance_popover_clock(std::int64_t ms);
  // Test seam: an empty document at the page's address, which keeps the
  // bridge but pushes nothing of its own; waits until it shows.
  static bool quiet_page();
};

// Runs a program to completion; its exit status (-1 when it did not start).
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

// The colour of the one pixel an ImageMagick command prints as text (its
// image made one pixel, written to "txt:-"), 0 to 255 per channel;
// {-1, -1, -1} when the command fails or prints no pixel.
std::array<int, 3> pixel_from_magick(const std::vector<std::string>& argv);

}  // namespace vark::e2e
