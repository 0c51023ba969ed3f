#include "platform/linux/secret/libsecret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "vark/api_error.hpp"

namespace vark {

namespace {

// Matching ignores the schema name, so items written by other clients with
// the same two attributes (e.g. `secret-tool store service ... username ...`)
// are found as well.
const SecretSchema kSchema = {
    .name = "org.freedesktop.Secret.Generic",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

// Collects a GError that a call leaves behind and frees it on every path.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (raw_ != nullptr) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

std::string message_of(const GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) {
    // Drop the "GDBus.Error:org.freedesktop...: " prefix; the rest is the
    // service's own sentence.
    ErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return copy->message;
  }
  return error->message;
}

// No Secret Service on the bus, or nothing could be started for it.
bool is_unreachable(const GError* error) {
  if (error == nullptr || error->domain != G_DBUS_ERROR) return false;
  switch (static_cast<GDBusError>(error->code)) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// Cancels what an operation is waiting for once the limit has passed, so
// that a Secret Service that takes a call and never answers it fails the
// operation in bounded time. The watch ends with the operation.
class AnswerDeadline {
 public:
  explicit AnswerDeadline(std::chrono::milliseconds limit)
      : limit_(limit), cancellable_(g_cancellable_new()), watch_([this] { watch(); }) {}
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;
  ~AnswerDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    watch_.join();
    g_object_unref(cancellable_);
  }

  [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }
  [[nodiscard]] bool passed() const { return g_cancellable_is_cancelled(cancellable_) != FALSE; }

  [[nodiscard]] SecretError failure() const {
    const auto ms = limit_.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return SecretError::failure(std::string(kNoStorageAccessPrefix) +
                                "the Secret Service did not answer within " + limit);
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!woken_.wait_for(lock, limit_, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }

  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread watch_;  // last: it starts once the rest is set up
};

SecretError failure_of(const GError* error) {
  if (is_unreachable(error))
    return SecretError::failure(std::string(kNoStorageAccessPrefix) + message_of(error));
  return SecretError::failure(std::string(kPlatformFailurePrefix) + message_of(error));
}

// The session bus itself: without one there is no Secret Service to reach.
std::optional<SecretError> check_session_bus(GCancellable* cancellable) {
  ErrorSlot error;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
  if (bus) return std::nullopt;
  auto taken = error.take();
  return SecretError::failure(std::string(kNoStorageAccessPrefix) + message_of(taken.get()));
}

bool is_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

// libsecret's lookup and clear pass over locked items as if they were not
// there, which would make a locked keyring read as "signed out" and a logout
// report success while the items stay. Locked items are therefore looked
// for first and turn into a failure of their own.
constexpr std::string_view kLockedText = "the keyring that holds the entry is locked";

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

bool any_locked(const ItemList& found) {
  for (GList* node = found.items; node != nullptr; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data)) != FALSE) return true;
  }
  return false;
}

SecretError locked_failure() {
  return SecretError::failure(std::string(kPlatformFailurePrefix) + std::string(kLockedText));
}

class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(std::string service_id, std::string entry_name, std::chrono::milliseconds answer_limit)
      : service_id_(std::move(service_id)),
        entry_name_(std::move(entry_name)),
        label_(entry_name_ + "." + service_id_),
        answer_limit_(answer_limit) {}

  SecretResult<std::string> read() override {
    const AnswerDeadline deadline(answer_limit_);
    auto value = read_until(deadline.cancellable());
    if (!value && deadline.passed()) return make_err(deadline.failure());
    return value;
  }

  SecretResult<Unit> write(std::string_view text) override {
    if (auto unreachable = check_session_bus(nullptr)) return make_err(std::move(*unreachable));
    auto attributes = make_attributes();
    // Binary form so that the value travels with its exact length.
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    ErrorSlot error;
    const gboolean stored =
        secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           label_.c_str(), value.get(), nullptr, error.out());
    if (auto failed = error.take()) return make_err(failure_of(failed.get()));
    if (stored == FALSE)
      return make_err(SecretError::failure(std::string(kPlatformFailurePrefix) + "not stored"));
    return Unit{};
  }

  SecretResult<Unit> remove() override {
    const AnswerDeadline deadline(answer_limit_);
    auto removed = remove_until(deadline.cancellable());
    if (!removed && deadline.passed()) return make_err(deadline.failure());
    return removed;
  }

 private:
  SecretResult<std::string> read_until(GCancellable* cancellable) {
    if (auto unreachable = check_session_bus(cancellable)) return make_err(std::move(*unreachable));
    auto attributes = make_attributes();
    ErrorSlot error;
    ItemList found;
    // Every matching item, locked ones included; the secrets of the unlocked
    // ones come along.
    found.items = secret_service_search_sync(
        nullptr, &kSchema, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
        error.out());
    if (auto failed = error.take()) return make_err(failure_of(failed.get()));
    if (found.items == nullptr) return make_err(SecretError::no_entry());
    if (any_locked(found)) return make_err(locked_failure());
    auto* item = static_cast<SecretItem*>(found.items->data);
    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      if (secret_item_load_secret_sync(item, cancellable, error.out()) == FALSE) {
        auto failed = error.take();
        return make_err(failed ? failure_of(failed.get()) : locked_failure());
      }
      value.reset(secret_item_get_secret(item));
      if (!value) return make_err(locked_failure());
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (!is_utf8(text)) return make_err(SecretError::failure(std::string(kNotUtf8Text)));
    return text;
  }

  SecretResult<Unit> remove_until(GCancellable* cancellable) {
    if (auto unreachable = check_session_bus(cancellable)) return make_err(std::move(*unreachable));
    auto attributes = make_attributes();
    ErrorSlot error;
    {
      ItemList found;
      found.items = secret_service_search_sync(nullptr, &kSchema, attributes.get(), SECRET_SEARCH_ALL,
                                               cancellable, error.out());
      if (auto failed = error.take()) return make_err(failure_of(failed.get()));
      // A locked item cannot be deleted and would be read again once the
      // keyring is unlocked: nothing is deleted and the logout fails.
      if (any_locked(found)) return make_err(locked_failure());
    }
    const gboolean removed =
        secret_password_clearv_sync(&kSchema, attributes.get(), cancellable, error.out());
    if (auto failed = error.take()) return make_err(failure_of(failed.get()));
    if (removed == FALSE) return make_err(SecretError::no_entry());
    return Unit{};
  }

  // Borrows the member strings, which outlive every table made here.
  HashTablePtr make_attributes() const {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_id_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(entry_name_.c_str()));
    return table;
  }

  std::string service_id_;
  std::string entry_name_;
  std::string label_;
  std::chrono::milliseconds answer_limit_;
};

// D-Bus strings must be valid UTF-8 without NUL; anything else would make
// GLib abort instead of fail.
bool is_dbus_string(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_utf8(text);
}

}  // namespace

LibsecretStore::~LibsecretStore() { secret_service_disconnect(); }

SecretResult<std::unique_ptr<SecretEntry>> LibsecretStore::open(std::string_view service_id,
                                                                std::string_view entry_name) {
  if (!is_dbus_string(service_id) || !is_dbus_string(entry_name)) {
    return make_err(SecretError::failure(std::string(kPlatformFailurePrefix) + "invalid entry name"));
  }
  return std::unique_ptr<SecretEntry>(
      std::make_unique<LibsecretEntry>(std::string(service_id), std::string(entry_name), answer_limit_));
}

}  // namespace vark
