#include "web_sandbox.hpp"

#include <glib.h>
#include <unistd.h>

namespace vark::gtk {
namespace {

// Fixed in WebKitGTK when it is built; not looked up in PATH.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

}  // namespace

bool web_sandbox_available() {
  if (access(kBubblewrap, X_OK) != 0) return false;
  // The namespaces WebKit asks for, around a program that does nothing.
  const gchar* argv[] = {kBubblewrap,     "--ro-bind",         "/",    "/",
                         "--unshare-all", "--die-with-parent", "true", nullptr};
  gint status = 0;
  GError* error = nullptr;
  const bool spawned =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                   nullptr, nullptr, nullptr, &status, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  return spawned && g_spawn_check_wait_status(status, nullptr) != FALSE;
}

}  // namespace vark::gtk
