// Runs the fake service until SIGINT or SIGTERM, for demos and end-to-end runs.
//   fake_service [--port N] [--demo] [--origin ORIGIN]...
// --origin replaces the default stateful Origins (repeat it for several).
// Prints its base URL on the first line of stdout once it accepts requests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

int main(int argc, char** argv) {
  unsigned long port = 0;
  bool demo = false;
  std::vector<std::string> origins;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo") {
      demo = true;
    } else if (arg == "--origin" && i + 1 < argc) {
      origins.emplace_back(argv[++i]);
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        std::cerr << "fake_service: invalid port " << argv[i] << " for --port (a number from 0 to 65535)\n";
        return 2;
      }
    } else {
      std::cerr << "usage: fake_service [--port N] [--demo] [--origin ORIGIN]...\n";
      return 2;
    }
  }
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals wait for sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    vark::fake::FakeService service(static_cast<std::uint16_t>(port));
    if (demo) service.load_demo();
    if (!origins.empty()) service.set_stateful_origins(origins);
    std::cout << service.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "fake_service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
