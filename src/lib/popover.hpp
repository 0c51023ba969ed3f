// The popover window "main": opening it next to the tray icon, closing it on
// focus loss, and following the page's height. Everything here runs on the
// main thread, so the state needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lib/shell_port.hpp"

namespace vark {

inline constexpr std::int64_t REOPEN_GUARD_MS = 300;
// Gap between the click point and the window's bottom edge, and the least
// distance kept from every edge of the work area.
inline constexpr double POPOVER_MARGIN = 12.0;
inline constexpr double POPOVER_WIDTH = 360.0;

struct PopoverState {
  // The moment of the last focus-loss hide, ms since the Unix epoch. The
  // press on the tray icon that steals the focus hides the window just
  // before the click arrives; this keeps that click from reopening it.
  std::int64_t LAST_HIDE_MS = 0;
  // Where the tray icon was last clicked to open the window: the window
  // belongs there whatever its height, so every later show and resize is
  // placed from it again. None until the first click.
  std::optional<shell::PhysicalPoint> anchor;
  // When a tray click last opened the window, ms since the Unix epoch: a
  // click that follows within the desktop's double-click time is the second
  // half of a double click, not a click of its own.
  std::optional<std::int64_t> opened_by_click_ms;
};

class PopoverClock {
 public:
  virtual ~PopoverClock() = default;
  // Milliseconds since the Unix epoch; 0 before it.
  virtual std::int64_t now_ms() = 0;
};

std::unique_ptr<PopoverClock> system_popover_clock();

// Whole seconds * 1000 + sub-second nanoseconds / 1e6; 0 before the epoch.
std::int64_t unix_ms(std::chrono::system_clock::time_point t);

// The window "main" when it exists and holds exactly one webview.
shell::Window* main_window(shell::Shell& shell);

// Truncation toward zero, saturating at the int32 limits; NaN gives 0.
std::int32_t saturating_i32(double v);

// Where the window goes for a click: centred above the click, then kept
// inside the work area when one is known.
shell::PhysicalPosition popover_position(shell::PhysicalPoint click, shell::PhysicalSize size,
                                         const std::optional<shell::PhysicalRect>& work_area);

// The monitor that holds the click, else the window's, else the primary.
std::optional<shell::Monitor> choose_monitor(shell::Window& window, shell::PhysicalPoint click);

// Where the popover opens from: the point of a click on the tray icon (or
// where one would be), and the monitor whose work area holds the window;
// none when no monitor is known, and the window is then not held in.
struct TrayAnchor {
  shell::PhysicalPoint at;
  std::optional<shell::Monitor> monitor;
};

// For a tray that cannot tell where its icon is (a StatusNotifierItem): the
// first monitor, the primary one first, whose work area leaves room for a
// panel; of its edges the top one, else the bottom, right or left one, at
// its far end (the right end of a top or bottom panel, the bottom end of a
// side panel). Where no monitor leaves room for a panel, the bottom right
// corner of the primary monitor's work area (else the first monitor's).
// None without monitors.
std::optional<TrayAnchor> panel_anchor(const std::vector<shell::Monitor>& monitors,
                                       const std::optional<shell::Monitor>& primary);

// Why the window is being placed.
struct PlaceReason {
  enum class Kind : std::uint8_t {
    Open,    // about to be shown: by a tray click or the tray menu's "show"
    Resize,  // the page gave it a new height; only a shown window moves
  };
  Kind kind = Kind::Open;
  // Resize: the logical size the window was just given.
  shell::LogicalSize size;

  static PlaceReason open() { return {Kind::Open, {}}; }
  static PlaceReason resize(shell::LogicalSize size) { return {Kind::Resize, size}; }
};

// The one way the window "main" is put on the screen: where a tray click
// puts it, for its present outer size, so the edge next to the tray stays at
// the tray. The point is the last click on the icon; before any click, the
// icon's own place where the tray tells it, else the panel's (panel_anchor).
// A resized window with no tray to go by is only kept inside its work area.
// True when the window was moved to the tray.
bool place_popover(shell::Shell& shell, const PopoverState& state, PlaceReason reason);

// A left click on the tray icon.
void toggle_popover(shell::Shell& shell, PopoverState& state, PopoverClock& clock,
                    shell::PhysicalPoint click);

// The window's event hook. A close request (the window manager's close, as
// Alt+F4) hides the window as a focus loss does: the popover is a panel of
// the tray, and only the tray menu's quit ends the application.
void on_main_window_event(shell::Window& window, shell::WindowEvent event, PopoverState& state,
                          PopoverClock& clock);

// The top edge of a window `height` physical pixels tall whose top is at
// `top`: raised just enough to keep its bottom edge POPOVER_MARGIN above the
// work area's bottom, but never above POPOVER_MARGIN below the work area's
// top and never lowered.
std::int32_t popover_top_within(std::int32_t top, double height, const shell::PhysicalRect& work_area);

// 360 logical pixels by max(height, 1); NaN counts as 1.
shell::LogicalSize popover_size_for_height(double height);
// The same, held to max_height (logical pixels) when one is known: a window
// taller than its monitor's work area is of no use, and a huge height would
// not fit the platform's integer sizes.
shell::LogicalSize popover_size_for_height(double height, std::optional<double> max_height);

// The tallest the window may be, in logical pixels: the work area of the
// window's monitor (else the primary monitor's) less POPOVER_MARGIN at its
// top and at its bottom, so a page taller than that keeps the same gap to the
// panel as any other; none when no monitor is known.
std::optional<double> popover_height_limit(shell::Window& window);

}  // namespace vark
