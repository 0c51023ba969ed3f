#include "lib/shell_thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace vark {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
#if defined(__linux__)
  // The kernel keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
#elif defined(_WIN32)
  pthread_setname_np(pthread_self(), start->name.c_str());
#endif
  start->body();
  return nullptr;
}

std::string errno_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<Unit, std::string> run_on_thread(std::string_view name, std::size_t stack_bytes,
                                        std::function<void()> body) {
  ThreadStart start{std::string(name), std::move(body)};
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return make_err(errno_text(rc));
  const std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attr_guard(&attr, pthread_attr_destroy);
#if defined(_WIN32)
  // winpthreads hands the size on as a 32-bit value: a larger one would wrap
  // and quietly start the thread on the default stack.
  if (stack_bytes > UINT_MAX) return make_err(errno_text(EINVAL));
#endif
  if (const int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) return make_err(errno_text(rc));
  pthread_t thread;
  if (const int rc = pthread_create(&thread, &attr, thread_main, &start); rc != 0) {
    return make_err(errno_text(rc));
  }
  if (const int rc = pthread_join(thread, nullptr); rc != 0) return make_err(errno_text(rc));
  return Unit{};
}

}  // namespace vark
