/*
 * Reads the desktop's colour-scheme preference to pick the taskbar's light or dark look. It asks
 * the settings portal on the session bus first, with ReadOne and then Read, and falls back to
 * GNOME's interface setting when the portal gives nothing. portal_call sends both methods the same
 * namespace and key with a short timeout and no auto-start, and unwrap_uint32 strips nested
 * variants down to a uint32. An error comes back only when neither source answers.
 */
#include "desktop_theme.hpp"

#include <string_view>

#include "gobject_ptr.hpp"

namespace vark::gtk {
namespace {

// A slow or absent portal costs at most a quarter second per call, so up to half a second when
// both methods time out.
constexpr int kPortalTimeoutMs = 250;

GVariantPtr portal_call(GDBusConnection* bus, const char* method) {
  // No auto-start: starting the portal on demand can take seconds, and the
  // answer is only a preference.
  return GVariantPtr(g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", method,
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr));
}

// Read wraps the value once more than ReadOne does; unwrap every variant.
std::optional<std::uint32_t> unwrap_uint32(GVariant* reply) {
  // The reply must be a one-element tuple; any other shape counts as no answer.
  if (reply == nullptr || g_variant_n_children(reply) != 1) return std::nullopt;
  GVariantPtr value(g_variant_get_child_value(reply, 0));
  // One loop handles both depths: ReadOne's reply holds v then u, Read's holds v, v, then u; each
  // reset releases the outer layer.
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    value.reset(g_variant_get_variant(value.get()));
  }
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

}  // namespace

std::optional<std::uint32_t> portal_color_scheme(GDBusConnection* bus) {
  if (bus == nullptr) return std::nullopt;
  // Read is asked only when ReadOne gets no reply at all; a reply that does not unwrap to a uint32
  // gives nullopt at once, without trying Read.
  if (auto reply = portal_call(bus, "ReadOne"); reply) return unwrap_uint32(reply.get());
  if (auto reply = portal_call(bus, "Read"); reply) return unwrap_uint32(reply.get());
  return std::nullopt;
}

std::optional<bool> gsettings_prefers_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  // The schema and key are checked first because GLib aborts the process when g_settings_new or a
  // get meets a missing schema or key.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return std::nullopt;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme") != FALSE;
  g_settings_schema_unref(schema);
  if (!has_key) return std::nullopt;
  GObjectPtr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
  GCharPtr value(g_settings_get_string(settings.get(), "color-scheme"));
  return value && std::string_view(value.get()) == "prefer-dark";
}

Result<shell::TaskbarTheme, std::string> desktop_taskbar_theme() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (auto scheme = portal_color_scheme(bus.get()); scheme) {
    // A value of 1 gives Dark; 0, 2 or any other value gives Light.
    return *scheme == 1 ? shell::TaskbarTheme::Dark : shell::TaskbarTheme::Light;
  }
  if (auto dark = gsettings_prefers_dark(); dark)
    return *dark ? shell::TaskbarTheme::Dark : shell::TaskbarTheme::Light;
  return make_err(std::string("the desktop has no colour-scheme setting"));
}

}  // namespace vark::gtk
