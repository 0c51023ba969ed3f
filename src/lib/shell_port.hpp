// The small surface between the portable shell logic and a platform shell
// (GTK + WebKitGTK on Linux, later Win32 + WebView2). The platform owns the
// event loop, the window "main", the tray icon and the webview; the portable
// side (app, dispatcher, tray, popover) owns every decision and reaches the
// platform only through these interfaces, so it is tested with a fake shell.
//
// Threading: every call into `Shell`, `Window` and `TrayIcon`, and every call
// of `AppHandlers`, happens on the main thread (the event loop's). The only
// exception is answering a `CommandCall`, which may happen from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_call.hpp"
#include "vark/result.hpp"

namespace vark::shell {

// Fixed identifiers.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTrayIconId = "vark-timer-tray";

// The page is served from the embedded asset table under this scheme and
// host: "vark://app/index.html" is the asset path "/index.html".
inline constexpr std::string_view kAppScheme = "vark";
inline constexpr std::string_view kAppHost = "app";
// The script message handler the page posts its command calls to
// (window.webkit.messageHandlers.vark).
inline constexpr std::string_view kMessageHandlerName = "vark";

// Any platform failure: the platform's own description of it.
using Status = Result<Unit, std::string>;

// ---- geometry (physical pixels unless named logical) ----

struct PhysicalPoint {
  double x = 0;
  double y = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

struct Monitor {
  PhysicalRect rect;       // the whole monitor
  PhysicalRect work_area;  // the monitor without panels and taskbars
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// ---- images ----

// Straight (not premultiplied) RGBA, row by row, 4 bytes a pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// ---- menus ----

struct MenuItem {
  enum class Kind : std::uint8_t { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;    // empty for a separator
  std::string text;  // shown unchanged: no mnemonic, no escaping
  bool enabled = true;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A whole context menu, top to bottom; the platform builds its native menu
// from it and reports a chosen item by its id through AppHandlers.
struct Menu {
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// ---- events delivered by the platform ----

struct TrayMouseEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  enum class State : std::uint8_t { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;  // Up: the button was released
  PhysicalPoint position;   // the cursor, physical pixels
};

enum class WindowEvent : std::uint8_t {
  FocusGained,
  FocusLost,
  Moved,
  Resized,
  CloseRequested,
  Destroyed,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

// Who made a page command call.
struct Caller {
  std::string window_label;   // "main"
  std::string webview_label;  // "main"
  // False when the calling webview is not the only webview of its window.
  bool sole_webview = true;
  // The document's URL as the webview knows it, e.g. "vark://app/index.html".
  std::string document_url;
};

// ---- the platform's objects ----

enum class Backdrop : std::uint8_t {
  MicaFollowSystem,  // the system's light or dark choice
  AcrylicDefault,    // default tint
};

enum class TaskbarTheme : std::uint8_t { Light, Dark };

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual std::string label() const = 0;
  // True when the window holds exactly one webview, labelled like the window.
  [[nodiscard]] virtual bool is_webview_window() const = 0;

  virtual Result<bool, std::string> is_visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;

  virtual Result<PhysicalSize, std::string> outer_size() = 0;
  // The top-left corner of the window's outer frame.
  virtual Result<PhysicalPosition, std::string> outer_position() = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  // The platform turns the logical size into physical pixels with the
  // window's scale factor; the window is not resizable by the user, but is
  // by this call.
  virtual Status set_size(LogicalSize size) = 0;
  virtual Result<double, std::string> scale_factor() = 0;

  // Monitors, all in physical pixels; "none" is an empty optional.
  virtual Result<std::vector<Monitor>, std::string> available_monitors() = 0;
  virtual Result<std::optional<Monitor>, std::string> current_monitor() = 0;
  virtual Result<std::optional<Monitor>, std::string> primary_monitor() = 0;
  virtual Result<std::optional<Monitor>, std::string> monitor_from_point(PhysicalPoint point) = 0;

  // Fails where the system has no such backdrop.
  virtual Status set_backdrop(Backdrop backdrop) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_menu(const Menu& menu) = 0;
  virtual Status set_tooltip(std::string_view text) = 0;
  virtual Status set_image(const RgbaImage& image) = 0;
  // Where the icon stands on the screen, when the platform can tell without
  // a click (an icon docked in an X11 system tray); none where it cannot (a
  // StatusNotifierItem's host says where only when the icon is activated).
  virtual Result<std::optional<PhysicalRect>, std::string> screen_rect() = 0;
};

struct TrayIconSpec {
  std::string id;  // kTrayIconId
  RgbaImage image;
  std::string tooltip;
  Menu menu;
  // False: a left click goes to AppHandlers::on_tray_mouse_event only, a
  // right click opens the menu.
  bool menu_on_left_click = false;
};

// The running application as setup and the handlers see it.
class Shell {
 public:
  virtual ~Shell() = default;

  // nullptr when no window has that label. Owned by the shell.
  virtual Window* window(std::string_view label) = 0;

  // Registers the icon under spec.id for the life of the process.
  virtual Status create_tray_icon(const TrayIconSpec& spec) = 0;
  // nullptr when no icon has that id. Owned by the shell.
  virtual TrayIcon* tray_icon(std::string_view id) = 0;

  // To every listener of the page: the page's bridge receives
  // (event, parsed payload). payload_json is compact JSON text.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;

  // Ends the event loop; ShellPlatform::run then returns this code.
  virtual void exit(int code) = 0;

  // The colour of the taskbar/panel the tray icon sits on.
  virtual Result<TaskbarTheme, std::string> taskbar_theme() = 0;

  // The desktop's double-click time: the most milliseconds between two
  // clicks that make one double click.
  virtual std::int64_t double_click_ms() = 0;

  // Decodes a PNG file into straight RGBA; the error is the decoder's text.
  virtual Result<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) = 0;
};

// The portable side's entry points, called by the platform on the main thread.
class AppHandlers {
 public:
  virtual ~AppHandlers() = default;

  // Once, after the platform created the window "main" hidden and before
  // any other handler. An error ends start-up (ShellPlatform::run returns
  // a Setup failure with this text).
  virtual Status setup(Shell& shell) = 0;

  virtual void on_tray_mouse_event(Shell& shell, const TrayMouseEvent& event) = 0;
  virtual void on_menu_event(Shell& shell, std::string_view item_id) = 0;
  virtual void on_window_event(Shell& shell, std::string_view window_label, WindowEvent event) = 0;

  // Every command call of the page. The portable side always answers the
  // call (resolve or reject), now or later from any thread.
  virtual void on_page_call(Shell& shell, const Caller& caller, CallPtr call) = 0;

  // The page asked its view for a web address in a new window. True when the
  // platform may show it in a plain window of its own, apart from the page
  // and everything the page can reach; a new view of the page's own is never
  // made.
  virtual bool on_new_window_request(Shell& /*shell*/, std::string_view /*url*/) { return false; }
};

// ---- start-up ----

// What the platform needs from the fixed configuration to create the window.
struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // "index.html", relative to vark://app/
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  bool resizable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct ShellFailure {
  enum class Stage : std::uint8_t {
    Shell,  // building or running the shell failed
    Setup,  // creating the window "main" failed, or setup returned an error
  };
  Stage stage = Stage::Shell;
  std::string text;
};

class AppContext;  // lib/config.hpp: configuration and asset table

// The platform shell. run() takes over the calling (main) thread: it
// creates the window(s) of context.config().windows, serves the page under
// kAppScheme with AppContext::serve (body, content type, CSP header),
// calls handlers.setup once, then delivers events until Shell::exit.
class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;
  // The code given to Shell::exit, or the failure that stopped start-up.
  virtual Result<int, ShellFailure> run(const AppContext& context, AppHandlers& handlers) = 0;
};

}  // namespace vark::shell
