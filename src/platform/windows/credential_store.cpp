/*
 * Stores secrets in the Windows Credential Manager. open() turns the service id and entry name
 * into a CredentialEntry holding a target name and a user name, and that entry reads, writes and
 * removes one generic credential. Values are UTF-8 outside this layer and little-endian UTF-16
 * bytes inside the blob, and each UTF-16 or byte copy of a secret made here is zeroed before its
 * memory is released. Failed Credential Manager calls go through credential_error, which turns the
 * status into a missing entry or into failure text.
 */
#include "platform/windows/credential_store.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <utility>

#include "platform/windows/utf16.hpp"

namespace vark::win {

namespace {

// Written into every credential so that a user looking at the Credential
// Manager can tell whose it is; never read back.
constexpr wchar_t kComment[] = L"Vark Timer credential store 1.0.2";

// Lets CredentialPtr return the buffer that CredReadW allocated through CredFree instead of
// delete.
struct CredentialDeleter {
  void operator()(CREDENTIALW* credential) const noexcept { CredFree(credential); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialDeleter>;

// Secrets are wiped from the copies this layer makes before the memory goes back.
void wipe(std::wstring& text) noexcept {
  // Zeroes all size() units first, because clear() alone would leave the characters in the buffer.
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

// For example, "Windows ERROR_BAD_USERNAME" becomes kPlatformFailurePrefix followed by that text.
std::string platform_failure(std::string_view windows_text) {
  return std::string(kPlatformFailurePrefix) + std::string(windows_text);
}

class CredentialEntry final : public SecretEntry {
 public:
  CredentialEntry(std::wstring target, std::wstring user)
      : target_(std::move(target)), user_(std::move(user)) {}

  SecretResult<std::string> read() override {
    CREDENTIALW* raw = nullptr;
    // Any failure, including a credential that does not exist, goes through credential_error;
    // ERROR_NOT_FOUND becomes no_entry.
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw))
      return make_err(credential_error(GetLastError()));
    const CredentialPtr credential(raw);
    const DWORD bytes = credential->CredentialBlobSize;
    // The blob holds 2-byte units, so an odd byte count cannot be UTF-16 and is reported like
    // undecodable text.
    if (bytes % 2 != 0) return make_err(SecretError::failure(std::string(kNotUtf8Text)));
    std::wstring units(bytes / 2, L'\0');
    if (bytes != 0) {
      // Byte by byte: the blob carries no alignment promise.
      const BYTE* blob = credential->CredentialBlob;
      // Each unit is its low byte followed by its high byte: the bytes 0x41 0x00 give L'A'
      // (0x0041).
      for (DWORD i = 0; i < bytes / 2; ++i)
        units[i] = static_cast<wchar_t>(blob[2 * i] | (static_cast<unsigned>(blob[2 * i + 1]) << 8));
    }
    auto value = to_utf8(units);
    // The UTF-16 copy is wiped whether or not the conversion succeeded; the UTF-8 value goes to
    // the caller.
    wipe(units);
    if (!value) return make_err(SecretError::failure(std::string(kNotUtf8Text)));
    return std::move(*value);
  }

  SecretResult<Unit> write(std::string_view value) override {
    auto units = to_utf16(value);
    if (!units) return make_err(SecretError::failure(std::string(kNotUtf8Text)));
    // 1280 units fill the 2560-byte blob exactly, so a 1281-unit secret is refused before anything
    // is written. A character outside the BMP takes two units.
    if (units->size() > kMaxSecretUnits) {
      wipe(*units);
      return make_err(SecretError::failure(std::string(kSecretTooLongText)));
    }
    // Little-endian bytes whatever the host; the blob must not carry a terminator.
    std::wstring blob_owner = std::move(*units);
    // The blob is exactly twice the unit count, with no terminator: 3 units give 6 bytes.
    std::string blob(blob_owner.size() * 2, '\0');
    for (std::size_t i = 0; i < blob_owner.size(); ++i) {
      const auto unit = static_cast<std::uint16_t>(blob_owner[i]);
      // The low byte is written first: unit 0x00E9 becomes the bytes 0xE9, 0x00.
      blob[2 * i] = static_cast<char>(unit & 0xFF);
      blob[2 * i + 1] = static_cast<char>(unit >> 8);
    }
    wipe(blob_owner);

    // The CREDENTIALW string fields are non-const pointers, so the empty alias and a copy of
    // kComment are kept in owned buffers whose data() can be passed.
    std::wstring alias;
    std::wstring comment(kComment);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user_.data();
    const BOOL written = CredWriteW(&credential, 0);
    // The status is taken before the blob is zeroed, so nothing runs between the failing call and
    // GetLastError.
    const DWORD status = written ? ERROR_SUCCESS : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!written) return make_err(credential_error(status));
    return Unit{};
  }

  // Removing a credential that does not exist yields no_entry through ERROR_NOT_FOUND, not
  // success.
  SecretResult<Unit> remove() override {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0))
      return make_err(credential_error(GetLastError()));
    return Unit{};
  }

 private:
  std::wstring target_;
  std::wstring user_;
};

}  // namespace

// Only ERROR_NOT_FOUND means a missing entry. A missing logon session gets the no-storage-access
// prefix, the rest get the platform prefix, and an unlisted code is given in decimal, for example
// "Windows error code 5".
SecretError credential_error(std::uint32_t status) {
  switch (status) {
    case ERROR_NOT_FOUND:
      return SecretError::no_entry();
    case ERROR_NO_SUCH_LOGON_SESSION:
      return SecretError::failure(std::string(kNoStorageAccessPrefix) +
                                  "Windows ERROR_NO_SUCH_LOGON_SESSION");
    case ERROR_BAD_USERNAME:
      return SecretError::failure(platform_failure("Windows ERROR_BAD_USERNAME"));
    case ERROR_INVALID_FLAGS:
      return SecretError::failure(platform_failure("Windows ERROR_INVALID_FLAGS"));
    case ERROR_INVALID_PARAMETER:
      return SecretError::failure(platform_failure("Windows ERROR_INVALID_PARAMETER"));
    default:
      return SecretError::failure(platform_failure("Windows error code " + std::to_string(status)));
  }
}

SecretResult<std::unique_ptr<SecretEntry>> CredentialManagerStore::open(std::string_view service_id,
                                                                        std::string_view entry_name) {
  // Entry "token" under service "app" gives the target "token.app"; the user name is the entry
  // name alone.
  auto target = to_utf16(std::string(entry_name) + "." + std::string(service_id));
  auto user = to_utf16(entry_name);
  // The names are the application's own constants; only a broken caller
  // gets here.
  if (!target || !user)
    return make_err(SecretError::failure(platform_failure("Windows ERROR_INVALID_PARAMETER")));
  return std::unique_ptr<SecretEntry>(
      std::make_unique<CredentialEntry>(std::move(*target), std::move(*user)));
}

}  // namespace vark::win
