// vark-tray-host: a minimal StatusNotifierWatcher for measurements. It owns
// the watcher's name on the session bus and prints one line per event, with
// the wall-clock time in nanoseconds:
//   REGISTERED <ns> <service>   an item registered
//   LAYOUT <ns>                 an exported menu changed its layout
// It runs until it is killed.
#include <gio/gio.h>

#include <cstdio>
#include <ctime>

#include "e2e_support.hpp"

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main() {
  using namespace vark::e2e;
  TestWatcher watcher;
  if (!watcher.owned()) {
    std::fprintf(stderr, "vark-tray-host: cannot own the watcher name\n");
    return 1;
  }
  std::printf("WATCHING %lld\n", now_ns());
  std::fflush(stdout);
  g_dbus_connection_signal_subscribe(
      session_bus(), nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
        std::printf("LAYOUT %lld\n", now_ns());
        std::fflush(stdout);
      },
      nullptr, nullptr);
  int seen = 0;
  while (true) {
    g_main_context_iteration(nullptr, TRUE);
    if (watcher.registrations() != seen) {
      seen = watcher.registrations();
      std::printf("REGISTERED %lld %s\n", now_ns(), watcher.item_service().c_str());
      std::fflush(stdout);
    }
  }
}
