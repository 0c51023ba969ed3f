// Parts of the Linux shell that need no window: the tray's wire formats, the
// glyphs as shipped, the environment WebKit's processes inherit, and the
// desktop's colour scheme as read from a settings portal on a private
// session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "lib/shell_assets.hpp"
#include "platform/linux/shell/desktop_theme.hpp"
#include "platform/linux/shell/gtk_shell.hpp"
#include "platform/linux/shell/page_server.hpp"
#include "platform/linux/shell/tray.hpp"

namespace vark::gtk {
namespace {

TEST(TrayWireFormat, PixmapIsArgbInNetworkByteOrder) {
  const shell::RgbaImage image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}};
  EXPECT_EQ(argb32_network_order(image),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA, 0xBB, 0xCC}));
  // A short buffer converts only the whole pixels it holds.
  const shell::RgbaImage short_image{2, 2, {1, 2, 3, 4, 5}};
  EXPECT_EQ(argb32_network_order(short_image), (std::vector<std::uint8_t>{4, 1, 2, 3}));
}

TEST(TrayWireFormat, MenuLabelsShowTheirTextUnchanged) {
  struct Row {
    std::string text;
    std::string wire;
  };
  const Row rows[] = {
      {"Afsluiten", "Afsluiten"},
      {"my_project", "my__project"},
      {"__init__", "____init____"},
      {"▶ Café & co", "▶ Café & co"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(dbusmenu_label(r.text), r.wire) << r.text;
}

TEST(PageScheme, UrlsAreBelowTheAppHost) {
  EXPECT_EQ(page_url("index.html"), "vark://app/index.html");
  EXPECT_EQ(page_url("/assets/x.js"), "vark://app/assets/x.js");
}

// WebKit's processes read these when they start; the shell sets them for
// the popover's unless the user already has, and takes them back after.
TEST(WebTuningEnvironment, SetUnlessTheUserHasAndOnlyWhenSwitchedOn) {
  struct Row {
    const char* name;
    bool WebTuning::*setting;
    const char* ours;
  };
  const Row rows[] = {{"JSC_useJIT", &WebTuning::no_jit, "false"},
                      {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", &WebTuning::cpu_rendering, "1"}};
  const auto value = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto saved = value(r.name);
    // While the shell starts the popover's web process; the user's
    // environment as it was once the shell has taken its settings back.
    unsetenv(r.name);
    {
      GtkShell shell;
      EXPECT_EQ(value(r.name), r.ours);
    }
    EXPECT_EQ(value(r.name), std::nullopt);

    setenv(r.name, "users-own", 1);
    {
      GtkShell shell;
      EXPECT_EQ(value(r.name), "users-own");
    }
    EXPECT_EQ(value(r.name), "users-own");

    unsetenv(r.name);
    GtkShellOptions off;
    off.tuning.*r.setting = false;
    {
      GtkShell shell(std::move(off));
      EXPECT_EQ(value(r.name), std::nullopt);
    }
    EXPECT_EQ(value(r.name), std::nullopt);

    if (saved) setenv(r.name, saved->c_str(), 1);
  }
}

TEST(TrayGlyphs, AreTheShippedSizeAndColour) {
  GtkShell shell;
  struct Row {
    const char* path;
    std::uint32_t size;
    std::uint8_t colour;  // every visible pixel's red, green and blue
  };
  const Row rows[] = {
      {"/tray-black.png", 44, 0x00}, {"/tray-white.png", 44, 0xFF}, {"/window-icon.png", 32, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const auto* file = shell::find_asset(shell::icon_assets(), r.path);
    ASSERT_NE(file, nullptr);
    auto png = shell::decompress_asset(*file);
    ASSERT_TRUE(png);
    auto image = shell.decode_png(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, r.size);
    EXPECT_EQ(image->height, r.size);
    ASSERT_EQ(image->rgba.size(), std::size_t{r.size} * r.size * 4);
    if (r.size != 44) continue;
    int opaque = 0;
    int transparent = 0;
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
      const std::uint8_t alpha = image->rgba[i + 3];
      if (alpha == 0) {
        ++transparent;
        continue;
      }
      if (alpha == 255) ++opaque;
      ASSERT_EQ(image->rgba[i], r.colour);
      ASSERT_EQ(image->rgba[i + 1], r.colour);
      ASSERT_EQ(image->rgba[i + 2], r.colour);
    }
    EXPECT_GT(opaque, 100);
    EXPECT_GT(transparent, 44 * 44 / 2);
  }
}

TEST(TrayGlyphs, DamagedPngIsAnErrorNotAnImage) {
  GtkShell shell;
  const std::uint8_t bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0};
  EXPECT_FALSE(shell.decode_png(bytes));
  EXPECT_FALSE(shell.decode_png({}));
}

// A settings portal of the test's own; `reply` builds what ReadOne (or, when
// absent, Read) answers.
class FakePortal {
 public:
  FakePortal(GVariant* read_one, GVariant* read) : read_one_(read_one), read_(read) {
    static const char* xml = R"xml(<node><interface name="org.freedesktop.portal.Settings">
      <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="v" direction="out"/></method>
      <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="v" direction="out"/></method></interface></node>)xml";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{&FakePortal::on_method, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(e2e::session_bus(), "/org/freedesktop/portal/desktop",
                                                node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        e2e::session_bus(), "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    e2e::wait_until([this] { return owned_; }, std::chrono::seconds(5));
  }
  ~FakePortal() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(e2e::session_bus(), object_);
    if (read_one_ != nullptr) g_variant_unref(read_one_);
    if (read_ != nullptr) g_variant_unref(read_);
    e2e::pump_for(std::chrono::milliseconds(50));
  }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    GVariant* value = g_strcmp0(method, "ReadOne") == 0 ? self->read_one_ : self->read_;
    if (value == nullptr || g_strcmp0(ns, "org.freedesktop.appearance") != 0 ||
        g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  GVariant* read_one_;
  GVariant* read_;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// The theme query blocks on the bus, so it runs beside the loop that
// answers it.
Result<shell::TaskbarTheme, std::string> theme_now() {
  auto query = std::async(std::launch::async, [] { return desktop_taskbar_theme(); });
  e2e::wait_until([&] { return query.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                  std::chrono::seconds(10));
  return query.get();
}

GVariant* sink(GVariant* v) { return v == nullptr ? nullptr : g_variant_ref_sink(v); }

TEST(DesktopTheme, FollowsThePortalsColourScheme) {
  struct Row {
    const char* name;
    GVariant* read_one;
    GVariant* read;
    bool dark;
  };
  const Row rows[] = {
      {"prefer dark", g_variant_new_uint32(1), nullptr, true},
      {"no preference", g_variant_new_uint32(0), nullptr, false},
      {"prefer light", g_variant_new_uint32(2), nullptr, false},
      // Portals before ReadOne wrap the value once more in Read.
      {"older portal, dark", nullptr, g_variant_new_variant(g_variant_new_uint32(1)), true},
      {"a value of the wrong type", g_variant_new_string("dark"), nullptr, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakePortal portal(sink(r.read_one), sink(r.read));
    auto theme = theme_now();
    const bool dark = theme && *theme == shell::TaskbarTheme::Dark;
    EXPECT_EQ(dark, r.dark);
  }
}

TEST(DesktopTheme, WithoutAPortalFallsBackToGnomeSettingOrLight) {
  // No portal on this private bus; GNOME's setting is at its default (in
  // memory), which is not "prefer-dark".
  auto theme = theme_now();
  EXPECT_FALSE(theme && *theme == shell::TaskbarTheme::Dark);
}

}  // namespace
}  // namespace vark::gtk
