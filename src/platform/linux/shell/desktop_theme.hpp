// The panel's light or dark look on Linux: the desktop's colour-scheme
// preference, from the settings portal where one runs, else from GNOME's
// setting.
#pragma once

#include <gio/gio.h>

#include <optional>

#include "lib/shell_port.hpp"

namespace vark::gtk {

// The portal's "color-scheme" value (1 = prefer dark) when the portal answers.
std::optional<std::uint32_t> portal_color_scheme(GDBusConnection* bus);

// GNOME's org.gnome.desktop.interface color-scheme, when the schema has it.
std::optional<bool> gsettings_prefers_dark();

// Dark only when the desktop says so; everything else is light.
Result<shell::TaskbarTheme, std::string> desktop_taskbar_theme();

}  // namespace vark::gtk
