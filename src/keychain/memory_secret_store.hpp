// A secret store that lives in the process's memory: for tests, and for tools
// that must not touch the user's keyring. Entries vanish with the object.
//
// Besides the store itself it lets a test arrange failures per operation and
// entry, see which operations ran in which order, and pause an operation
// while it is under way (to observe what blocks on what).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keychain/secret_store.hpp"

namespace vark {

enum class SecretOp : std::uint8_t { Open, Read, Write, Remove };

class MemorySecretStore final : public SecretStore {
 public:
  struct Call {
    SecretOp op;
    std::string service_id;
    std::string entry_name;

    friend bool operator==(const Call&, const Call&) = default;
  };

  MemorySecretStore() = default;

  SecretResult<std::unique_ptr<SecretEntry>> open(std::string_view service_id,
                                                  std::string_view entry_name) override;

  // Direct access to the stored values, bypassing failures, the call log and
  // the gate.
  void put(std::string_view service_id, std::string_view entry_name, std::string value);
  [[nodiscard]] std::optional<std::string> peek(std::string_view service_id,
                                                std::string_view entry_name) const;
  void erase(std::string_view service_id, std::string_view entry_name);

  // Every later `op` on `entry_name` (any service id) fails with `error`
  // until healed. A failing operation changes nothing.
  void fail(SecretOp op, std::string_view entry_name, SecretError error);
  void heal(SecretOp op, std::string_view entry_name);
  void heal_all();

  // Runs at the start of every operation, before it takes effect and outside
  // the store's own lock, so it may block.
  void set_gate(std::function<void(const Call&)> gate);

  // The operations that reached the store, failed ones included, in order.
  [[nodiscard]] std::vector<Call> calls() const;
  [[nodiscard]] std::size_t count(SecretOp op, std::string_view entry_name) const;
  void clear_calls();

 private:
  class Entry;
  friend class Entry;

  // Logs the call, passes the gate, then gives the armed failure if any.
  std::optional<SecretError> begin(SecretOp op, std::string_view service_id, std::string_view entry_name);
  SecretResult<std::string> read(const std::string& service_id, const std::string& entry_name);
  SecretResult<Unit> write(const std::string& service_id, const std::string& entry_name,
                           std::string_view value);
  SecretResult<Unit> remove(const std::string& service_id, const std::string& entry_name);

  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, std::string> values_;
  std::map<std::pair<SecretOp, std::string>, SecretError> failures_;
  std::vector<Call> calls_;
  std::shared_ptr<const std::function<void(const Call&)>> gate_;
};

}  // namespace vark
