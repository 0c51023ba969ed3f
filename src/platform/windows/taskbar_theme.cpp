/*
 * Reads whether the taskbar uses a light theme from the current user's personalisation value in
 * the registry. A small wrapper owns the opened key, so the key is closed on every return path.
 * Each failure becomes an error text that names the step that failed.
 */
#include "platform/windows/taskbar_theme.hpp"

#include <windows.h>

#include "platform/windows/win_error.hpp"

namespace vark::win {

namespace {

// Owns one opened registry key. out() gives RegOpenKeyExW the address to fill, and the destructor
// closes the key only if it was opened.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

Result<shell::TaskbarTheme, std::string> read_taskbar_theme() {
  RegistryKey key;
  if (const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalizeKey, 0, KEY_READ, key.out());
      rc != ERROR_SUCCESS) {
    return make_err("cannot open the personalisation key: " + system_message(static_cast<DWORD>(rc)));
  }
  DWORD type = 0;
  DWORD value = 0;
  // size goes in as the buffer size and comes back as the stored size, which the check below
  // relies on.
  DWORD size = sizeof value;
  const LSTATUS rc = RegQueryValueExW(key.get(), kSystemUsesLightTheme, nullptr, &type,
                                      reinterpret_cast<BYTE*>(&value), &size);
  if (rc != ERROR_SUCCESS)
    return make_err("cannot read SystemUsesLightTheme: " + system_message(static_cast<DWORD>(rc)));
  // A value of another type or length is refused rather than read in part. Only 1 gives Light: 0
  // or 2 gives Dark.
  if (type != REG_DWORD || size != sizeof value)
    return make_err(std::string("SystemUsesLightTheme is not a 32-bit number"));
  return value == 1 ? shell::TaskbarTheme::Light : shell::TaskbarTheme::Dark;
}

}  // namespace vark::win
