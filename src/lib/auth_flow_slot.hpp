// The application's one pending login between the password step and the
// second factor. The mutex is held only to put a flow in, take it out or put
// it back, never while a request is under way; a displaced flow is destroyed
// after the lock is released, since closing its session is not free.
#pragma once

#include <mutex>
#include <optional>

#include "vark/login.hpp"

namespace vark {

class AuthFlowSlot {
 public:
  AuthFlowSlot() = default;
  AuthFlowSlot(const AuthFlowSlot&) = delete;
  AuthFlowSlot& operator=(const AuthFlowSlot&) = delete;

  // Puts the flow in; a flow held before is discarded. Also used to put a
  // taken flow back after a failed second factor.
  void put(AuthFlow flow);

  // Takes the flow out, leaving the slot empty.
  std::optional<AuthFlow> take();

  [[nodiscard]] bool has_flow() const;

 private:
  mutable std::mutex mutex_;
  std::optional<AuthFlow> flow_;
};

}  // namespace vark
