// The five commands the dispatcher answers itself: three on the main thread,
// vark_logout and vark_is_authenticated on the credential store's lane (the
// store may be slow to answer). Each gives the reply's JSON text or the
// rejection text; the dispatcher settles the call with it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "lib/popover.hpp"
#include "lib/shell_assets.hpp"
#include "lib/shell_port.hpp"
#include "vark/result.hpp"

namespace vark {

class KeychainCache;

using SyncOutcome = Result<std::string, std::string>;

// The shell's text for a call from a webview that is not a whole window.
inline constexpr std::string_view kNotSoleWebviewText =
    "the calling webview is not the only webview of its window";

// The calling window: nullptr with the shell's text when the caller is not
// the sole webview of its window.
Result<shell::Window*, std::string> calling_window(shell::Shell& shell, const shell::Caller& caller);

SyncOutcome vark_logout(KeychainCache& keychain);
SyncOutcome vark_is_authenticated(KeychainCache& keychain, const nlohmann::json& args);
SyncOutcome hide_window(shell::Shell& shell, const shell::Caller& caller);
SyncOutcome set_popover_height(shell::Shell& shell, const shell::Caller& caller, const PopoverState& popover,
                               const nlohmann::json& args);
SyncOutcome update_tray(shell::Shell& shell, const shell::AssetTable& icons, const nlohmann::json& args);

}  // namespace vark
