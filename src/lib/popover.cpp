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
    py = max_nan(min_nan(py, wy + wh - h - POPOVER_MARGIN), wy + POPOVER_MARGIN);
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
  (void)place_popover(shell, state, PlaceReason::open());
  (void)window->show();
  (void)window->set_focus();
}

std::optional<TrayAnchor> panel_anchor(const std::vector<shell::Monitor>& monitors,
                                       const std::optional<shell::Monitor>& primary) {
  std::vector<shell::Monitor> in_order;
  if (primary) in_order.push_back(*primary);
  in_order.insert(in_order.end(), monitors.begin(), monitors.end());
  if (in_order.empty()) return std::nullopt;
  for (const shell::Monitor& m : in_order) {
    const auto& r = m.rect;
    const auto& w = m.work_area;
    const double left = w.x, top = w.y;
    const double right = static_cast<double>(w.x) + w.width, bottom = static_cast<double>(w.y) + w.height;
    // Desktops that keep their tray in a top bar often have a dock on
    // another edge as well; the top bar is the likelier home of the tray.
    if (w.y > r.y) return TrayAnchor{{right, top}, m};
    if (bottom < static_cast<double>(r.y) + r.height) return TrayAnchor{{right, bottom}, m};
    if (right < static_cast<double>(r.x) + r.width) return TrayAnchor{{right, bottom}, m};
    if (w.x > r.x) return TrayAnchor{{left, bottom}, m};
  }
  const shell::Monitor& m = in_order.front();
  return TrayAnchor{{static_cast<double>(m.work_area.x) + m.work_area.width,
                     static_cast<double>(m.work_area.y) + m.work_area.height},
                    m};
}

namespace {

// Where a click on the tray icon would be: the last real one, else the
// middle of the icon where the tray tells its place, else the panel's.
std::optional<TrayAnchor> tray_anchor(shell::Shell& shell, shell::Window& window, const PopoverState& state) {
  std::optional<shell::PhysicalPoint> at = state.anchor;
  if (!at) {
    shell::TrayIcon* icon = shell.tray_icon(shell::kTrayIconId);
    if (icon == nullptr) return std::nullopt;
    if (auto rect = icon->screen_rect(); rect && rect->has_value()) {
      const shell::PhysicalRect& r = **rect;
      at = shell::PhysicalPoint{r.x + r.width / 2.0, r.y + r.height / 2.0};
    }
  }
  if (at) return TrayAnchor{*at, choose_monitor(window, *at)};
  auto monitors = window.available_monitors();
  auto primary = window.primary_monitor();
  return panel_anchor(monitors ? *monitors : std::vector<shell::Monitor>{},
                      primary ? *primary : std::optional<shell::Monitor>{});
}

// For a window shown before the tray could say where it is: a window that
// now reaches below its monitor's work area is raised back into it.
void keep_in_work_area(shell::Window& window, shell::LogicalSize size) {
  // Asking GTK and the like for the outer size right after a resize gives the
  // old one until the window system has answered, so the new height is
  // worked out from the size just set.
  auto monitor = window.current_monitor();
  if (!monitor || !monitor->has_value()) return;
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  if (!scale || !position) return;
  const double height = std::ceil(size.height * *scale);
  const std::int32_t top = popover_top_within(position->y, height, (*monitor)->work_area);
  if (top != position->y) (void)window.set_position({position->x, top});
}

}  // namespace

bool place_popover(shell::Shell& shell, const PopoverState& state, PlaceReason reason) {
  shell::Window* window = main_window(shell);
  if (window == nullptr) return false;
  const bool resize = reason.kind == PlaceReason::Kind::Resize;
  // A hidden window is placed when it opens.
  if (auto visible = window->is_visible(); resize && (!visible || !*visible)) return false;
  if (auto anchor = tray_anchor(shell, *window, state)) {
    if (auto size = window->outer_size()) {
      std::optional<shell::PhysicalRect> work_area;
      if (anchor->monitor) work_area = anchor->monitor->work_area;
      (void)window->set_position(popover_position(anchor->at, *size, work_area));
      return true;
    }
  }
  if (resize) keep_in_work_area(*window, reason.size);
  return false;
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
  return std::min(top, saturating_i32(max_nan(lowest, work_area.y + POPOVER_MARGIN)));
}

shell::LogicalSize popover_size_for_height(double height) {
  return {POPOVER_WIDTH, std::isnan(height) ? 1.0 : max_nan(height, 1.0)};
}

shell::LogicalSize popover_size_for_height(double height, std::optional<double> max_height) {
  shell::LogicalSize size = popover_size_for_height(height);
  if (max_height && *max_height >= 1.0 && size.height > *max_height) size.height = *max_height;
  return size;
}

std::optional<double> popover_height_limit(shell::Window& window) {
  std::optional<shell::Monitor> monitor;
  if (auto current = window.current_monitor(); current && current->has_value()) {
    monitor = **current;
  } else if (auto primary = window.primary_monitor(); primary && primary->has_value()) {
    monitor = **primary;
  }
  if (!monitor || monitor->work_area.height <= 2 * POPOVER_MARGIN) return std::nullopt;
  const double scale =
      std::isfinite(monitor->scale_factor) && monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  return (static_cast<double>(monitor->work_area.height) - 2 * POPOVER_MARGIN) / scale;
}

}  // namespace vark
