// The tray icon on Linux desktops: a StatusNotifierItem on the session bus
// with its menu exported over com.canonical.dbusmenu, or, where no
// StatusNotifierWatcher runs, an icon in the X11 system tray.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/shell_port.hpp"

namespace vark::gtk {

struct TraySinks {
  std::function<void(const shell::TrayMouseEvent&)> on_mouse;
  std::function<void(const std::string& item_id)> on_menu;
};

// Why no StatusNotifierItem was made.
struct SniTrayError {
  enum class Kind : std::uint8_t {
    NoWatcher,  // no StatusNotifierWatcher owns its name on the session bus
    Failed,     // there is one (or the bus failed), but the item was not taken
  };
  Kind kind = Kind::NoWatcher;
  // For Failed, the sentence a user reads, with D-Bus's own error.
  std::string text;
};

// Registers an item with the StatusNotifierWatcher.
Result<std::unique_ptr<shell::TrayIcon>, SniTrayError> create_sni_tray(const shell::TrayIconSpec& spec,
                                                                       TraySinks sinks);

// Whether an X11 system tray runs: a manager owns the tray selection of the
// default screen. False off X11.
bool x11_tray_present();

// The X11 system tray icon (XEmbed).
Result<std::unique_ptr<shell::TrayIcon>, std::string> create_x11_tray(const shell::TrayIconSpec& spec,
                                                                      TraySinks sinks);

// A GtkMenu for a menu model; activating an item calls on_menu with its id.
// The caller owns the returned (sunk) widget.
GtkWidget* build_gtk_menu(const shell::Menu& menu, const std::function<void(const std::string&)>& on_menu);

// Straight RGBA into a pixbuf of its own.
GdkPixbuf* pixbuf_from_rgba(const shell::RgbaImage& image);

// dbusmenu reads "_" as an access-key marker; doubling keeps the text as given.
std::string dbusmenu_label(std::string_view text);

// StatusNotifierItem pixmaps are ARGB32 in network byte order.
std::vector<std::uint8_t> argb32_network_order(const shell::RgbaImage& image);

}  // namespace vark::gtk
