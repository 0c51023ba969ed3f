/*
 * Puts the application's windows, tray icon, context menu and message loop onto Win32. Win32Shell
 * owns Win32Window and Win32TrayIcon objects, keyed by label and by id. Each object stores its own
 * pointer in its HWND's GWLP_USERDATA, so window_proc and tray_host_proc can turn messages into
 * calls to the application's handlers through the shell. Win32ShellPlatform::run sets DPI
 * awareness, creates the configured windows, calls the setup handler and then runs the message
 * loop until exit posts the quit message. The shell also initialises COM on its thread, which
 * decode_png needs for WIC.
 */
#include "platform/windows/win32_shell.hpp"

// clang-format off
#include <windows.h>
#include <windowsx.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <wincodec.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/config.hpp"
#include "platform/windows/taskbar_theme.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

namespace vark::win {

namespace {

// Not yet in mingw-w64's dwmapi.h (Windows 11 22H2).
constexpr DWORD kDwmaSystemBackdropType = 38;
constexpr int kBackdropMainWindow = 2;       // Mica
constexpr int kBackdropTransientWindow = 3;  // Acrylic

constexpr wchar_t kWindowClass[] = L"VarkTimerPopover";
constexpr wchar_t kTrayHostClass[] = L"VarkTimerTrayHost";
// The message the shell sends to the tray host for icon events. It lies in the WM_APP range, so it
// cannot clash with system messages.
constexpr UINT kTrayCallback = WM_APP + 1;
// The icon is identified by this number together with its host window. Each tray icon has its own
// host, so the same number serves every icon.
constexpr UINT kTrayUid = 1;

shell::Status fail(std::string_view what) { return make_err(last_error_text(what)); }

// Holds one COM reference and releases it when destroyed. Copying is disabled so a reference is
// never released twice. out() is passed to calls that fill in a new pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::string hresult_text(std::string_view what, HRESULT hr) {
  return std::string(what) + " failed: " + system_message(static_cast<std::uint32_t>(hr));
}

// A reversed rectangle gets width or height 0 rather than wrapping to a huge unsigned number.
shell::PhysicalRect rect_of(const RECT& r) {
  return {r.left, r.top, static_cast<std::uint32_t>(std::max<LONG>(r.right - r.left, 0)),
          static_cast<std::uint32_t>(std::max<LONG>(r.bottom - r.top, 0))};
}

// Gives none for a null handle or failed query. If the DPI query fails, scale_factor keeps the
// Monitor's own value. 144 DPI gives 144 / 96 = 1.5.
std::optional<shell::Monitor> monitor_info(HMONITOR handle) {
  if (handle == nullptr) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
  shell::Monitor monitor;
  monitor.rect = rect_of(info.rcMonitor);
  monitor.work_area = rect_of(info.rcWork);
  UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
  UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
  if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)))
    monitor.scale_factor = static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI;
  return monitor;
}

// A 32-bit icon with alpha from straight RGBA.
HICON icon_from_rgba(const shell::RgbaImage& image) {
  // The pixel buffer must match the size exactly. A 16×16 image needs 16 * 16 * 4 = 1024 bytes;
  // anything else gives no icon.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // The masks place blue in the lowest byte. On little-endian memory that is B, G, R, A order, so
  // the loop below swaps red and blue.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // A monochrome bitmap's rows are padded to 16 bits: a 20-pixel-wide image takes 4 bytes per row.
  // ICONINFO needs a mask; the colour bitmap's alpha carries the shape.
  const std::vector<std::uint8_t> zeros(((image.width + 15) / 16) * 2 * image.height, 0);
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  // The icon keeps its own copies, so both bitmaps are deleted here, whether or not the icon was
  // made.
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

// The tooltip field holds 127 units and a terminator; a cut never splits a
// surrogate pair.
void copy_tooltip(std::wstring_view tip, wchar_t (&field)[128]) {
  std::size_t n = std::min<std::size_t>(tip.size(), 127);
  // Example: a 200-unit tip whose 127th unit is a high surrogate is cut to 126 units. A tip of 127
  // units or fewer is copied whole.
  if (n > 0 && n < tip.size() && tip[n - 1] >= 0xD800 && tip[n - 1] <= 0xDBFF) --n;
  std::copy_n(tip.data(), n, field);
  field[n] = L'\0';
}

class Win32Window;
class Win32TrayIcon;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK tray_host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The function-local static registers both classes once per process. A failed registration is not
// reported here; it shows up later as CreateWindowExW failing.
void register_classes() {
  static const bool registered = [] {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = window_proc;
    window.hInstance = GetModuleHandleW(nullptr);
    window.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window.lpszClassName = kWindowClass;
    WNDCLASSEXW tray{};
    tray.cbSize = sizeof tray;
    tray.lpfnWndProc = tray_host_proc;
    tray.hInstance = GetModuleHandleW(nullptr);
    tray.lpszClassName = kTrayHostClass;
    return RegisterClassExW(&window) != 0 && RegisterClassExW(&tray) != 0;
  }();
  (void)registered;
}

class Win32Window final : public shell::Window {
 public:
  Win32Window(Win32Shell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  // USERDATA is cleared first, so messages sent while the window is destroyed reach
  // DefWindowProcW, not this half-destroyed object.
  ~Win32Window() override {
    if (hwnd_ != nullptr) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
  }

  shell::Status create(const shell::WindowConfig& config) {
    // Without decorations the window is a bare popup. With them, a window that is not resizable
    // loses its sizing border.
    const DWORD style =
        config.decorations ? (WS_OVERLAPPEDWINDOW & ~(config.resizable ? 0 : WS_THICKFRAME)) : WS_POPUP;
    DWORD ex_style = 0;
    if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
    // A tool window has no taskbar button.
    if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
    if (config.transparent) ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    const std::wstring title = to_utf16_lossy(config.title);
    hwnd_ = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 100,
                            100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr) return fail("CreateWindowExW");
    // USERDATA is set only after CreateWindowExW returns, so messages sent during creation see
    // null and take the default path.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The window is created at 100×100 and then sized in logical units, because the DPI is known
    // only once the window exists.
    if (auto sized = set_size({config.width, config.height}); !sized) return sized;
    if (config.visible) return show();
    return Unit{};
  }

  [[nodiscard]] HWND hwnd() const { return hwnd_; }

  [[nodiscard]] std::string label() const override { return label_; }
  // The webview lives in the host; the window is the one it fills.
  [[nodiscard]] bool is_webview_window() const override { return true; }

  Result<bool, std::string> is_visible() override { return IsWindowVisible(hwnd_) != FALSE; }
  shell::Status show() override {
    ShowWindow(hwnd_, SW_SHOW);
    return Unit{};
  }
  shell::Status hide() override {
    ShowWindow(hwnd_, SW_HIDE);
    return Unit{};
  }
  shell::Status set_focus() override {
    SetForegroundWindow(hwnd_);
    // SetFocus also returns null when no window had focus before, so only a focus that really went
    // elsewhere counts as failure.
    if (SetFocus(hwnd_) == nullptr && GetFocus() != hwnd_) return fail("SetFocus");
    return Unit{};
  }

  Result<shell::PhysicalSize, std::string> outer_size() override {
    RECT r{};
    if (!GetWindowRect(hwnd_, &r)) return make_err(last_error_text("GetWindowRect"));
    const shell::PhysicalRect rect = rect_of(r);
    return shell::PhysicalSize{rect.width, rect.height};
  }
  Result<shell::PhysicalPosition, std::string> outer_position() override {
    RECT r{};
    if (!GetWindowRect(hwnd_, &r)) return make_err(last_error_text("GetWindowRect"));
    return shell::PhysicalPosition{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top)};
  }
  shell::Status set_position(shell::PhysicalPosition position) override {
    if (!SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
      return fail("SetWindowPos");
    return Unit{};
  }
  shell::Status set_size(shell::LogicalSize size) override {
    const double scale = scale_value();
    // Logical size is scaled by the window's DPI, and each side is at least 1 logical unit.
    // 360×480 at 1.5 gives 540×720. This sets the outer size, frame included.
    const int width = static_cast<int>(std::lround(std::max(size.width, 1.0) * scale));
    const int height = static_cast<int>(std::lround(std::max(size.height, 1.0) * scale));
    if (!SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
      return fail("SetWindowPos");
    return Unit{};
  }
  Result<double, std::string> scale_factor() override { return scale_value(); }

  Result<std::vector<shell::Monitor>, std::string> available_monitors() override {
    std::vector<HMONITOR> handles;
    // A lambda with no captures converts to the plain callback type. The vector reaches it through
    // the LPARAM.
    const auto collect = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
      reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
      return TRUE;
    };
    if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&handles)))
      return make_err(last_error_text("EnumDisplayMonitors"));
    std::vector<shell::Monitor> monitors;
    for (HMONITOR handle : handles) {
      // A monitor whose details cannot be read is left out rather than failing the whole list.
      if (auto monitor = monitor_info(handle)) monitors.push_back(*monitor);
    }
    return monitors;
  }
  Result<std::optional<shell::Monitor>, std::string> current_monitor() override {
    // MONITOR_DEFAULTTONULL gives none when the window is on no monitor, instead of a nearest one.
    return monitor_info(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL));
  }
  Result<std::optional<shell::Monitor>, std::string> primary_monitor() override {
    return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  }
  Result<std::optional<shell::Monitor>, std::string> monitor_from_point(shell::PhysicalPoint point) override {
    // NaN or infinite coordinates give none. Others are clamped into LONG range before flooring,
    // so -0.5 becomes -1.
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::optional<shell::Monitor>();
    const POINT p{static_cast<LONG>(std::floor(std::clamp(point.x, -2147483648.0, 2147483647.0))),
                  static_cast<LONG>(std::floor(std::clamp(point.y, -2147483648.0, 2147483647.0)))};
    return monitor_info(MonitorFromPoint(p, MONITOR_DEFAULTTONULL));
  }

  shell::Status set_backdrop(shell::Backdrop backdrop) override {
    // Only MicaFollowSystem gets the main-window backdrop; every other value gets the transient
    // one.
    const int type =
        backdrop == shell::Backdrop::MicaFollowSystem ? kBackdropMainWindow : kBackdropTransientWindow;
    const HRESULT hr = DwmSetWindowAttribute(hwnd_, kDwmaSystemBackdropType, &type, sizeof type);
    if (FAILED(hr)) return make_err(hresult_text("DwmSetWindowAttribute", hr));
    return Unit{};
  }

  void deliver(shell::WindowEvent event) { shell_.handlers().on_window_event(shell_, label_, event); }

 private:
  [[nodiscard]] double scale_value() const {
    // GetDpiForWindow gives 0 for an invalid window; scale 1 is used then.
    const UINT dpi = GetDpiForWindow(hwnd_);
    return dpi == 0 ? 1.0 : static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
  }

  Win32Shell& shell_;
  std::string label_;
  HWND hwnd_ = nullptr;
};

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null before create stores the pointer and after the destructor clears it; such messages get
  // default handling.
  auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_ACTIVATE:
      window->deliver(LOWORD(wparam) == WA_INACTIVE ? shell::WindowEvent::FocusLost
                                                    : shell::WindowEvent::FocusGained);
      break;
    case WM_MOVE:
      window->deliver(shell::WindowEvent::Moved);
      break;
    case WM_SIZE:
      window->deliver(shell::WindowEvent::Resized);
      break;
    case WM_CLOSE:
      // The application decides; the window is not destroyed here.
      window->deliver(shell::WindowEvent::CloseRequested);
      // Returning 0 skips DefWindowProcW, which would destroy the window.
      return 0;
    case WM_DPICHANGED: {
      window->deliver(shell::WindowEvent::ScaleFactorChanged);
      // lParam carries the rectangle the system suggests for the new DPI. The window is moved and
      // sized to it right after the event is delivered.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      // A change of the light or dark colour setting arrives with this section name; other setting
      // changes are ignored.
      if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        window->deliver(shell::WindowEvent::ThemeChanged);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Win32TrayIcon final : public shell::TrayIcon {
 public:
  Win32TrayIcon(Win32Shell& shell, std::string id) : shell_(shell), id_(std::move(id)) {}
  // The icon is removed from the notification area before its HICON and host window are destroyed,
  // because the shell refers to both.
  ~Win32TrayIcon() override {
    if (added_) {
      NOTIFYICONDATAW data = base_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (icon_ != nullptr) DestroyIcon(icon_);
    if (host_ != nullptr) {
      SetWindowLongPtrW(host_, GWLP_USERDATA, 0);
      DestroyWindow(host_);
    }
  }

  // The spec is stored before add(), because add() reads the icon and tooltip from the members.
  shell::Status create(const shell::TrayIconSpec& spec) {
    // A hidden top-level window: it receives the icon's notifications and
    // must be able to take the foreground for the context menu.
    host_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayHostClass, L"Vark Timer tray", WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (host_ == nullptr) return fail("CreateWindowExW");
    SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    menu_ = spec.menu;
    menu_on_left_click_ = spec.menu_on_left_click;
    tooltip_ = to_utf16_lossy(spec.tooltip);
    icon_ = icon_from_rgba(spec.image);
    if (icon_ == nullptr) return make_err(std::string("the tray image cannot be made into an icon"));
    return add();
  }

  // Only the stored description changes. A native menu is built from it each time the menu opens.
  shell::Status set_menu(const shell::Menu& menu) override {
    menu_ = menu;
    return Unit{};
  }
  shell::Status set_tooltip(std::string_view text) override {
    // The text is kept so that a re-add after a shell restart shows the current tooltip.
    tooltip_ = to_utf16_lossy(text);
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_tooltip(tooltip_, data.szTip);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data))
      return make_err(std::string("Shell_NotifyIconW(NIM_MODIFY) failed"));
    return Unit{};
  }
  // The new icon replaces the old one only once the shell accepts it. On failure the shown icon
  // and icon_ stay as they were.
  shell::Status set_image(const shell::RgbaImage& image) override {
    HICON icon = icon_from_rgba(image);
    if (icon == nullptr) return make_err(std::string("the tray image cannot be made into an icon"));
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      DestroyIcon(icon);
      return make_err(std::string("Shell_NotifyIconW(NIM_MODIFY) failed"));
    }
    if (icon_ != nullptr) DestroyIcon(icon_);
    icon_ = icon;
    return Unit{};
  }

  Result<std::optional<shell::PhysicalRect>, std::string> screen_rect() override {
    // Where the taskbar cannot say (the icon sits in the overflow area, an
    // older shell), the popover goes by the taskbar's edge instead.
    NOTIFYICONIDENTIFIER icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = host_;
    icon.uID = kTrayUid;
    RECT r{};
    // A failed query and an empty rectangle are treated the same as an icon not yet added: none.
    if (!added_ || FAILED(Shell_NotifyIconGetRect(&icon, &r)) || r.right <= r.left || r.bottom <= r.top) {
      return std::optional<shell::PhysicalRect>{};
    }
    return std::optional<shell::PhysicalRect>(
        shell::PhysicalRect{r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                            static_cast<std::uint32_t>(r.bottom - r.top)});
  }

  [[nodiscard]] HWND host() const { return host_; }

  // A notification of the icon (version 4 form).
  void on_notify(WPARAM wparam, LPARAM lparam) {
    // In the version 4 form, LOWORD(lParam) is the event and wParam holds the anchor's screen
    // coordinates.
    const UINT event = LOWORD(lparam);
    if (event == WM_CONTEXTMENU || (menu_on_left_click_ && event == NIN_SELECT)) {
      show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
      return;
    }
    if (auto mouse = tray_mouse_event(wparam, lparam)) shell_.handlers().on_tray_mouse_event(shell_, *mouse);
  }

  // The shell (explorer) restarted: the icon must be added again.
  void on_taskbar_created() {
    // The old registration went away with the shell, so added_ is reset before adding again. A
    // failure here is dropped because a message handler has nowhere to report it.
    added_ = false;
    (void)add();
  }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = host_;
    data.uID = kTrayUid;
    return data;
  }

  shell::Status add() {
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = icon_;
    copy_tooltip(tooltip_, data.szTip);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return make_err(std::string("Shell_NotifyIconW(NIM_ADD) failed"));
    // added_ is set as soon as NIM_ADD succeeds, so the destructor removes the icon even if
    // NIM_SETVERSION then fails.
    added_ = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!Shell_NotifyIconW(NIM_SETVERSION, &data))
      return make_err(std::string("Shell_NotifyIconW(NIM_SETVERSION) failed"));
    return Unit{};
  }

  void show_menu(int x, int y) {
    // A fresh native menu is built for each opening and destroyed afterwards; a menu that cannot
    // be built is simply not shown.
    HMENU menu = build_native_menu(menu_);
    if (menu == nullptr) return;
    // Without the foreground the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(host_);
    // TPM_RETURNCMD with TPM_NONOTIFY returns the chosen command rather than posting WM_COMMAND.
    // The alignment follows the system's menu drop direction.
    const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                       (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    const BOOL chosen = TrackPopupMenuEx(menu, flags, x, y, host_, nullptr);
    // An empty message is posted to the host after the menu closes, as is usual for menus opened
    // from a notification icon.
    PostMessageW(host_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // Command numbers are 1-based item positions, and 0 means nothing was chosen. The upper bound
    // keeps the index inside items.
    const auto index = static_cast<std::size_t>(chosen);
    if (chosen > 0 && index <= menu_.items.size()) {
      // The id is copied before the handler runs, since the handler may call set_menu and replace
      // menu_.
      const std::string id = menu_.items[index - 1].id;
      shell_.handlers().on_menu_event(shell_, id);
    }
  }

  Win32Shell& shell_;
  std::string id_;
  HWND host_ = nullptr;
  HICON icon_ = nullptr;
  shell::Menu menu_;
  bool menu_on_left_click_ = false;
  std::wstring tooltip_;
  bool added_ = false;
};

LRESULT CALLBACK tray_host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Registered once. If registration fails it gives 0, which the check below excludes.
  static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  auto* icon = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (icon != nullptr) {
    if (message == kTrayCallback) {
      icon->on_notify(wparam, lparam);
      return 0;
    }
    if (message == taskbar_created && taskbar_created != 0) {
      icon->on_taskbar_created();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void enable_per_monitor_dpi_awareness() {
  // V2 per-monitor awareness is tried first. SetProcessDpiAwareness is the fallback when that call
  // fails.
  if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  // Before Windows 10 1703.
  SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
}

HMENU build_native_menu(const shell::Menu& menu) {
  HMENU native = CreatePopupMenu();
  if (native == nullptr) return nullptr;
  // Every item, separators included, takes the next number, so a command equals its position plus
  // one. For [Start, separator, Quit], Quit is command 3 and maps to items[2].
  UINT_PTR command = 0;
  for (const shell::MenuItem& item : menu.items) {
    ++command;
    BOOL ok = FALSE;
    if (item.kind == shell::MenuItem::Kind::Separator) {
      ok = AppendMenuW(native, MF_SEPARATOR, command, nullptr);
    } else {
      // "&" would make the next letter a mnemonic; texts are shown unchanged.
      std::wstring text;
      // "Save & quit" becomes "Save && quit", which the menu shows as a single "&".
      for (wchar_t c : to_utf16_lossy(item.text)) {
        text.push_back(c);
        if (c == L'&') text.push_back(L'&');
      }
      ok = AppendMenuW(native, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), command, text.c_str());
    }
    if (!ok) {
      DestroyMenu(native);
      return nullptr;
    }
  }
  return native;
}

// Turns a version 4 tray notification into a mouse event at the anchor position. Events not listed
// give none.
std::optional<shell::TrayMouseEvent> tray_mouse_event(WPARAM wparam, LPARAM lparam) {
  using Event = shell::TrayMouseEvent;
  Event event;
  event.position = {static_cast<double>(GET_X_LPARAM(wparam)), static_cast<double>(GET_Y_LPARAM(wparam))};
  switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN:
      event.button = Event::Button::Left;
      event.state = Event::State::Down;
      break;
    case WM_LBUTTONUP:
      event.button = Event::Button::Left;
      event.state = Event::State::Up;
      break;
    case WM_RBUTTONDOWN:
      event.button = Event::Button::Right;
      event.state = Event::State::Down;
      break;
    case WM_RBUTTONUP:
      event.button = Event::Button::Right;
      event.state = Event::State::Up;
      break;
    case WM_MBUTTONDOWN:
      event.button = Event::Button::Middle;
      event.state = Event::State::Down;
      break;
    case WM_MBUTTONUP:
      event.button = Event::Button::Middle;
      event.state = Event::State::Up;
      break;
    // A left double click sets only the kind; the button keeps the value it had in a
    // default-constructed event.
    case WM_LBUTTONDBLCLK:
      event.kind = Event::Kind::DoubleClick;
      break;
    case WM_RBUTTONDBLCLK:
      event.kind = Event::Kind::DoubleClick;
      event.button = Event::Button::Right;
      break;
    case WM_MOUSEMOVE:
      event.kind = Event::Kind::Move;
      break;
    default:
      // NIN_SELECT follows every left-button-up; the up itself is the click.
      return std::nullopt;
  }
  return event;
}

Win32Shell::Win32Shell(shell::AppHandlers& handlers, WebViewHost* webview)
    : handlers_(handlers), webview_(webview) {
  register_classes();
  // com_initialized_ records whether this call succeeded, so the destructor balances it with
  // CoUninitialize only then.
  com_initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

Win32Shell::~Win32Shell() {
  // Tray icons and windows are destroyed while the shell and COM are still alive; both hold a
  // reference to this shell.
  tray_icons_.clear();
  windows_.clear();
  if (com_initialized_) CoUninitialize();
}

shell::Status Win32Shell::create_window(const shell::WindowConfig& config) {
  auto window = std::make_unique<Win32Window>(*this, config.label);
  if (auto created = window->create(config); !created) return created;
  // A second window with the same label replaces the first, whose destructor destroys its HWND.
  // Tray icons with a repeated id behave the same way.
  windows_[config.label] = std::move(window);
  return Unit{};
}

shell::Window* Win32Shell::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

shell::Status Win32Shell::create_tray_icon(const shell::TrayIconSpec& spec) {
  auto icon = std::make_unique<Win32TrayIcon>(*this, spec.id);
  if (auto created = icon->create(spec); !created) return created;
  tray_icons_[spec.id] = std::move(icon);
  return Unit{};
}

shell::TrayIcon* Win32Shell::tray_icon(std::string_view id) {
  const auto it = tray_icons_.find(id);
  return it == tray_icons_.end() ? nullptr : it->second.get();
}

shell::Status Win32Shell::emit(std::string_view event, std::string_view payload_json) {
  // Without a webview host, every emit fails with an error rather than being dropped silently.
  if (webview_ == nullptr) return make_err(std::string("no webview in this build"));
  return webview_->emit(event, payload_json);
}

// Posts WM_QUIT with the code; run_loop then ends and returns it.
void Win32Shell::exit(int code) { PostQuitMessage(code); }

Result<shell::TaskbarTheme, std::string> Win32Shell::taskbar_theme() { return read_taskbar_theme(); }

std::int64_t Win32Shell::double_click_ms() { return static_cast<std::int64_t>(GetDoubleClickTime()); }

// Decodes the first frame of a PNG through WIC into straight, non-premultiplied RGBA. Each step's
// failure is reported with the step's name. It needs COM on the calling thread, which the
// constructor sets up.
Result<shell::RgbaImage, std::string> Win32Shell::decode_png(std::span<const std::uint8_t> png) {
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(hr)) return make_err(hresult_text("creating the WIC factory", hr));
  ComPtr<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.out())))
    return make_err(hresult_text("IWICImagingFactory::CreateStream", hr));
  if (FAILED(hr =
                 stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))))
    return make_err(hresult_text("IWICStream::InitializeFromMemory", hr));
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out())))
    return make_err(hresult_text("creating the PNG decoder", hr));
  if (FAILED(hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
    return make_err(hresult_text("reading the PNG file", hr));
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, frame.out())))
    return make_err(hresult_text("decoding the PNG image", hr));
  ComPtr<IWICBitmapSource> bgra;
  if (FAILED(hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), bgra.out())))
    return make_err(hresult_text("converting the PNG image", hr));
  UINT width = 0;
  UINT height = 0;
  if (FAILED(hr = bgra->GetSize(&width, &height)))
    return make_err(hresult_text("reading the image size", hr));
  shell::RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  // Rows are packed at width * 4 bytes, the same layout the buffer was sized for.
  if (FAILED(
          hr = bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()), image.rgba.data())))
    return make_err(hresult_text("decoding the PNG image", hr));
  // WIC gives B, G, R, A order; swapping bytes 0 and 2 of each pixel gives R, G, B, A.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

int Win32Shell::run_loop() {
  MSG message;
  BOOL got = FALSE;
  // GetMessageW gives 0 for WM_QUIT and -1 on error; either ends the loop.
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After WM_QUIT the result is the code passed to exit. After an error it is 0.
  return got == 0 ? static_cast<int>(message.wParam) : 0;
}

Result<int, shell::ShellFailure> Win32ShellPlatform::run(const shell::AppContext& context,
                                                         shell::AppHandlers& handlers) {
  // The DPI awareness is set before any window exists, so windows are created with per-monitor
  // scaling.
  enable_per_monitor_dpi_awareness();
  Win32Shell shell(handlers, webview_);
  // Every configured window exists before setup runs. The first window that cannot be created
  // stops the run with a Setup failure.
  for (const shell::WindowConfig& config : context.config().windows) {
    if (auto created = shell.create_window(config); !created)
      return make_err(shell::ShellFailure{shell::ShellFailure::Stage::Setup, created.error()});
  }
  if (auto ready = handlers.setup(shell); !ready)
    return make_err(shell::ShellFailure{shell::ShellFailure::Stage::Setup, ready.error()});
  return shell.run_loop();
}

}  // namespace vark::win
