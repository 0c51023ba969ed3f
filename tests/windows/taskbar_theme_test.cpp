// The taskbar theme from wine's registry, and the tray glyph it picks.
#include "platform/windows/taskbar_theme.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <vector>

#include "lib/tray.hpp"

namespace {

using vark::shell::TaskbarTheme;

// Each test starts and ends with the Personalize key removed from HKCU, so no value leaks between
// tests or from earlier runs.
class TaskbarThemeTest : public testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, vark::win::kPersonalizeKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, vark::win::kPersonalizeKey); }

  // Creates the key if needed and writes the value with the given type and raw bytes; a fatal
  // assertion here returns only from this helper, not from the test.
  static void set_value(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, vark::win::kPersonalizeKey, 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key, vark::win::kSystemUsesLightTheme, 0, type, static_cast<const BYTE*>(data), size),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void set_dword(DWORD value) { set_value(REG_DWORD, &value, sizeof value); }
};

TEST_F(TaskbarThemeTest, ValuesPickTheirGlyph) {
  struct Case {
    DWORD value;
    TaskbarTheme theme;
    std::string_view glyph;
  };
  // Only 1 reads as Light; every other DWORD tried, including 2 and 0xFFFFFFFF, reads as Dark.
  const std::vector<Case> cases = {
      {1, TaskbarTheme::Light, "/tray-black.png"},
      {0, TaskbarTheme::Dark, "/tray-white.png"},
      {2, TaskbarTheme::Dark, "/tray-white.png"},
      {0xFFFFFFFF, TaskbarTheme::Dark, "/tray-white.png"},
  };
  for (const Case& c : cases) {
    set_dword(c.value);
    const auto theme = vark::win::read_taskbar_theme();
    ASSERT_TRUE(theme.ok()) << c.value << ": " << theme.error();
    EXPECT_EQ(*theme, c.theme) << c.value;
    // The glyph is picked from the read result: Light gives the black glyph, Dark the white one.
    EXPECT_EQ(vark::tray_glyph_for_theme(theme), c.glyph) << c.value;
  }
}

TEST_F(TaskbarThemeTest, MissingOrUnreadableValuesPickTheBlackGlyph) {
  // No key at all.
  auto theme = vark::win::read_taskbar_theme();
  // An error result still picks a glyph: the black one.
  EXPECT_FALSE(theme.ok());
  EXPECT_EQ(vark::tray_glyph_for_theme(theme), "/tray-black.png");

  // The key without the value.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, vark::win::kPersonalizeKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  theme = vark::win::read_taskbar_theme();
  EXPECT_FALSE(theme.ok());
  EXPECT_EQ(vark::tray_glyph_for_theme(theme), "/tray-black.png");

  // Not a 32-bit number: a text "0" and a 64-bit 0.
  set_value(REG_SZ, L"0", sizeof L"0");
  theme = vark::win::read_taskbar_theme();
  EXPECT_FALSE(theme.ok());
  EXPECT_EQ(vark::tray_glyph_for_theme(theme), "/tray-black.png");
  const unsigned long long zero = 0;
  // Eight bytes of type QWORD are refused too, although the value is 0.
  set_value(REG_QWORD, &zero, sizeof zero);
  theme = vark::win::read_taskbar_theme();
  EXPECT_FALSE(theme.ok());
  EXPECT_EQ(vark::tray_glyph_for_theme(theme), "/tray-black.png");
}

}  // namespace
