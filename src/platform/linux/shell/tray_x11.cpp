#include <gdk/gdkx.h>
// Xlib names a macro after a word our interfaces use.
#undef Status

#include <string>
#include <utility>

#include "gobject_ptr.hpp"
#include "tray.hpp"

// GtkStatusIcon is deprecated in favour of StatusNotifierItem, which is the
// path we take first; the X11 system tray is only the fallback for desktops
// without a watcher (trayer, stalonetray, older panels).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vark::gtk {
namespace {

// Names the icon's window (its class) for trays and scripts. A
// GtkStatusIcon is shown as soon as it exists, and
// gtk_status_icon_set_name on a shown icon takes its window down and
// brings it up again, which leaves GTK's count of configure requests out
// of step with the new window (a Gdk-CRITICAL in
// gdk_window_thaw_toplevel_updates); so the class goes onto the window as
// it is.
void name_icon_window(GtkStatusIcon* icon, const std::string& name) {
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  GdkWindow* window = xid != 0 ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid) : nullptr;
  if (window == nullptr) return;
  // Instance and class, each ended by a NUL.
  std::string value = name;
  value.push_back('\0');
  value += name;
  value.push_back('\0');
  gdk_property_change(window, gdk_atom_intern_static_string("WM_CLASS"),
                      gdk_atom_intern_static_string("STRING"), 8, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(value.data()), static_cast<gint>(value.size()));
}

class X11Tray final : public shell::TrayIcon {
 public:
  X11Tray(const shell::TrayIconSpec& spec, TraySinks sinks) : sinks_(std::move(sinks)), name_(spec.id) {
    icon_ = gtk_status_icon_new();
    name_icon_window(icon_, name_);
    gtk_status_icon_set_title(icon_, "Vark Timer");
    // None of these fail for a GtkStatusIcon but a bad image, which leaves
    // the icon blank rather than missing.
    (void)set_image(spec.image);
    (void)set_tooltip(spec.tooltip);
    (void)set_menu(spec.menu);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&X11Tray::on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&X11Tray::on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&X11Tray::on_popup_menu), this);
    // A tray that starts again docks the icon anew, in a new window.
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(&X11Tray::on_embedded), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~X11Tray() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
    if (menu_ != nullptr) g_object_unref(menu_);
  }

  shell::Status set_menu(const shell::Menu& menu) override {
    GtkWidget* fresh = build_gtk_menu(menu, sinks_.on_menu);
    if (menu_ != nullptr) g_object_unref(menu_);
    menu_ = fresh;
    return Unit{};
  }

  shell::Status set_tooltip(std::string_view text) override {
    gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
    return Unit{};
  }

  shell::Status set_image(const shell::RgbaImage& image) override {
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_rgba(image));
    if (!pixbuf) return make_err(std::string("cannot make the tray image"));
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf.get());
    return Unit{};
  }

  Result<std::optional<shell::PhysicalRect>, std::string> screen_rect() override {
    GdkScreen* screen = nullptr;
    GdkRectangle area{};
    // False while no tray has docked the icon.
    if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) == FALSE || screen == nullptr ||
        area.width <= 0 || area.height <= 0) {
      return std::optional<shell::PhysicalRect>{};
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_screen_get_display(screen),
                                                           area.x + area.width / 2, area.y + area.height / 2);
    const int scale = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return std::optional<shell::PhysicalRect>(
        shell::PhysicalRect{area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                            static_cast<std::uint32_t>(area.height * scale)});
  }

 private:
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<X11Tray*>(data);
    shell::TrayMouseEvent out;
    switch (event->type) {
      case GDK_BUTTON_RELEASE:
        // The release that ends the second (or third) press of a double
        // click belongs to that double click, not to a click of its own.
        out.kind = self->multi_press_ ? shell::TrayMouseEvent::Kind::DoubleClick
                                      : shell::TrayMouseEvent::Kind::Click;
        out.state = shell::TrayMouseEvent::State::Up;
        self->multi_press_ = false;
        break;
      case GDK_BUTTON_PRESS:
        out.kind = shell::TrayMouseEvent::Kind::Click;
        out.state = shell::TrayMouseEvent::State::Down;
        self->multi_press_ = false;
        break;
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
        out.kind = shell::TrayMouseEvent::Kind::DoubleClick;
        out.state = shell::TrayMouseEvent::State::Down;
        self->multi_press_ = true;
        break;
      default:
        return FALSE;
    }
    out.button = event->button == 1   ? shell::TrayMouseEvent::Button::Left
                 : event->button == 3 ? shell::TrayMouseEvent::Button::Right
                                      : shell::TrayMouseEvent::Button::Middle;
    // GDK reports root coordinates in its own (logical) units.
    GdkScreen* screen = gtk_status_icon_get_screen(icon);
    int scale = 1;
    if (screen != nullptr) {
      GdkDisplay* display = gdk_screen_get_display(screen);
      GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(event->x_root),
                                                             static_cast<int>(event->y_root));
      if (monitor != nullptr) scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    }
    out.position = shell::PhysicalPoint{event->x_root * scale, event->y_root * scale};
    if (self->sinks_.on_mouse) self->sinks_.on_mouse(out);
    return FALSE;
  }

  static void on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
    name_icon_window(icon, static_cast<X11Tray*>(data)->name_);
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<X11Tray*>(data);
    if (self->menu_ != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
  }

  TraySinks sinks_;
  std::string name_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool multi_press_ = false;
};

}  // namespace

bool x11_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
}

Result<std::unique_ptr<shell::TrayIcon>, std::string> create_x11_tray(const shell::TrayIconSpec& spec,
                                                                      TraySinks sinks) {
  return std::unique_ptr<shell::TrayIcon>(std::make_unique<X11Tray>(spec, std::move(sinks)));
}

}  // namespace vark::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
