// The credential-store client: the narrow door through which the credential
// cache reaches the platform's secret storage. One implementation per
// platform (libsecret on Linux, the Credential Manager on Windows) and an
// in-memory one for tests and tools.
//
// Values are secrets. An implementation never logs them and never puts them,
// or any part of them, into a failure text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark {

// The application identifier; every stored entry is named by it and an entry
// name.
inline constexpr std::string_view kKeychainServiceId = "app.quenbrook.timer";
inline constexpr std::string_view kTokenEntryName = "api-token";
inline constexpr std::string_view kBaseUrlEntryName = "api-base-url";

// Failure texts shared by every backend. The page shows them after the
// Dutch "keychain-fout: " beginning, so they are kept byte for byte.
inline constexpr std::string_view kNoEntryText = "No matching entry found in secure storage";
inline constexpr std::string_view kPlatformFailurePrefix = "Platform secure storage failure: ";
inline constexpr std::string_view kNoStorageAccessPrefix = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kNotUtf8Text = "Data is not UTF-8 encoded";

struct SecretError {
  enum class Kind : std::uint8_t {
    // The entry does not exist. Callers decide what that means: a read gives
    // "absent", a delete succeeds, a write fails with kNoEntryText.
    NoEntry,
    // Anything else; `text` is the display text.
    Failure,
  };

  Kind kind = Kind::Failure;
  std::string text;

  static SecretError no_entry() { return {Kind::NoEntry, std::string(kNoEntryText)}; }
  static SecretError failure(std::string text) { return {Kind::Failure, std::move(text)}; }

  [[nodiscard]] bool is_no_entry() const noexcept { return kind == Kind::NoEntry; }
  friend bool operator==(const SecretError&, const SecretError&) = default;
};

template <class T>
using SecretResult = Result<T, SecretError>;

// One entry (service id, entry name), opened for the span of one operation.
//
// Contract for every backend, the Windows one included:
// - read(): the stored value as text, or NoEntry when the store has no such
//   entry; an entry that exists is present whatever its text, the empty text
//   included.
// - write(): creates the entry or replaces its value.
// - remove(): deletes the entry, or NoEntry when there was none.
//
// The Windows backend (Credential Manager) must:
// - name the credential CRED_TYPE_GENERIC with target name
//   "<entry>.<service id>" (e.g. "api-token.app.quenbrook.timer"), user name
//   the entry name, empty target alias, a comment naming the client and its
//   version, CRED_PERSIST_ENTERPRISE, flags 0, no attributes; a read finds it
//   by type and target name alone (CredReadW), and releases it with CredFree;
// - store the value as UTF-16LE code units without a terminating zero and
//   refuse, before calling CredWriteW, a value longer than 1,280 code units
//   with "Attribute 'password encoded as UTF-16' is longer than platform
//   limit of 2560 chars";
// - on read, refuse a secret with an odd number of bytes or invalid UTF-16
//   with kNotUtf8Text;
// - map ERROR_NOT_FOUND (1168) to NoEntry; ERROR_NO_SUCH_LOGON_SESSION
//   (1312) to kNoStorageAccessPrefix + "Windows ERROR_NO_SUCH_LOGON_SESSION";
//   ERROR_BAD_USERNAME, ERROR_INVALID_FLAGS, ERROR_INVALID_PARAMETER to
//   kPlatformFailurePrefix + "Windows " + the constant's name; any other
//   status to kPlatformFailurePrefix + "Windows error code " + the decimal.
class SecretEntry {
 public:
  SecretEntry() = default;
  SecretEntry(const SecretEntry&) = delete;
  SecretEntry& operator=(const SecretEntry&) = delete;
  virtual ~SecretEntry() = default;

  virtual SecretResult<std::string> read() = 0;
  virtual SecretResult<Unit> write(std::string_view value) = 0;
  virtual SecretResult<Unit> remove() = 0;
};

// Opens entries. Implementations must allow calls from several threads at
// once: the credential cache writes and deletes without holding its lock.
class SecretStore {
 public:
  SecretStore() = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;
  virtual ~SecretStore() = default;

  // Opening need not touch the storage, but may fail (e.g. a name the
  // platform cannot represent).
  virtual SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service_id,
                                                          std::string_view entry_name) = 0;
};

}  // namespace vark
