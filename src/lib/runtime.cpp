#include "lib/runtime.hpp"

// ThreadSanitizer does not model the standalone fences asio wraps around a
// handler call; the pool hands work over under its mutex anyway, which TSan
// does see. This is the only translation unit that includes asio.
#if defined(__SANITIZE_THREAD__) && !defined(ASIO_DISABLE_FENCED_BLOCK)
#define ASIO_DISABLE_FENCED_BLOCK 1
#endif

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vark {

namespace {

std::size_t default_threads() {
  // Commands block on the network, so more threads than cores pays off.
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores * 2, 4, 16);
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(std::size_t threads) : count(threads), pool(threads) {}
  std::size_t count;
  asio::thread_pool pool;
  std::atomic<bool> joined{false};
};

Runtime::Runtime(std::size_t threads)
    : impl_(std::make_unique<Impl>(threads == 0 ? default_threads() : threads)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(Task task) {
  if (!task || impl_->joined.load(std::memory_order_acquire)) return;
  asio::post(impl_->pool, [t = std::move(task)]() mutable { t(); });
}

void Runtime::join() {
  if (impl_->joined.exchange(true, std::memory_order_acq_rel)) return;
  impl_->pool.join();
}

std::size_t Runtime::thread_count() const noexcept { return impl_->count; }

struct SerialLane::State {
  std::mutex mutex;
  std::deque<Task> waiting;
  // A runtime task is taking the waiting ones, one after another.
  bool draining = false;
};

SerialLane::SerialLane(Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}

SerialLane::~SerialLane() = default;

void SerialLane::post(Task task) {
  if (!task) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(task));
    if (state_->draining) return;
    state_->draining = true;
  }
  runtime_.spawn([state = state_] {
    for (;;) {
      Task next;
      {
        std::lock_guard lock(state->mutex);
        if (state->waiting.empty()) {
          state->draining = false;
          return;
        }
        next = std::move(state->waiting.front());
        state->waiting.pop_front();
      }
      next();
    }
  });
}

}  // namespace vark
