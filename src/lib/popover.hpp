// The popover window "main": opening it next to the tray icon, closing it on
// focus loss, and following the page's height. Everything here runs on the
// main thread, so the state needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/shell_port.hpp"

namespace vark {

inline constexpr std::int64_t REOPEN_GUARD_MS = 300;
// Gap between the click point and the window's bottom edge, and the least
// distance kept from the work area's left, right and bottom edges.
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

// Moves the window to where a tray click at the anchor puts it, for its
// present outer size: the edge next to the tray stays at the tray. False,
// and nothing moved, without an anchor or a known size.
bool place_popover(shell::Window& window, const PopoverState& state);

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
// work area's bottom, but never above the work area's top and never lowered.
std::int32_t popover_top_within(std::int32_t top, double height, const shell::PhysicalRect& work_area);

// After the window took a new logical size: a shown window that now reaches
// below its monitor's work area is raised back into it. A hidden one is left
// alone; it is placed when it opens. For a window shown before any tray
// click, which has no anchor to be placed from.
void keep_resized_popover_in_work_area(shell::Window& window, shell::LogicalSize size);

// After the window took a new logical size: a shown window is placed from
// the anchor again (else kept inside the work area); a hidden one is placed
// when it is shown.
void follow_popover_resize(shell::Window& window, const PopoverState& state, shell::LogicalSize size);

// 360 logical pixels by max(height, 1); NaN counts as 1.
shell::LogicalSize popover_size_for_height(double height);
// The same, held to max_height (logical pixels) when one is known: a window
// taller than its monitor's work area is of no use, and a huge height would
// not fit the platform's integer sizes.
shell::LogicalSize popover_size_for_height(double height, std::optional<double> max_height);

// The height in logical pixels of the work area of the window's monitor
// (else the primary monitor's); none when neither is known.
std::optional<double> work_area_logical_height(shell::Window& window);

}  // namespace vark
