// The multi-threaded task runtime on which every service command runs as a
// task of its own. Tasks may block on HTTP; the pool is sized so that a few
// slow requests do not hold up the rest.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace vark {

// A move-only unit of work (a task owns its call, which cannot be copied).
class Task {
 public:
  Task() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>) Task(F&& f)
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& f) : fn(std::move(f)) {}
    explicit Model(const F& f) : fn(f) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

class Runtime {
 public:
  // threads == 0 picks a default from the machine (at least 4).
  explicit Runtime(std::size_t threads = 0);
  // Waits for every task already started, then stops the threads.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the task on a worker thread and returns at once.
  void spawn(Task task);

  // Blocks until every task spawned so far has finished; afterwards no
  // further task is accepted (spawn drops it). For program end and tests.
  void join();

  [[nodiscard]] std::size_t thread_count() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs tasks one at a time, in the order posted, on the runtime's threads:
// work that may block for long and whose answers keep the order of its
// calls. It holds at most one of the runtime's threads, however many tasks
// wait. A task that throws ends alone; the ones behind it still run. Tasks
// that wait when the runtime has stopped (joined) are dropped, and so are
// those posted later: a task that owns a call answers it as it goes.
class SerialLane {
 public:
  // The runtime must outlive the lane.
  explicit SerialLane(Runtime& runtime);
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;
  // Tasks already posted still run; they own what they need.
  ~SerialLane();

  // Returns at once.
  void post(Task task);

 private:
  struct State;
  class Drain;
  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace vark
