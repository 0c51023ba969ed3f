// The taskbar's light or dark theme, from the user's personalisation
// settings in the registry.
#pragma once

#include <string>

#include "lib/shell_port.hpp"

namespace vark::win {

// HKEY_CURRENT_USER, where the shell keeps the taskbar's theme.
inline constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr wchar_t kSystemUsesLightTheme[] = L"SystemUsesLightTheme";

// "SystemUsesLightTheme" 1 is a light taskbar and any other number a dark
// one; a missing key or value, or one that is not a 32-bit number, is an
// error (the tray then takes the black glyph, as for a light taskbar).
Result<shell::TaskbarTheme, std::string> read_taskbar_theme();

}  // namespace vark::win
