// The libsecret backend against a real Secret Service (gnome-keyring on a
// private bus, see with-keyring.sh).
#include "platform/linux/secret/libsecret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "keychain/keychain_cache.hpp"
#include "secret_store_contract.hpp"

namespace {

using vark::ApiError;
using vark::Credentials;
using vark::KeychainCache;
using vark::kKeychainServiceId;
using vark::LibsecretStore;

// Stateless deleter that calls the release function given as a template argument, so a
// std::unique_ptr can own a GLib or libsecret object without storing a function pointer. Each
// alias below pairs one type with its release call.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using HashTablePtr = std::unique_ptr<GHashTable, Deleter<GHashTable, g_hash_table_unref>>;
// Wraps secret_value_unref in a function whose type matches the Deleter parameter
// void(*)(SecretValue*) exactly.
void unref_value(SecretValue* p) { secret_value_unref(p); }
using ValuePtr = std::unique_ptr<SecretValue, Deleter<SecretValue, unref_value>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;
// g_free takes a gpointer, so it cannot fill a void(*)(gchar*) template parameter directly; this
// wrapper gives it that type.
void free_chars(gchar* p) { g_free(p); }
using CharsPtr = std::unique_ptr<gchar, Deleter<gchar, free_chars>>;
// Callers pass proxies and list elements through G_OBJECT or a cast; the lambdas given to
// g_list_free_full below call it for each element.
void unref_object(GObject* p) { g_object_unref(p); }

// An item as another Secret Service client sees it.
struct Item {
  std::string path;
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
};

// Both keys and values are g_strdup copies, and the table is created with g_free for both, so the
// table owns them and the map can go away first. An empty map gives an empty table.
HashTablePtr attributes_of(const std::map<std::string, std::string>& pairs) {
  HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [key, value] : pairs)
    g_hash_table_insert(table.get(), g_strdup(key.c_str()), g_strdup(value.c_str()));
  return table;
}

// Searches the way an independent client would, with no store involved. SEARCH_ALL returns every
// match rather than the first, UNLOCK unlocks locked items and LOAD_SECRETS fetches the secrets,
// so secret_item_get_secret below has something to return.
std::vector<Item> items_of_service(const std::string& service_id) {
  auto query = attributes_of({{"service", service_id}});
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(
      nullptr, nullptr, query.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw);
  ErrorPtr error(raw);
  // gtest evaluates the streamed message only when the expectation fails, that is when error is
  // set, so error->message is never read through a null pointer.
  EXPECT_FALSE(error) << error->message;
  std::vector<Item> items;
  for (GList* node = found; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    Item info;
    info.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    // The label comes back as a new string owned here; a null label becomes an empty one.
    CharsPtr label(secret_item_get_label(item));
    info.label = label ? label.get() : "";
    // The returned table carries a reference owned here, dropped when the pointer goes out of
    // scope.
    HashTablePtr attributes(secret_item_get_attributes(item));
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, attributes.get());
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      info.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    // Without a loaded secret the pointer is null and info.secret stays empty; assign with the
    // length keeps embedded zero bytes.
    ValuePtr secret(secret_item_get_secret(item));
    if (secret) {
      gsize length = 0;
      const gchar* data = secret_value_get(secret.get(), &length);
      info.secret.assign(data, length);
    }
    items.push_back(std::move(info));
  }
  // Drops the reference the search handed over for each item, then the list itself; the
  // captureless lambda converts to the function pointer GDestroyNotify needs.
  g_list_free_full(found, [](gpointer p) { unref_object(static_cast<GObject*>(p)); });
  return items;
}

// Resolves the default alias to its D-Bus object path. On either failure it records a non-fatal
// failure and returns an empty string.
std::string default_collection_path() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  EXPECT_TRUE(service != nullptr) << (error ? error->message : "");
  if (service == nullptr) return {};
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &raw);
  error.reset(raw);
  // The service reference is released before the collection is checked, so both later exits leave
  // nothing held.
  unref_object(G_OBJECT(service));
  EXPECT_TRUE(collection != nullptr) << (error ? error->message : "no default collection");
  if (collection == nullptr) return {};
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  unref_object(G_OBJECT(collection));
  return path;
}

// Stores an item the way another client would: its own schema name, any
// bytes as the secret.
void store_foreign_item(const std::string& entry, std::string_view bytes) {
  // A schema name other than the store's own. The cases that use this expect the store to find
  // these items, so its lookups must rest on the service and username attributes alone. The entry
  // with a null name ends the attribute list.
  static const SecretSchema kForeign = {
      .name = "org.example.OtherClient",
      .flags = SECRET_SCHEMA_NONE,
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
  auto attributes = attributes_of({{"service", std::string(kKeychainServiceId)}, {"username", entry}});
  // The explicit length lets the bytes be anything, including a zero byte or invalid text.
  ValuePtr value(
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
  GError* raw = nullptr;
  secret_password_storev_binary_sync(&kForeign, attributes.get(), SECRET_COLLECTION_DEFAULT, "foreign",
                                     value.get(), nullptr, &raw);
  ErrorPtr error(raw);
  // A fatal assertion in a helper returns only from the helper, so the calling case goes on unless
  // it checks for the failure itself.
  ASSERT_FALSE(error) << error->message;
}

// Removes every item of a service id, whatever its entry name, so each case
// starts from an empty keyring also when the cases share one process.
void wipe_service(const std::string& service_id) {
  // SECRET_SCHEMA_DONT_MATCH_NAME makes the clear ignore the schema name, so items stored under
  // kForeign or any other schema are removed too. Only service is matched, so every entry name
  // goes.
  static const SecretSchema kByService = {
      .name = "org.freedesktop.Secret.Generic",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  auto attributes = attributes_of({{"service", service_id}});
  GError* raw = nullptr;
  secret_password_clearv_sync(&kByService, attributes.get(), nullptr, &raw);
  ErrorPtr error(raw);
  // SetUp asserts on this, so clearing a service that has no items must not report an error.
  ASSERT_FALSE(error) << error->message;
}

// Runs the shared contract cases against this backend. The factory makes a default-constructed
// LibsecretStore, and the clean-up wipes each service id it is given.
INSTANTIATE_TEST_SUITE_P(Libsecret, SecretStoreContract,
                         testing::Values(SecretStoreBackend{"Libsecret",
                                                            [] { return std::make_unique<LibsecretStore>(); },
                                                            [](const std::vector<std::string>& ids) {
                                                              for (const auto& id : ids) wipe_service(id);
                                                            }}),
                         backend_name);

// Locks the default collection as a screen locker or `secret-tool lock`
// does; unlocking it again would need the user's password at a prompt.
void lock_default_collection() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  ASSERT_TRUE(service != nullptr) << (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &raw);
  error.reset(raw);
  ASSERT_TRUE(collection != nullptr) << (error ? error->message : "no default collection");
  // The list borrows the collection without taking a reference of its own, which is why it is
  // later freed with g_list_free and not g_list_free_full.
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  secret_service_lock_sync(service, objects, nullptr, &locked, &raw);
  error.reset(raw);
  EXPECT_FALSE(error) << error->message;
  // Exactly one object, the collection, is expected back as locked.
  EXPECT_EQ(g_list_length(locked), 1u);
  // The objects in the returned list are owned references, released here with the list.
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
  unref_object(G_OBJECT(collection));
  unref_object(G_OBJECT(service));
}

// The items of a service id and whether each is locked, without unlocking
// (which would ask for a password).
std::vector<bool> lock_states_of_service(const std::string& service_id) {
  auto query = attributes_of({{"service", service_id}});
  GError* raw = nullptr;
  // Only SEARCH_ALL: without UNLOCK no password prompt appears and the items stay locked; without
  // LOAD_SECRETS nothing is read from them.
  GList* found = secret_service_search_sync(nullptr, nullptr, query.get(), SECRET_SEARCH_ALL, nullptr, &raw);
  ErrorPtr error(raw);
  EXPECT_FALSE(error) << error->message;
  std::vector<bool> states;
  for (GList* node = found; node != nullptr; node = node->next)
    states.push_back(secret_item_get_locked(static_cast<SecretItem*>(node->data)) != FALSE);
  g_list_free_full(found, [](gpointer p) { unref_object(static_cast<GObject*>(p)); });
  return states;
}

// Each case starts with no items under the app's service id and, unless it locked the keyring,
// ends with none. store_ is the store the case's caches share.
class LibsecretStoreTest : public testing::Test {
 protected:
  // Wiping on entry as well keeps leftovers from an aborted earlier case out of the item counts.
  void SetUp() override { wipe_service(std::string(kKeychainServiceId)); }
  void TearDown() override {
    // A locked keyring cannot be emptied; it goes with the case's private
    // keyring daemon.
    if (!locked_) wipe_service(std::string(kKeychainServiceId));
  }

  LibsecretStore store_;
  // Set by a case before it locks the keyring, so TearDown skips a wipe that cannot succeed.
  bool locked_ = false;
};

TEST_F(LibsecretStoreTest, SignInLeavesTwoLabelledItemsInTheDefaultCollection) {
  KeychainCache cache(store_);
  ASSERT_TRUE(cache.set_base_url("https://api.vark.test").ok());
  ASSERT_TRUE(cache.set_token("1|minted-token").ok());

  auto items = items_of_service(std::string(kKeychainServiceId));
  ASSERT_EQ(items.size(), 2u);
  std::map<std::string, Item> by_user;
  // Keyed by the username attribute, which holds the entry name. If both items had the same name,
  // the map would hold one and the contains check below would fail.
  for (auto& item : items) by_user[item.attributes["username"]] = item;
  const std::string collection = default_collection_path();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"api-token", "1|minted-token"}, {"api-base-url", "https://api.vark.test"}};
  for (const auto& [entry, secret] : expected) {
    SCOPED_TRACE(entry);
    ASSERT_TRUE(by_user.contains(entry));
    const Item& item = by_user[entry];
    // For example, "api-token" plus "." plus the service id gives "api-token.app.quenbrook.timer".
    EXPECT_EQ(item.label, entry + ".app.quenbrook.timer");
    EXPECT_EQ(item.attributes.at("service"), "app.quenbrook.timer");
    EXPECT_EQ(item.secret, secret);
    // rfind with position 0 is a starts-with test: the item's path must lie under the default
    // collection's path followed by a slash.
    EXPECT_EQ(item.path.rfind(collection + "/", 0), 0u) << item.path << " not in " << collection;
  }
}

TEST_F(LibsecretStoreTest, RewritingKeepsOneItemPerEntry) {
  KeychainCache cache(store_);
  // Three writes to one entry leave one item holding the last value, so a write replaces an item
  // and never adds one.
  for (const auto* token : {"1|first", "2|second", "3|third"}) ASSERT_TRUE(cache.set_token(token).ok());
  auto items = items_of_service(std::string(kKeychainServiceId));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "3|third");
}

// What one run stored, the next run loads; a logout leaves nothing behind.
TEST_F(LibsecretStoreTest, CredentialsOutliveTheCacheUntilCleared) {
  {
    KeychainCache first_run(store_);
    ASSERT_TRUE(first_run.set_base_url("https://api.vark.test").ok());
    ASSERT_TRUE(first_run.set_token("1|tok").ok());
  }
  {
    // A separate store and cache, so the second run can only see what the keyring itself kept.
    LibsecretStore store;
    KeychainCache second_run(store);
    EXPECT_EQ(second_run.load_credentials().value(), (Credentials{"https://api.vark.test", "1|tok"}));
    // The stored base URL has no trailing slash, yet the allowed list's form with one is accepted.
    EXPECT_TRUE(second_run.base_url_allowed(std::vector<std::string>{"https://api.vark.test/"}));
    ASSERT_TRUE(second_run.clear_credentials().ok());
  }
  EXPECT_TRUE(items_of_service(std::string(kKeychainServiceId)).empty());
  KeychainCache third_run(store_);
  EXPECT_EQ(third_run.load_credentials().error(), ApiError::not_logged_in());
  // After a logout nothing is left; clearing again finds nothing and still reports success, unlike
  // the locked case below.
  EXPECT_TRUE(third_run.clear_credentials().ok()) << "clearing nothing succeeds";
}

TEST_F(LibsecretStoreTest, ADisallowedBaseUrlDeletesTheItems) {
  KeychainCache cache(store_);
  ASSERT_TRUE(cache.set_base_url("https://api.vark.test").ok());
  ASSERT_TRUE(cache.set_token("1|tok").ok());
  // The only allowed entry differs from the stored URL in the case of its host letters; it is not
  // accepted, and that answer removes both stored items.
  EXPECT_FALSE(cache.base_url_allowed(std::vector<std::string>{"https://API.vark.test"}));
  EXPECT_TRUE(items_of_service(std::string(kKeychainServiceId)).empty());
}

TEST_F(LibsecretStoreTest, FindsItemsOtherClientsStoredUnderTheSameAttributes) {
  store_foreign_item("api-token", "1|from-elsewhere");
  store_foreign_item("api-base-url", "https://api.vark.test/");
  KeychainCache cache(store_);
  EXPECT_EQ(cache.load_credentials().value(), (Credentials{"https://api.vark.test", "1|from-elsewhere"}));
}

TEST_F(LibsecretStoreTest, ASecretThatIsNotUtf8IsRefused) {
  // The explicit length of 4 keeps all four bytes, the embedded zero byte included.
  store_foreign_item("api-token", std::string_view("\xff\xfe\x00t", 4));
  KeychainCache cache(store_);
  auto loaded = cache.load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), ApiError::keychain("Data is not UTF-8 encoded"));
}

TEST_F(LibsecretStoreTest, ConcurrentCachesShareTheKeyringSafely) {
  KeychainCache cache(store_);
  ASSERT_TRUE(cache.set_base_url("https://api.vark.test").ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads of ten rounds each: 40 token writes and 40 loads against one cache, each failure
  // adding 1 to failures.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        failures += !cache.set_token(std::to_string(t) + "|" + std::to_string(i)).ok();
        failures += !cache.load_credentials().ok();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto items = items_of_service(std::string(kKeychainServiceId));
  // Two items remain, the base URL and one token, so racing writes never left a duplicate item.
  EXPECT_EQ(items.size(), 2u);
}

}  // namespace

namespace {

// A locked keyring is neither "signed out" nor "logged out": every operation
// reports the store's failure and nothing is deleted.
TEST_F(LibsecretStoreTest, ALockedKeyringIsAFailureNeverAnAbsentOrDeletedEntry) {
  {
    KeychainCache first_run(store_);
    ASSERT_TRUE(first_run.set_base_url("https://api.vark.test").ok());
    ASSERT_TRUE(first_run.set_token("1|tok").ok());
  }
  // Set before locking, so a failure inside the lock helper still keeps TearDown from trying to
  // wipe a locked keyring.
  locked_ = true;
  lock_default_collection();
  ASSERT_EQ(lock_states_of_service(std::string(kKeychainServiceId)), (std::vector<bool>{true, true}));

  const std::string text = "Platform secure storage failure: the keyring that holds the entry is locked";
  KeychainCache cache(store_);
  auto cleared = cache.clear_credentials();
  ASSERT_FALSE(cleared.ok()) << "a logout that deleted nothing reported success";
  EXPECT_EQ(vark::api_error_message(cleared.error().to_api_error()), "keychain-fout: " + text);
  // Both items are still there and still locked: the failed logout deleted nothing.
  EXPECT_EQ(lock_states_of_service(std::string(kKeychainServiceId)), (std::vector<bool>{true, true}));

  auto loaded = cache.load_credentials();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(vark::api_error_message(loaded.error()), "keychain-fout: " + text)
      << "stored credentials read as not signed in";

  // The authentication check counts a failure as not signed in, and deletes
  // nothing.
  EXPECT_FALSE(cache.base_url_allowed(std::vector<std::string>{"https://other.test"}));
  // Still two locked items after the check answered false.
  EXPECT_EQ(lock_states_of_service(std::string(kKeychainServiceId)), (std::vector<bool>{true, true}));
}

// The session's keyring daemon ended and started again, as a desktop's
// keyring is after a crash or an update: a new process with a new name on
// the bus, the same keyring files. The daemon started here is ended with
// the handle.
class KeyringRestart {
 public:
  KeyringRestart() = default;
  KeyringRestart(const KeyringRestart&) = delete;
  KeyringRestart& operator=(const KeyringRestart&) = delete;
  // Only a daemon that restart started is ended here, with SIGTERM, then waited for so it does not
  // outlive the case. The daemon that was killed is not touched again.
  ~KeyringRestart() {
    if (daemon_ == nullptr) return;
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }

  // Ends the daemon that owns the Secret Service and starts another on the
  // same home, unlocked with with-keyring.sh's password.
  ::testing::AssertionResult restart() {
    // The order matters: the old owner must be gone before the new daemon starts, or the new one
    // could find the name still taken.
    const auto pid = owner_pid();
    if (pid <= 0) return ::testing::AssertionFailure() << "nobody owns the Secret Service";
    // The old daemon was not started through this handle, so it is found by the PID the bus
    // reports and ended with kill.
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return ::testing::AssertionFailure() << "kill failed";
    if (!wait_for_owner(false)) return ::testing::AssertionFailure() << "the keyring did not end";
    GError* raw = nullptr;
    daemon_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &raw, "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr);
    ErrorPtr error(raw);
    if (daemon_ == nullptr) return ::testing::AssertionFailure() << error->message;
    GOutputStream* in = g_subprocess_get_stdin_pipe(daemon_);
    const std::string password = "vark-test-keyring";
    // With --unlock the daemon reads the password from stdin; closing the pipe marks the end of
    // it.
    g_output_stream_write_all(in, password.data(), password.size(), nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);
    if (!wait_for_owner(true)) return ::testing::AssertionFailure() << "the new keyring did not come up";
    return ::testing::AssertionSuccess();
  }

 private:
  // Synchronous call to the bus daemon itself, with the default timeout. Any failure, including a
  // reply of the wrong type, gives null and the error is discarded.
  static GVariant* ask_bus(const char* method, GVariant* args, const char* reply_type) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // g_bus_get_sync returned a reference to the shared session connection; only that reference is
    // dropped.
    g_object_unref(bus);
    return reply;
  }
  // Returns -1 when the call fails, as it does when nobody owns the name; the guint32 result fits
  // in a long, so -1 stays distinct.
  static long owner_pid() {
    GVariant* reply =
        ask_bus("GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), "(u)");
    if (reply == nullptr) return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
  }
  // The limit only stops a hung test.
  static bool wait_for_owner(bool owned) {
    // 30 s at 50 ms between polls is at most about 600 queries.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      GVariant* reply = ask_bus("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
      gboolean has = FALSE;
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
      }
      // A failed query counts as "not owned", so waiting for the name to go away also ends on a
      // bus error.
      if ((has != FALSE) == owned) return true;
      g_usleep(50'000);
    }
    return false;
  }

  GSubprocess* daemon_ = nullptr;
};

// The restarted daemon outlives the case's clean-up.
class LibsecretRestartTest : public LibsecretStoreTest {
 protected:
  // TearDown runs before the fixture is destroyed, so the wipe reaches the restarted daemon before
  // this member ends it.
  KeyringRestart keyring_;
};

// A Secret Service that ended and came back: the store finds it again,
// without a new sign-in or a restart of the app.
TEST_F(LibsecretRestartTest, AKeyringThatRestartedIsReachedAgain) {
  // The entry is opened once and used across the restart, so the store must find the new owner of
  // the name by itself.
  auto entry = store_.open(kKeychainServiceId, "api-token");
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE((*entry)->write("1|before").ok());
  ASSERT_EQ((*entry)->read().value(), "1|before");

  ASSERT_TRUE(keyring_.restart());

  auto read = (*entry)->read();
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(*read, "1|before") << "a stored sign-in read as signed out";
  auto removed = (*entry)->remove();
  EXPECT_TRUE(removed.ok()) << removed.error().text;
  auto gone = (*entry)->read();
  ASSERT_FALSE(gone.ok());
  // After the restart the missing entry still reports no entry rather than a failure.
  EXPECT_TRUE(gone.error().is_no_entry()) << gone.error().text;
}

}  // namespace
