// The desktop shell on Linux: GTK's main loop on the main thread, the window
// "main" with its WebKit view, and the tray icon.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config.hpp"
#include "lib/shell_port.hpp"
#include "popover_window.hpp"
#include "web_bridge.hpp"
#include "web_environment.hpp"
#include "web_sandbox.hpp"
#include "web_tuning.hpp"

namespace vark::gtk {

// How long start-up waits for a tray to show the icon in (a panel that
// starts after the app at login) before it gives up.
inline constexpr std::chrono::milliseconds kTrayWaitLimit = std::chrono::seconds(30);

// The one line a user who starts the app without a tray reads.
inline constexpr std::string_view kNoTrayText =
    "no system tray found for the Vark Timer icon: install a StatusNotifierItem host (on GNOME: "
    "gnome-shell-extension-appindicator) or a panel with an X11 system tray";

struct GtkShellOptions {
  WebTuning tuning;
  // Where the page's local storage and WebKit's caches live; empty: the
  // user's XDG data and cache directories, under the application id.
  std::string data_dir;
  std::string cache_dir;
  // Called once on the main thread when the tray icon exists and the page
  // has loaded. For measurement and test builds; the app sets none.
  std::function<void()> on_ready;
  // kTrayWaitLimit; only the test build shortens it.
  std::chrono::milliseconds tray_wait = kTrayWaitLimit;
  // Test builds: a page answer that would reach WebKit off the main thread
  // ends the process (the app drops it), so that a test sees it.
  bool abort_on_answer_off_main_thread = false;
};

class GtkShell final : public shell::ShellPlatform, public shell::Shell {
 public:
  explicit GtkShell(GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // shell::ShellPlatform
  Result<int, shell::ShellFailure> run(const shell::AppContext& context,
                                       shell::AppHandlers& handlers) override;

  // shell::Shell
  shell::Window* window(std::string_view label) override;
  shell::Status create_tray_icon(const shell::TrayIconSpec& spec) override;
  shell::TrayIcon* tray_icon(std::string_view id) override;
  shell::Status emit(std::string_view event, std::string_view payload_json) override;
  void exit(int code) override;
  Result<shell::TaskbarTheme, std::string> taskbar_theme() override;
  std::int64_t double_click_ms() override;
  Result<shell::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) override;

  // The window by label, with its GTK parts (test builds reach the page
  // through it).
  PopoverWindow* popover(std::string_view label);
  // Whether the tray icon went to the X11 system tray instead of a
  // StatusNotifierWatcher.
  [[nodiscard]] bool tray_is_x11() const { return tray_is_x11_; }

 private:
  void maybe_ready();
  void set_default_window_icon();

  GtkShellOptions options_;
  WebProcessEnvironment web_environment_;
  std::unique_ptr<WebSandboxCheck> sandbox_check_;
  shell::AppHandlers* handlers_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::map<std::string, std::unique_ptr<PopoverWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<shell::TrayIcon>, std::less<>> trays_;
  // The windows' answer lines outlive the windows: answers given after the
  // loop has ended are let go on the main thread when the shell goes, once
  // the runtime has been joined.
  std::vector<std::shared_ptr<AnswerLine>> answer_lines_;
  bool tray_is_x11_ = false;
  bool page_loaded_ = false;
  bool ready_sent_ = false;
};

// The directory for the page's stored state: $XDG_DATA_HOME/app.quenbrook.timer.
std::string default_data_dir(std::string_view app_id);
std::string default_cache_dir(std::string_view app_id);

}  // namespace vark::gtk
