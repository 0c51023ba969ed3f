// Every page load decompresses its files from the program's asset table; the
// tray rebuilds its menu on every page report. Both run on the main thread,
// so their cost is time the event loop is blocked.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/config.hpp"
#include "lib/popover.hpp"
#include "lib/tray.hpp"

namespace {

using namespace vark;

void BM_ServeEveryPageFile(benchmark::State& state) {
  auto context = shell::build_app_context(shell::page_assets());
  if (!context) {
    state.SkipWithError("no context");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : shell::page_assets().files) {
      const auto served = context->serve(file.path);
      bytes += served.body.size();
      benchmark::DoNotOptimize(served.body.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeEveryPageFile);

void BM_BuildContext(benchmark::State& state) {
  for (auto _ : state) {
    auto context = shell::build_app_context(shell::page_assets());
    benchmark::DoNotOptimize(context.ok());
  }
}
BENCHMARK(BM_BuildContext);

void BM_TrayReportToMenu(benchmark::State& state) {
  nlohmann::json projects = nlohmann::json::array();
  for (int i = 0; i < state.range(0); ++i) {
    projects.push_back({{"id", "project-" + std::to_string(i)}, {"name", "Klant " + std::to_string(i)}});
  }
  for (auto _ : state) {
    auto read = tray_projects_from_json(projects);
    auto menu = build_tray_menu(*read, std::nullopt, default_tray_labels());
    benchmark::DoNotOptimize(menu.items.data());
  }
}
BENCHMARK(BM_TrayReportToMenu)->Arg(5)->Arg(50);

void BM_PopoverPosition(benchmark::State& state) {
  double x = 0;
  for (auto _ : state) {
    x += 1.5;
    auto p = popover_position({x, 1060}, {360, 480}, shell::PhysicalRect{0, 0, 1920, 1040});
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PopoverPosition);

}  // namespace

BENCHMARK_MAIN();
