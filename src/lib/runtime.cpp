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
#include <utility>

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

// The runtime task that takes the lane's waiting tasks. A runtime that has
// stopped drops it unrun; the lane must not wait for it then, or every later
// post would queue behind a drain that never comes. The waiting tasks are
// dropped with it instead: each owns its call, which answers when dropped.
class SerialLane::Drain {
 public:
  explicit Drain(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Drain(Drain&&) noexcept = default;
  Drain& operator=(Drain&&) = delete;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() {
    if (!state_) return;
    std::deque<Task> dropped;
    {
      std::lock_guard lock(state_->mutex);
      dropped.swap(state_->waiting);
      state_->draining = false;
    }
    // Outside the lock: a task's owner may post again as it goes.
  }

  void operator()() {
    const auto state = std::exchange(state_, nullptr);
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
      try {
        next();
      } catch (...) {
        // One task's failure is its own (its call is answered as it is
        // dropped); the tasks behind it still run.
      }
    }
  }

 private:
  std::shared_ptr<State> state_;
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
  runtime_.spawn(Drain(state_));
}

}  // namespace vark
