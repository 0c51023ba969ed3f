// popover_bench latency [runs]      tray activation -> popover painted
// popover_bench memory [minutes]    PSS while a timer runs and the popover
//                                   opens every 30 s
// Runs inside tests/e2e/user_session.sh (scripts/measure-popover.sh sets it
// up): the test build of the app against the fake service, signed in as the
// demo user with real clicks, as the end-to-end scenarios do.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "fake_service.hpp"
#include "ui_driver.hpp"

namespace {

using namespace vark::e2e;
[[maybe_unused]] const bool kDirect = vark::fake::keep_loopback_off_proxies();

struct Session {
  vark::fake::FakeService service{static_cast<std::uint16_t>(VARK_E2E_SERVICE_PORT)};
  TestWatcher watcher;
  std::unique_ptr<AppProcess> app;
  std::unique_ptr<TrayClient> tray;
};

bool opened() {
  return wait_until(
      [] {
        const WindowState w = Probe::window();
        return w.visible && w.focused;
      },
      10s);
}

bool closed() {
  return wait_until([] { return !Probe::window().visible; }, 10s);
}

bool sign_in(Session& s) {
  s.service.load_demo();
  s.service.set_stateful_origins({"http://localhost:" + std::to_string(VARK_E2E_SERVICE_PORT)});
  s.app = std::make_unique<AppProcess>(
      std::vector<std::string>{VARK_E2E_PROBE},
      std::vector<std::pair<std::string, std::string>>{{"no_proxy", "localhost,127.0.0.1"},
                                                       {"NO_PROXY", "localhost,127.0.0.1"}});
  if (!wait_until([&] { return !s.watcher.item_service().empty(); }) || !Probe::wait_ready()) return false;
  s.tray = std::make_unique<TrayClient>(s.watcher.item_service());
  if (!s.tray->activate(1700, 1070) || !opened()) return false;
  const Target email{"input[name=username]"};
  if (!Ui::wait_for(email, 20s)) return false;
  if (!Ui::fill(email, "demo@vark.test") || !Ui::fill({"input[name=password]"}, "demo") || !Ui::key("Return"))
    return false;
  return Ui::wait_text({".popbtn-name"}, "Data migration", 20s);
}

// A click on the tray icon closes the open popover; the shell ignores a
// click within 300 ms of a hide, so the next opening waits past that.
bool hide(Session& s) {
  // The pointer goes to the tray icon, as a user's does to click it.
  run_program({"xdotool", "mousemove", "1700", "1070"});
  if (!s.tray->activate(1700, 1070) || !closed()) {
    std::fprintf(stderr, "popover_bench: a tray click did not close the popover\n");
    return false;
  }
  pump_for(400ms);
  return true;
}

long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The app and every process below it (WebKit's web and network processes).
long tree_pss_kb(int root) {
  std::vector<int> pids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    const int pid = std::atoi(e->d_name);
    if (pid > 0) pids.push_back(pid);
  }
  closedir(dir);
  long total = 0;
  for (int pid : pids) {
    for (int p = pid, depth = 0; p > 1 && depth < 16; p = parent_of(p), ++depth) {
      if (p == root) {
        total += pss_kb(pid);
        break;
      }
    }
  }
  return total;
}

int latency(int runs) {
  Session s;
  if (!sign_in(s)) {
    std::fprintf(stderr, "popover_bench: sign-in failed\n");
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (!hide(s)) return 1;
    const std::int64_t sent = g_get_monotonic_time();
    if (!s.tray->activate(1700, 1070)) return 1;
    std::int64_t painted = 0;
    if (!wait_until(
            [&] {
              const auto [mapped, paint] = Probe::paints();
              painted = paint;
              return mapped >= sent && paint >= mapped;
            },
            10s)) {
      const auto [mapped, paint] = Probe::paints();
      const WindowState w = Probe::window();
      std::fprintf(stderr,
                   "popover_bench: no paint after activation %d (sent %lld, mapped %lld, painted %lld, %s)\n",
                   i, static_cast<long long>(sent), static_cast<long long>(mapped),
                   static_cast<long long>(paint), w.visible ? "shown" : "hidden");
      return 1;
    }
    ms.push_back(static_cast<double>(painted - sent) / 1000.0);
    if (!opened()) {
      std::fprintf(stderr, "popover_bench: the popover did not keep the focus\n");
      return 1;
    }
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "tray activation -> popover painted (main screen), %d runs: median %.1f ms, min %.1f ms, "
      "max %.1f ms\n",
      runs, sorted[sorted.size() / 2], sorted.front(), sorted.back());
  std::printf("all:");
  for (double v : ms) std::printf(" %.1f", v);
  std::printf("\n");
  return 0;
}

int memory(int minutes) {
  Session s;
  if (!sign_in(s)) {
    std::fprintf(stderr, "popover_bench: sign-in failed\n");
    return 1;
  }
  if (!Ui::click({".btn-primary", "Start"}) || !Ui::wait_for({".timer.running"})) {
    std::fprintf(stderr, "popover_bench: the timer did not start\n");
    return 1;
  }
  if (!hide(s)) return 1;
  const int pid = s.app->pid();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::minutes(minutes);
  long first = 0;
  long last = 0;
  long peak = 0;
  for (int round = 0;; ++round) {
    run_program({"xdotool", "mousemove", "1700", "1070"});
    if (!s.tray->activate(1700, 1070) || !opened()) {
      std::fprintf(stderr, "popover_bench: the popover did not open in round %d\n", round);
      return 1;
    }
    pump_for(2s);
    if (!hide(s)) return 1;
    last = tree_pss_kb(pid);
    if (round == 0) first = last;
    peak = std::max(peak, last);
    const auto at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("t=%4llds  PSS %.1f MB  clock %s\n", static_cast<long long>(at.count()), last / 1024.0,
                Ui::text({".timer .time"}).c_str());
    std::fflush(stdout);
    const auto next = start + std::chrono::seconds(30) * (round + 1);
    if (next >= end) break;
    pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()));
  }
  std::printf(
      "PSS of the app and its WebKit processes over %d min: first %.1f MB, last %.1f MB, peak %.1f MB, "
      "growth %+.1f MB\n",
      minutes, first / 1024.0, last / 1024.0, peak / 1024.0, (last - first) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "latency") return latency(n > 0 ? n : 20);
  if (mode == "memory") return memory(n > 0 ? n : 10);
  std::fprintf(stderr, "usage: popover_bench latency [runs] | memory [minutes]\n");
  return 2;
}
