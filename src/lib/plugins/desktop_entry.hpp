// The XDG autostart entry of the program: a Desktop Entry file whose Exec key
// starts this executable with no arguments. The executable's path may hold
// any character, so it is quoted by the Desktop Entry rules (quoting first,
// then the string escapes of the value).
#pragma once

#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark::plugins {

// The Exec value that runs exactly `path`, no arguments. Fails for a path
// that is not UTF-8 or holds a NUL, which an entry cannot carry.
Result<std::string, std::string> desktop_exec_value(std::string_view path);

// The whole file. `name` and `comment` are plain texts (escaped here).
Result<std::string, std::string> autostart_desktop_entry(std::string_view name, std::string_view comment,
                                                         std::string_view executable);

// Whether an existing entry starts the program: not "Hidden=true" and not
// "X-GNOME-Autostart-enabled=false" (which desktops write to switch an entry
// off without removing it).
bool autostart_entry_active(std::string_view file_text);

}  // namespace vark::plugins
