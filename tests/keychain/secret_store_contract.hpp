// What every secret-store backend must do, whatever it stores into. Each
// backend's test binary instantiates these cases with a factory of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "keychain/secret_store.hpp"

struct SecretStoreBackend {
  std::string name;
  std::function<std::unique_ptr<vark::SecretStore>()> make;
  // Empties the backing storage of the given service ids before each case.
  std::function<void(const std::vector<std::string>&)> wipe = [](const std::vector<std::string>&) {};
  // The longest value (in bytes) the backing storage keeps; longer sample
  // values are left out (the Credential Manager keeps 1,280 UTF-16 units).
  std::size_t max_value_bytes = std::numeric_limits<std::size_t>::max();
};

// The service ids the contract cases write under.
inline const std::vector<std::string> kContractServiceIds = {"app.quenbrook.timer.contract",
                                                             "app.quenbrook.timer.contract.other"};

inline void PrintTo(const SecretStoreBackend& backend, std::ostream* out) { *out << backend.name; }

inline std::string backend_name(const testing::TestParamInfo<SecretStoreBackend>& info) {
  return info.param.name;
}

class SecretStoreContract : public testing::TestWithParam<SecretStoreBackend> {
 protected:
  void SetUp() override {
    GetParam().wipe(kContractServiceIds);
    store_ = GetParam().make();
  }

  std::unique_ptr<vark::SecretEntry> open(std::string_view service, std::string_view entry) {
    auto opened = store_->open(service, entry);
    EXPECT_TRUE(opened.ok()) << opened.error().text;
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  std::unique_ptr<vark::SecretStore> store_;
};
