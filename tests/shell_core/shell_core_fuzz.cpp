// The tray's readers and the popover arithmetic under libFuzzer: any page
// report gives a menu or a reader message, and any click gives a position
// inside a roomy work area.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/popover.hpp"
#include "lib/tray.hpp"

namespace {

double take_double(const std::uint8_t*& data, std::size_t& size) {
  double v = 0;
  if (size >= sizeof v) {
    std::memcpy(&v, data, sizeof v);
    data += sizeof v;
    size -= sizeof v;
  }
  return v;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vark;
  const double x = take_double(data, size);
  const double y = take_double(data, size);

  // A 1920 x 1040 work area holds a 360 x 480 window wherever the click is.
  const shell::PhysicalRect work{0, 0, 1920, 1040};
  const auto p = popover_position({x, y}, {360, 480}, work);
  check(p.x >= 12 && p.x <= 1920 - 360 - 12);
  check(p.y >= 12 && p.y <= 1040 - 480 - 12);
  (void)popover_position({x, y}, {360, 480}, std::nullopt);
  const auto s = popover_size_for_height(x);
  check(s.width == 360.0 && s.height >= 1.0);

  const auto args = nlohmann::json::parse(data, data + size, nullptr, false);
  if (args.is_discarded() || !args.is_object() || !args.contains("projects")) return 0;
  auto projects = tray_projects_from_json(args["projects"]);
  if (!projects) {
    check(!projects.error().empty());
    return 0;
  }
  std::optional<RunningInfo> running;
  if (args.contains("running") && !args["running"].is_null()) {
    auto r = running_info_from_json(args["running"]);
    if (!r) return 0;
    running = *r;
  }
  TrayLabels labels = default_tray_labels();
  if (args.contains("labels") && !args["labels"].is_null()) {
    auto l = tray_labels_from_json(args["labels"]);
    if (!l) return 0;
    labels = *l;
  }
  const shell::Menu menu = build_tray_menu(*projects, running, labels);
  const auto n = menu.items.size();
  check(n >= 5);
  check(menu.items[n - 3].kind == shell::MenuItem::Kind::Separator);
  check(menu.items[n - 2].id == "show" && menu.items[n - 1].id == "quit");
  check(tray_tooltip(running).starts_with("Vark Timer"));
  for (const auto& item : menu.items) {
    if (item.id.starts_with("start:")) {
      auto action = tray_action_for_item(item.id);
      check(action && action->action == "start");
      check(nlohmann::json::parse(tray_action_json(*action), nullptr, false).is_object());
    }
  }
  return 0;
}
