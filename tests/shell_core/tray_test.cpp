/*
 * Table-driven tests for the tray: how `build_tray_menu` and `tray_tooltip` lay out each idle,
 * running, paused and stale state, the JSON readers and their exact error texts, and how menu ids
 * become emitted payloads, window calls or an exit on a `FakeShell`. Icon clicks go through
 * `on_tray_icon_event` with a `FakeClock` and the shell's double-click time, and `PopoverState`
 * carries what one click leaves for the next. The icon tests pick a glyph from the taskbar theme
 * and load it from an asset table.
 */
#include "lib/tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "fixtures.hpp"

namespace vark {
namespace {

using namespace vark::testing;
using nlohmann::json;
using Kind = shell::MenuItem::Kind;

// One row of a menu as "id|text|enabled", separators as "---".
std::vector<std::string> rows(const shell::Menu& menu) {
  // Flattening each item into one string lets a whole menu be compared with a single `EXPECT_EQ`,
  // and the failure output shows the order, text and enabled flag of every row at once.
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    if (item.kind == Kind::Separator) {
      out.push_back("---");
    } else {
      out.push_back(item.id + "|" + item.text + "|" + (item.enabled ? "on" : "off"));
    }
  }
  return out;
}

// One menu scenario: the inputs to `build_tray_menu` and `tray_tooltip`, together with the rows
// and tooltip both must give.
struct MenuCase {
  std::string name;
  std::vector<TrayProject> projects;
  std::optional<RunningInfo> running;
  std::vector<std::string> expected_rows;
  std::string expected_tooltip;
};

TEST(TrayMenu, LayoutsAndTooltipsForEveryState) {
  // Five recents are enough to show that they keep the input order and that a running timer hides
  // them all.
  const std::vector<TrayProject> five = {
      {"p1", "Alpha"}, {"p2", "Beta"}, {"p3", "Gamma"}, {"p4", "Delta"}, {"p5", "Epsilon"}};
  const std::vector<MenuCase> cases = {
      {"idle, no recent",
       {},
       std::nullopt,
       {"recent_header|Recente projecten|off", "no_recent|— nog geen —|off", "---", "show|Toon Vark Timer|on",
        "quit|Afsluiten|on"},
       "Vark Timer"},
      {"idle, five recent in list order",
       five,
       std::nullopt,
       {"recent_header|Recente projecten|off", "start:p1|▶ Alpha|on", "start:p2|▶ Beta|on",
        "start:p3|▶ Gamma|on", "start:p4|▶ Delta|on", "start:p5|▶ Epsilon|on", "---",
        "show|Toon Vark Timer|on", "quit|Afsluiten|on"},
       "Vark Timer"},
      {"running, not paused; recents hidden",
       five,
       RunningInfo{"p9", "Klant & Co", false, false},
       {"status|▶ Klant & Co|off", "stop|■ Stop & registreer|on", "---", "show|Toon Vark Timer|on",
        "quit|Afsluiten|on"},
       "Vark Timer — ▶ Klant & Co"},
      {"paused, not stale",
       {},
       RunningInfo{"p9", "Intern", true, false},
       {"status|⏸ Intern|off", "resume|▶ Hervat|on", "stop|■ Stop & registreer|on", "---",
        "show|Toon Vark Timer|on", "quit|Afsluiten|on"},
       "Vark Timer — ⏸ Intern"},
      {"paused and stale: no resume",
       {},
       RunningInfo{"p9", "Intern", true, true},
       {"status|⏸ Intern|off", "stop|■ Stop & registreer|on", "---", "show|Toon Vark Timer|on",
        "quit|Afsluiten|on"},
       "Vark Timer — ⏸ Intern"},
      {"stale but running",
       {},
       RunningInfo{"p9", "Intern", false, true},
       {"status|▶ Intern|off", "stop|■ Stop & registreer|on", "---", "show|Toon Vark Timer|on",
        "quit|Afsluiten|on"},
       "Vark Timer — ▶ Intern"},
      {"names unchanged: no escaping, no shortening",
       {{"a:b:c", "&Mnemonic _under <b>x</b> " + std::string(200, 'x')}},
       std::nullopt,
       {"recent_header|Recente projecten|off",
        "start:a:b:c|▶ &Mnemonic _under <b>x</b> " + std::string(200, 'x') + "|on", "---",
        "show|Toon Vark Timer|on", "quit|Afsluiten|on"},
       "Vark Timer"},
  };
  // Every case is built with the default Dutch labels, so the expected texts here are those
  // defaults.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(build_tray_menu(c.projects, c.running, default_tray_labels())), c.expected_rows);
    EXPECT_EQ(tray_tooltip(c.running), c.expected_tooltip);
  }
}

TEST(TrayMenu, LabelsReplaceEveryText) {
  // The fields run in the order stop, resume, recent header, empty-list text, show, quit, as the
  // rows below show.
  const TrayLabels en{"Stop & log", "Resume", "Recent projects", "— none yet —", "Show Vark Timer", "Quit"};
  EXPECT_EQ(rows(build_tray_menu({}, RunningInfo{"p", "X", true, false}, en)),
            (std::vector<std::string>{"status|⏸ X|off", "resume|▶ Resume|on", "stop|■ Stop & log|on", "---",
                                      "show|Show Vark Timer|on", "quit|Quit|on"}));
  EXPECT_EQ(rows(build_tray_menu({}, std::nullopt, en)),
            (std::vector<std::string>{"recent_header|Recent projects|off", "no_recent|— none yet —|off",
                                      "---", "show|Show Vark Timer|on", "quit|Quit|on"}));
}

TEST(TrayRecords, LabelsStartFromTheDutchDefaults) {
  // The unknown key "other" is ignored, and any label not given keeps its Dutch default rather
  // than becoming empty.
  auto partial = tray_labels_from_json(json{{"stop", "Stop & log"}, {"quit", "Quit"}, {"other", 1}});
  ASSERT_TRUE(partial);
  TrayLabels expected = default_tray_labels();
  expected.stop = "Stop & log";
  expected.quit = "Quit";
  EXPECT_EQ(*partial, expected);

  // The array form fills the labels by position. A short array sets only the first ones (here stop
  // and resume), and the rest, such as quit, stay at the defaults.
  auto from_array = tray_labels_from_json(json::array({"S", "R"}));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->stop, "S");
  EXPECT_EQ(from_array->resume, "R");
  EXPECT_EQ(from_array->quit, "Afsluiten");
}

// One input to a reader, with the message it must fail with.
struct ReadCase {
  std::string name;
  json value;
  std::string expected;  // "" when it reads
};

TEST(TrayRecords, ReaderMessages) {
  // Cases for the order of errors: with both fields missing, `id` is reported. A wrongly typed
  // `name` is reported before a missing `id`. In the array form, two elements are accepted, one
  // gives a length error and three give a different one.
  const std::vector<ReadCase> projects = {
      {"object", json::array({{{"id", "p1"}, {"name", "A"}, {"extra", nullptr}}}), ""},
      {"array form", json::array({json::array({"p1", "A"})}), ""},
      {"missing name", json::array({{{"id", "p1"}}}), "missing field `name`"},
      {"missing both: first field first", json::array({json::object()}), "missing field `id`"},
      {"null name", json::array({{{"id", "p1"}, {"name", nullptr}}}),
       "invalid type: null, expected a string"},
      {"numeric id", json::array({{{"id", 7}, {"name", "A"}}}),
       "invalid type: integer `7`, expected a string"},
      {"type error before missing field", json::array({{{"name", false}}}),
       "invalid type: boolean `false`, expected a string"},
      {"one bad element fails the list", json::array({{{"id", "p1"}, {"name", "A"}}, {{"id", "p2"}}}),
       "missing field `name`"},
      {"element of the wrong kind", json::array({"p1"}),
       "invalid type: string \"p1\", expected struct TrayProject"},
      {"short array", json::array({json::array({"p1"})}),
       "invalid length 1, expected struct TrayProject with 2 elements"},
      {"long array", json::array({json::array({"p1", "A", "x"})}),
       "invalid length 3, expected fewer elements in array"},
      {"not a list", json::object(), "invalid type: map, expected a sequence"},
      {"null list", nullptr, "invalid type: null, expected a sequence"},
  };
  for (const auto& c : projects) {
    SCOPED_TRACE(c.name);
    auto r = tray_projects_from_json(c.value);
    // A success maps to the empty string, so a single comparison covers both readers that succeed
    // and readers that fail.
    EXPECT_EQ(r ? std::string() : r.error(), c.expected);
  }

  // `RunningInfo` accepts a two-element array and defaults both flags to false. A one-element
  // array still names four elements in its message, and a flag that is present must be a real
  // boolean: neither null nor the string "true" is accepted.
  const std::vector<ReadCase> running = {
      {"flags default to false", {{"project_id", "p"}, {"project_name", "N"}}, ""},
      {"array without flags", json::array({"p", "N"}), ""},
      {"array too short", json::array({"p"}),
       "invalid length 1, expected struct RunningInfo with 4 elements"},
      {"null flag",
       {{"project_id", "p"}, {"project_name", "N"}, {"paused", nullptr}},
       "invalid type: null, expected a boolean"},
      {"string flag",
       {{"project_id", "p"}, {"project_name", "N"}, {"stale", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"missing project_id", {{"project_name", "N"}}, "missing field `project_id`"},
      {"number", 3, "invalid type: integer `3`, expected struct RunningInfo"},
  };
  for (const auto& c : running) {
    SCOPED_TRACE(c.name);
    auto r = running_info_from_json(c.value);
    EXPECT_EQ(r ? std::string() : r.error(), c.expected);
  }

  // A label set to null fails the whole read instead of falling back to the default.
  auto labels = tray_labels_from_json(json{{"show", nullptr}});
  ASSERT_FALSE(labels);
  EXPECT_EQ(labels.error(), "invalid type: null, expected a string");
}

TEST(TrayActions, MenuIdsBecomePayloads) {
  struct Case {
    std::string id;
    std::optional<std::string> json_payload;
  };
  // The "start:" prefix is case-sensitive and only the rest of the id becomes `project_id`. The
  // rest is taken verbatim, so it may be empty or contain colons, and quotes and backslashes come
  // out escaped in the JSON. Stop and resume send a null `project_id`, and display-only ids emit
  // nothing.
  const std::vector<Case> cases = {
      {"stop", R"({"action":"stop","project_id":null})"},
      {"resume", R"({"action":"resume","project_id":null})"},
      {"start:p1", R"({"action":"start","project_id":"p1"})"},
      {"start:a:b", R"({"action":"start","project_id":"a:b"})"},
      {"start:", R"({"action":"start","project_id":""})"},
      {"start:\"q\"\\", R"({"action":"start","project_id":"\"q\"\\"})"},
      {"Start:p1", std::nullopt},
      {"start", std::nullopt},
      {"status", std::nullopt},
      {"recent_header", std::nullopt},
      {"", std::nullopt},
  };
  // A fresh shell for each id keeps one case's emits, exit code and window log from leaking into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeShell shell;
    on_tray_menu_event(shell, PopoverState{}, c.id);
    if (c.json_payload) {
      ASSERT_EQ(shell.emitted.size(), 1u);
      EXPECT_EQ(shell.emitted[0], (Emitted{"tray-action", *c.json_payload}));
      EXPECT_TRUE(json::parse(shell.emitted[0].payload).is_object());
    } else {
      EXPECT_TRUE(shell.emitted.empty());
    }
    // None of these ids may exit the app or touch the main window; only "show" and "quit" do that.
    EXPECT_FALSE(shell.exit_code);
    EXPECT_TRUE(shell.main().log.empty());
  }
}

TEST(TrayActions, ShowFocusesInPlaceAndQuitExitsWithZero) {
  FakeShell shell;
  shell.main().visible = true;
  shell.main().position = shell::PhysicalPosition{5, 6};
  // "show" on a window that is already visible logs show and then focus, and leaves its position
  // untouched rather than placing it like the popover.
  on_tray_menu_event(shell, PopoverState{}, "show");
  EXPECT_EQ(shell.main().log, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(shell.main().position, (shell::PhysicalPosition{5, 6}));

  // A failed show still asks for the focus; nothing reaches anyone.
  shell.main().log.clear();
  // Marking both calls as failing checks that a show error does not stop the focus call and that
  // nothing is emitted.
  shell.main().failing = {"show", "focus"};
  on_tray_menu_event(shell, PopoverState{}, "show");
  EXPECT_EQ(shell.main().log, (std::vector<std::string>{"show", "focus"}));

  EXPECT_FALSE(shell.exit_code);
  on_tray_menu_event(shell, PopoverState{}, "quit");
  EXPECT_EQ(shell.exit_code, 0);

  // A failed emit is dropped.
  FakeShell failing;
  failing.failing = {"emit"};
  // The emit is still attempted and recorded once; its failure is swallowed and does not exit.
  on_tray_menu_event(failing, PopoverState{}, "stop");
  EXPECT_EQ(failing.emitted.size(), 1u);

  // Without the window, "show" does nothing.
  FakeShell no_window;
  no_window.windows.clear();
  // With no windows at all, the test only requires that the call returns without crashing.
  on_tray_menu_event(no_window, PopoverState{}, "show");
}

// Each case starts from a hidden window, so "toggles" means the window became visible.
TEST(TrayClicks, OnlyAReleasedLeftClickToggles) {
  using E = shell::TrayMouseEvent;
  struct Case {
    E::Kind kind;
    E::Button button;
    E::State state;
    bool toggles;
  };
  // Only a left click on release shows the popover. A press, another button, a double-click event,
  // or hover and move events all leave it hidden.
  const std::vector<Case> cases = {
      {E::Kind::Click, E::Button::Left, E::State::Up, true},
      {E::Kind::Click, E::Button::Left, E::State::Down, false},
      {E::Kind::Click, E::Button::Right, E::State::Up, false},
      {E::Kind::Click, E::Button::Middle, E::State::Up, false},
      {E::Kind::DoubleClick, E::Button::Left, E::State::Up, false},
      {E::Kind::Enter, E::Button::Left, E::State::Up, false},
      {E::Kind::Move, E::Button::Left, E::State::Up, false},
      {E::Kind::Leave, E::Button::Left, E::State::Up, false},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    FakeClock clock;
    PopoverState state;
    // The click position {100, 100} does not matter here; what is checked is whether the window
    // ends up visible and that nothing is emitted.
    on_tray_icon_event(shell, state, clock, E{c.kind, c.button, c.state, {100, 100}});
    EXPECT_EQ(shell.main().visible, c.toggles)
        << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button) << "/" << static_cast<int>(c.state);
    EXPECT_TRUE(shell.emitted.empty());
  }
}

// A double click on the icon opens the popover and leaves it open: the
// second click within the desktop's double-click time of the click that
// opened it belongs to that click. Later clicks toggle as ever.
TEST(TrayIcon, TheSecondClickOfADoubleClickLeavesThePopoverOpen) {
  using E = shell::TrayMouseEvent;
  // One released left click, reused for every click in these scenarios.
  const E click{E::Kind::Click, E::Button::Left, E::State::Up, {1800, 1060}};
  struct Case {
    std::string name;
    std::int64_t second_after_ms;
    std::int64_t double_click_ms;
    bool shown_after;
  };
  // The window is strict: a second click 399 ms after the opening click is swallowed when the time
  // is 400, but one at exactly 400 closes the popover. The limit comes from `shell.double_click`,
  // so 700 ms counts on a 1000 ms desktop and 250 ms does not on a 200 ms one. A negative gap
  // counts as a separate click.
  const std::vector<Case> cases = {
      {"at once", 0, 400, true},
      {"72 ms later", 72, 400, true},
      {"just within the time", 399, 400, true},
      {"at the time: a click of its own", 400, 400, false},
      {"a desktop with a longer time", 700, 1000, true},
      {"a desktop with a shorter time", 250, 200, false},
      {"clock set back: a click of its own", -50, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    shell.double_click = c.double_click_ms;
    FakeClock clock;
    PopoverState state;
    on_tray_icon_event(shell, state, clock, click);
    ASSERT_TRUE(shell.main().visible);
    // The time is measured from the opening click on the same `state`; the second click is the one
    // compared against it.
    clock.now += c.second_after_ms;
    on_tray_icon_event(shell, state, clock, click);
    EXPECT_EQ(shell.main().visible, c.shown_after);
  }

  // A triple click counts as one too; the next click after the time closes.
  FakeShell shell;
  FakeClock clock;
  PopoverState state;
  // Clicks land at 0, 150 and 300 ms. The first opens the popover and the other two fall within
  // 400 ms of it, so both are swallowed.
  for (int i = 0; i < 3; ++i) {
    on_tray_icon_event(shell, state, clock, click);
    clock.now += 150;
  }
  EXPECT_TRUE(shell.main().visible);
  // The clock stands at 850 ms, well past 400 ms after the opening click, so this click closes the
  // popover.
  clock.now += 400;
  on_tray_icon_event(shell, state, clock, click);
  EXPECT_FALSE(shell.main().visible);
  // A quick click after one that closed it opens it again.
  clock.now += 100;
  // Only an opening click starts the window. The closing click at 850 ms started none, so a click
  // 100 ms later opens the popover again.
  on_tray_icon_event(shell, state, clock, click);
  EXPECT_TRUE(shell.main().visible);

  // Shown from the tray menu, a click closes it at once.
  FakeShell menu_shell;
  FakeClock menu_clock;
  PopoverState menu_state;
  // A show from the menu starts no double-click window in `menu_state`, so the very next icon
  // click closes the popover.
  on_tray_menu_event(menu_shell, menu_state, "show");
  ASSERT_TRUE(menu_shell.main().visible);
  on_tray_icon_event(menu_shell, menu_state, menu_clock, click);
  EXPECT_FALSE(menu_shell.main().visible);
}

TEST(TrayIcon, GlyphFollowsTheTaskbarTheme) {
  using shell::TaskbarTheme;
  // An error from the theme lookup falls back to the black glyph, the same as a light taskbar.
  EXPECT_EQ(tray_glyph_for_theme(TaskbarTheme::Light), kTrayGlyphBlack);
  EXPECT_EQ(tray_glyph_for_theme(TaskbarTheme::Dark), kTrayGlyphWhite);
  EXPECT_EQ(tray_glyph_for_theme(make_err(std::string("no settings"))), kTrayGlyphBlack);

  const std::string black = "black glyph pixels";
  const std::string white = "white glyph pixels!";
  FakeShell shell;
  const auto& icons = shell::fixture_icon_assets();
  // Only the glyph files are packed, not their sources beside them.
  EXPECT_EQ(icons.files.size(), 2u);
  EXPECT_EQ(shell::find_asset(icons, "/tray-black.svg"), nullptr);
  // The glyph follows `shell.theme`: light by default, white once the theme is dark, and black
  // again once the theme is reset to none.
  auto image = tray_icon_for_theme(shell, icons);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(image->rgba.begin(), image->rgba.end()), black);
  shell.theme = TaskbarTheme::Dark;
  image = tray_icon_for_theme(shell, icons);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(image->rgba.begin(), image->rgba.end()), white);
  shell.theme.reset();
  image = tray_icon_for_theme(shell, icons);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(image->rgba.begin(), image->rgba.end()), black);

  // A table without the glyph fails with a text, it does not crash.
  const shell::AssetTable empty{};
  // An empty table yields an error naming the PNG that was looked up, instead of a null image.
  auto missing = tray_icon_for_theme(shell, empty);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("tray-black.png"), std::string::npos);
}

}  // namespace
}  // namespace vark
