#include "lib/popover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vark {

namespace {

class SystemPopoverClock final : public PopoverClock {
 public:
  std::int64_t now_ms() override { return unix_ms(std::chrono::system_clock::now()); }
};

// min/max where a NaN loses to the other value.
double min_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}
double max_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

bool holds(const shell::PhysicalRect& r, shell::PhysicalPoint p) {
  const double mx = r.x, my = r.y, mw = r.width, mh = r.height;
  // NaN fails every comparison, so it matches no monitor.
  return mx <= p.x && p.x < mx + mw && my <= p.y && p.y < my + mh;
}

}  // namespace

std::unique_ptr<PopoverClock> system_popover_clock() { return std::make_unique<SystemPopoverClock>(); }

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return secs.count() * 1000 + nanos.count() / 1'000'000;
}

shell::Window* main_window(shell::Shell& shell) {
  shell::Window* w = shell.window(shell::kMainWindowLabel);
  if (w == nullptr || !w->is_webview_window()) return nullptr;
  return w;
}

std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);  // truncates toward zero
}

shell::PhysicalPosition popover_position(shell::PhysicalPoint click, shell::PhysicalSize size,
                                         const std::optional<shell::PhysicalRect>& work_area) {
  const double w = size.width, h = size.height;
  double px = click.x - 0.5 * w;
  double py = click.y - h - POPOVER_MARGIN;
  if (work_area) {
    const double wx = work_area->x, wy = work_area->y, ww = work_area->width, wh = work_area->height;
    // Far edges first, then near ones: a work area too small for the window
    // keeps its left and top edges visible.
    px = max_nan(min_nan(px, wx + ww - w - POPOVER_MARGIN), wx + POPOVER_MARGIN);
    py = max_nan(min_nan(py, wy + wh - h - POPOVER_MARGIN), wy);
  }
  return {saturating_i32(px), saturating_i32(py)};
}

std::optional<shell::Monitor> choose_monitor(shell::Window& window, shell::PhysicalPoint click) {
  auto monitors = window.available_monitors();
  if (!monitors) return std::nullopt;
  for (const shell::Monitor& m : *monitors) {
    if (holds(m.rect, click)) return m;
  }
  if (auto current = window.current_monitor(); current && current->has_value()) return **current;
  if (auto primary = window.primary_monitor(); primary && primary->has_value()) return **primary;
  return std::nullopt;
}

void toggle_popover(shell::Shell& shell, PopoverState& state, PopoverClock& clock,
                    shell::PhysicalPoint click) {
  shell::Window* window = main_window(shell);
  if (window == nullptr) return;
  if (auto visible = window->is_visible(); visible && *visible) {
    (void)window->hide();
    return;
  }
  if (clock.now_ms() - state.LAST_HIDE_MS < REOPEN_GUARD_MS) return;
  state.anchor = click;
  (void)place_popover(*window, state);
  (void)window->show();
  (void)window->set_focus();
}

bool place_popover(shell::Window& window, const PopoverState& state) {
  if (!state.anchor) return false;
  auto size = window.outer_size();
  if (!size) return false;
  std::optional<shell::PhysicalRect> work_area;
  if (auto monitor = choose_monitor(window, *state.anchor)) work_area = monitor->work_area;
  (void)window.set_position(popover_position(*state.anchor, *size, work_area));
  return true;
}

void on_main_window_event(shell::Window& window, shell::WindowEvent event, PopoverState& state,
                          PopoverClock& clock) {
  if (event != shell::WindowEvent::FocusLost && event != shell::WindowEvent::CloseRequested) return;
  (void)window.hide();
  state.LAST_HIDE_MS = clock.now_ms();
}

std::int32_t popover_top_within(std::int32_t top, double height, const shell::PhysicalRect& work_area) {
  const double lowest = static_cast<double>(work_area.y) + work_area.height - height - POPOVER_MARGIN;
  // NaN fails the test, so a height that is not a number moves nothing.
  if (!(static_cast<double>(top) > lowest)) return top;
  return std::min(top, saturating_i32(max_nan(lowest, work_area.y)));
}

void keep_resized_popover_in_work_area(shell::Window& window, shell::LogicalSize size) {
  // Asking GTK and the like for the outer size right after a resize gives the
  // old one until the window system has answered, so the new height is
  // worked out from the size just set.
  if (auto visible = window.is_visible(); !visible || !*visible) return;
  auto monitor = window.current_monitor();
  if (!monitor || !monitor->has_value()) return;
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  if (!scale || !position) return;
  const double height = std::ceil(size.height * *scale);
  const std::int32_t top = popover_top_within(position->y, height, (*monitor)->work_area);
  if (top != position->y) (void)window.set_position({position->x, top});
}

void follow_popover_resize(shell::Window& window, const PopoverState& state, shell::LogicalSize size) {
  if (auto visible = window.is_visible(); !visible || !*visible) return;
  if (!place_popover(window, state)) keep_resized_popover_in_work_area(window, size);
}

shell::LogicalSize popover_size_for_height(double height) {
  return {POPOVER_WIDTH, std::isnan(height) ? 1.0 : max_nan(height, 1.0)};
}

shell::LogicalSize popover_size_for_height(double height, std::optional<double> max_height) {
  shell::LogicalSize size = popover_size_for_height(height);
  if (max_height && *max_height >= 1.0 && size.height > *max_height) size.height = *max_height;
  return size;
}

std::optional<double> work_area_logical_height(shell::Window& window) {
  std::optional<shell::Monitor> monitor;
  if (auto current = window.current_monitor(); current && current->has_value()) {
    monitor = **current;
  } else if (auto primary = window.primary_monitor(); primary && primary->has_value()) {
    monitor = **primary;
  }
  if (!monitor || monitor->work_area.height == 0) return std::nullopt;
  const double scale =
      std::isfinite(monitor->scale_factor) && monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  return static_cast<double>(monitor->work_area.height) / scale;
}

}  // namespace vark
