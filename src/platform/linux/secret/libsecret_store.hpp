// The credential store on Linux: one Secret Service item per entry, in the
// default collection, found by the attributes `service` (the service id) and
// `username` (the entry name) and labelled "<entry>.<service id>".
#pragma once

#include <memory>
#include <string_view>

#include "keychain/secret_store.hpp"

namespace vark {

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore() = default;
  // Drops libsecret's shared connection to the Secret Service.
  ~LibsecretStore() override;

  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service_id,
                                                  std::string_view entry_name) override;
};

}  // namespace vark
