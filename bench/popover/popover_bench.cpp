// popover_bench latency [runs]      tray activation -> popover painted, and
//                                   -> the first paint that shows the
//                                   running timer's current second
// popover_bench memory [minutes]    memory while a timer runs and the
//                                   popover opens every 30 s
// Runs inside tests/e2e/user_session.sh (scripts/measure-popover.sh sets it
// up): the test build of the app against the fake service, signed in as the
// demo user with real clicks, as the end-to-end scenarios do. Extra
// arguments after the count go to the app (--no-<setting>).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

std::vector<std::string> g_app_args;

bool sign_in(Session& s) {
  s.service.load_demo();
  s.service.set_stateful_origins({"http://localhost:" + std::to_string(VARK_E2E_SERVICE_PORT)});
  std::vector<std::string> argv{VARK_E2E_PROBE};
  argv.insert(argv.end(), g_app_args.begin(), g_app_args.end());
  s.app = std::make_unique<AppProcess>(
      argv, std::vector<std::pair<std::string, std::string>>{{"no_proxy", "localhost,127.0.0.1"},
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

bool start_timer() {
  if (!Ui::click({".btn-primary", "Start"}) || !Ui::wait_for({".timer.running"})) {
    std::fprintf(stderr, "popover_bench: the timer did not start\n");
    return false;
  }
  return true;
}

// The app's and its WebKit processes' memory in kB, as vark-tree-memory
// reads it: {alone, PSS}; alone is -1 without the right to read page frames.
std::pair<long, long> tree_memory_kb(int pid) {
  std::string out;
  if (run_program({VARK_TREE_MEMORY, std::to_string(pid)}, &out) != 0) return {-1, 0};
  std::istringstream in(out);
  long alone = -1;
  long pss = 0;
  in >> alone >> pss;
  return {alone, pss};
}

std::int64_t wall_minus_monotonic_us() { return g_get_real_time() - g_get_monotonic_time(); }

// The running clock's last digit on the screen: where it is, and when the
// clock read zero (wall ms), so that the digit that is current at any
// moment is known.
struct ClockDigit {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double zero_ms = 0;
  std::int64_t wall_offset_us = wall_minus_monotonic_us();

  // The digit the clock shows at a monotonic moment, and how far into its
  // second that moment is (ms).
  [[nodiscard]] std::pair<int, int> at(std::int64_t monotonic_us) const {
    const auto ms =
        static_cast<long long>((static_cast<double>(monotonic_us + wall_offset_us) / 1000.0) - zero_ms);
    return {static_cast<int>((ms / 1000) % 10), static_cast<int>(ms % 1000)};
  }
};

std::optional<ClockDigit> find_clock_digit() {
  const std::string reply = Probe::eval(R"js(
    const node = document.querySelector(".timer .time").firstChild;
    const range = document.createRange();
    range.setStart(node, node.length - 1);
    range.setEnd(node, node.length);
    const r = range.getBoundingClientRect();
    const t = JSON.parse(localStorage.getItem("vark-timer.running"));
    return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right) - Math.floor(r.left),
            Math.ceil(r.bottom) - Math.floor(r.top), t.startedAt - t.accumulatedMs];)js");
  ClockDigit c;
  if (std::sscanf(reply.c_str(), "[%d,%d,%d,%d,%lf]", &c.x, &c.y, &c.width, &c.height, &c.zero_ms) != 5 ||
      c.width <= 0 || c.height <= 0) {
    std::fprintf(stderr, "popover_bench: no running clock on the page (%s)\n", reply.c_str());
    return std::nullopt;
  }
  return c;
}

// Which pixels show which last digit, learnt while the popover stays open:
// a draw late in a second shows that second's digit (the page ticks just
// after each whole second, later on a busy machine, so a frame is taken by
// the digit most of its draws fall in). The pulsing dot beside the clock
// keeps WebKit drawing many frames a second.
class DigitLooks {
 public:
  void learn(const ClockDigit& clock, const std::vector<ProbeDraw>& draws) {
    for (const ProbeDraw& d : draws) {
      const auto [digit, into] = clock.at(d.at_us);
      if (d.hash != 0 && into >= 300) ++votes_[d.hash][digit];
    }
  }
  [[nodiscard]] int known() const {
    std::set<int> seen;
    for (const auto& [hash, votes] : votes_)
      if (const int d = digit(hash); d >= 0) seen.insert(d);
    return static_cast<int>(seen.size());
  }
  // The digit a draw shows; -1 for a frame not learnt (blank, or half drawn).
  [[nodiscard]] int digit(std::uint64_t hash) const {
    const auto it = votes_.find(hash);
    if (it == votes_.end()) return -1;
    int total = 0;
    auto best = it->second.begin();
    for (auto v = it->second.begin(); v != it->second.end(); ++v) {
      total += v->second;
      if (v->second > best->second) best = v;
    }
    return best->second * 3 >= total * 2 ? best->first : -1;
  }

 private:
  std::map<std::uint64_t, std::map<int, int>> votes_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int latency(int runs) {
  Session s;
  if (!sign_in(s)) {
    std::fprintf(stderr, "popover_bench: sign-in failed\n");
    return 1;
  }
  if (!start_timer()) return 1;
  const auto clock = find_clock_digit();
  if (!clock || !Probe::watch_region(clock->x, clock->y, clock->width, clock->height)) return 1;
  DigitLooks looks;
  for (int i = 0; i < 12 && looks.known() < 10; ++i) {
    pump_for(5s);
    looks = DigitLooks{};
    looks.learn(*clock, Probe::draws());
  }
  if (looks.known() < 10) {
    std::fprintf(stderr, "popover_bench: learnt the looks of only %d digits\n", looks.known());
    return 1;
  }
  std::vector<double> first_ms;
  std::vector<double> current_ms;
  int stale_first = 0;
  for (int i = 0; i < runs; ++i) {
    if (!hide(s)) return 1;
    // The frame kept from before the hide then shows a second that has
    // passed.
    pump_for(1600ms);
    const std::int64_t sent = g_get_monotonic_time();
    if (!s.tray->activate(1700, 1070)) return 1;
    std::int64_t first = 0;
    std::int64_t current = 0;
    const bool seen = wait_until(
        [&] {
          const auto draws = Probe::draws();
          first = draws.empty() || draws.front().at_us < sent ? 0 : draws.front().at_us;
          for (const ProbeDraw& d : draws) {
            if (d.at_us >= sent && looks.digit(d.hash) == clock->at(d.at_us).first) {
              current = d.at_us;
              return true;
            }
          }
          return false;
        },
        10s);
    if (!seen || first == 0) {
      std::fprintf(stderr, "popover_bench: no paint of the current second after activation %d\n", i);
      return 1;
    }
    first_ms.push_back(static_cast<double>(first - sent) / 1000.0);
    current_ms.push_back(static_cast<double>(current - sent) / 1000.0);
    if (current != first) ++stale_first;
    if (!opened()) {
      std::fprintf(stderr, "popover_bench: the popover did not keep the focus\n");
      return 1;
    }
  }
  const auto row = [runs](const char* what, const std::vector<double>& ms) {
    std::printf("tray activation -> %s, %d runs: median %.1f ms, min %.1f ms, max %.1f ms\n  all:", what,
                runs, median(ms), *std::min_element(ms.begin(), ms.end()),
                *std::max_element(ms.begin(), ms.end()));
    for (double v : ms) std::printf(" %.1f", v);
    std::printf("\n");
  };
  row("first paint (main screen)", first_ms);
  row("first paint of the current second", current_ms);
  std::printf("  the first paint showed an earlier frame in %d of %d runs\n", stale_first, runs);
  return 0;
}

int memory(int minutes) {
  Session s;
  if (!sign_in(s)) {
    std::fprintf(stderr, "popover_bench: sign-in failed\n");
    return 1;
  }
  if (!start_timer() || !hide(s)) return 1;
  const int pid = s.app->pid();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::minutes(minutes);
  std::pair<long, long> first{0, 0};
  std::pair<long, long> last{0, 0};
  std::pair<long, long> peak{0, 0};
  for (int round = 0;; ++round) {
    run_program({"xdotool", "mousemove", "1700", "1070"});
    if (!s.tray->activate(1700, 1070) || !opened()) {
      std::fprintf(stderr, "popover_bench: the popover did not open in round %d\n", round);
      return 1;
    }
    pump_for(2s);
    if (!hide(s)) return 1;
    last = tree_memory_kb(pid);
    if (round == 0) first = last;
    peak = {std::max(peak.first, last.first), std::max(peak.second, last.second)};
    const auto at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("t=%4llds  alone %.1f MB  PSS %.1f MB  clock %s\n", static_cast<long long>(at.count()),
                last.first / 1024.0, last.second / 1024.0, Ui::text({".timer .time"}).c_str());
    std::fflush(stdout);
    const auto next = start + std::chrono::seconds(30) * (round + 1);
    if (next >= end) break;
    pump_for(std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()));
  }
  const auto row = [minutes](const char* what, long first_kb, long last_kb, long peak_kb) {
    std::printf(
        "%s of the app and its WebKit processes over %d min: first %.1f MB, last %.1f MB, peak %.1f MB, "
        "growth %+.1f MB\n",
        what, minutes, first_kb / 1024.0, last_kb / 1024.0, peak_kb / 1024.0, (last_kb - first_kb) / 1024.0);
  };
  if (first.first >= 0 && last.first >= 0)
    row("alone (goal: growth under 5 MB)", first.first, last.first, peak.first);
  else
    std::printf("alone: n/a (reading page frames needs root outside a user namespace)\n");
  row("PSS (moves with what else runs)", first.second, last.second, peak.second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  for (int i = 3; i < argc; ++i) g_app_args.emplace_back(argv[i]);
  if (mode == "latency") return latency(n > 0 ? n : 20);
  if (mode == "memory") return memory(n > 0 ? n : 10);
  std::fprintf(stderr, "usage: popover_bench latency|memory [runs|minutes] [app options...]\n");
  return 2;
}
