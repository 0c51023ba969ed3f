// In-memory stand-ins for the plugins' operating-system side, and a main
// thread whose queue the test runs itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/plugins/platform.hpp"

namespace vark::testing {

using namespace std::chrono_literals;

// Records each URL it is asked to open before checking `fail`, so a failed call still shows up in
// `opened`. While `fail` holds a text, every later call returns that text as its error.
class FakeOpener final : public plugins::UrlLauncher {
 public:
  plugins::Status open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    if (fail) return make_err(*fail);
    return Unit{};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  std::optional<std::string> fail;
};

// Keeps the autostart switch as a plain boolean. While `fail` is set, each method returns the
// error before reading or changing `enabled`, so a failed enable or disable leaves the switch as
// it was.
class FakeLoginItem final : public plugins::LoginItem {
 public:
  Result<bool, std::string> is_enabled() override {
    if (fail) return make_err(*fail);
    return enabled;
  }
  plugins::Status enable() override {
    if (fail) return make_err(*fail);
    enabled = true;
    return Unit{};
  }
  plugins::Status disable() override {
    if (fail) return make_err(*fail);
    enabled = false;
    return Unit{};
  }
  bool enabled = false;
  std::optional<std::string> fail;
};

// Packages are written into memory; `installed` holds those installed.
class FakeInstaller final : public plugins::PackageInstaller {
 public:
  [[nodiscard]] std::string target() const override { return "test-x86_64"; }
  // Each package gets a fresh File that buffers its pieces in memory and hands them to the
  // installer only when install() runs.
  Result<std::unique_ptr<plugins::PackageFile>, std::string> begin_package() override {
    return std::unique_ptr<plugins::PackageFile>(std::make_unique<File>(*this));
  }
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> installed;
  // What each successful install reports back to the caller; a test changes it to see the other
  // outcomes.
  plugins::InstallOutcome outcome = plugins::InstallOutcome::Replaced;
  std::optional<std::string> fail;

 private:
  class File final : public plugins::PackageFile {
   public:
    explicit File(FakeInstaller& installer) : installer_(installer) {}
    plugins::Status write(std::span<const std::uint8_t> piece) override {
      bytes_.insert(bytes_.end(), piece.begin(), piece.end());
      return Unit{};
    }
    Result<plugins::InstallOutcome, std::string> install() override {
      std::lock_guard lock(installer_.mutex);
      // The bytes are recorded before `fail` is checked, so a failing install still appears in
      // `installed`.
      installer_.installed.push_back(std::move(bytes_));
      if (installer_.fail) return make_err(*installer_.fail);
      return installer_.outcome;
    }

   private:
    FakeInstaller& installer_;
    std::vector<std::uint8_t> bytes_;
  };
};

// The count rises before `fail` is checked, so failed relaunch attempts are counted too.
class FakeRelauncher final : public plugins::Relauncher {
 public:
  plugins::Status relaunch() override {
    ++count;
    if (fail) return make_err(*fail);
    return Unit{};
  }
  int count = 0;
  std::optional<std::string> fail;
};

// Tasks wait in a queue until the test runs them on its own thread.
class QueueMainThread final : public plugins::MainThread {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // Notifying after the lock is released wakes a run_until that is waiting for work, so a task
    // posted from a worker thread is then run on the test's own thread.
    cv_.notify_all();
  }
  // Runs queued tasks until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // `done` is checked again before each task, so run_until stops as soon as a task makes it
    // hold, even if more tasks are still queued.
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // wait_until gives false only when the deadline passes with the queue still empty. The
        // final check of `done` then decides the result, so a condition met without any posted
        // task still counts.
        if (!cv_.wait_until(lock, end, [&] { return !tasks_.empty(); })) return done();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs outside the lock, so it can post further tasks without blocking on `mutex_`.
      task();
    }
    return true;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

struct FakePluginPlatform {
  FakeOpener opener;
  FakeLoginItem login_item;
  FakeInstaller installer;
  FakeRelauncher relauncher;
  QueueMainThread main_thread;
  // Members are built in declaration order, so the fakes above already exist when `platform` is
  // given references to them.
  plugins::PluginPlatform platform{opener, login_item, installer, relauncher, main_thread};
};

}  // namespace vark::testing
