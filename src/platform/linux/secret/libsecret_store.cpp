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
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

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

// Cancels what an operation is waiting for once the limit has passed, or
// at once when the store stops waiting (quit), so that a Secret Service that
// takes a call and never answers it fails the operation in bounded time.
// The watch ends with the operation.
class AnswerDeadline {
 public:
  // Without a limit only the stop ends the wait.
  AnswerDeadline(std::optional<std::chrono::milliseconds> limit, GCancellable* stopping)
      : limit_(limit), stopping_(stopping), cancellable_(g_cancellable_new()) {
    // Runs at once when the store has stopped already.
    stop_handler_ = g_cancellable_connect(stopping_, G_CALLBACK(+[](GCancellable*, gpointer cancellable) {
                                            g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
                                          }),
                                          cancellable_, nullptr);
    watch_ = std::thread([this] { watch(); });
  }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;
  ~AnswerDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    watch_.join();
    g_cancellable_disconnect(stopping_, stop_handler_);
    g_object_unref(cancellable_);
  }

  [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }
  [[nodiscard]] bool passed() const { return g_cancellable_is_cancelled(cancellable_) != FALSE; }

  [[nodiscard]] SecretError failure() const {
    if (g_cancellable_is_cancelled(stopping_) != FALSE) {
      return SecretError::failure(std::string(kNoStorageAccessPrefix) + std::string(kStoreStoppedText));
    }
    const auto ms = limit_.value_or(std::chrono::milliseconds(0)).count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return SecretError::failure(std::string(kNoStorageAccessPrefix) +
                                "the Secret Service did not answer within " + limit);
  }

  // The operation's outcome, or the deadline's own text once it has cut the
  // operation short.
  template <class T>
  SecretResult<T> outcome(SecretResult<T> result) const {
    if (!result && passed()) return make_err(failure());
    return result;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!limit_) {
      woken_.wait(lock, [this] { return done_; });
      return;
    }
    if (!woken_.wait_for(lock, *limit_, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }

  std::optional<std::chrono::milliseconds> limit_;
  GCancellable* stopping_;
  GCancellable* cancellable_;
  gulong stop_handler_ = 0;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread watch_;
};

SecretError failure_of(const GError* error) {
  if (is_unreachable(error))
    return SecretError::failure(std::string(kNoStorageAccessPrefix) + message_of(error));
  return SecretError::failure(std::string(kPlatformFailurePrefix) + message_of(error));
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

}  // namespace

struct LibsecretStore::Shared {
  Shared() : stopping(g_cancellable_new()) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() { g_object_unref(stopping); }

  // Cancelled once, by stop_waiting().
  GCancellable* stopping;

  std::mutex owner_mutex;
  // The Secret Service's unique name on the bus when it was last asked;
  // empty while nobody owned the name, none before the first operation.
  std::optional<std::string> owner;

  // libsecret keeps one proxy of the Secret Service per process, bound to
  // the owner of the moment. A service that ended and was started again has
  // a new owner, and the old proxy then finds nothing and deletes nothing.
  // Every operation therefore asks the bus who owns the name now, and drops
  // the proxy when that has changed: the next call connects anew.
  void follow_owner(GDBusConnection* bus, GCancellable* cancellable) {
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable, error.out());
    std::string now;
    if (reply != nullptr) {
      const gchar* name = nullptr;
      g_variant_get(reply, "(&s)", &name);
      now = name;
      g_variant_unref(reply);
    } else if (auto failed = error.take();
               failed == nullptr ||
               !g_error_matches(failed.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      // The bus did not say; the operation itself will tell.
      return;
    }
    std::lock_guard lock(owner_mutex);
    if (owner && *owner != now) secret_service_disconnect();
    owner = std::move(now);
  }
};

namespace {

// The session bus itself (without one there is no Secret Service to reach),
// and the service's current owner on it.
std::optional<SecretError> reach_service(LibsecretStore::Shared& shared, GCancellable* cancellable) {
  ErrorSlot error;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
  if (!bus) {
    auto taken = error.take();
    return SecretError::failure(std::string(kNoStorageAccessPrefix) + message_of(taken.get()));
  }
  shared.follow_owner(bus.get(), cancellable);
  return std::nullopt;
}

class LibsecretEntry final : public SecretEntry {
 public:
  LibsecretEntry(std::string service_id, std::string entry_name, std::chrono::milliseconds answer_limit,
                 std::shared_ptr<LibsecretStore::Shared> shared)
      : service_id_(std::move(service_id)),
        entry_name_(std::move(entry_name)),
        label_(entry_name_ + "." + service_id_),
        answer_limit_(answer_limit),
        shared_(std::move(shared)) {}

  SecretResult<std::string> read() override {
    return within(answer_limit_, [this](GCancellable* cancellable) { return read_until(cancellable); });
  }

  SecretResult<Unit> write(std::string_view text) override {
    auto asks_user =
        within(answer_limit_, [this](GCancellable* cancellable) { return write_asks_user(cancellable); });
    if (!asks_user) return make_err(std::move(asks_user).error());
    // A keyring that is locked, or that does not exist yet, makes the Secret
    // Service ask the user in a dialog of its own (to unlock it, or to choose
    // a password for a new one). The write then waits for the user, who may
    // take longer than the limit; only quit ends that wait early.
    return within(*asks_user ? std::nullopt : std::optional(answer_limit_),
                  [this, text](GCancellable* cancellable) { return write_until(text, cancellable); });
  }

  SecretResult<Unit> remove() override {
    return within(answer_limit_, [this](GCancellable* cancellable) { return remove_until(cancellable); });
  }

 private:
  // Runs `operation` with a cancellable that the limit (none: only quit)
  // and the store's stop cut short; the outcome is the deadline's text
  // then.
  template <class Operation>
  auto within(std::optional<std::chrono::milliseconds> limit, Operation operation)
      -> decltype(operation(static_cast<GCancellable*>(nullptr))) {
    const AnswerDeadline deadline(limit, shared_->stopping);
    if (deadline.passed()) return make_err(deadline.failure());
    return deadline.outcome(operation(deadline.cancellable()));
  }

  // Whether a write would need the user's answer: the default collection is
  // locked or missing. Asked within the answer limit.
  SecretResult<bool> write_asks_user(GCancellable* cancellable) {
    if (auto unreachable = reach_service(*shared_, cancellable)) return make_err(std::move(*unreachable));
    ErrorSlot error;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error.out()));
    if (auto failed = error.take()) return make_err(failure_of(failed.get()));
    if (!service) return make_err(SecretError::failure(std::string(kPlatformFailurePrefix) + "no service"));
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error.out()));
    if (auto failed = error.take()) return make_err(failure_of(failed.get()));
    return !collection || secret_collection_get_locked(collection.get()) != FALSE;
  }

  // After write_asks_user, which has reached the service.
  SecretResult<Unit> write_until(std::string_view text, GCancellable* cancellable) {
    auto attributes = make_attributes();
    // Binary form so that the value travels with its exact length.
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    ErrorSlot error;
    const gboolean stored =
        secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           label_.c_str(), value.get(), cancellable, error.out());
    if (auto failed = error.take()) return make_err(failure_of(failed.get()));
    if (stored == FALSE)
      return make_err(SecretError::failure(std::string(kPlatformFailurePrefix) + "not stored"));
    return Unit{};
  }

  SecretResult<std::string> read_until(GCancellable* cancellable) {
    if (auto unreachable = reach_service(*shared_, cancellable)) return make_err(std::move(*unreachable));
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
    if (auto unreachable = reach_service(*shared_, cancellable)) return make_err(std::move(*unreachable));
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
  std::shared_ptr<LibsecretStore::Shared> shared_;
};

// D-Bus strings must be valid UTF-8 without NUL; anything else would make
// GLib abort instead of fail.
bool is_dbus_string(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_utf8(text);
}

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds answer_limit)
    : answer_limit_(answer_limit), shared_(std::make_shared<Shared>()) {}

LibsecretStore::~LibsecretStore() { secret_service_disconnect(); }

void LibsecretStore::stop_waiting() { g_cancellable_cancel(shared_->stopping); }

SecretResult<std::unique_ptr<SecretEntry>> LibsecretStore::open(std::string_view service_id,
                                                                std::string_view entry_name) {
  if (!is_dbus_string(service_id) || !is_dbus_string(entry_name)) {
    return make_err(SecretError::failure(std::string(kPlatformFailurePrefix) + "invalid entry name"));
  }
  return std::unique_ptr<SecretEntry>(std::make_unique<LibsecretEntry>(
      std::string(service_id), std::string(entry_name), answer_limit_, shared_));
}

}  // namespace vark
