// The tray icon: its menu, tooltip and image rebuilt from what the page last
// reported, and its clicks and menu choices. The tray keeps no timer or
// project list of its own; "stop", "resume" and "start" go to the page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/popover.hpp"
#include "lib/shell_assets.hpp"
#include "lib/shell_port.hpp"
#include "vark/result.hpp"

namespace vark {

struct TrayProject {
  std::string id;
  std::string name;
};

struct RunningInfo {
  std::string project_id;
  std::string project_name;
  bool paused = false;
  bool stale = false;
};

struct TrayLabels {
  std::string stop;
  std::string resume;
  std::string recent_header;
  std::string no_recent;
  std::string show;
  std::string quit;
  friend bool operator==(const TrayLabels&, const TrayLabels&) = default;
};

struct TrayActionPayload {
  std::string action;  // "stop", "resume" or "start"
  std::optional<std::string> project_id;
  friend bool operator==(const TrayActionPayload&, const TrayActionPayload&) = default;
};

inline constexpr std::string_view kTrayTooltip = "Vark Timer";
inline constexpr std::string_view kTrayActionEvent = "tray-action";
inline constexpr std::string_view kMarkPlay = "\u25B6";   // ▶
inline constexpr std::string_view kMarkPause = "\u23F8";  // ⏸
inline constexpr std::string_view kMarkStop = "\u25A0";   // ■

// The two glyphs, files under config/icons/ packed into icon_assets().
inline constexpr std::string_view kTrayGlyphBlack = "/tray-black.png";
inline constexpr std::string_view kTrayGlyphWhite = "/tray-white.png";

TrayLabels default_tray_labels();

// JSON reading: an object (unknown keys ignored) or an array of the field
// values in order; null is the wrong kind for every field. The error is the
// JSON reader's message.
Result<TrayProject, std::string> tray_project_from_json(const nlohmann::json& value);
Result<std::vector<TrayProject>, std::string> tray_projects_from_json(const nlohmann::json& value);
Result<RunningInfo, std::string> running_info_from_json(const nlohmann::json& value);
Result<TrayLabels, std::string> tray_labels_from_json(const nlohmann::json& value);

// Compact, keys in order: {"action":"start","project_id":"p1"}.
std::string tray_action_json(const TrayActionPayload& payload);

shell::Menu build_tray_menu(std::span<const TrayProject> projects, const std::optional<RunningInfo>& running,
                            const TrayLabels& labels);

std::string tray_tooltip(const std::optional<RunningInfo>& running);

// Light taskbar or an unknown theme: the black glyph; dark: the white one.
std::string_view tray_glyph_for_theme(const Result<shell::TaskbarTheme, std::string>& theme);

// Reads the taskbar theme and decodes the matching glyph from icons.
Result<shell::RgbaImage, std::string> tray_icon_for_theme(shell::Shell& shell,
                                                          const shell::AssetTable& icons);

// The payload a menu id sends to the page, if any.
std::optional<TrayActionPayload> tray_action_for_item(std::string_view item_id);

// "show" places the window where a tray click would (place_popover): a
// window left where it was would hang away from the tray after the page
// changed its height while hidden, or sit in the middle of the screen when
// no click came first.
void on_tray_menu_event(shell::Shell& shell, const PopoverState& popover, std::string_view item_id);

// Only a released left-button click toggles the popover.
bool tray_click_toggles(const shell::TrayMouseEvent& event);

// The click filter of the tray icon: a released left click toggles the
// popover, except the second click of a double click on a window that the
// first one opened (it stays open).
void on_tray_icon_event(shell::Shell& shell, PopoverState& state, PopoverClock& clock,
                        const shell::TrayMouseEvent& event);

}  // namespace vark
