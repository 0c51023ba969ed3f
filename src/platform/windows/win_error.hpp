// Texts for Win32 status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vark::win {

// The system's message for a Win32 status, with its number:
// "Access is denied. (os error 5)"; the number alone when the system has no text.
std::string system_message(std::uint32_t status);

// "<what> failed: <system_message(GetLastError())>", read right after the call.
std::string last_error_text(std::string_view what);

}  // namespace vark::win
