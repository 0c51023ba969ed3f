/*
 * Turns Win32 status codes into readable texts: system_message asks the system for the message
 * text and appends the number, and last_error_text puts a call name in front of the message for
 * GetLastError().
 */
#include "platform/windows/win_error.hpp"

#include <windows.h>

#include "platform/windows/utf16.hpp"

namespace vark::win {

std::string system_message(std::uint32_t status) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      status, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) {
    std::wstring_view message(buffer, length);
    // Strips the trailing line break and spaces the system text ends with, so the number follows
    // the sentence directly.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
      message.remove_suffix(1);
    text = to_utf8_lossy(message);
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) return "os error " + std::to_string(status);
  return text + " (os error " + std::to_string(status) + ")";
}

std::string last_error_text(std::string_view what) {
  const DWORD status = GetLastError();
  return std::string(what) + " failed: " + system_message(status);
}

}  // namespace vark::win
