#include "lib/auth_flow_slot.hpp"

#include <utility>

namespace vark {

void AuthFlowSlot::put(AuthFlow flow) {
  std::optional<AuthFlow> displaced;
  {
    std::lock_guard lock(mutex_);
    displaced.swap(flow_);
    flow_.emplace(std::move(flow));
  }
  // displaced (an older session) is closed here, outside the lock.
}

std::optional<AuthFlow> AuthFlowSlot::take() {
  std::optional<AuthFlow> taken;
  std::lock_guard lock(mutex_);
  taken.swap(flow_);
  return taken;
}

bool AuthFlowSlot::has_flow() const {
  std::lock_guard lock(mutex_);
  return flow_.has_value();
}

}  // namespace vark
