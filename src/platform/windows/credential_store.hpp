// The credential store on the Windows Credential Manager: one generic
// credential per entry, target "<entry>.<service id>", the value as UTF-16LE
// without terminator (see keychain/secret_store.hpp for the whole contract).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keychain/secret_store.hpp"

namespace vark::win {

// The longest secret the Credential Manager keeps, in UTF-16 code units
// (CRED_MAX_CREDENTIAL_BLOB_SIZE is 2,560 bytes).
inline constexpr std::size_t kMaxSecretUnits = 1280;

inline constexpr std::string_view kSecretTooLongText =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// The display text for a failed Credential Manager call's status
// (GetLastError); ERROR_NOT_FOUND is the missing entry.
SecretError credential_error(std::uint32_t status);

class CredentialManagerStore final : public SecretStore {
 public:
  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service_id,
                                                  std::string_view entry_name) override;
};

}  // namespace vark::win
