// A named thread with an explicit stack size, started and joined in one call.
// std::thread cannot choose its stack; building the application context
// needs more than the platform default on some systems.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark {

// Runs body on a new thread named name (shortened to what the system keeps)
// with a stack of stack_bytes, and waits for it. The error is the system's
// text when the thread cannot be started.
Result<Unit, std::string> run_on_thread(std::string_view name, std::size_t stack_bytes,
                                        std::function<void()> body);

}  // namespace vark
