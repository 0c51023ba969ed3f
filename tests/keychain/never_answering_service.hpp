// A Secret Service that takes every call and never answers, as a keyring
// that hangs would: it owns org.freedesktop.secrets on a connection of its
// own to the session bus and drops each method call sent to it before GDBus
// could answer it. It keeps the names of the methods it was sent.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

namespace vark::stand_in {

class NeverAnsweringSecretService {
 public:
  NeverAnsweringSecretService() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) return;
    filter_ = g_dbus_connection_add_filter(connection_, &NeverAnsweringSecretService::filter, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // the primary owner
      g_variant_unref(reply);
    }
  }
  ~NeverAnsweringSecretService() {
    if (connection_ == nullptr) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  NeverAnsweringSecretService(const NeverAnsweringSecretService&) = delete;
  NeverAnsweringSecretService& operator=(const NeverAnsweringSecretService&) = delete;

  [[nodiscard]] bool owned() const { return owned_; }
  // "interface.member" of each call it was sent, in order.
  [[nodiscard]] std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }
  [[nodiscard]] bool was_sent(const std::string& member) const {
    for (const auto& method : methods()) {
      if (method.size() > member.size() && method.ends_with("." + member)) return true;
    }
    return false;
  }

 private:
  // On GDBus's worker thread.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (incoming == FALSE || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    auto* self = static_cast<NeverAnsweringSecretService*>(data);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    {
      std::lock_guard lock(self->mutex_);
      self->methods_.push_back(std::string(interface != nullptr ? interface : "") + "." +
                               (member != nullptr ? member : ""));
    }
    g_object_unref(message);
    return nullptr;  // dropped: no answer, not even an error
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  bool owned_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> methods_;
};

}  // namespace vark::stand_in
