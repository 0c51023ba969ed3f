/*
 * Turns the page's JSON reports into tray records, builds the tray menu and tooltip from them,
 * picks the icon for the taskbar theme and handles menu choices and icon clicks. All three record
 * readers share read_record, driven by a Field table per type that gives each key, whether it is
 * required and the member it fills. Menu ids tie build_tray_menu to on_tray_menu_event: "show" and
 * "quit" act in the shell, while "stop", "resume" and "start:<id>" are sent to the page as a
 * tray-action event. Icon clicks toggle the popover, and PopoverState keeps when a click opened it
 * so that a quick second click does not close it again.
 */
#include "lib/tray.hpp"

#include <array>
#include <functional>
#include <utility>

#include "lib/command_args.hpp"

namespace vark {

using nlohmann::json;

namespace {

// One field of a tray record: its key, whether it may be left out, and where
// a read value goes. Texts and flags only; null is the wrong kind for both.
template <class R>
struct Field {
  std::string_view key;
  bool required;
  // Exactly one of text or flag is set; read_field treats any field without a text member as a
  // flag.
  std::string R::*text = nullptr;
  bool R::*flag = nullptr;
};

template <class R>
std::optional<std::string> read_field(R& record, const Field<R>& field, const json& value) {
  if (field.text != nullptr) {
    if (!value.is_string()) return args::invalid_type_message(value, args::kExpectString);
    record.*field.text = value.get<std::string>();
  } else {
    if (!value.is_boolean()) return args::invalid_type_message(value, args::kExpectBool);
    record.*field.flag = value.get<bool>();
  }
  return std::nullopt;
}

// Reads a record in object form (keys in the JSON object's byte order, then
// missing required fields in field order) or array form (values in field
// order, trailing defaulted fields may be left off).
template <class R, std::size_t N>
Result<R, std::string> read_record(const json& value, std::string_view struct_name,
                                   const std::array<Field<R>, N>& fields, R record) {
  // Used in error texts, e.g. "struct RunningInfo".
  const std::string expected = "struct " + std::string(struct_name);
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != it.key()) continue;
        // The first value of the wrong kind, in the object's key order, ends the read with that
        // error.
        if (auto error = read_field(record, fields[i], it.value())) return make_err(std::move(*error));
        seen[i] = true;
      }
    }
    // Required fields are checked only after all present keys were read, so a type error wins over
    // a missing field.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i])
        return make_err("missing field `" + std::string(fields[i].key) + "`");
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < N; ++i) {
      // E.g. RunningInfo from ["p1","Name"]: n is 2, paused and stale are optional and keep their
      // defaults; ["p1"] fails with "invalid length 1, expected struct RunningInfo with 4
      // elements".
      if (i >= n) {
        if (fields[i].required) {
          return make_err("invalid length " + std::to_string(n) + ", expected " + expected + " with " +
                          std::to_string(N) + " elements");
        }
        continue;
      }
      if (auto error = read_field(record, fields[i], value[i])) return make_err(std::move(*error));
    }
    // Checked after the values were read, so a type error among the first N values is reported
    // before excess length; five values for RunningInfo give "invalid length 5".
    if (n > N) return make_err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return record;
  }
  // Neither object nor array, null included.
  return make_err(args::invalid_type_message(value, expected));
}

// The table order is also the order of the array form.
const std::array<Field<TrayProject>, 2> kProjectFields{{
    {"id", true, &TrayProject::id},
    {"name", true, &TrayProject::name},
}};

const std::array<Field<RunningInfo>, 4> kRunningFields{{
    {"project_id", true, &RunningInfo::project_id},
    {"project_name", true, &RunningInfo::project_name},
    {"paused", false, nullptr, &RunningInfo::paused},
    {"stale", false, nullptr, &RunningInfo::stale},
}};

// No label is required; tray_labels_from_json starts from the defaults, so each omitted label
// keeps its default text.
const std::array<Field<TrayLabels>, 6> kLabelFields{{
    {"stop", false, &TrayLabels::stop},
    {"resume", false, &TrayLabels::resume},
    {"recent_header", false, &TrayLabels::recent_header},
    {"no_recent", false, &TrayLabels::no_recent},
    {"show", false, &TrayLabels::show},
    {"quit", false, &TrayLabels::quit},
}};

shell::MenuItem item(std::string id, std::string text, bool enabled) {
  return {shell::MenuItem::Kind::Item, std::move(id), std::move(text), enabled};
}

// E.g. marked("▶", "Docs") gives "▶ Docs".
std::string marked(std::string_view mark, std::string_view text) {
  std::string out(mark);
  out += ' ';
  out += text;
  return out;
}

std::string_view status_mark(const RunningInfo& running) { return running.paused ? kMarkPause : kMarkPlay; }

}  // namespace

TrayLabels default_tray_labels() {
  return {
      .stop = "Stop & registreer",
      .resume = "Hervat",
      .recent_header = "Recente projecten",
      .no_recent = "\u2014 nog geen \u2014",
      .show = "Toon Vark Timer",
      .quit = "Afsluiten",
  };
}

Result<TrayProject, std::string> tray_project_from_json(const json& value) {
  return read_record(value, "TrayProject", kProjectFields, TrayProject{});
}

// The first bad element's error is returned as it stands, without its index.
Result<std::vector<TrayProject>, std::string> tray_projects_from_json(const json& value) {
  if (!value.is_array()) return make_err(args::invalid_type_message(value, args::kExpectSequence));
  std::vector<TrayProject> projects;
  projects.reserve(value.size());
  for (const json& element : value) {
    auto project = tray_project_from_json(element);
    if (!project) return make_err(std::move(project).error());
    projects.push_back(std::move(project).value());
  }
  return projects;
}

Result<RunningInfo, std::string> running_info_from_json(const json& value) {
  return read_record(value, "RunningInfo", kRunningFields, RunningInfo{});
}

Result<TrayLabels, std::string> tray_labels_from_json(const json& value) {
  return read_record(value, "TrayLabels", kLabelFields, default_tray_labels());
}

// Built by hand so "action" always comes before "project_id"; replace substitutes invalid UTF-8
// instead of throwing. No project gives {"action":"stop","project_id":null}.
std::string tray_action_json(const TrayActionPayload& payload) {
  std::string out = R"({"action":)";
  out += json(payload.action).dump(-1, ' ', false, json::error_handler_t::replace);
  out += R"(,"project_id":)";
  out += payload.project_id ? json(*payload.project_id).dump(-1, ' ', false, json::error_handler_t::replace)
                            : std::string("null");
  out += '}';
  return out;
}

// A running project gives a disabled status line, "resume" only when paused and not stale, and
// "stop"; otherwise a header, one "start:<id>" item per project, or the placeholder when there are
// none. Separator, show and quit always end the menu, e.g. six items for a paused, fresh timer.
shell::Menu build_tray_menu(std::span<const TrayProject> projects, const std::optional<RunningInfo>& running,
                            const TrayLabels& labels) {
  shell::Menu menu;
  auto& items = menu.items;
  if (running) {
    items.push_back(item("status", marked(status_mark(*running), running->project_name), false));
    if (running->paused && !running->stale)
      items.push_back(item("resume", marked(kMarkPlay, labels.resume), true));
    items.push_back(item("stop", marked(kMarkStop, labels.stop), true));
  } else {
    items.push_back(item("recent_header", labels.recent_header, false));
    for (const TrayProject& p : projects)
      items.push_back(item("start:" + p.id, marked(kMarkPlay, p.name), true));
    if (projects.empty()) items.push_back(item("no_recent", labels.no_recent, false));
  }
  items.push_back({shell::MenuItem::Kind::Separator, "", "", true});
  items.push_back(item("show", labels.show, true));
  items.push_back(item("quit", labels.quit, true));
  return menu;
}

// E.g. "Vark Timer — ⏸ Docs" while paused, just "Vark Timer" when idle.
std::string tray_tooltip(const std::optional<RunningInfo>& running) {
  std::string tip(kTrayTooltip);
  if (running) {
    tip += " \u2014 ";
    tip += marked(status_mark(*running), running->project_name);
  }
  return tip;
}

std::string_view tray_glyph_for_theme(const Result<shell::TaskbarTheme, std::string>& theme) {
  // A panel whose colour we cannot tell gets the black glyph, as a light one does.
  return theme && *theme == shell::TaskbarTheme::Dark ? kTrayGlyphWhite : kTrayGlyphBlack;
}

Result<shell::RgbaImage, std::string> tray_icon_for_theme(shell::Shell& shell,
                                                          const shell::AssetTable& icons) {
  // Three ways to fail: the glyph is not in the table, it cannot be decompressed, or the shell
  // cannot decode the PNG.
  const std::string_view name = tray_glyph_for_theme(shell.taskbar_theme());
  const shell::EmbeddedFile* file = shell::find_asset(icons, name);
  if (file == nullptr) return make_err("tray icon " + std::string(name) + " is not embedded");
  auto png = shell::decompress_asset(*file);
  if (!png) return make_err(std::move(png).error());
  const std::string& bytes = *png;
  return shell.decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<TrayActionPayload> tray_action_for_item(std::string_view item_id) {
  if (item_id == "stop") return TrayActionPayload{"stop", std::nullopt};
  if (item_id == "resume") return TrayActionPayload{"resume", std::nullopt};
  // Six is the length of "start:"; a bare "start:" sends an empty project id. The disabled ids,
  // such as "status" or "no_recent", yield no payload.
  if (item_id.starts_with("start:")) return TrayActionPayload{"start", std::string(item_id.substr(6))};
  return std::nullopt;
}

void on_tray_menu_event(shell::Shell& shell, const PopoverState& popover, std::string_view item_id) {
  if (item_id == "show") {
    // Without a main window "show" does nothing; errors from placing, showing and focusing are
    // dropped.
    if (shell::Window* window = main_window(shell)) {
      (void)place_popover(shell, popover, PlaceReason::open());
      (void)window->show();
      (void)window->set_focus();
    }
    return;
  }
  if (item_id == "quit") {
    shell.exit(0);
    return;
  }
  if (auto payload = tray_action_for_item(item_id)) {
    (void)shell.emit(kTrayActionEvent, tray_action_json(*payload));
  }
}

bool tray_click_toggles(const shell::TrayMouseEvent& event) {
  return event.kind == shell::TrayMouseEvent::Kind::Click &&
         event.button == shell::TrayMouseEvent::Button::Left &&
         event.state == shell::TrayMouseEvent::State::Up;
}

void on_tray_icon_event(shell::Shell& shell, PopoverState& state, PopoverClock& clock,
                        const shell::TrayMouseEvent& event) {
  if (!tray_click_toggles(event)) return;
  shell::Window* window = main_window(shell);
  // A failed visibility query counts as hidden.
  const auto shown = [window] {
    if (window == nullptr) return false;
    auto visible = window->is_visible();
    return visible && *visible;
  };
  // Not every tray reports a double click as one (a StatusNotifierItem's
  // host activates the item twice), and the second click would close what
  // the first one just opened.
  if (state.opened_by_click_ms && shown()) {
    // E.g. opened at 1000 ms, clicked again at 1300 ms with a 500 ms double-click time: since is
    // 300, so the click is ignored. A negative since, from a clock that went back, does not
    // suppress the click.
    const std::int64_t since = clock.now_ms() - *state.opened_by_click_ms;
    if (since >= 0 && since < shell.double_click_ms()) return;
  }
  const bool was_shown = shown();
  toggle_popover(shell, state, clock, event.position);
  // The stamp is set only when this click turned a hidden window into a shown one; a click that
  // closes the popover or fails to open it clears it, so the next click toggles normally.
  if (!was_shown && shown()) {
    state.opened_by_click_ms = clock.now_ms();
  } else {
    state.opened_by_click_ms.reset();
  }
}

}  // namespace vark
