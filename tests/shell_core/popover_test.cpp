#include "lib/popover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "lib/sync_commands.hpp"
#include "lib/tray.hpp"

namespace vark {
namespace {

using namespace vark::testing;
using shell::PhysicalPosition;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PopoverPlacement, ArithmeticTable) {
  struct Case {
    std::string name;
    shell::PhysicalPoint click;
    shell::PhysicalSize size;
    std::optional<shell::PhysicalRect> work;
    PhysicalPosition expected;
  };
  const shell::PhysicalRect fhd{0, 0, 1920, 1040};
  const std::vector<Case> cases = {
      {"worked example", {1800, 1060}, {360, 480}, fhd, {1548, 548}},
      {"fits as is", {1000, 900}, {360, 480}, fhd, {820, 408}},
      {"fraction truncated", {1000.5, 900}, {360, 480}, fhd, {820, 408}},
      {"negative fraction toward zero", {-320.7, 700}, {360, 480}, std::nullopt, {-500, 208}},
      {"left edge", {5, 900}, {360, 480}, fhd, {12, 408}},
      {"top edge keeps the margin too", {1000, 100}, {360, 480}, fhd, {820, 12}},
      {"below a top panel: the margin under it",
       {1800, 20},
       {360, 480},
       shell::PhysicalRect{0, 40, 1920, 1040},
       {1548, 52}},
      {"too narrow: near edge wins",
       {100, 900},
       {360, 480},
       shell::PhysicalRect{50, 0, 300, 1040},
       {62, 408}},
      {"too low: top edge wins", {100, 900}, {360, 480}, shell::PhysicalRect{0, 30, 1920, 400}, {12, 42}},
      {"second monitor left of primary",
       {-1000, 1000},
       {360, 480},
       shell::PhysicalRect{-1920, 0, 1920, 1040},
       {-1180, 508}},
      {"no work area: unclamped", {1800, 1060}, {360, 480}, std::nullopt, {1620, 568}},
      {"NaN click x loses to the edges", {kNaN, 1060}, {360, 480}, fhd, {1548, 548}},
      {"NaN unclamped gives 0", {kNaN, kNaN}, {360, 480}, std::nullopt, {0, 0}},
      {"huge values saturate",
       {1e12, -1e12},
       {360, 480},
       std::nullopt,
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
      {"infinity saturates",
       {kInf, -kInf},
       {360, 480},
       std::nullopt,
       {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = popover_position(c.click, c.size, c.work);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST(PopoverPlacement, SaturatingTruncation) {
  EXPECT_EQ(saturating_i32(820.5), 820);
  EXPECT_EQ(saturating_i32(-500.7), -500);
  EXPECT_EQ(saturating_i32(-0.9), 0);
  EXPECT_EQ(saturating_i32(kNaN), 0);
  EXPECT_EQ(saturating_i32(2147483647.9), 2147483647);
  EXPECT_EQ(saturating_i32(2147483648.0), 2147483647);
  EXPECT_EQ(saturating_i32(-2147483648.9), -2147483647 - 1);
  EXPECT_EQ(saturating_i32(-2147483649.0), -2147483647 - 1);
}

// Two monitors side by side, the second to the right and higher.
struct TwoMonitors : ::testing::Test {
  void SetUp() override {
    auto& w = shell.main();
    w.monitors = {monitor(0, 0, 1920, 1080), monitor(1920, -200, 2560, 1440)};
    w.current = w.monitors[0];
    w.primary = w.monitors[0];
  }
  void click(double x, double y) { toggle_popover(shell, state, clock, {x, y}); }

  FakeShell shell;
  FakeClock clock;
  PopoverState state;
};

TEST_F(TwoMonitors, ClickChoosesItsOwnMonitor) {
  // The window was last on the first monitor; a click on the second places it there.
  shell.main().position = PhysicalPosition{1548, 548};
  click(4470, 1230);
  // Second work area: (1920, -200, 2560, 1400); x: min(4290, 4108) = 4108; y: min(738, 708) = 708.
  EXPECT_EQ(shell.main().position, (PhysicalPosition{4108, 708}));
  EXPECT_EQ(shell.main().log, (std::vector<std::string>{"move", "show", "focus"}));
  EXPECT_TRUE(shell.main().visible);
}

TEST_F(TwoMonitors, FarEdgeBelongsToTheNextRule) {
  struct Case {
    std::string name;
    shell::PhysicalPoint click;
    std::optional<shell::Monitor> current;
    std::optional<shell::Monitor> primary;
    std::set<std::string> failing;
    PhysicalPosition expected;
  };
  const auto first = monitor(0, 0, 1920, 1080);
  const auto second = monitor(1920, -200, 2560, 1440);
  const auto third = monitor(-1920, 0, 1920, 1080);
  const std::vector<Case> cases = {
      // x = 1920 lies on the second monitor's near edge, so it is inside it.
      {"near edge is inside", {1920, 500}, first, first, {}, {1932, 8}},
      // y = 1080 is the first monitor's far edge; the second holds y only from -200 to 1240 at x >= 1920.
      {"far edge falls to the window's monitor", {100, 1080}, third, first, {}, {-372, 548}},
      {"then the primary", {100, 1080}, std::nullopt, first, {}, {12, 548}},
      {"failed current lookup: the primary", {100, 1080}, third, first, {"current_monitor"}, {12, 548}},
      {"nothing: unclamped", {100, 1080}, std::nullopt, std::nullopt, {}, {-80, 588}},
      {"NaN matches no monitor", {kNaN, 500}, third, first, {}, {-372, 12}},
      {"failed monitor list: unclamped", {100, 500}, first, first, {"available_monitors"}, {-80, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell s;
    auto& w = s.main();
    w.monitors = {first, second};
    w.current = c.current;
    w.primary = c.primary;
    w.failing = c.failing;
    FakeClock clk;
    PopoverState st;
    toggle_popover(s, st, clk, c.click);
    EXPECT_EQ(w.position, c.expected);
    EXPECT_TRUE(w.visible);
  }
}

TEST_F(TwoMonitors, OpenWindowClosesAndFailuresAreDropped) {
  shell.main().visible = true;
  click(100, 1000);
  EXPECT_FALSE(shell.main().visible);
  EXPECT_EQ(shell.main().log, (std::vector<std::string>{"hide"}));

  // Closing by click does not arm the guard: the next click opens at once.
  click(100, 1000);
  EXPECT_TRUE(shell.main().visible);
  EXPECT_EQ(state.LAST_HIDE_MS, 0);

  // A failed visibility question counts as hidden; a failed size shows in place.
  FakeShell s;
  s.main().failing = {"is_visible", "outer_size", "move"};
  s.main().position = PhysicalPosition{7, 7};
  FakeClock clk;
  PopoverState st;
  toggle_popover(s, st, clk, {100, 100});
  EXPECT_EQ(s.main().position, (PhysicalPosition{7, 7}));
  EXPECT_EQ(s.main().log, (std::vector<std::string>{"show", "focus"}));

  // A failed move still shows and focuses.
  FakeShell m;
  m.main().failing = {"move", "show"};
  toggle_popover(m, st, clk, {100, 100});
  EXPECT_EQ(m.main().log, (std::vector<std::string>{"move", "show", "focus"}));
}

// A close request (the window manager's close, Alt+F4) hides the popover as
// a focus loss does, guard included; neither ends anything.
TEST(PopoverGuard, FocusLossOrCloseHideBlocksReopenFor300ms) {
  struct Case {
    std::string name;
    std::int64_t after_ms;  // click time minus hide time
    bool opens;
  };
  const std::vector<Case> cases = {
      {"same moment", 0, false},
      {"299 ms", 299, false},
      {"300 ms", 300, true},
      {"much later", 60'000, true},
      {"clock set back", -5'000, false},
  };
  for (const auto hide : {shell::WindowEvent::FocusLost, shell::WindowEvent::CloseRequested}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name +
                   (hide == shell::WindowEvent::CloseRequested ? ", close request" : ", focus loss"));
      FakeShell shell;
      FakeClock clock(1'700'000'000'000);
      PopoverState state;
      shell.main().visible = true;
      on_main_window_event(shell.main(), hide, state, clock);
      EXPECT_FALSE(shell.main().visible);
      EXPECT_EQ(state.LAST_HIDE_MS, 1'700'000'000'000);
      EXPECT_FALSE(shell.exit_code);
      clock.now += c.after_ms;
      toggle_popover(shell, state, clock, {500, 500});
      EXPECT_EQ(shell.main().visible, c.opens);
    }
  }
}

TEST(PopoverGuard, ClockSetBackOpensOnlyAfterPassingTheMark) {
  FakeShell shell;
  FakeClock clock(10'000'000);
  PopoverState state;
  on_main_window_event(shell.main(), shell::WindowEvent::FocusLost, state, clock);
  clock.now = 9'000'000;  // an hour's worth of ms back, give or take
  for (const std::int64_t t : {9'000'000LL, 10'000'000LL, 10'000'299LL}) {
    clock.now = t;
    toggle_popover(shell, state, clock, {500, 500});
    EXPECT_FALSE(shell.main().visible) << t;
  }
  clock.now = 10'000'300;
  toggle_popover(shell, state, clock, {500, 500});
  EXPECT_TRUE(shell.main().visible);
}

TEST(PopoverGuard, TrayClickOnAnOpenWindowClosesItForGood) {
  // Pressing on the tray steals the focus (hide + mark); the release's click
  // comes a few ms later and must not reopen.
  FakeShell shell;
  FakeClock clock;
  PopoverState state;
  toggle_popover(shell, state, clock, {500, 500});
  ASSERT_TRUE(shell.main().visible);
  clock.now += 5'000;
  on_main_window_event(shell.main(), shell::WindowEvent::FocusLost, state, clock);
  clock.now += 40;
  toggle_popover(shell, state, clock, {500, 500});
  EXPECT_FALSE(shell.main().visible);
}

TEST(PopoverWindowEvents, OnlyFocusLossAndCloseRequestHide) {
  using E = shell::WindowEvent;
  for (const E e : {E::FocusGained, E::Moved, E::Resized, E::Destroyed, E::ScaleFactorChanged, E::DragDrop,
                    E::ThemeChanged}) {
    FakeShell shell;
    FakeClock clock;
    PopoverState state;
    shell.main().visible = true;
    on_main_window_event(shell.main(), e, state, clock);
    EXPECT_TRUE(shell.main().visible) << static_cast<int>(e);
    EXPECT_EQ(state.LAST_HIDE_MS, 0);
  }
  // A failed hide still records the moment.
  FakeShell shell;
  FakeClock clock(42);
  PopoverState state;
  shell.main().failing = {"hide"};
  on_main_window_event(shell.main(), E::FocusLost, state, clock);
  EXPECT_EQ(state.LAST_HIDE_MS, 42);
}

TEST(PopoverWindow, MainWindowMustBeAWebviewWindow) {
  FakeShell shell;
  EXPECT_EQ(main_window(shell), &shell.main());
  shell.main().webview_window = false;
  EXPECT_EQ(main_window(shell), nullptr);
  FakeClock clock;
  PopoverState state;
  toggle_popover(shell, state, clock, {1, 1});
  EXPECT_TRUE(shell.main().log.empty());
}

TEST(PopoverWindow, HeightRule) {
  struct Case {
    double height;
    double expected;
  };
  for (const Case c : {Case{512.5, 512.5}, Case{480, 480}, Case{1, 1}, Case{0.5, 1}, Case{0, 1}, Case{-40, 1},
                       Case{kNaN, 1}, Case{-kInf, 1}, Case{1e9, 1e9}}) {
    const auto s = popover_size_for_height(c.height);
    EXPECT_EQ(s.width, 360.0);
    EXPECT_EQ(s.height, c.expected) << c.height;
  }
}

// The page reports a new height while the window is open: a window that
// would now reach below the work area is raised back into it, and nothing
// else moves it.
TEST(PopoverHeightReport, ShownWindowStaysInsideTheWorkArea) {
  struct Case {
    std::string name;
    double height;  // logical, as the page reports it
    PhysicalPosition at;
    PhysicalPosition expected;
    bool visible = true;
    shell::Monitor screen = monitor(0, 0, 1366, 768);  // work area (0, 0, 1366, 728)
    double scale = 1.0;
    std::set<std::string> failing = {};
    bool no_monitor = false;
  };
  const shell::Monitor top_panel{{0, 0, 1366, 768}, {0, 30, 1366, 738}, 1.0};
  const shell::Monitor hidpi{{0, 0, 2732, 1536}, {0, 0, 2732, 1456}, 2.0};
  const shell::Monitor below{{0, 1080, 1920, 1080}, {0, 1080, 1920, 1040}, 1.0};
  const std::vector<Case> cases = {
      // 728 - 504 - 12 = 212.
      {"grows past the margin: raised by the overflow", 504, {994, 236}, {994, 212}},
      {"grows and still fits", 504, {994, 100}, {994, 100}},
      {"bottom exactly on the margin", 504, {994, 212}, {994, 212}},
      {"shrinks: never lowered", 300, {994, 212}, {994, 212}},
      {"a fraction of a pixel counts as a whole one", 504.2, {994, 236}, {994, 211}},
      // Held to 728 - 2 * 12 = 704: the same gap at the top as at the bottom.
      {"taller than the work area: the margin at both ends", 900, {994, 236}, {994, 12}},
      {"huge height: the margin at both ends", 1e308, {994, 236}, {994, 12}},
      {"below a top panel: never closer than the margin", 750, {994, 236}, {994, 42}, true, top_panel},
      {"above the work area already: not pulled down", 900, {994, -50}, {994, -50}, true, top_panel},
      // 1456 - 2 * 504 - 12 = 436.
      {"scale factor 2: physical height", 504, {1988, 472}, {1988, 436}, true, hidpi, 2.0},
      {"second monitor below the first", 504, {10, 1700}, {10, 1604}, true, below},
      {"hidden: only resized", 504, {994, 236}, {994, 236}, false},
      {"visibility unknown: only resized",
       504,
       {994, 236},
       {994, 236},
       true,
       monitor(0, 0, 1366, 768),
       1.0,
       {"is_visible"}},
      {"monitor lookup fails",
       504,
       {994, 236},
       {994, 236},
       true,
       monitor(0, 0, 1366, 768),
       1.0,
       {"current_monitor"}},
      {"no monitor", 504, {994, 236}, {994, 236}, true, monitor(0, 0, 1366, 768), 1.0, {}, true},
      {"position unknown",
       504,
       {994, 236},
       {994, 236},
       true,
       monitor(0, 0, 1366, 768),
       1.0,
       {"outer_position"}},
      {"resize failed: nothing grew",
       504,
       {994, 236},
       {994, 236},
       true,
       monitor(0, 0, 1366, 768),
       1.0,
       {"resize"}},
      {"failed move is dropped", 504, {994, 236}, {994, 236}, true, monitor(0, 0, 1366, 768), 1.0, {"move"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    auto& w = shell.main();
    w.visible = c.visible;
    w.position = c.at;
    w.scale = c.scale;
    w.monitors = {c.screen};
    if (!c.no_monitor) w.current = c.screen;
    w.primary = c.screen;
    w.failing = c.failing;
    // Shown before any tray click: no anchor to be placed from.
    const auto answer = set_popover_height(shell, main_caller(), PopoverState{}, {{"height", c.height}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(w.position, c.expected);
    const bool moved = std::count(w.log.begin(), w.log.end(), "move") > 0;
    EXPECT_EQ(moved, c.expected != c.at || c.failing.contains("move")) << "moved only when it had to";
    if (!c.failing.contains("resize")) {
      // No taller than the work area, whatever the page reports.
      EXPECT_EQ(w.logical_size, popover_size_for_height(c.height, popover_height_limit(w)));
    }
  }
}

TEST(PopoverHeightReport, TopEdgeRule) {
  const shell::PhysicalRect work{0, 30, 1366, 698};  // bottom edge at 728
  struct Case {
    std::int32_t top;
    double height;
    std::int32_t expected;
  };
  for (const Case c : {Case{236, 504, 212}, Case{212, 504, 212}, Case{100, 504, 100}, Case{236, 2000, 42},
                       Case{10, 2000, 10}, Case{236, kInf, 42}, Case{236, kNaN, 236},
                       Case{std::numeric_limits<std::int32_t>::max(), 1, 715}}) {
    EXPECT_EQ(popover_top_within(c.top, c.height, work), c.expected) << c.top << " " << c.height;
  }
}

// The window on one monitor at `scale`, 360 by 480 logical pixels, as the
// popover opens.
void alone_on(FakeWindow& w, const shell::Monitor& screen, double scale) {
  w.scale = scale;
  w.monitors = {screen};
  w.current = screen;
  w.primary = screen;
  w.size = {static_cast<std::uint32_t>(360 * scale), static_cast<std::uint32_t>(480 * scale)};
}

// The window belongs at the tray: after a click, every height the page
// reports and every show keeps the edge next to the tray where the click
// put it, for a panel at the bottom and one at the top alike.
TEST(PopoverAnchor, TheEdgeNextToTheTrayStaysOnEveryResizeAndShow) {
  struct Case {
    std::string name;
    shell::Monitor screen;
    shell::PhysicalPoint click;
    bool bottom;  // the tray's edge of the screen
    double scale = 1.0;
  };
  const std::vector<Case> cases = {
      // Work area (0, 0, 1920, 1040): the bottom edge stays at 1040 - 12.
      {"bottom panel", {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, {1800, 1060}, true},
      // Work area (0, 40, 1920, 1040): the top edge stays at the panel.
      {"top panel", {{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.0}, {1800, 20}, false},
      {"bottom panel at scale 2", {{0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}, {3600, 2120}, true, 2.0},
  };
  // Open (480), the project menu opens and closes, sign out, a booking.
  const std::vector<double> heights = {480, 640, 420, 300, 520};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    FakeClock clock;
    PopoverState state;
    auto& w = shell.main();
    alone_on(w, c.screen, c.scale);
    toggle_popover(shell, state, clock, c.click);
    ASSERT_TRUE(w.visible);
    ASSERT_TRUE(w.position);
    const auto edge = [&] {
      return c.bottom ? w.position->y + static_cast<std::int32_t>(w.size.height) : w.position->y;
    };
    const std::int32_t first = edge();
    // The click is on the panel, outside the work area: 12 px above it.
    const auto& work = c.screen.work_area;
    EXPECT_EQ(first, c.bottom ? work.y + static_cast<std::int32_t>(work.height) - 12 : work.y + 12);
    const std::int32_t right = w.position->x + static_cast<std::int32_t>(w.size.width);
    for (const double h : heights) {
      ASSERT_TRUE(set_popover_height(shell, main_caller(), state, {{"height", h}}));
      EXPECT_EQ(w.size.height, static_cast<std::uint32_t>(h * c.scale)) << h;
      EXPECT_EQ(edge(), first) << "after the height " << h;
      EXPECT_EQ(w.position->x + static_cast<std::int32_t>(w.size.width), right) << "after the height " << h;
    }

    // Hidden, the page changes its height; "show" from the tray menu puts
    // the window where a click would, not where it was.
    (void)w.hide();
    ASSERT_TRUE(set_popover_height(shell, main_caller(), state, {{"height", 350}}));
    on_tray_menu_event(shell, state, "show");
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(edge(), first) << "shown after a hidden resize";
    const auto shown_at = *w.position;
    (void)w.hide();
    clock.now += 10'000;
    toggle_popover(shell, state, clock, c.click);
    EXPECT_EQ(*w.position, shown_at) << "a tray click puts it in the same place";
  }
}

TEST(PopoverAnchor, WithoutAnAnchorOrASizeNothingIsPlaced) {
  FakeShell shell;
  auto& w = shell.main();
  w.monitors = {monitor(0, 0, 1920, 1080)};
  w.current = w.monitors[0];
  w.position = PhysicalPosition{5, 6};
  on_tray_menu_event(shell, PopoverState{}, "show");
  EXPECT_EQ(w.log, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(*w.position, (PhysicalPosition{5, 6}));

  PopoverState anchored;
  anchored.anchor = shell::PhysicalPoint{1800, 1060};
  w.log.clear();
  w.failing = {"outer_size"};
  EXPECT_FALSE(place_popover(shell, anchored, PlaceReason::open()));
  EXPECT_TRUE(w.log.empty());
  w.failing.clear();
  EXPECT_TRUE(place_popover(shell, anchored, PlaceReason::open()));
  EXPECT_EQ(*w.position, (PhysicalPosition{1548, 548}));
}

// Before any click on the icon, "show" from the tray menu puts the window
// where a click on the icon would: at the icon where the tray tells its
// place (an X11 tray), else at the far end of the panel's edge of the work
// area (a StatusNotifierItem), the same 12 px from every edge it meets.
TEST(PopoverShowBeforeAnyClick, GoesToTheTray) {
  const shell::Monitor bottom{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  const shell::Monitor top{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1.0};
  const shell::Monitor left{{0, 0, 1920, 1080}, {48, 0, 1872, 1080}, 1.0};
  const shell::Monitor right{{0, 0, 1920, 1080}, {0, 0, 1872, 1080}, 1.0};
  const shell::Monitor top_and_dock{{0, 0, 1920, 1080}, {64, 32, 1856, 1048}, 1.0};
  const shell::Monitor bare{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0};
  const shell::Monitor bottom_hidpi{{0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0};
  // A second monitor to the left, whose work area is the whole of it.
  const shell::Monitor side{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}, 1.0};
  struct Case {
    std::string name;
    std::vector<shell::Monitor> monitors;
    std::optional<shell::Monitor> primary;
    std::optional<shell::PhysicalRect> icon;  // where an X11 tray docked it
    PhysicalPosition expected;
    std::set<std::string> tray_failing = {};
    shell::PhysicalSize size = {360, 480};
  };
  const std::vector<Case> cases = {
      // 1920 - 360 - 12 = 1548; 1040 - 480 - 12 = 548.
      {"panel at the bottom", {bottom}, bottom, std::nullopt, {1548, 548}},
      {"panel at the top", {top}, top, std::nullopt, {1548, 52}},
      {"panel on the left: its bottom end", {left}, left, std::nullopt, {60, 588}},
      {"panel on the right: its bottom end", {right}, right, std::nullopt, {1500, 588}},
      {"a top bar and a dock: the top bar", {top_and_dock}, top_and_dock, std::nullopt, {1548, 44}},
      {"no panel leaves room: the bottom right corner", {bare}, bare, std::nullopt, {1548, 588}},
      {"scale 2: physical pixels", {bottom_hidpi}, bottom_hidpi, std::nullopt, {3108, 1108}, {}, {720, 960}},
      {"the primary monitor first", {side, bottom}, bottom, std::nullopt, {1548, 548}},
      {"no primary: the first with a panel", {side, top}, std::nullopt, std::nullopt, {1548, 52}},
      {"no primary and no panel: the first monitor", {side}, std::nullopt, std::nullopt, {-372, 532}},
      // An icon in a bottom tray at (1780, 1048): click-like point at its middle.
      {"X11 icon at the bottom", {bottom}, bottom, shell::PhysicalRect{1780, 1044, 32, 32}, {1548, 548}},
      {"X11 icon in the middle of the bottom",
       {bottom},
       bottom,
       shell::PhysicalRect{900, 1044, 32, 32},
       {736, 548}},
      {"X11 icon at the top", {top}, top, shell::PhysicalRect{1000, 4, 32, 32}, {836, 52}},
      {"X11 icon on the second monitor",
       {bottom, side},
       bottom,
       shell::PhysicalRect{-300, 990, 32, 32},
       {-464, 514}},
      {"the tray cannot tell: the panel's rule",
       {top},
       top,
       shell::PhysicalRect{1000, 1044, 32, 32},
       {1548, 52},
       {"screen_rect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    ASSERT_TRUE(shell.create_tray_icon(TrayIconSpec{std::string(kTrayIconId), {}, "Vark Timer", {}, false}));
    shell.tray()->rect = c.icon;
    shell.tray()->failing = c.tray_failing;
    auto& w = shell.main();
    w.monitors = c.monitors;
    w.primary = c.primary;
    w.size = c.size;
    w.position = PhysicalPosition{780, 300};  // centred, as the window manager put it
    PopoverState state;
    on_tray_menu_event(shell, state, "show");
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.position, c.expected);
    EXPECT_EQ(w.log, (std::vector<std::string>{"move", "show", "focus"}));

    // The page reports a new height while it is shown: the edge next to the
    // tray stays where it is.
    const bool at_top = c.expected.y < 300;
    const std::int32_t edge =
        at_top ? w.position->y : w.position->y + static_cast<std::int32_t>(w.size.height);
    ASSERT_TRUE(set_popover_height(shell, main_caller(), state, {{"height", 300}}));
    EXPECT_EQ(at_top ? w.position->y : w.position->y + static_cast<std::int32_t>(w.size.height), edge);
  }
}

TEST(PopoverShowBeforeAnyClick, AClickOnTheIconOutranksTheTraysPlace) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_tray_icon(TrayIconSpec{std::string(kTrayIconId), {}, "Vark Timer", {}, false}));
  shell.tray()->rect = shell::PhysicalRect{1780, 1044, 32, 32};
  auto& w = shell.main();
  w.monitors = {monitor(0, 0, 1920, 1080)};
  w.primary = w.monitors[0];
  FakeClock clock;
  PopoverState state;
  toggle_popover(shell, state, clock, {400, 1060});
  EXPECT_EQ(w.position, (PhysicalPosition{220, 548}));
  (void)w.hide();
  on_tray_menu_event(shell, state, "show");
  EXPECT_EQ(w.position, (PhysicalPosition{220, 548}));
}

TEST(PopoverShowBeforeAnyClick, NoMonitorsAndNoIconLeaveTheWindowWhereItIs) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_tray_icon(TrayIconSpec{std::string(kTrayIconId), {}, "Vark Timer", {}, false}));
  auto& w = shell.main();
  w.position = PhysicalPosition{5, 6};
  PopoverState state;
  on_tray_menu_event(shell, state, "show");
  EXPECT_EQ(w.log, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(*w.position, (PhysicalPosition{5, 6}));
}

// A page taller than the work area: the window takes what is left after the
// margin at both ends, so it keeps the same gap to a panel at the bottom as
// to one at the top, and to the far edge as well.
TEST(PopoverGap, TallPageKeepsTheMarginAtBothEnds) {
  struct Case {
    std::string name;
    shell::Monitor screen;
    shell::PhysicalPoint click;
    double scale = 1.0;
  };
  const std::vector<Case> cases = {
      {"bottom panel", {{0, 0, 1024, 600}, {0, 0, 1024, 568}, 1.0}, {980, 584}},
      {"top panel", {{0, 0, 1024, 600}, {0, 32, 1024, 568}, 1.0}, {980, 16}},
      {"bottom panel at scale 2", {{0, 0, 2048, 1200}, {0, 0, 2048, 1136}, 2.0}, {1960, 1168}, 2.0},
      {"top panel at scale 2", {{0, 0, 2048, 1200}, {0, 64, 2048, 1136}, 2.0}, {1960, 32}, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    FakeClock clock;
    PopoverState state;
    auto& w = shell.main();
    alone_on(w, c.screen, c.scale);
    toggle_popover(shell, state, clock, c.click);
    ASSERT_TRUE(set_popover_height(shell, main_caller(), state, {{"height", 2000}}));
    const auto& work = c.screen.work_area;
    const std::int32_t top_gap = w.position->y - work.y;
    const std::int32_t bottom_gap = work.y + static_cast<std::int32_t>(work.height) -
                                    (w.position->y + static_cast<std::int32_t>(w.size.height));
    const std::int32_t right_gap = work.x + static_cast<std::int32_t>(work.width) -
                                   (w.position->x + static_cast<std::int32_t>(w.size.width));
    EXPECT_EQ(top_gap, 12);
    EXPECT_EQ(bottom_gap, 12);
    EXPECT_EQ(right_gap, 12);
  }
}

TEST(PopoverClockRule, MillisecondsSinceEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(unix_ms(system_clock::time_point{}), 0);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + seconds(5) + nanoseconds(999'999)), 5'000);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + seconds(5) + microseconds(1'500)), 5'001);
  EXPECT_EQ(unix_ms(system_clock::time_point{} - seconds(1)), 0);
  const auto now = system_popover_clock()->now_ms();
  EXPECT_GT(now, 1'600'000'000'000);
}

}  // namespace
}  // namespace vark
