#include "web_sandbox.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vark::gtk {
namespace {

// Fixed in WebKitGTK when it is built; not looked up in PATH.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

}  // namespace

WebSandboxCheck::WebSandboxCheck() {
  if (access(kBubblewrap, X_OK) != 0) {
    answer_ = false;
    return;
  }
  // The namespaces WebKit asks for, around a program that does nothing.
  const gchar* argv[] = {kBubblewrap,     "--ro-bind",         "/",    "/",
                         "--unshare-all", "--die-with-parent", "true", nullptr};
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, &pid_, nullptr) ==
      FALSE) {
    pid_ = 0;
    answer_ = false;
  }
}

WebSandboxCheck::~WebSandboxCheck() {
  if (pid_ == 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool WebSandboxCheck::available() {
  if (!answer_) {
    int status = 0;
    pid_t ended = -1;
    while ((ended = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    answer_ = ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return *answer_;
}

}  // namespace vark::gtk
