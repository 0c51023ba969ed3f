/*
 * Helpers used by the tray code: they build a GtkMenu from the portable menu model, copy straight
 * RGBA pixels into a new GdkPixbuf or into ARGB32 bytes in network order, and double underscores
 * in dbusmenu labels. Each function stands alone and keeps no state.
 */
#include <utility>

#include "tray.hpp"

namespace vark::gtk {

GtkWidget* build_gtk_menu(const shell::Menu& menu, const std::function<void(const std::string&)>& on_menu) {
  GtkWidget* gtk_menu = gtk_menu_new();
  // Sinking the floating reference leaves the caller one plain reference, which it must unref to
  // free the menu and its items.
  g_object_ref_sink(gtk_menu);
  for (const auto& item : menu.items) {
    GtkWidget* widget = nullptr;
    if (item.kind == shell::MenuItem::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      using Slot = std::pair<std::string, std::function<void(const std::string&)>>;
      // Each item gets its own heap copy of its id and the callback; the destroy notify passed
      // below deletes it when the handler is disconnected.
      auto* slot = new Slot(item.id, on_menu);
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* s = static_cast<Slot*>(data);
            // An empty callback makes activation do nothing.
            if (s->second) s->second(s->first);
          }),
          slot, [](gpointer data, GClosure*) { delete static_cast<Slot*>(data); }, GConnectFlags{});
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  return gtk_menu;
}

GdkPixbuf* pixbuf_from_rgba(const shell::RgbaImage& image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (pixbuf == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Bytes per source row, e.g. 12 for a width of 3; rows are copied one by one because the
  // pixbuf's rowstride may be larger.
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::size_t from = y * row;
    // Copying stops at the first row the buffer cannot fully supply.
    if (from + row > image.rgba.size()) break;
    std::copy_n(image.rgba.data() + from, row, pixels + static_cast<std::size_t>(y) * stride);
  }
  return pixbuf;
}

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    // "a_b" becomes "a__b".
    if (c == '_') out.push_back('_');
  }
  return out;
}

std::vector<std::uint8_t> argb32_network_order(const shell::RgbaImage& image) {
  std::vector<std::uint8_t> out;
  const std::size_t pixels =
      std::min<std::size_t>(static_cast<std::size_t>(image.width) * image.height, image.rgba.size() / 4);
  out.reserve(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    // Bytes r, g, b, a are written as a, r, g, b.
    out.insert(out.end(), {p[3], p[0], p[1], p[2]});
  }
  return out;
}

}  // namespace vark::gtk
