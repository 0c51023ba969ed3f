/*
 * Keeps secrets in a map keyed by service id and entry name, and wraps every operation in test
 * controls. Each open, read, write and remove first calls begin. begin logs the call, runs the
 * gate outside the lock, then returns any failure armed for that operation and entry name. Only
 * when no failure is armed does the operation touch values_. Entries hold a reference to their
 * store and forward to its private methods. put, peek and erase reach values_ directly.
 */
#include "keychain/memory_secret_store.hpp"

#include <algorithm>

namespace vark {

// Holds its own copies of both names, so the views passed to open may end as soon as open returns.
// The store must outlive every entry.
class MemorySecretStore::Entry final : public SecretEntry {
 public:
  Entry(MemorySecretStore& store, std::string service_id, std::string entry_name)
      : store_(store), service_id_(std::move(service_id)), entry_name_(std::move(entry_name)) {}

  SecretResult<std::string> read() override { return store_.read(service_id_, entry_name_); }
  SecretResult<Unit> write(std::string_view value) override {
    return store_.write(service_id_, entry_name_, value);
  }
  SecretResult<Unit> remove() override { return store_.remove(service_id_, entry_name_); }

 private:
  MemorySecretStore& store_;
  std::string service_id_;
  std::string entry_name_;
};

// The call is logged before the gate runs and before failures are looked up, so gated and failing
// calls both appear in calls(). The gate is copied as a shared_ptr under the lock and run without
// it. A set_gate that runs meanwhile therefore cannot destroy the function in use, and a blocking
// gate does not stall other threads' calls.
std::optional<SecretError> MemorySecretStore::begin(SecretOp op, std::string_view service_id,
                                                    std::string_view entry_name) {
  Call call{op, std::string(service_id), std::string(entry_name)};
  std::shared_ptr<const std::function<void(const Call&)>> gate;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    gate = gate_;
  }
  // set_gate with an empty function turns the gate off, because of this emptiness check.
  if (gate && *gate) (*gate)(call);
  std::lock_guard lock(mutex_);
  // Failures are looked up only after the gate returns, so a gate may arm or heal the failure for
  // the very call it holds. The key ignores the service id.
  auto failure = failures_.find({op, call.entry_name});
  if (failure == failures_.end()) return std::nullopt;
  return failure->second;
}

SecretResult<std::unique_ptr<SecretEntry>> MemorySecretStore::open(std::string_view service_id,
                                                                   std::string_view entry_name) {
  // When open is armed to fail, no entry is created.
  if (auto failure = begin(SecretOp::Open, service_id, entry_name)) return make_err(std::move(*failure));
  return std::unique_ptr<SecretEntry>(
      std::make_unique<Entry>(*this, std::string(service_id), std::string(entry_name)));
}

SecretResult<std::string> MemorySecretStore::read(const std::string& service_id,
                                                  const std::string& entry_name) {
  if (auto failure = begin(SecretOp::Read, service_id, entry_name)) return make_err(std::move(*failure));
  std::lock_guard lock(mutex_);
  auto found = values_.find({service_id, entry_name});
  // An absent key gives NoEntry, while a stored empty string is found and returned.
  if (found == values_.end()) return make_err(SecretError::no_entry());
  return found->second;
}

SecretResult<Unit> MemorySecretStore::write(const std::string& service_id, const std::string& entry_name,
                                            std::string_view value) {
  if (auto failure = begin(SecretOp::Write, service_id, entry_name)) return make_err(std::move(*failure));
  std::lock_guard lock(mutex_);
  // Creates the entry or replaces its value.
  values_[{service_id, entry_name}] = std::string(value);
  return Unit{};
}

SecretResult<Unit> MemorySecretStore::remove(const std::string& service_id, const std::string& entry_name) {
  if (auto failure = begin(SecretOp::Remove, service_id, entry_name)) return make_err(std::move(*failure));
  std::lock_guard lock(mutex_);
  // erase returning 0 means the key was not there, which is reported as NoEntry.
  if (values_.erase({service_id, entry_name}) == 0) return make_err(SecretError::no_entry());
  return Unit{};
}

void MemorySecretStore::put(std::string_view service_id, std::string_view entry_name, std::string value) {
  std::lock_guard lock(mutex_);
  values_[{std::string(service_id), std::string(entry_name)}] = std::move(value);
}

std::optional<std::string> MemorySecretStore::peek(std::string_view service_id,
                                                   std::string_view entry_name) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find({std::string(service_id), std::string(entry_name)});
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretStore::erase(std::string_view service_id, std::string_view entry_name) {
  std::lock_guard lock(mutex_);
  values_.erase({std::string(service_id), std::string(entry_name)});
}

void MemorySecretStore::fail(SecretOp op, std::string_view entry_name, SecretError error) {
  std::lock_guard lock(mutex_);
  // A second fail for the same operation and name replaces the earlier error.
  failures_.insert_or_assign({op, std::string(entry_name)}, std::move(error));
}

void MemorySecretStore::heal(SecretOp op, std::string_view entry_name) {
  std::lock_guard lock(mutex_);
  failures_.erase({op, std::string(entry_name)});
}

void MemorySecretStore::heal_all() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void MemorySecretStore::set_gate(std::function<void(const Call&)> gate) {
  // The shared function is built before the lock is taken, so the allocation happens outside it.
  auto shared = std::make_shared<const std::function<void(const Call&)>>(std::move(gate));
  std::lock_guard lock(mutex_);
  gate_ = std::move(shared);
}

std::vector<MemorySecretStore::Call> MemorySecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Counts across all service ids, matching on operation and entry name only.
std::size_t MemorySecretStore::count(SecretOp op, std::string_view entry_name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) {
    return call.op == op && call.entry_name == entry_name;
  }));
}

void MemorySecretStore::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace vark
