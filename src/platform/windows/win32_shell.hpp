// The desktop shell on Win32: the window "main" as a borderless popup, the
// tray icon on Shell_NotifyIconW (version 4), monitors and work areas in
// physical pixels (the process is per-monitor DPI aware), PNG decoding by WIC
// and the taskbar theme from the registry.
//
// The page itself is rendered by a WebView2 host, which this build does not
// contain (no WebView2 SDK here); it plugs in through WebViewHost.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell_port.hpp"

namespace vark::win {

// Makes the process per-monitor DPI aware (v2 where the system has it), so
// that positions, sizes and tray coordinates are physical pixels. Call once,
// before the first window.
void enable_per_monitor_dpi_awareness();

// The webview inside the window "main": loads the page and carries events to
// it. Without a host, events go nowhere and emit() fails.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  virtual shell::Status emit(std::string_view event, std::string_view payload_json) = 0;
};

// The native popup menu for a shell menu: item i gets the command id i + 1;
// disabled items are greyed. Caller owns the handle (DestroyMenu).
HMENU build_native_menu(const shell::Menu& menu);

// A TrayMouseEvent from a version-4 notification (the callback message's
// wParam and lParam); none for notifications that are not mouse events.
std::optional<shell::TrayMouseEvent> tray_mouse_event(WPARAM wparam, LPARAM lparam);

class Win32Shell final : public shell::Shell {
 public:
  explicit Win32Shell(shell::AppHandlers& handlers, WebViewHost* webview = nullptr);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Creates a window from its configuration, hidden or shown as it says.
  shell::Status create_window(const shell::WindowConfig& config);

  shell::Window* window(std::string_view label) override;
  shell::Status create_tray_icon(const shell::TrayIconSpec& spec) override;
  shell::TrayIcon* tray_icon(std::string_view id) override;
  shell::Status emit(std::string_view event, std::string_view payload_json) override;
  void exit(int code) override;
  Result<shell::TaskbarTheme, std::string> taskbar_theme() override;
  std::int64_t double_click_ms() override;
  Result<shell::RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) override;

  // Runs the message loop until exit(); gives its code.
  int run_loop();

  // For the window and tray procedures.
  shell::AppHandlers& handlers() { return handlers_; }

 private:
  shell::AppHandlers& handlers_;
  WebViewHost* webview_;
  std::map<std::string, std::unique_ptr<shell::Window>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<shell::TrayIcon>, std::less<>> tray_icons_;
  bool com_initialized_ = false;
};

class Win32ShellPlatform final : public shell::ShellPlatform {
 public:
  explicit Win32ShellPlatform(WebViewHost* webview = nullptr) : webview_(webview) {}
  Result<int, shell::ShellFailure> run(const shell::AppContext& context,
                                       shell::AppHandlers& handlers) override;

 private:
  WebViewHost* webview_;
};

}  // namespace vark::win
