// The Win32 shell under wine on a private X display with an X11 system tray:
// the tray icon is added, a left click that goes through the shell's own
// tray-icon window reaches the click filter with a position, the native
// menu, PNG decoding, monitors, and the window's operations and focus events.
#include "platform/windows/win32_shell.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/config.hpp"
#include "lib/popover.hpp"
#include "lib/tray.hpp"
#include "tray_glyphs.hpp"

namespace {

using namespace std::chrono_literals;
using vark::shell::Menu;
using vark::shell::MenuItem;
using vark::shell::TrayMouseEvent;
using vark::shell::WindowEvent;

struct Recorder : vark::shell::AppHandlers {
  vark::shell::Status setup(vark::shell::Shell&) override { return vark::Unit{}; }
  void on_tray_mouse_event(vark::shell::Shell&, const TrayMouseEvent& event) override {
    mouse.push_back(event);
  }
  void on_menu_event(vark::shell::Shell&, std::string_view id) override { menu_ids.emplace_back(id); }
  void on_window_event(vark::shell::Shell&, std::string_view label, WindowEvent event) override {
    window_events.emplace_back(std::string(label), event);
  }
  void on_page_call(vark::shell::Shell&, const vark::shell::Caller&, vark::CallPtr) override {}

  std::vector<TrayMouseEvent> mouse;
  std::vector<std::string> menu_ids;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
};

// Runs the message loop until `done` or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    // Passing a null window drains every queued message for any window of this thread before the
    // next check, so the posted clicks and the shell's own messages are dispatched here.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The 10 ms pause keeps the loop from spinning, so the real wait can run past the limit by
    // about one pass.
    Sleep(10);
  }
  return true;
}

// Every top-level window's class and its children's, for a failure message.
std::string window_classes() {
  std::string out;
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        // `data` is the address of `out`, passed through LPARAM, and the child callback gets the
        // same pointer.
        auto& text = *reinterpret_cast<std::string*>(data);
        wchar_t name[128] = {};
        GetClassNameW(hwnd, name, 128);
        // Each UTF-16 unit is narrowed to one char; the text only feeds a failure message.
        for (wchar_t* c = name; *c != 0; ++c) text.push_back(static_cast<char>(*c));
        text += IsWindowVisible(hwnd) ? "(visible) " : " ";
        // EnumChildWindows visits descendants at every depth, so nested windows appear after their
        // top-level window.
        EnumChildWindows(
            hwnd,
            [](HWND child, LPARAM inner) -> BOOL {
              auto& t = *reinterpret_cast<std::string*>(inner);
              wchar_t n[128] = {};
              GetClassNameW(child, n, 128);
              t += "  child:";
              for (wchar_t* c = n; *c != 0; ++c) t.push_back(static_cast<char>(*c));
              return TRUE;
            },
            data);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Returns the first window of class `__winex11_tray_icon` found under any top-level window, or
// nullptr when none exists yet; callers poll it through pump_until.
HWND find_tray_icon_window() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND top, LPARAM data) -> BOOL {
        // Children at any depth.
        EnumChildWindows(
            top,
            [](HWND child, LPARAM inner) -> BOOL {
              wchar_t name[64] = {};
              GetClassNameW(child, name, 64);
              if (std::wstring_view(name) != L"__winex11_tray_icon") return TRUE;
              *reinterpret_cast<HWND*>(inner) = child;
              // FALSE stops the child walk under this top-level window once the match is written.
              return FALSE;
            },
            data);
        // The child callback wrote into the same HWND through `data`, so a non-null value here
        // stops the top-level walk as well.
        return *reinterpret_cast<HWND*>(data) == nullptr;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// These are the numbers the tests check against: 360 by 480, created hidden, without a frame, on
// top and kept off the taskbar.
vark::shell::WindowConfig main_config() {
  vark::shell::WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.title = "Vark Timer";
  config.width = 360;
  config.height = 480;
  config.resizable = false;
  config.transparent = true;
  config.visible = false;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  return config;
}

// Each test gets a new Win32Shell bound to its own Recorder; `handlers_` is declared first, so it
// is built before the shell that holds it and destroyed after it.
class ShellTest : public testing::Test {
 protected:
  // This runs once for the whole suite, before any shell window exists, so the rects and the scale
  // factor of 1.0 below are read in physical pixels.
  static void SetUpTestSuite() { vark::win::enable_per_monitor_dpi_awareness(); }

  // A decode failure is recorded as a non-fatal expectation and an empty image is returned, so the
  // test that called it keeps running.
  vark::shell::RgbaImage glyph(std::span<const std::uint8_t> png) {
    auto image = shell_.decode_png(png);
    EXPECT_TRUE(image.ok()) << image.error();
    return image.ok() ? *image : vark::shell::RgbaImage{};
  }

  Recorder handlers_;
  vark::win::Win32Shell shell_{handlers_};
};

TEST_F(ShellTest, DecodesTheTrayGlyphs) {
  for (auto png : {vark::test::tray_black_png(), vark::test::tray_white_png()}) {
    const auto image = glyph(png);
    EXPECT_EQ(image.width, 44U);
    EXPECT_EQ(image.height, 44U);
    // 44 × 44 pixels at 4 bytes each gives 7744 bytes; this is fatal because the loop below
    // indexes by that size.
    ASSERT_EQ(image.rgba.size(), 44U * 44U * 4U);
    // A glyph on a transparent background: both kinds of pixel occur.
    bool clear = false;
    bool opaque = false;
    // Starting at 3 and stepping by 4 visits only the alpha byte of each RGBA pixel.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
      clear = clear || image.rgba[i] == 0;
      opaque = opaque || image.rgba[i] == 255;
    }
    EXPECT_TRUE(clear && opaque);
  }
  // Bytes with a GIF signature instead of a PNG one must be rejected, not decoded.
  const std::uint8_t not_png[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(shell_.decode_png(not_png).ok());
}

TEST_F(ShellTest, TrayIconIsAddedAndALeftClickReachesTheClickFilter) {
  vark::shell::TrayIconSpec spec;
  spec.id = "vark-timer-tray";
  spec.image = glyph(vark::test::tray_black_png());
  spec.tooltip = "Vark Timer";
  // The menu is built from empty input, no running entry and the default labels; the next test
  // counts this menu's items against the native popup.
  spec.menu = vark::build_tray_menu({}, std::nullopt, vark::default_tray_labels());
  const auto created = shell_.create_tray_icon(spec);
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_NE(shell_.tray_icon("vark-timer-tray"), nullptr);
  // Both setters act on an icon that already exists: a non-ASCII UTF-8 tooltip, then the other
  // glyph.
  EXPECT_TRUE(
      shell_.tray_icon("vark-timer-tray")->set_tooltip("Vark Timer \xE2\x80\x94 \xE2\x96\xB6 Project").ok());
  EXPECT_TRUE(shell_.tray_icon("vark-timer-tray")->set_image(glyph(vark::test::tray_white_png())).ok());

  // The shell's window for our icon: wine docks each tray icon into the X11
  // system tray as a window of its own, inside the tray's embedding window.
  HWND icon_window = nullptr;
  // The shell docks the icon asynchronously, so this pumps for up to 10 s until wine's icon window
  // appears.
  ASSERT_TRUE(pump_until([&] {
    icon_window = find_tray_icon_window();
    return icon_window != nullptr;
  })) << "the icon never reached the system tray; windows: "
      << window_classes();
  // The tray lays its icons out after docking them; click once it settled.
  RECT where{};
  // Each attempt reads the rect, pumps for 300 ms and reads it again; it succeeds only when the
  // two reads match, and `where` keeps the settled rect the expected position is built from.
  ASSERT_TRUE(pump_until([&] {
    RECT before{};
    GetWindowRect(icon_window, &before);
    pump_until([] { return false; }, 300ms);
    GetWindowRect(icon_window, &where);
    return EqualRect(&before, &where) != FALSE;
  }));

  // A left click as the system delivers it to the icon's window: button
  // down, then up, at (5, 6) inside the icon.
  PostMessageW(icon_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
  // Both messages are posted, so the pump below dispatches them in order, down then up, at client
  // point (5, 6).
  PostMessageW(icon_window, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(handlers_.mouse.begin(), handlers_.mouse.end(), [](const TrayMouseEvent& e) {
      return e.kind == TrayMouseEvent::Kind::Click && e.button == TrayMouseEvent::Button::Left &&
             e.state == TrayMouseEvent::State::Up;
    });
  })) << "no click arrived";
  // An Up event exists because the wait above found a left-button Up click.
  const auto up = std::find_if(handlers_.mouse.begin(), handlers_.mouse.end(),
                               [](const TrayMouseEvent& e) { return e.state == TrayMouseEvent::State::Up; });
  EXPECT_TRUE(vark::tray_click_toggles(*up));
  // The reported position is in screen coordinates: the icon's top-left plus (5, 6). For example,
  // an icon at (1890, 1050) gives (1895, 1056).
  EXPECT_EQ(up->position.x, where.left + 5);
  EXPECT_EQ(up->position.y, where.top + 6);
  // The press came first and does not toggle.
  ASSERT_FALSE(handlers_.mouse.empty());
  // The down message was posted first, so the first recorded event is the press.
  EXPECT_EQ(handlers_.mouse.front().state, TrayMouseEvent::State::Down);
  EXPECT_FALSE(vark::tray_click_toggles(handlers_.mouse.front()));
}

TEST_F(ShellTest, ARightClickOpensTheMenuAndAChoiceReachesTheMenuHandler) {
  vark::shell::TrayIconSpec spec;
  spec.id = "vark-timer-tray";
  spec.image = glyph(vark::test::tray_black_png());
  spec.tooltip = "Vark Timer";
  spec.menu = vark::build_tray_menu({}, std::nullopt, vark::default_tray_labels());
  ASSERT_TRUE(shell_.create_tray_icon(spec).ok());
  HWND icon_window = nullptr;
  ASSERT_TRUE(pump_until([&] {
    icon_window = find_tray_icon_window();
    return icon_window != nullptr;
  }));

  // The menu runs its own modal loop on this thread; another thread plays
  // the user: it waits for the popup menu, then picks its last item.
  int items_shown = -1;
  // Right-click handling opens the menu inside a dispatch on this thread and blocks there, so the
  // keys have to come from another thread.
  std::thread user([&] {
    HWND popup = nullptr;
    // Polls up to 500 times at 20 ms, about 10 s, for a visible window of "#32768", the system
    // class of popup menus.
    for (int i = 0; i < 500 && popup == nullptr; ++i) {
      popup = FindWindowW(L"#32768", nullptr);
      if (popup == nullptr || !IsWindowVisible(popup)) {
        popup = nullptr;
        Sleep(20);
      }
    }
    // If no menu showed, `items_shown` stays at -1 and no choice arrives, so `chosen` below is
    // false.
    if (popup == nullptr) return;
    // Asks the popup for the HMENU it displays so its item count can be compared with the spec.
    auto* menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
    items_shown = menu != nullptr ? GetMenuItemCount(menu) : -1;
    // Up with nothing selected lands on the last item, which the test expects to be "quit"; Return
    // then chooses it.
    PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  });
  PostMessageW(icon_window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6));
  PostMessageW(icon_window, WM_RBUTTONUP, 0, MAKELPARAM(5, 6));
  // The menu's modal loop runs inside this pump's dispatch and returns once the choice has reached
  // the handler.
  const bool chosen = pump_until([&] { return !handlers_.menu_ids.empty(); });
  // The thread is joined before any fatal assertion, because destroying a joinable std::thread
  // terminates the program.
  user.join();
  ASSERT_TRUE(chosen) << "no menu choice arrived";
  // Separators count as items on both sides.
  EXPECT_EQ(items_shown, static_cast<int>(spec.menu.items.size()));
  EXPECT_EQ(handlers_.menu_ids, std::vector<std::string>{"quit"});
  // The right click itself went to the click filter too, and does not toggle.
  for (const TrayMouseEvent& e : handlers_.mouse) EXPECT_FALSE(vark::tray_click_toggles(e));
}

// A version-4 notification carries the anchor point in the wParam's low and high words, and the
// event in the lParam's low word with the icon id (1 here) in its high word.
TEST(TrayNotifications, Version4MessagesBecomeMouseEvents) {
  struct Case {
    UINT message;
    std::optional<TrayMouseEvent> expected;
  };
  const auto event = [](TrayMouseEvent::Kind kind, TrayMouseEvent::Button button,
                        TrayMouseEvent::State state) {
    TrayMouseEvent e;
    e.kind = kind;
    e.button = button;
    e.state = state;
    // Every expected event shares this anchor point.
    e.position = {-300, 1060};
    return e;
  };
  using K = TrayMouseEvent::Kind;
  using B = TrayMouseEvent::Button;
  using S = TrayMouseEvent::State;
  const std::vector<Case> cases = {
      {WM_LBUTTONUP, event(K::Click, B::Left, S::Up)},
      {WM_LBUTTONDOWN, event(K::Click, B::Left, S::Down)},
      {WM_RBUTTONUP, event(K::Click, B::Right, S::Up)},
      {WM_MBUTTONUP, event(K::Click, B::Middle, S::Up)},
      {WM_LBUTTONDBLCLK, event(K::DoubleClick, B::Left, S::Up)},
      {WM_MOUSEMOVE, event(K::Move, B::Left, S::Up)},
      {NIN_SELECT, std::nullopt},
      {NIN_KEYSELECT, std::nullopt},
      {WM_CONTEXTMENU, std::nullopt},
  };
  // A monitor left of the primary one: negative x in the anchor point.
  const WPARAM anchor = MAKEWPARAM(static_cast<WORD>(static_cast<short>(-300)), 1060);
  for (const Case& c : cases) {
    // Low word 0xFED4 must come back as -300, not 65236, so the x coordinate is read as a signed
    // 16-bit value.
    const auto got = vark::win::tray_mouse_event(anchor, MAKELPARAM(c.message, 1));
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.message;
    if (!got) continue;
    EXPECT_EQ(got->kind, c.expected->kind) << c.message;
    EXPECT_EQ(got->button, c.expected->button) << c.message;
    // State is compared only for clicks; the Up given for the double-click and move cases is not
    // checked.
    if (got->kind == K::Click) {
      EXPECT_EQ(got->state, c.expected->state) << c.message;
    }
    EXPECT_EQ(got->position.x, -300) << c.message;
    EXPECT_EQ(got->position.y, 1060) << c.message;
  }
}

TEST(NativeMenu, MirrorsTheTrayMenu) {
  vark::RunningInfo running{"p1", "A & B", true, false};
  // The running entry's name holds an ampersand, which the native menu must escape.
  const Menu menu = vark::build_tray_menu({}, running, vark::default_tray_labels());
  HMENU native = vark::win::build_native_menu(menu);
  ASSERT_NE(native, nullptr);
  ASSERT_EQ(GetMenuItemCount(native), static_cast<int>(menu.items.size()));
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    const MenuItem& item = menu.items[i];
    // Items are looked up by position; separators are included in the count.
    const UINT state = GetMenuState(native, static_cast<UINT>(i), MF_BYPOSITION);
    if (item.kind == MenuItem::Kind::Separator) {
      EXPECT_TRUE(state & MF_SEPARATOR) << i;
      continue;
    }
    // An item is grayed exactly when the shell item is disabled.
    EXPECT_EQ((state & MF_GRAYED) != 0, !item.enabled) << item.id;
    wchar_t text[256] = {};
    GetMenuStringW(native, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    // Command ids are the 1-based positions, separators counted, so the third item has id 3 and no
    // item has id 0.
    EXPECT_EQ(GetMenuItemID(native, static_cast<int>(i)), i + 1) << item.id;
    if (item.id == "status") {
      // A lone "&" would become a mnemonic underline, so the text must contain "&&".
      EXPECT_EQ(std::wstring(text), L"\u23F8 A && B") << "an ampersand is no mnemonic";
    }
    if (item.id == "quit") {
      EXPECT_EQ(std::wstring(text), L"Afsluiten");
    }
  }
  // The caller owns the HMENU that build_native_menu returns.
  DestroyMenu(native);
}

TEST_F(ShellTest, WindowOperationsAndMonitors) {
  ASSERT_TRUE(shell_.create_window(main_config()).ok());
  vark::shell::Window* window = shell_.window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(shell_.window("other"), nullptr);
  EXPECT_EQ(window->is_visible().value(), false) << "created hidden";
  const auto size = window->outer_size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 360U);
  EXPECT_EQ(size->height, 480U);
  // A fractional height of 200.4 yields a window 200 pixels tall.
  ASSERT_TRUE(window->set_size({360, 200.4}).ok());
  EXPECT_EQ(window->outer_size()->height, 200U);

  const auto monitors = window->available_monitors();
  ASSERT_TRUE(monitors.ok());
  // The test display is a single 1920 × 1080 monitor at the origin.
  ASSERT_EQ(monitors->size(), 1U);
  const vark::shell::Monitor& monitor = monitors->front();
  EXPECT_EQ(monitor.rect, (vark::shell::PhysicalRect{0, 0, 1920, 1080}));
  EXPECT_GE(monitor.work_area.x, 0);
  EXPECT_GT(monitor.work_area.width, 0U);
  EXPECT_LE(monitor.work_area.y + static_cast<std::int64_t>(monitor.work_area.height), 1080);
  EXPECT_EQ(monitor.scale_factor, 1.0);
  EXPECT_EQ(window->primary_monitor().value(), monitor);
  // (1919.5, 1079.5) lies inside the last pixel, while x = 1920 is one past the right edge, so
  // monitor rects are treated as half-open.
  EXPECT_EQ(window->monitor_from_point({1919.5, 1079.5}).value(), monitor);
  EXPECT_FALSE(window->monitor_from_point({1920, 500}).value()) << "the right edge belongs to no monitor";
  EXPECT_FALSE(window->monitor_from_point({-1, -1}).value());

  // A 360 × 480 window at (1548, 548) ends at (1908, 1028), inside the monitor.
  ASSERT_TRUE(window->set_position({1548, 548}).ok());
  ASSERT_TRUE(window->show().ok());
  EXPECT_EQ(window->is_visible().value(), true);
  EXPECT_EQ(window->current_monitor().value(), monitor);
  RECT r{};
  // The window is found by its class and its rect read straight from Win32, not through the shell.
  ASSERT_TRUE(GetWindowRect(FindWindowW(L"VarkTimerPopover", nullptr), &r));
  EXPECT_EQ(r.left, 1548);
  EXPECT_EQ(r.top, 548);
  ASSERT_TRUE(window->hide().ok());
  EXPECT_EQ(window->is_visible().value(), false);
}

TEST_F(ShellTest, ATrayClickPlacesThePopoverInsideTheWorkArea) {
  ASSERT_TRUE(shell_.create_window(main_config()).ok());
  vark::shell::Window* window = shell_.window("main");
  const auto monitors = window->available_monitors();
  ASSERT_TRUE(monitors.ok() && !monitors->empty());
  const vark::shell::PhysicalRect work = monitors->front().work_area;
  // `state` carries open or closed between the two toggle calls, so the second call with the same
  // state hides the window.
  auto clock = vark::system_popover_clock();
  vark::PopoverState state;

  // Near the bottom-right corner, where the tray sits: kept 12 pixels from
  // the work area's right and bottom edges.
  vark::toggle_popover(shell_, state, *clock, {1800, 1060});
  EXPECT_EQ(window->is_visible().value(), true);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(FindWindowW(L"VarkTimerPopover", nullptr), &r));
  // Worked case for a full 1920 × 1080 work area: the right limit is 1908 and the bottom limit is
  // 1068. The click x plus half the width gives 1980, clamped to 1908; 1060 − 12 gives 1048, which
  // is below 1068. The window then spans 1548–1908 by 568–1048.
  const LONG right = work.x + static_cast<LONG>(work.width) - 12;
  const LONG bottom_limit = work.y + static_cast<LONG>(work.height) - 12;
  EXPECT_EQ(r.right, std::min<LONG>(1800 + 180, right));
  EXPECT_EQ(r.bottom, std::min<LONG>(1060 - 12, bottom_limit));
  EXPECT_EQ(r.right - r.left, 360);
  EXPECT_EQ(r.bottom - r.top, 480);

  // A second click closes it.
  vark::toggle_popover(shell_, state, *clock, {1800, 1060});
  EXPECT_EQ(window->is_visible().value(), false);
}

TEST_F(ShellTest, LosingTheFocusIsReported) {
  ASSERT_TRUE(shell_.create_window(main_config()).ok());
  vark::shell::Window* window = shell_.window("main");
  ASSERT_TRUE(window->show().ok());
  (void)window->set_focus();
  ASSERT_TRUE(pump_until([&] {
    return std::count(handlers_.window_events.begin(), handlers_.window_events.end(),
                      std::pair<std::string, WindowEvent>("main", WindowEvent::FocusGained)) > 0;
  })) << "the window never got the focus";
  // Another window of the desktop takes it.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  // Both the foreground and the active window move to `other`, which should make the shell report
  // FocusLost for "main".
  SetForegroundWindow(other);
  SetActiveWindow(other);
  EXPECT_TRUE(pump_until([&] {
    return std::count(handlers_.window_events.begin(), handlers_.window_events.end(),
                      std::pair<std::string, WindowEvent>("main", WindowEvent::FocusLost)) > 0;
  })) << "no focus loss arrived";
  DestroyWindow(other);
}

// Start-up as the platform runs it: the window "main" from the fixed
// configuration, hidden, then setup, then the loop until exit.
TEST(ShellPlatform, CreatesMainHiddenFromTheConfigurationThenRunsSetupAndTheLoop) {
  // Setup records what it sees at that point (whether "main" exists, whether it is hidden, and its
  // size), then asks for exit code 0 so that run returns.
  struct Handlers final : Recorder {
    vark::shell::Status setup(vark::shell::Shell& shell) override {
      vark::shell::Window* main = shell.window("main");
      saw_main = main != nullptr;
      if (main != nullptr) {
        hidden = !main->is_visible().value();
        size = main->outer_size().value();
      }
      shell.exit(0);
      return vark::Unit{};
    }
    bool saw_main = false;
    bool hidden = false;
    vark::shell::PhysicalSize size;
  } handlers;
  static const vark::shell::AssetTable kNoAssets{};
  // The app context is built from an empty asset table.
  auto context = vark::shell::build_app_context(kNoAssets);
  ASSERT_TRUE(context.ok()) << context.error();
  vark::win::Win32ShellPlatform platform;
  // run creates "main" from the configuration hidden, calls setup, then runs the loop and returns
  // the exit code.
  const auto ran = platform.run(*context, handlers);
  ASSERT_TRUE(ran.ok()) << ran.error().text;
  EXPECT_EQ(*ran, 0);
  EXPECT_TRUE(handlers.saw_main);
  EXPECT_TRUE(handlers.hidden);
  EXPECT_EQ(handlers.size, (vark::shell::PhysicalSize{360, 480}));

  struct Failing final : Recorder {
    vark::shell::Status setup(vark::shell::Shell&) override { return vark::make_err(std::string("no tray")); }
  } failing;
  // The same platform object runs a second time; a setup error is reported with stage Setup and
  // the text setup returned.
  const auto failed = platform.run(*context, failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().stage, vark::shell::ShellFailure::Stage::Setup);
  EXPECT_EQ(failed.error().text, "no tray");
}

TEST_F(ShellTest, ExitEndsTheLoopWithItsCode) {
  // An exit requested before the loop starts makes run_loop return that code, 7 here.
  shell_.exit(7);
  EXPECT_EQ(shell_.run_loop(), 7);
  EXPECT_FALSE(shell_.emit("tray-action", "{}").ok()) << "no webview host in this build";
}

}  // namespace
