// Strict UTF-8 <-> UTF-16 conversions for the Win32 "W" functions. Strict:
// an ill-formed sequence (overlong, surrogate code point, lone surrogate,
// truncated) gives none rather than U+FFFD, so a text never changes silently
// on its way to or from the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vark::win {

std::optional<std::wstring> to_utf16(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view utf16);

// For texts that come from the system and are shown only (error messages,
// window titles): ill-formed parts become U+FFFD.
std::string to_utf8_lossy(std::wstring_view utf16);
std::wstring to_utf16_lossy(std::string_view utf8);

}  // namespace vark::win
