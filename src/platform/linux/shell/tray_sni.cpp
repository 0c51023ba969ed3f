/*
 * Publishes the tray icon as a StatusNotifierItem on the session bus. create_sni_tray gets the
 * bus, checks that a watcher owns its name and builds an SniTray, whose start() exports the item
 * object, takes a bus name unique to the object and registers that name with the watcher. Hosts
 * read the item through on_get_property and call it through on_method; the menu is served by a
 * DbusmenuServer under its own path and rebuilt by replace_menu, while ContextMenu pops up a local
 * GtkMenu built lazily from the same model. A name watch registers the item again whenever the
 * watcher reappears, and clicks and menu choices reach the portable side only through the
 * TraySinks.
 */
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "gobject_ptr.hpp"
#include "tray.hpp"

namespace vark::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Bounds each synchronous bus call, so a stalled watcher or bus daemon holds up start-up for at
// most two seconds per call.
constexpr int kCallTimeoutMs = 2000;

// on_get_property answers exactly the properties listed here, and on_method handles the four
// methods; only NewToolTip and NewIcon are emitted, by set_tooltip and set_image.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Asks the bus daemon whether the name has an owner; any failed call, a timeout included, counts
// as no owner.
bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
  // Owning the error frees it on every return path.
  GErrorPtr owned(error);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply.get(), "(b)", &has);
  return has != FALSE;
}

class SniTray final : public shell::TrayIcon {
 public:
  SniTray(GDBusConnection* bus, const shell::TrayIconSpec& spec, TraySinks sinks)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), id_(spec.id), sinks_(std::move(sinks)) {
    static std::atomic<int> counter{0};
    // The pid plus a counter shared by every SniTray in the process keeps the names distinct: the
    // second item made by process 1234 is "org.kde.StatusNotifierItem-1234-2".
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    tooltip_ = spec.tooltip;
    pixmap_ = argb32_network_order(spec.image);
    image_ = spec.image;
    // The server must exist before replace_menu, which sets its root.
    menu_server_ = adopt(dbusmenu_server_new(kMenuPath));
    replace_menu(spec.menu);
  }

  ~SniTray() override {
    // The watch goes first so no re-registration runs while the item is being torn down.
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
    // An item that a watcher refused is made again while start-up waits for
    // a tray; each try would otherwise keep a name of its own on the bus.
    if (name_owned_) {
      // Asynchronous with no callback, so the destructor does not wait on the bus.
      g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", bus_name_.c_str()),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    // Drops the reference build_gtk_menu returned.
    if (popup_ != nullptr) g_object_unref(popup_);
  }

  // Runs once after construction; a failing step returns its message, and whatever earlier steps
  // set up (recorded in object_id_ and name_owned_) is undone by the destructor.
  Result<Unit, std::string> start() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return fail_with("the tray item's interface does not parse: ", error);
    // GDBus keeps the vtable pointer for the life of the registration, hence static storage; this
    // is the user data, so every callback reaches this object.
    static const GDBusInterfaceVTable vtable{&SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0], &vtable, this,
                                                   nullptr, &error);
    // The registration holds its own reference to the interface info, so the parsed node can be
    // freed here.
    g_dbus_node_info_unref(node);
    if (object_id_ == 0) return fail_with("the tray item could not be put on the session bus: ", error);

    GVariantPtr owned(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
    if (!owned) return fail_with("the tray item could not take its name on the session bus: ", error);
    // From here on the destructor releases the name.
    name_owned_ = true;

    // A refusal ends start(), and create_sni_tray reports it as Failed.
    if (auto registered = register_with_watcher(); !registered) return registered;
    // A watcher that restarts (the panel crashed, the session's shell was
    // replaced) forgets its items; register again when it comes back.
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &SniTray::on_watcher_appeared, nullptr, this, nullptr);
    return Unit{};
  }

  shell::Status set_menu(const shell::Menu& menu) override {
    // replace_menu also drops the popup, so the next ContextMenu shows the new items.
    replace_menu(menu);
    return Unit{};
  }

  shell::Status set_tooltip(std::string_view text) override {
    tooltip_ = std::string(text);
    // Hosts read the ToolTip property again after this signal.
    emit_signal("NewToolTip");
    return Unit{};
  }

  shell::Status set_image(const shell::RgbaImage& image) override {
    // image_ is kept for its width and height, which pixmap_variant sends beside the converted
    // bytes.
    image_ = image;
    pixmap_ = argb32_network_order(image);
    emit_signal("NewIcon");
    return Unit{};
  }

  Result<std::optional<shell::PhysicalRect>, std::string> screen_rect() override {
    // The item's place on screen is not known here, so the result is always empty.
    return std::optional<shell::PhysicalRect>{};
  }

 private:
  // Takes ownership of error and frees it; a null error gets a generic text.
  static Result<Unit, std::string> fail_with(std::string_view what, GError* error) {
    GErrorPtr owned(error);
    return make_err(std::string(what) + (error != nullptr ? error->message : "D-Bus failure"));
  }

  Result<Unit, std::string> register_with_watcher() {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
        nullptr, &error));
    if (!reply) return fail_with("the StatusNotifierWatcher refused the Vark Timer icon: ", error);
    return Unit{};
  }

  // Every report after the first means a watcher came back; the item registers again
  // asynchronously and the result is ignored.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // The first report is the watcher we just registered with.
    if (self->skip_first_appearance_) {
      self->skip_first_appearance_ = false;
      return;
    }
    g_dbus_connection_call(self->bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
  }

  void emit_signal(const char* name) {
    // A null destination broadcasts the signal, which carries no arguments.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
  }

  void replace_menu(const shell::Menu& menu) {
    menu_ = menu;
    // The root has id 0; its children take their ids from stable_id, which start at 1.
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    int separators = 0;
    for (const auto& item : menu.items) {
      // Separators have no id, so each is keyed by its place among separators: the first is "\n
      // separator 0", the second "\n separator 1".
      const std::string key = item.kind == shell::MenuItem::Kind::Separator
                                  ? "\n separator " + std::to_string(separators++)
                                  : item.id;
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new_with_id(stable_id(key));
      if (item.kind == shell::MenuItem::Kind::Separator) {
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL,
                                       dbusmenu_label(item.text).c_str());
        dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED,
                                            item.enabled ? TRUE : FALSE);
        // The id travels with the entry, is freed with it and is read back by on_item_activated.
        g_object_set_data_full(G_OBJECT(entry), "vark-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&SniTray::on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(root, entry);
      // The parent now holds the child, so the local reference is dropped.
      g_object_unref(entry);
    }
    dbusmenu_server_set_root(menu_server_.get(), root);
    g_object_unref(root);
    // The popup was built from the old model; pop_up_menu rebuilds it on demand.
    if (popup_ != nullptr) {
      g_object_unref(popup_);
      popup_ = nullptr;
    }
  }

  // An item keeps its number across rebuilds, so a host that clicks while
  // the page is replacing the menu still reaches the item it showed.
  int stable_id(const std::string& key) {
    // A new key gets the map's size plus one: the first key seen is 1, the second 2, and a key
    // seen before keeps its number even after it left and came back, since the map never shrinks.
    auto [it, inserted] = item_numbers_.try_emplace(key, static_cast<int>(item_numbers_.size()) + 1);
    return it->second;
  }

  static void on_item_activated(DbusmenuMenuitem* entry, guint, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "vark-item-id"));
    // The root and separators carry no id, and without a sink there is nobody to tell.
    if (id == nullptr || !self->sinks_.on_menu) return;
    // After the host's Event call has had its reply, which libdbusmenu sends
    // from an idle of its own: "quit" ends the loop, and a host left without
    // a reply would report a failed call.
    struct Choice {
      std::function<void(const std::string&)> sink;
      std::string id;
    };
    // The Choice copies the sink and the id, so the idle does not depend on the entry or on this
    // SniTray; the destroy notify frees it once the idle has run.
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) -> gboolean {
          auto* choice = static_cast<Choice*>(data);
          choice->sink(choice->id);
          return G_SOURCE_REMOVE;
        },
        new Choice{self->sinks_.on_menu, id}, +[](gpointer data) { delete static_cast<Choice*>(data); });
  }

  void pop_up_menu() {
    // Built on the first ContextMenu and reused until replace_menu drops it.
    if (popup_ == nullptr) popup_ = build_gtk_menu(menu_, sinks_.on_menu);
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string_view name = method;
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
      gint32 x = 0;
      gint32 y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      // The reply goes out before the sink runs, so a slow or quitting sink cannot leave the
      // host's call unanswered.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (name == "ContextMenu") {
        self->pop_up_menu();
        return;
      }
      shell::TrayMouseEvent event;
      event.kind = shell::TrayMouseEvent::Kind::Click;
      // Activate is reported as a left click and SecondaryActivate as a middle click, both as a
      // button-up at the host's coordinates.
      event.button =
          name == "Activate" ? shell::TrayMouseEvent::Button::Left : shell::TrayMouseEvent::Button::Middle;
      event.state = shell::TrayMouseEvent::State::Up;
      event.position = shell::PhysicalPoint{static_cast<double>(x), static_cast<double>(y)};
      if (self->sinks_.on_mouse) self->sinks_.on_mouse(event);
      return;
    }
    // Scroll and any other method get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
  }

  // An empty pixmap gives an empty array; otherwise the array has one entry sized by image_.
  static GVariant* pixmap_variant(const SniTray& self) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (!self.pixmap_.empty()) {
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, self.pixmap_.data(), self.pixmap_.size(), 1);
      // "@ay" takes the bytes variant as built, and the builder consumes its floating reference.
      g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(self.image_.width),
                            static_cast<gint32>(self.image_.height), bytes);
    }
    return g_variant_builder_end(&pixmaps);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    const auto* self = static_cast<const SniTray*>(data);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->id_.c_str());
    if (name == "Title") return g_variant_new_string("Vark Timer");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // The icon names are empty, so hosts draw the icon from IconPixmap.
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") {
      return g_variant_new_string("");
    }
    if (name == "IconPixmap") return pixmap_variant(*self);
    if (name == "ToolTip") {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
      // The tooltip text goes in the tuple's third field, after an empty icon name and an empty
      // icon array.
      return g_variant_new("(sa(iiay)ss)", "", &empty, self->tooltip_.c_str(), "");
    }
    // With FALSE, a primary click is sent as Activate rather than opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // Any name not listed above is answered with UnknownProperty.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  GObjectPtr<GDBusConnection> bus_;
  std::string id_;
  TraySinks sinks_;
  std::string bus_name_;
  std::string tooltip_;
  shell::RgbaImage image_;
  std::vector<std::uint8_t> pixmap_;
  shell::Menu menu_;
  // Key to dbusmenu item number; it only grows, so numbers are never reused.
  std::map<std::string, int> item_numbers_;
  GObjectPtr<DbusmenuServer> menu_server_;
  GtkWidget* popup_ = nullptr;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  bool skip_first_appearance_ = true;
  bool name_owned_ = false;
};

}  // namespace

// A missing watcher is reported as NoWatcher with no text; every other failure is Failed with the
// sentence from start() or from the bus.
Result<std::unique_ptr<shell::TrayIcon>, SniTrayError> create_sni_tray(const shell::TrayIconSpec& spec,
                                                                       TraySinks sinks) {
  using Kind = SniTrayError::Kind;
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  // Owning the error frees it whichever way this function returns.
  GErrorPtr owned(error);
  if (!bus) {
    return make_err(SniTrayError{
        Kind::Failed, std::string("no session bus: ") + (error != nullptr ? error->message : "unknown")});
  }
  if (!name_has_owner(bus.get(), kWatcherName)) return make_err(SniTrayError{Kind::NoWatcher, {}});
  // The tray is built only once a watcher is known to run.
  auto tray = std::make_unique<SniTray>(bus.get(), spec, std::move(sinks));
  if (auto started = tray->start(); !started) {
    return make_err(SniTrayError{Kind::Failed, std::move(started).error()});
  }
  // Hands the started tray back as the portable interface.
  return std::unique_ptr<shell::TrayIcon>(std::move(tray));
}

}  // namespace vark::gtk
