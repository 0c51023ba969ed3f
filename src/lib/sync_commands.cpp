/*
 * Carries out the commands answered directly with a reply text: each reads its arguments through
 * an ArgReader, acts on the keychain cache, the calling window or the tray, and returns the
 * reply's JSON text ("null", "true" or "false") or the rejection text. The window commands first
 * pass through calling_window, which rejects a caller that is not its window's sole webview. When
 * the shell gives no window for the label, they do nothing and still answer null. update_tray
 * reads every argument before it touches the tray, so a malformed argument leaves menu, tooltip
 * and image as they were.
 */
#include "lib/sync_commands.hpp"

#include <optional>
#include <utility>

#include "keychain/keychain_cache.hpp"
#include "lib/command_args.hpp"
#include "lib/popover.hpp"
#include "lib/tray.hpp"
#include "vark/api_error.hpp"

namespace vark {

using nlohmann::json;

namespace {

constexpr std::string_view kNull = "null";

// An optional record argument: a missing key and JSON null both mean none.
template <class T, class Read>
Result<std::optional<T>, std::string> optional_record(const args::ArgReader& reader, std::string_view key,
                                                      Read read) {
  const json* value = reader.find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>();
  // Any other value goes to read; its error is wrapped by reader.fail so the message names the
  // key.
  auto record = read(*value);
  if (!record) return make_err(reader.fail(key, record.error()));
  return std::optional<T>(std::move(record).value());
}

}  // namespace

Result<shell::Window*, std::string> calling_window(shell::Shell& shell, const shell::Caller& caller) {
  // Rejected before any lookup, so no window is touched for such a caller.
  if (!caller.sole_webview) return make_err(std::string(kNotSoleWebviewText));
  return shell.window(caller.window_label);
}

SyncOutcome vark_logout(KeychainCache& keychain) {
  auto cleared = keychain.clear_credentials();
  if (!cleared) return make_err(api_error_message(cleared.error().to_api_error()));
  return std::string(kNull);
}

SyncOutcome vark_is_authenticated(KeychainCache& keychain, const json& args) {
  const args::ArgReader reader("vark_is_authenticated", args);
  auto allowed = reader.text_list("allowedBaseUrls");
  if (!allowed) return make_err(std::move(allowed).error());
  return std::string(keychain.base_url_allowed(*allowed) ? "true" : "false");
}

SyncOutcome hide_window(shell::Shell& shell, const shell::Caller& caller) {
  auto window = calling_window(shell, caller);
  if (!window) return make_err(std::move(window).error());
  // The result of hide is dropped: the reply is null even if hiding fails.
  if (*window != nullptr) (void)(*window)->hide();
  return std::string(kNull);
}

SyncOutcome set_popover_height(shell::Shell& shell, const shell::Caller& caller, const PopoverState& popover,
                               const json& args) {
  auto window = calling_window(shell, caller);
  if (!window) return make_err(std::move(window).error());
  const args::ArgReader reader("set_popover_height", args);
  auto height = reader.number("height");
  if (!height) return make_err(std::move(height).error());
  if (*window != nullptr) {
    // The requested height is turned into a size bounded by this window's own height limit.
    const shell::LogicalSize size = popover_size_for_height(*height, popover_height_limit(**window));
    const bool resized = static_cast<bool>((*window)->set_size(size));
    // Only the main window is placed again, and only after the resize worked, so the popover stays
    // anchored to the tray at its new size.
    if (resized && *window == main_window(shell))
      (void)place_popover(shell, popover, PlaceReason::resize(size));
  }
  return std::string(kNull);
}

SyncOutcome update_tray(shell::Shell& shell, const shell::AssetTable& icons, const json& args) {
  const args::ArgReader reader("update_tray", args);
  auto projects_value = reader.required("projects");
  if (!projects_value) return make_err(std::move(projects_value).error());
  auto projects = tray_projects_from_json(**projects_value);
  if (!projects) return make_err(reader.fail("projects", projects.error()));
  auto running = optional_record<RunningInfo>(reader, "running", running_info_from_json);
  if (!running) return make_err(std::move(running).error());
  auto labels = optional_record<TrayLabels>(reader, "labels", tray_labels_from_json);
  if (!labels) return make_err(std::move(labels).error());

  // A missing or null labels argument falls back to the default labels.
  const shell::Menu menu = build_tray_menu(*projects, *running, labels->value_or(default_tray_labels()));
  shell::TrayIcon* tray = shell.tray_icon(shell::kTrayIconId);
  // Without a tray icon there is nothing to update, and the call still succeeds.
  if (tray == nullptr) return std::string(kNull);
  // Menu before tooltip: a failed menu update skips the tooltip and the image.
  if (auto set = tray->set_menu(menu); !set) return make_err(std::move(set).error());
  if (auto set = tray->set_tooltip(tray_tooltip(*running)); !set) return make_err(std::move(set).error());
  // The image follows a theme switch here; failing to change it keeps the old one.
  if (auto image = tray_icon_for_theme(shell, icons)) (void)tray->set_image(*image);
  return std::string(kNull);
}

}  // namespace vark
