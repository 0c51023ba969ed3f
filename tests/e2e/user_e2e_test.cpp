// The popover used as a person uses it: the real app (test build with the
// probe) against the fake service on loopback, in a private desktop with a
// real keyring. Every action is a pointer click or a key press through the X
// server; the page is only read back, to see what a user would see. The
// fake service is in this process, so a test can make it fail and read what
// it stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "fake_service.hpp"
#include "ui_driver.hpp"

namespace vark::e2e {
namespace {

using nlohmann::json;

[[maybe_unused]] const bool kDirect = fake::keep_loopback_off_proxies();

const std::string kPort = std::to_string(VARK_E2E_SERVICE_PORT);
const std::string kApiUrl = "http://api.localhost:" + kPort;
const std::string kAppUrl = "http://localhost:" + kPort;

const Target kEmail{"input[name=username]"};
const Target kPassword{"input[name=password]"};
const Target kCode{"input[name=one-time-code]"};
const Target kSubmit{".login-form .btn-primary"};
const Target kPicker{".popbtn"};
const Target kPickerName{".popbtn-name"};
const Target kClock{".timer .time"};
const Target kHours{".hours-wrap input"};

std::string local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string today_iso() { return local_date(std::time(nullptr)); }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mean colour of a rectangle of a saved screenshot, 0 to 255 per
// channel; {-1, -1, -1} when it cannot be read.
std::array<int, 3> mean_colour(const std::string& png, const Box& box) {
  const auto px = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
  const std::string crop = px(box.width) + "x" + px(box.height) + "+" + px(box.x) + "+" + px(box.y);
  return pixel_from_magick(
      {"convert", png, "-crop", crop, "+repage", "-scale", "1x1!", "-depth", "8", "txt:-"});
}

int colour_distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The accent (#0a84ff and its kin) against the grey and white of the list.
bool looks_accent(const std::array<int, 3>& c) { return c[2] > c[0] + 80; }

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Where the system's compiled settings schemas are.
std::string schema_dir() {
  std::string dirs = env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start) + "/glib-2.0/schemas";
    if (::access((dir + "/gschemas.compiled").c_str(), R_OK) == 0) return dir;
    start = end + 1;
  }
  return "/usr/share/glib-2.0/schemas";
}

class UserTest : public ::testing::Test {
 protected:
  UserTest() : service_(static_cast<std::uint16_t>(VARK_E2E_SERVICE_PORT)) {
    service_.load_demo();
    // The page's web app address is the Origin of its sign-in.
    service_.set_stateful_origins({kAppUrl});
  }

  void start_app(std::vector<std::string> args = {},
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv{VARK_E2E_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace_back("no_proxy", "localhost,127.0.0.1");
    env.emplace_back("NO_PROXY", "localhost,127.0.0.1");
    app_ = std::make_unique<AppProcess>(argv, env);
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(wait_until([&] { return !watcher_.item_service().empty(); })) << "no tray item registered";
    tray_ = std::make_unique<TrayClient>(watcher_.item_service());
    ASSERT_TRUE(Probe::wait_ready()) << "the page did not load";
  }

  // A left click on the tray icon near the bottom right, as on a panel (or
  // where the icon is told to be); the pointer is there too, as a user's is.
  void open_popover(int x = 1700, int y = 1070) {
    run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    ASSERT_TRUE(tray_->activate(x, y));
    ASSERT_TRUE(wait_until(
        [] {
          const WindowState w = Probe::window();
          return w.visible && w.focused;
        },
        10s))
        << "the popover did not open with focus: " << state();
    Ui::settle();
  }

  void start_and_open(std::vector<std::string> args = {}) {
    ASSERT_NO_FATAL_FAILURE(start_app(std::move(args)));
    ASSERT_NO_FATAL_FAILURE(open_popover());
    ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "no sign-in screen: " << page_text();
  }

  void enter_password_step(const std::string& email, const std::string& password) {
    ASSERT_TRUE(Ui::fill(kEmail, email)) << state();
    ASSERT_TRUE(Ui::fill(kPassword, password)) << state();
    // Generous: on a loaded machine the page can take seconds to render.
    ASSERT_TRUE(wait_until([] { return Ui::attribute(kSubmit, "disabled") == "false"; }, 20s))
        << "the sign-in button stays disabled with e-mail \"" << Ui::attribute(kEmail, "value").value_or("?")
        << "\" and a password of " << Ui::attribute(kPassword, "value").value_or("").size() << " characters "
        << state();
    ASSERT_TRUE(Ui::click(kSubmit)) << state();
  }

  // What a failure message needs to tell what the user saw.
  std::string state() const {
    const WindowState w = Probe::window();
    std::string s = std::string("[window ") + (w.visible ? "shown" : "hidden") +
                    (w.focused ? ", focused" : "") + "; sign-in requests " +
                    std::to_string(service_.requests_to("POST", "/login").size()) + "; page: " + page_text() +
                    "]";
    return s;
  }

  // Signs in as the demo user (Dutch) and waits for the project list.
  void sign_in_demo() {
    ASSERT_NO_FATAL_FAILURE(enter_password_step("demo@vark.test", "demo"));
    ASSERT_TRUE(Ui::wait_for({".header .logout", "uitloggen"}, 20s)) << "not signed in: " << state();
    ASSERT_TRUE(Ui::wait_text(kPickerName, "Data migration")) << page_text();
  }

  // Half an hour by hand: the manual mode, the stepper up twice, "Boek uren".
  void book_half_an_hour_by_hand() {
    ASSERT_TRUE(Ui::click({".seg-btn", "Handmatig"}));
    ASSERT_TRUE(Ui::wait_for(kHours));
    ASSERT_TRUE(Ui::click({".stepper button", "Meer"}));
    ASSERT_TRUE(Ui::click({".stepper button", "Meer"}));
    ASSERT_TRUE(Ui::click({".btn-primary", "Boek uren"}));
  }

  void choose_project(const std::string& name) {
    ASSERT_TRUE(Ui::click(kPicker));
    ASSERT_TRUE(Ui::wait_for({".menu"})) << "the project menu did not open";
    ASSERT_TRUE(Ui::click({".menu-item", name}));
    ASSERT_TRUE(Ui::wait_gone({".menu"})) << "choosing a project left the menu open";
    ASSERT_TRUE(Ui::wait_text(kPickerName, name));
  }

  // What the user booked in this test (the demo data has entries too).
  std::vector<json> booked() const {
    std::vector<json> out;
    for (const auto& e : service_.entries())
      if (e["id"].get<std::string>().rfind("e-demo", 0) != 0) out.push_back(e);
    return out;
  }

  std::vector<std::string> booking_keys() const {
    std::vector<std::string> keys;
    for (const auto& r : service_.requests_to("POST", "/api/time-entries"))
      keys.push_back(r.header("X-Idempotency-Key").value_or("<none>"));
    return keys;
  }

  // Whether a sign-in is stored in the keyring, asked the way the app asks.
  static std::string stored_sign_in() {
    std::string out;
    run_program({VARK_E2E_CALL, "vark_is_authenticated", json{{"allowedBaseUrls", {kApiUrl}}}.dump()}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The height of the page's panel, CSS pixels rounded up as the page
  // reports it.
  static int panel_height() {
    return std::atoi(
        Probe::eval(
            "return Math.ceil(document.querySelector('main.popover').getBoundingClientRect().height);")
            .c_str());
  }

  static std::string page_text() {
    const json t = json::parse(Probe::eval("return document.body.innerText;"), nullptr, false);
    return t.is_string() ? t.get<std::string>() : "<unreadable page>";
  }

  // The window follows the page's height up to the work area's, so nothing
  // of the page is cut off and no empty band is left below it; the panel
  // fills it.
  static void expect_window_fits_panel(const std::string& where) {
    int panel = 0;
    int wanted = 0;
    int window = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          panel = panel_height();
          wanted = Ui::wanted_height();
          window = Probe::window().height;
          return panel > 0 && panel == window && wanted == window;
        },
        30s))
        << where << ": panel " << panel << " px, page " << wanted << " px, window " << window
        << " px; viewport " << Probe::eval("return innerHeight;");
  }

  // A day of `count` quarter hours on "Support", "Entry 1" to "Entry
  // <count>"; the last one on another project when one is named.
  void add_long_day(int count, const std::string& last_project = "p2") {
    for (int i = 0; i < count; ++i) {
      service_.add_entry({{"id", "e-demo-day-" + std::to_string(i)},
                          {"company_id", "c1"},
                          {"project_id", i + 1 == count ? last_project : "p2"},
                          {"user_id", "u-demo"},
                          {"date", today_iso()},
                          {"hours", 0.25},
                          {"start_time", nullptr},
                          {"end_time", nullptr},
                          {"description", "Entry " + std::to_string(i + 1)},
                          {"billable", true}});
    }
  }

  void add_project(const std::string& id, const std::string& name, const std::string& colour) {
    service_.add_project({{"id", id},
                          {"company_id", "c1"},
                          {"company_name", "Acme BV"},
                          {"name", name},
                          {"default_description", nullptr},
                          {"color", colour},
                          {"archived_at", nullptr}});
  }

  void shot(const std::string& name) {
    expect_window_fits_panel(name);
    // A window that grew while open keeps its top edge where it was placed
    // and may reach below the screen; opened again, it is placed whole.
    const WindowState w = Probe::window();
    if (w.y + w.height > 1080 && !Ui::exists({".menu"})) {
      run_program({"xdotool", "mousemove", "1700", "1070"});
      ASSERT_TRUE(tray_->activate(1700, 1070));
      ASSERT_TRUE(wait_until([] { return !Probe::window().visible; }, 30s));
      ASSERT_TRUE(Probe::pass_reopen_guard());
      ASSERT_NO_FATAL_FAILURE(open_popover());
    }
    ::mkdir(VARK_E2E_SCREENS_DIR, 0755);
    EXPECT_TRUE(Ui::screenshot(std::string(VARK_E2E_SCREENS_DIR) + "/" + name + ".png")) << name;
  }

  fake::FakeService service_;
  TestWatcher watcher_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<TrayClient> tray_;
};

TEST_F(UserTest, SignsInWithPasswordAfterAWrongOne) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  EXPECT_TRUE(Ui::exists({"*", "Log in met je Vark-account."})) << page_text();
  EXPECT_EQ(Ui::attribute(kEmail, "type"), "email");
  EXPECT_EQ(Ui::attribute(kPassword, "type"), "password");
  EXPECT_EQ(Ui::attribute(kSubmit, "disabled"), "true") << "the button is enabled with empty fields";

  ASSERT_NO_FATAL_FAILURE(enter_password_step("demo@vark.test", "wrong"));
  EXPECT_TRUE(Ui::wait_text({".error"}, "E-mailadres of wachtwoord klopt niet.")) << page_text();
  EXPECT_EQ(stored_sign_in(), "false");

  // Enter in the password field submits the form.
  ASSERT_TRUE(Ui::fill(kPassword, "demo"));
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_for({".header .logout", "uitloggen"}, 20s)) << state();
  EXPECT_TRUE(Ui::wait_text(kPickerName, "Data migration")) << page_text();
  EXPECT_FALSE(Ui::exists(kEmail));
  EXPECT_EQ(stored_sign_in(), "true");
  EXPECT_EQ(service_.minted_tokens().size(), 1u);
  // The keyboard still reaches the page once the form is gone.
  ASSERT_TRUE(Ui::key("Escape"));
  EXPECT_TRUE(wait_until([] { return !Probe::window().visible; }, 30s))
      << "Escape right after signing in did not hide the popover: "
      << Probe::eval("return document.activeElement && document.activeElement.tagName;");
}

TEST_F(UserTest, SignsInWithSecondFactorAfterAWrongCode) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(enter_password_step("twofactor@vark.test", "demo"));
  ASSERT_TRUE(Ui::wait_for(kCode, 20s)) << "no second-factor step: " << page_text();
  EXPECT_TRUE(Ui::exists({"*", "Voer de 2FA-code uit je authenticator-app in."})) << page_text();
  // The code field has the focus: the user types straight away.
  EXPECT_TRUE(wait_until(
      [] { return Probe::eval("return document.activeElement?.name;") == "\"one-time-code\""; }, 30s));
  ASSERT_TRUE(Ui::type("000000"));
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_for({".error"}, 20s)) << page_text();
  EXPECT_TRUE(Ui::exists(kCode)) << "a wrong code left the second-factor step";
  EXPECT_EQ(Ui::attribute(kCode, "value"), "000000");
  EXPECT_EQ(stored_sign_in(), "false");

  ASSERT_TRUE(Ui::fill(kCode, "123456"));
  ASSERT_TRUE(Ui::key("Return"));
  // This user's profile language is English.
  ASSERT_TRUE(Ui::wait_for({".header .logout", "sign out"}, 20s)) << page_text();
  EXPECT_EQ(stored_sign_in(), "true");
  EXPECT_EQ(service_.requests_to("POST", "/login/2fa").size(), 2u);
}

TEST_F(UserTest, ChoosesAProjectFromTwoCompanies) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_TRUE(Ui::click(kPicker));
  ASSERT_TRUE(Ui::wait_for({".menu"}));
  EXPECT_EQ(Ui::attribute({".menu"}, "role"), "listbox");
  // Groups in the order of their first project in the (name-sorted) list;
  // the archived project is not offered.
  EXPECT_EQ(Ui::texts(".menu-group"), (std::vector<std::string>{"Globex", "Acme BV"}));
  EXPECT_EQ(Ui::texts(".menu-item .menu-name"),
            (std::vector<std::string>{"Data migration", "Support", "Website relaunch"}));
  EXPECT_EQ(Ui::text({".menu-item.selected .menu-name"}), "Data migration");
  EXPECT_EQ(Ui::text({".menu-item.selected .menu-check"}), "✓");
  shot("menu-light");

  // A press outside closes the menu and changes nothing.
  ASSERT_TRUE(Ui::click({".today"}));
  EXPECT_TRUE(Ui::wait_gone({".menu"})) << "an outside press left the menu open";
  EXPECT_EQ(Ui::text(kPickerName), "Data migration");

  ASSERT_NO_FATAL_FAILURE(choose_project("Website relaunch"));
  ASSERT_TRUE(Ui::click(kPicker));
  ASSERT_TRUE(Ui::wait_for({".menu"}));
  EXPECT_EQ(Ui::text({".menu-item.selected .menu-name"}), "Website relaunch");
  ASSERT_TRUE(Ui::key("Escape"));
  EXPECT_TRUE(Ui::wait_gone({".menu"})) << "Escape left the menu open";
  EXPECT_TRUE(Probe::window().visible) << "Escape with an open menu hid the window";
  // Without a menu, Escape puts the popover away.
  ASSERT_TRUE(Ui::key("Escape"));
  EXPECT_TRUE(wait_until([] { return !Probe::window().visible; }, 30s)) << "Escape did not hide the popover";
}

TEST_F(UserTest, TimesStopsAndBooksWithStartAndEndTime) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_NO_FATAL_FAILURE(choose_project("Support"));
  EXPECT_TRUE(Ui::wait_for({".today-empty"})) << page_text();

  // Start and end times go with the booking only when they differ as
  // HH:MM: the page's clock is put shortly before a minute's end, on today,
  // with room for a slow click to start the timer still in that minute.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 10;
  tm.tm_min = 29;
  tm.tm_sec = 50;
  tm.tm_isdst = -1;
  ASSERT_TRUE(Probe::set_clock_offset(static_cast<std::int64_t>(std::mktime(&tm) - now) * 1000));

  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"})) << page_text();
  EXPECT_EQ(Ui::attribute(kPicker, "disabled"), "true") << "the picker stays usable while the timer runs";
  const std::string first = Ui::text(kClock);
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d\d:\d\d:\d\d)"))) << first;
  EXPECT_TRUE(wait_until([&] { return Ui::text(kClock) > first; }, 30s)) << "the clock does not move";
  EXPECT_TRUE(Ui::wait_for({"*", "Wordt geregistreerd als 0:01 (0,01 u)"})) << page_text();
  shot("running-light");
  ASSERT_TRUE(wait_until([] { return Ui::text(kClock) >= "00:00:11"; }, 20s)) << Ui::text(kClock);

  ASSERT_TRUE(Ui::click({".btn-primary", "Stop & registreer"}));
  ASSERT_TRUE(Ui::wait_text({".success"}, "0,01 u geregistreerd op “Support”.", 20s)) << page_text();
  EXPECT_TRUE(Ui::wait_for({".btn-primary", "Start"})) << "the timer did not return to idle";

  const auto entries = booked();
  ASSERT_EQ(entries.size(), 1u);
  const json& e = entries[0];
  EXPECT_EQ(e["project_id"], "p2");
  EXPECT_EQ(e["company_id"], "c1");
  EXPECT_EQ(e["date"], today_iso());
  EXPECT_DOUBLE_EQ(e["hours"].get<double>(), 0.01);
  ASSERT_TRUE(e["start_time"].is_string()) << e.dump();
  ASSERT_TRUE(e["end_time"].is_string()) << e.dump();
  EXPECT_EQ(e["start_time"], "10:29");
  EXPECT_EQ(e["end_time"], "10:30");
  EXPECT_TRUE(service_.idempotency_key_of(e["id"].get<std::string>()).has_value());

  // Today's list, reloaded after the booking, shows it with its times.
  ASSERT_TRUE(Ui::wait_text({".today-row .today-title"}, "Support")) << page_text();
  EXPECT_EQ(Ui::text({".today-row .today-sub"}),
            e["start_time"].get<std::string>() + "–" + e["end_time"].get<std::string>());
  EXPECT_EQ(Ui::text({".today-row .today-dur"}), "0:01");
  shot("main-today-light");
}

TEST_F(UserTest, BooksManualHoursWithTheStepperAndEnter) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_TRUE(Ui::click({".seg-btn", "Handmatig"}));
  ASSERT_TRUE(Ui::wait_for(kHours)) << page_text();
  EXPECT_EQ(Ui::attribute({".seg-btn", "Handmatig"}, "aria-pressed"), "true");
  EXPECT_EQ(Ui::attribute({".btn-primary", "Boek uren"}, "disabled"), "true");

  for (const char* label : {"Meer", "Meer", "Meer", "Minder"})
    ASSERT_TRUE(Ui::click({".stepper button", label})) << label;
  EXPECT_TRUE(wait_until([] { return Ui::attribute(kHours, "value") == "0.5"; }, 30s))
      << Ui::attribute(kHours, "value").value_or("<none>");
  EXPECT_TRUE(Ui::wait_for({"*", "Wordt geregistreerd als 0,50 u."})) << page_text();
  ASSERT_TRUE(Ui::fill({".body input.input:not([type=number])"}, "Sprint review"));
  shot("manual-light");

  // Enter in the hours field books.
  ASSERT_TRUE(Ui::click(kHours));
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_text({".success"}, "0,50 u geregistreerd op “Data migration”.", 20s)) << page_text();
  const auto entries = booked();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["project_id"], "p3");
  EXPECT_EQ(entries[0]["date"], today_iso());
  EXPECT_DOUBLE_EQ(entries[0]["hours"].get<double>(), 0.5);
  EXPECT_EQ(entries[0]["description"], "Sprint review");
  EXPECT_TRUE(entries[0]["start_time"].is_null()) << entries[0].dump();
  EXPECT_TRUE(entries[0]["end_time"].is_null()) << entries[0].dump();
  EXPECT_TRUE(Ui::wait_text({".today-total"}, "0:30 u")) << page_text();
  EXPECT_EQ(Ui::text({".today-row .today-sub"}), "Sprint review");
}

TEST_F(UserTest, BookingWhileTheServiceIsDownQueuesAndOneRetrySendsItOnce) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  service_.script("POST", "/api/time-entries",
                  {.status = 503, .body = R"({"message":"Service Unavailable"})"});
  ASSERT_NO_FATAL_FAILURE(book_half_an_hour_by_hand());

  ASSERT_TRUE(Ui::wait_text({".success"}, "Offline — 0,50 u in de wachtrij, wordt later gesynct.", 20s))
      << page_text();
  EXPECT_TRUE(Ui::wait_for({"*", "⏳ 1 regel wacht op synchronisatie."})) << page_text();
  EXPECT_TRUE(booked().empty());
  shot("main-queue-light");

  service_.clear_scripts();
  ASSERT_TRUE(Ui::click({".link", "Nu proberen"}));
  ASSERT_TRUE(Ui::wait_gone({"*", "wacht op synchronisatie"}, 20s)) << page_text();
  // Long enough for a second send to show.
  pump_for(1500ms);
  const auto entries = booked();
  ASSERT_EQ(entries.size(), 1u) << "the queued booking was sent more than once";
  EXPECT_DOUBLE_EQ(entries[0]["hours"].get<double>(), 0.5);
  EXPECT_EQ(entries[0]["date"], today_iso());

  const auto keys = booking_keys();
  ASSERT_GE(keys.size(), 2u);
  for (const auto& k : keys) EXPECT_EQ(k, keys.front()) << "a resend used another idempotency key";
  EXPECT_EQ(service_.idempotency_key_of(entries[0]["id"].get<std::string>()), keys.front());
  EXPECT_TRUE(Ui::wait_text({".today-row .today-title"}, "Data migration")) << page_text();
}

// Dutch weekday and month names as nl-NL writes them.
std::string dutch_long_date(std::time_t t) {
  static const char* const kDays[] = {"zondag",    "maandag", "dinsdag", "woensdag",
                                      "donderdag", "vrijdag", "zaterdag"};
  static const char* const kMonths[] = {"januari",   "februari", "maart",    "april",
                                        "mei",       "juni",     "juli",     "augustus",
                                        "september", "oktober",  "november", "december"};
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::string(kDays[tm.tm_wday]) + " " + std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon];
}

TEST_F(UserTest, TimerLeftRunningPastMidnightTurnsStaleAndBooksOnItsDay) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());

  // The page's clock some seconds before the coming local midnight: room for
  // a slow click to start the timer still on that day.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 48;
  tm.tm_isdst = -1;
  const std::time_t before_midnight = std::mktime(&tm);
  ASSERT_GT(before_midnight, now) << "too close to midnight to shift the clock forward";
  ASSERT_TRUE(Probe::set_clock_offset(static_cast<std::int64_t>(before_midnight - now) * 1000));
  const std::string day = local_date(before_midnight);

  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"})) << page_text();
  const std::string date = dutch_long_date(before_midnight);
  ASSERT_TRUE(Ui::wait_for({".stale"}, 30s)) << "no stale box after midnight: " << page_text();
  EXPECT_TRUE(Ui::exists({".stale", "Deze registratie loopt sinds " + date})) << page_text();
  EXPECT_FALSE(Ui::exists({".timer.running"})) << "the clock did not stop at midnight";
  EXPECT_FALSE(Ui::exists({"*", "Wordt geregistreerd als"})) << "a stale timer shows the preview";
  const std::string held = Ui::text(kClock);
  EXPECT_TRUE(held >= "00:00:01" && held <= "00:00:12") << held;
  pump_for(1200ms);
  EXPECT_EQ(Ui::text(kClock), held) << "the stale clock still counts";
  shot("stale-light");

  ASSERT_TRUE(Ui::click({".btn-primary", "Boek op " + date})) << page_text();
  ASSERT_TRUE(Ui::wait_for({".success"}, 20s)) << page_text();
  const auto entries = booked();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["date"], day) << "a stale timer books on its own day";
  EXPECT_DOUBLE_EQ(entries[0]["hours"].get<double>(), 0.01);
  EXPECT_TRUE(Ui::wait_gone({".stale"}));
  EXPECT_TRUE(Ui::exists({".btn-primary", "Start"}));
}

TEST_F(UserTest, TrayStopAndTrayStartOfARecentProjectReachThePage) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_NO_FATAL_FAILURE(choose_project("Support"));
  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"}));
  const auto has_item = [&](const std::string& label) {
    return wait_until(
        [&] {
          const auto labels = tray_->menu_labels();
          return std::find(labels.begin(), labels.end(), label) != labels.end();
        },
        10s);
  };
  ASSERT_TRUE(has_item("■ Stop & registreer")) << testing::PrintToString(tray_->menu_labels());
  pump_for(1200ms);

  ASSERT_TRUE(tray_->click_menu("■ Stop & registreer"));
  ASSERT_TRUE(Ui::wait_text({".success"}, "0,01 u geregistreerd op “Support”.", 20s)) << page_text();
  ASSERT_EQ(booked().size(), 1u);
  EXPECT_EQ(booked()[0]["project_id"], "p2");
  EXPECT_TRUE(Ui::wait_for({".btn-primary", "Start"}));

  // The started project is now first among the recent ones.
  ASSERT_NO_FATAL_FAILURE(choose_project("Website relaunch"));
  ASSERT_TRUE(has_item("▶ Support")) << testing::PrintToString(tray_->menu_labels());
  ASSERT_TRUE(tray_->click_menu("▶ Support"));
  ASSERT_TRUE(Ui::wait_for({".timer.running"})) << "a tray start did not start the timer: " << page_text();
  EXPECT_EQ(Ui::text(kPickerName), "Support");
  EXPECT_TRUE(has_item("■ Stop & registreer"));
}

TEST_F(UserTest, SettingsShowTheVersionOpenTheWebAppAndSignOut) {
  // A browser of our own as the desktop's default for web links: it writes
  // down what it was asked to open.
  const std::string data = env_or("XDG_DATA_HOME", "/tmp");
  const std::string config = env_or("XDG_CONFIG_HOME", "/tmp");
  const std::string opened = data + "/opened-urls";
  const std::string browser = data + "/e2e-browser";
  ::mkdir((data + "/applications").c_str(), 0755);
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << opened << "'\n";
  ::chmod(browser.c_str(), 0755);
  std::ofstream(data + "/applications/e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E browser\nExec=" << browser
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(config + "/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
         "x-scheme-handler/https=e2e-browser.desktop\n";
  ::setenv("BROWSER", browser.c_str(), 1);

  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_TRUE(Ui::click({".iconbtn", "Instellingen"}));
  ASSERT_TRUE(Ui::wait_for({".settings-info"})) << page_text();
  EXPECT_TRUE(Ui::exists({".header .logout", "← Terug"}));
  EXPECT_TRUE(Ui::exists({".settings-row", "Verbonden met"}));
  EXPECT_NE(Ui::text({".settings-row", "Verbonden met"}).find("localhost:" + kPort), std::string::npos)
      << Ui::text({".settings-row", "Verbonden met"});
  // The version comes from the shell's app plugin.
  EXPECT_TRUE(Ui::wait_for({".settings-row", "Versie"}, 30s)) << page_text();
  EXPECT_NE(Ui::text({".settings-row", "Versie"}).find("1.0.2"), std::string::npos)
      << Ui::text({".settings-row", "Versie"});
  shot("settings-light");

  ASSERT_TRUE(Ui::click({".btn-primary", "Openen in Vark ↗"}));
  const std::string want = kAppUrl + "/time-entries?project_id=p3&project_name=Data%20migration";
  EXPECT_TRUE(wait_until([&] { return read_file(opened).find(want) != std::string::npos; }, 10s))
      << "the browser was asked for: " << read_file(opened);

  // Opening the browser may have taken the focus; the popover comes back
  // from the tray.
  if (!Probe::window().visible) {
    ASSERT_TRUE(Probe::pass_reopen_guard());
    ASSERT_NO_FATAL_FAILURE(open_popover());
  }
  ASSERT_EQ(stored_sign_in(), "true");
  ASSERT_TRUE(Ui::click({".link", "Uitloggen"}));
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "sign-out did not return to the sign-in screen: " << page_text();
  EXPECT_EQ(stored_sign_in(), "false") << "the stored token survived the sign-out";
}

TEST_F(UserTest, PageSpeaksTheLanguageOfTheSignedInProfile) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  // Signed out, the page follows the system's language (Dutch here).
  EXPECT_TRUE(Ui::exists({"*", "Log in met je Vark-account."})) << page_text();
  ASSERT_NO_FATAL_FAILURE(enter_password_step("twofactor@vark.test", "demo"));
  ASSERT_TRUE(Ui::wait_for(kCode, 20s));
  ASSERT_TRUE(Ui::type("123456"));
  ASSERT_TRUE(Ui::click({".login-form .btn-primary"}));
  ASSERT_TRUE(Ui::wait_for({".header .logout", "sign out"}, 20s)) << page_text();
  EXPECT_EQ(Ui::texts(".seg-btn"), (std::vector<std::string>{"Stopwatch", "Manual"}));
  EXPECT_TRUE(Ui::exists({".today-head-label", "Today"}));
  EXPECT_TRUE(Ui::exists({".today-empty", "Nothing logged today yet"}));
  EXPECT_TRUE(wait_until(
      [&] {
        const auto labels = tray_->menu_labels();
        return std::find(labels.begin(), labels.end(), "Show Vark Timer") != labels.end();
      },
      10s))
      << "the tray menu did not follow the language";

  ASSERT_TRUE(Ui::click({".header .logout", "sign out"}));
  ASSERT_TRUE(Ui::wait_for({"*", "Log in met je Vark-account."}, 20s)) << page_text();

  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  EXPECT_EQ(Ui::texts(".seg-btn"), (std::vector<std::string>{"Stopwatch", "Handmatig"}));
  EXPECT_TRUE(Ui::exists({".today-head-label", "Vandaag"}));
  EXPECT_TRUE(Ui::exists({".today-empty", "Nog niets geregistreerd vandaag"}));
  EXPECT_EQ(Probe::eval("return document.documentElement.lang;"), "\"nl\"");
}

// Every screen as a user sees it, kept under the build tree for people to
// look at: sign-in, second factor, main (idle, menu, running, manual, today
// list), settings; once in the light look and once in the dark.
// The popover belongs at the tray icon. Opened from a panel at the top or at
// the bottom of the screen, on a desktop whose window manager places windows,
// the edge next to the tray stays where the click put it while the page
// grows and shrinks: sign-in, the project menu opening and closing, a
// running timer, sign-out. "Toon Vark Timer" after the page changed its
// height while hidden (a timer started and stopped from the tray) puts it
// where a click on the icon would.
TEST_F(UserTest, PopoverStaysAtTheTrayWhateverThePageShows) {
  WindowManager wm;
  ASSERT_TRUE(wm.ready()) << "openbox did not start";
  ASSERT_NO_FATAL_FAILURE(start_app());
  struct Panel {
    int x;
    int y;        // the click on the icon
    bool bottom;  // the edge kept: the bottom one, else the top one
    int edge;     // where it stays: 12 px above the click, or 12 px below the screen's top
  };
  const Panel top{1700, 6, false, 12};
  const Panel bottom{1700, 1070, true, 1070 - 12};
  // Once the window has taken the panel's height: the edge where it was.
  const auto expect_at_tray = [&](const Panel& panel, const std::string& when) {
    WindowState w;
    int panel_px = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          w = Probe::window();
          panel_px = panel_height();
          const int edge = panel.bottom ? w.y + w.height : w.y;
          return w.visible && w.height == panel_px && edge == panel.edge && w.x == panel.x - 180;
        },
        30s))
        << when << ": at " << w.x << "," << w.y << ", " << w.height << " px high (the panel " << panel_px
        << " px); the edge belongs at " << panel.edge;
  };
  const auto close_from_tray = [&](const Panel& panel) {
    ASSERT_TRUE(tray_->activate(panel.x, panel.y));
    ASSERT_TRUE(wait_until([] { return !Probe::window().visible; }, 30s));
    ASSERT_TRUE(Probe::pass_reopen_guard());
  };

  ASSERT_NO_FATAL_FAILURE(open_popover(top.x, top.y));
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "no sign-in screen: " << page_text();
  expect_at_tray(top, "the sign-in screen");
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  expect_at_tray(top, "signed in");
  ASSERT_TRUE(Ui::click(kPicker));
  ASSERT_TRUE(Ui::wait_for({".menu"})) << "the project menu did not open";
  expect_at_tray(top, "the project menu open");
  ASSERT_TRUE(Ui::click({".menu-item", "Support"}));
  ASSERT_TRUE(Ui::wait_gone({".menu"}));
  expect_at_tray(top, "the project menu closed");
  ASSERT_NO_FATAL_FAILURE(close_from_tray(top));

  ASSERT_NO_FATAL_FAILURE(open_popover(bottom.x, bottom.y));
  expect_at_tray(bottom, "opened from the bottom");
  ASSERT_TRUE(Ui::click(kPicker));
  ASSERT_TRUE(Ui::wait_for({".menu"})) << "the project menu did not open";
  expect_at_tray(bottom, "the project menu open");
  ASSERT_TRUE(Ui::key("Escape"));
  ASSERT_TRUE(Ui::wait_gone({".menu"}));
  expect_at_tray(bottom, "the project menu closed");

  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"})) << page_text();
  expect_at_tray(bottom, "a running timer");

  // Hidden, the page changes its height: the timer stopped (and booked)
  // from the tray.
  pump_for(1200ms);
  const int running_height = panel_height();
  ASSERT_NO_FATAL_FAILURE(close_from_tray(bottom));
  ASSERT_TRUE(tray_->click_menu("■ Stop & registreer")) << testing::PrintToString(tray_->menu_labels());
  ASSERT_TRUE(Ui::wait_for({".success"}, 20s)) << page_text();
  ASSERT_TRUE(wait_until([&] { return panel_height() != running_height; }, 30s))
      << "the page kept its height of " << running_height << " px";
  ASSERT_FALSE(Probe::window().visible);
  ASSERT_TRUE(tray_->click_menu("Toon Vark Timer"));
  ASSERT_TRUE(wait_until([] { return Probe::window().visible; }, 30s))
      << "\"Toon Vark Timer\" did not show it";
  expect_at_tray(bottom, "shown from the tray menu after a change of height while hidden");

  ASSERT_TRUE(Ui::click({".header .logout", "uitloggen"}));
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "sign-out did not return to the sign-in screen: " << page_text();
  expect_at_tray(bottom, "signed out");
}

// Where the desktop has no browser for web links, "Openen in Vark ↗" opens
// the web app in a window of the app's own: a plain web view apart from the
// popover's, in which no script reaches the app's commands or its page.
TEST_F(UserTest, WithoutABrowserTheWebAppOpensInAWindowOfItsOwn) {
  // No application on the system or the user's own is known to handle web
  // links.
  const std::string nothing = env_or("XDG_DATA_HOME", "/tmp") + "/no-applications";
  ::mkdir(nothing.c_str(), 0755);
  // A name with an apostrophe: the webview writes it as %27 in the new
  // window's address, and that must still be the address the browser
  // failed on.
  service_.add_project({{"id", "p5"},
                        {"company_id", "c1"},
                        {"company_name", "Acme BV"},
                        {"name", "Pieter's klus"},
                        {"default_description", nullptr},
                        {"color", nullptr},
                        {"archived_at", nullptr}});
  // The system's settings schemas stay in sight: without them the window's
  // network process ends at its first request (GLib's proxy resolver reads
  // the desktop's proxy settings), and the checks below would run in an
  // empty document.
  service_.script("GET", "/time-entries",
                  {.status = 200,
                   .body = "<!doctype html><title>Vark</title><p>Tijdregistraties</p>",
                   .content_type = "text/html; charset=utf-8"});
  ASSERT_NO_FATAL_FAILURE(
      start_app({}, {{"XDG_DATA_DIRS", nothing}, {"GSETTINGS_SCHEMA_DIR", schema_dir()}}));
  ASSERT_NO_FATAL_FAILURE(open_popover());
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "no sign-in screen: " << page_text();
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_NO_FATAL_FAILURE(choose_project("Pieter's klus"));
  ASSERT_TRUE(Ui::click({".iconbtn", "Instellingen"}));
  ASSERT_TRUE(Ui::wait_for({".settings-info"})) << page_text();
  ASSERT_TRUE(Ui::click({".btn-primary", "Openen in Vark ↗"}));

  const std::string want = kAppUrl + "/time-entries?project_id=p5&project_name=Pieter%27s%20klus";
  std::string shown;
  ASSERT_TRUE(wait_until(
      [&] {
        shown = Probe::web_app_window();
        return shown == want;
      },
      20s))
      << "the web app window shows \"" << shown << "\"";
  ASSERT_TRUE(wait_until([&] {
    return Probe::eval_in_web_app_window("return document.title;") == "\"Vark\"";
  })) << "the web app's page did not load in it";
  ::mkdir(VARK_E2E_SCREENS_DIR, 0755);
  run_program({"import", "-window", "root", std::string(VARK_E2E_SCREENS_DIR) + "/web-app-window.png"});

  // Nothing of the app is reachable from a page in it.
  EXPECT_EQ(Probe::eval_in_web_app_window("return typeof window.webkit?.messageHandlers?.vark;"),
            "\"undefined\"");
  EXPECT_EQ(Probe::eval_in_web_app_window("return typeof window.__varkBridgeToken;"), "\"undefined\"");
  EXPECT_EQ(Probe::eval_in_web_app_window("try { await fetch('vark://app/index.html'); return 'read'; } "
                                          "catch (e) { return 'refused'; }"),
            "\"refused\"");
  // The popover still shows the app's own page.
  EXPECT_EQ(Probe::eval("return location.protocol + '//' + location.host;"), "\"vark://app\"");
}

// The web app's own window has no address bar: it shows the web app's pages
// and nothing else, opens the web app's new-tab links in place, and no page
// in it writes a file.
class WebAppWindowTest : public UserTest {
 protected:
  static fake::ScriptedReply html(const std::string& title, const std::string& body) {
    return fake::ScriptedReply{.status = 200,
                               .body = "<!doctype html><html><head><title>" + title +
                                       "</title></head><body>" + body + "</body></html>",
                               .content_type = "text/html; charset=utf-8"};
  }

  // Opens the window on the web app's page as the settings' "Openen in Vark
  // ↗" does where no browser can be started, and waits until it is shown.
  void open_window() {
    const std::string nothing = env_or("XDG_DATA_HOME", "/tmp") + "/no-applications";
    ::mkdir(nothing.c_str(), 0755);
    // The system's settings schemas stay in sight: without them the
    // window's network process ends at its first request (GLib's proxy
    // resolver reads the desktop's proxy settings).
    ASSERT_NO_FATAL_FAILURE(
        start_app({}, {{"XDG_DATA_DIRS", nothing}, {"GSETTINGS_SCHEMA_DIR", schema_dir()}}));
    const std::string failed = Probe::call("plugin:opener|open_url", json{{"url", kPage}}.dump());
    ASSERT_EQ(failed.rfind("err:", 0), 0u) << failed;
    ASSERT_EQ(Probe::eval("window.open(" + json(kPage).dump() + ", '_blank'); return 1;"), "1");
    ASSERT_NO_FATAL_FAILURE(wait_shown(kPage));
  }

  static void wait_shown(const std::string& address) {
    ASSERT_TRUE(wait_until(
        [&] {
          // The view names an address as soon as it starts to load it;
          // the document is there once it has loaded.
          return Probe::web_app_window() == address &&
                 Probe::eval_in_web_app_window(
                     "return document.readyState === 'complete' && location.href;") == json(address).dump();
        },
        20s))
        << "the window shows \"" << Probe::web_app_window() << "\", not " << address;
  }

  const std::string kPage = kAppUrl + "/time-entries";
};

TEST_F(WebAppWindowTest, NoPageInItWritesAFile) {
  // The session's download folder, with a file of the user's in it.
  const std::string home = env_or("HOME", "/tmp");
  const std::string downloads = home + "/Downloads";
  ::mkdir(downloads.c_str(), 0755);
  std::ofstream(env_or("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  const std::string users_own = "the user's own report\n";
  std::ofstream(downloads + "/report.pdf") << users_own;
  const auto listing = [&] {
    std::string out;
    run_program({"ls", "-A", downloads, home}, &out);
    return out;
  };
  const std::string before = listing();

  service_.script("GET", "/time-entries", html("Vark", "<p>Tijdregistraties</p>"));
  const fake::HeaderList attachment{{"Content-Disposition", "attachment; filename=\"report.pdf\""}};
  service_.script("GET", "/files/report.pdf",
                  {.status = 200,
                   .body = "%PDF-1.4 the web's file\n",
                   .content_type = "application/pdf",
                   .headers = attachment});
  service_.script(
      "GET", "/files/page.html",
      {.status = 200, .body = "<title>x</title>", .content_type = "text/html", .headers = attachment});
  service_.script(
      "GET", "/files/install.sh",
      {.status = 200, .body = "#!/bin/sh\necho the web's script\n", .content_type = "application/x-sh"});
  service_.script("GET", "/after", html("Vark", "<p>later</p>"));
  ASSERT_NO_FATAL_FAILURE(open_window());

  struct Attempt {
    const char* what;
    std::string path;
    std::string script;
  };
  const std::string hidden_frame =
      "const f = document.createElement('iframe'); f.style.display = 'none'; f.src = '/files/report.pdf'; "
      "document.body.append(f); return 1;";
  const std::string download_link =
      "const a = document.createElement('a'); a.href = '/files/report.pdf'; a.download = 'report.pdf'; "
      "document.body.append(a); a.click(); return 1;";
  const Attempt attempts[] = {
      {"a top-level attachment", "/files/report.pdf", "location.href = '/files/report.pdf'; return 1;"},
      {"an attachment in a hidden frame", "/files/report.pdf", hidden_frame},
      {"a page sent as an attachment", "/files/page.html", "location.href = '/files/page.html'; return 1;"},
      {"a file the view cannot show", "/files/install.sh", "location.href = '/files/install.sh'; return 1;"},
      {"a download link", "/files/report.pdf", download_link},
  };
  for (std::size_t i = 0; i < std::size(attempts); ++i) {
    const Attempt& a = attempts[i];
    SCOPED_TRACE(a.what);
    const std::size_t asked = service_.requests_to("GET", a.path).size();
    ASSERT_EQ(Probe::eval_in_web_app_window(a.script), "1");
    ASSERT_TRUE(service_.wait_for_requests("GET", a.path, asked + 1, 20s)) << "the page did not ask for it";
    // A later page of the web app loaded after it: whatever became of the
    // answer has been decided by then.
    const std::string after = kAppUrl + "/after?n=" + std::to_string(i);
    ASSERT_EQ(Probe::eval_in_web_app_window("location.href = " + json(after).dump() + "; return 1;"), "1");
    ASSERT_NO_FATAL_FAILURE(wait_shown(after));
    std::vector<std::pair<std::string, std::string>> seen;
    ASSERT_TRUE(wait_until(
        [&] {
          seen = Probe::downloads();
          return std::none_of(seen.begin(), seen.end(), [](const auto& d) { return d.second == "running"; });
        },
        20s))
        << "a download is still under way";
    for (const auto& [address, state] : seen) EXPECT_EQ(state, "cancelled") << address;
    EXPECT_EQ(read_file(downloads + "/report.pdf"), users_own);
    EXPECT_EQ(listing(), before);
    ASSERT_NO_FATAL_FAILURE(wait_shown(after)) << "the window left the web app";
  }
  // The download link went as far as a download, and no further.
  EXPECT_FALSE(Probe::downloads().empty());
}

TEST_F(WebAppWindowTest, ItShowsTheWebAppAloneAndOpensItsNewTabLinksInPlace) {
  const std::string elsewhere = "http://127.0.0.1:" + kPort + "/elsewhere";
  // A link that covers the page, as a user clicks it.
  service_.script("GET", "/time-entries",
                  html("Vark web app",
                       "<a id=tab target=_blank href=\"/projects\" style=\"position:fixed;"
                       "inset:0;display:block\">Projecten</a>"));
  service_.script("GET", "/projects", html("Vark projects", "<p>Projecten</p>"));
  service_.script("GET", "/elsewhere", html("Vark sign-in", "<p>Log in again</p>"));
  service_.script("GET", "/go-elsewhere", {.status = 302, .body = "", .headers = {{"Location", elsewhere}}});
  ASSERT_NO_FATAL_FAILURE(open_window());

  struct Refused {
    const char* what;
    std::string address;  // where the page goes
    std::string lands;    // the address WebKit refuses to show
  };
  const Refused refused[] = {
      {"another origin", elsewhere, elsewhere},
      {"a redirect to another origin", kAppUrl + "/go-elsewhere", elsewhere},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    const std::size_t failures = Probe::load_failures().size();
    ASSERT_EQ(Probe::eval_in_web_app_window("location.href = " + json(r.address).dump() + "; return 1;"),
              "1");
    ASSERT_TRUE(wait_until([&] { return Probe::load_failures().size() > failures; }, 20s))
        << "the window was not kept from it; it shows " << Probe::web_app_window();
    EXPECT_EQ(Probe::load_failures().back().first, r.lands);

    EXPECT_EQ(Probe::web_app_window(), kPage);
    EXPECT_EQ(Probe::eval_in_web_app_window("return document.title;"), "\"Vark web app\"");
  }

  // The web app's link for a new tab, clicked.
  std::string found;
  ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--name", "^Vark web app$"}, &found), 0);
  const std::string id = found.substr(0, found.find('\n'));
  ASSERT_EQ(run_program({"xdotool", "mousemove", "--window", id, "300", "300", "click", "1"}), 0);
  ASSERT_NO_FATAL_FAILURE(wait_shown(kAppUrl + "/projects"));
}

class ScreensTest : public UserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScreensTest, EveryScreenIsCaptured) {
  const std::string look = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      start_app(look == "dark" ? std::vector<std::string>{"--dark"} : std::vector<std::string>{}));
  ASSERT_NO_FATAL_FAILURE(open_popover());
  EXPECT_EQ(Probe::eval("return matchMedia('(prefers-color-scheme: dark)').matches;"),
            look == "dark" ? "true" : "false");
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "no sign-in screen: " << page_text();
  const auto capture = [&](const std::string& name) { shot(name + "-" + look); };
  capture("signin");
  ASSERT_NO_FATAL_FAILURE(enter_password_step("demo@vark.test", "wrong"));
  ASSERT_TRUE(Ui::wait_for({".error"}, 20s));
  capture("signin-error");
  ASSERT_NO_FATAL_FAILURE(enter_password_step("twofactor@vark.test", "demo"));
  ASSERT_TRUE(Ui::wait_for(kCode, 20s));
  capture("twofactor");
  ASSERT_TRUE(Ui::click({".link", "← Terug"}));
  ASSERT_TRUE(Ui::wait_for(kEmail));
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  capture("main");
  ASSERT_TRUE(Ui::click(kPicker));
  ASSERT_TRUE(Ui::wait_for({".menu"}));
  capture("menu");
  ASSERT_TRUE(Ui::click({".menu-item", "Website relaunch"}));
  ASSERT_TRUE(Ui::click({".seg-btn", "Handmatig"}));
  ASSERT_TRUE(Ui::wait_for(kHours));
  ASSERT_TRUE(Ui::click({".stepper button", "Meer"}));
  capture("manual");
  ASSERT_TRUE(Ui::click({".btn-primary", "Boek uren"}));
  ASSERT_TRUE(Ui::wait_for({".today-row"}, 20s));
  ASSERT_TRUE(Ui::click({".seg-btn", "Stopwatch"}));
  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"}));
  pump_for(1200ms);
  capture("running");
  ASSERT_TRUE(Ui::click({".btn-primary", "Stop & registreer"}));
  ASSERT_TRUE(wait_until([] { return Ui::texts(".today-row").size() == 2; }, 20s)) << page_text();
  capture("main-today");
  ASSERT_TRUE(Ui::click({".iconbtn", "Instellingen"}));
  ASSERT_TRUE(Ui::wait_for({".settings-info"}));
  capture("settings");
}

INSTANTIATE_TEST_SUITE_P(Looks, ScreensTest, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

// What the page reads of the hours field must not hang on the system's
// locale: the Dutch placeholder's own example has a comma.
struct SystemLocale {
  const char* name;
  const char* locale;
  const char* language;
};

class LocaleTest : public UserTest, public ::testing::WithParamInterface<SystemLocale> {
 protected:
  // Types the hours into the manual field and books them; the success line
  // once the service has the new entry.
  std::string book_hours(const std::string& typed, const std::string& button) {
    const std::size_t before = booked().size();
    EXPECT_TRUE(Ui::fill(kHours, typed)) << page_text();
    EXPECT_TRUE(Ui::click({".btn-primary", button})) << page_text();
    EXPECT_TRUE(wait_until([&] { return booked().size() == before + 1; }, 20s))
        << "\"" << typed << "\" was not booked: " << page_text();
    EXPECT_TRUE(wait_until([] { return Ui::attribute(kHours, "value") == ""; }, 10s)) << page_text();
    return Ui::text({".success"});
  }
};

TEST_P(LocaleTest, HoursWithACommaOrAPointBookTheSameInTheDutchAndTheEnglishPage) {
  const SystemLocale& system = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      start_app({}, {{"LANG", system.locale}, {"LC_ALL", system.locale}, {"LANGUAGE", system.language}}));
  ASSERT_NO_FATAL_FAILURE(open_popover());
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << page_text();

  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_TRUE(Ui::click({".seg-btn", "Handmatig"}));
  ASSERT_TRUE(Ui::wait_for(kHours));
  EXPECT_EQ(Ui::attribute(kHours, "placeholder"), "bijv. 1,5");
  for (const char* typed : {"1,5", "1.5"})
    EXPECT_EQ(book_hours(typed, "Boek uren"), "1,50 u geregistreerd op “Data migration”.") << typed;

  ASSERT_TRUE(Ui::click({".header .logout", "uitloggen"}));
  ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << page_text();
  ASSERT_NO_FATAL_FAILURE(enter_password_step("twofactor@vark.test", "demo"));
  ASSERT_TRUE(Ui::wait_for(kCode, 20s)) << page_text();
  ASSERT_TRUE(Ui::fill(kCode, "123456"));
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_for({".header .logout", "sign out"}, 20s)) << page_text();
  ASSERT_TRUE(Ui::wait_for(kHours)) << "the manual mode did not survive the sign-out: " << page_text();
  for (const char* typed : {"1,5", "1.5"})
    EXPECT_EQ(book_hours(typed, "Log hours"), "1.50 h logged on “Data migration”.") << typed;

  const auto entries = booked();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) EXPECT_DOUBLE_EQ(e["hours"].get<double>(), 1.5) << e.dump();
}

INSTANTIATE_TEST_SUITE_P(SystemLocales, LocaleTest,
                         ::testing::Values(SystemLocale{"English", "en_GB.UTF-8", "en_GB"},
                                           SystemLocale{"Dutch", "nl_NL.UTF-8", "nl"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long day: more of today's entries than the screen holds. The window
// stops at the work area (the whole 1080 px screen here); below the header
// the page scrolls, by keyboard and by wheel, down to the last entry.
TEST_F(UserTest, ALongDayScrollsBelowTheHeaderToTheLastEntry) {
  add_long_day(40);
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_TRUE(wait_until([] { return Ui::texts(".today-row").size() == 40; }, 20s)) << page_text();
  const Target last{".today-row .today-sub", "Entry 40"};
  const Target header{".header"};
  // In view: inside the window and not under the header.
  const auto in_view = [&](const Target& t) {
    const auto box = Ui::box(t);
    const auto head = Ui::box(header);
    const WindowState w = Probe::window();
    return box && head && box->y >= head->y + head->height && box->y + box->height <= w.height + 0.5;
  };
  const auto header_on_top = [&] {
    const auto head = Ui::box(header);
    return head && head->y >= 0 && head->y < 2;
  };
  ASSERT_TRUE(wait_until(
      [] {
        const WindowState w = Probe::window();
        return w.visible && w.height > 1000 && w.height <= 1080 - 2 * 12;
      },
      10s))
      << "the window was not held to the work area: " << Probe::window().height;
  EXPECT_GT(
      std::atof(Probe::eval("return document.querySelector('.panel-content').getBoundingClientRect().height;")
                    .c_str()),
      1080)
      << "the page is not taller than the screen";
  EXPECT_FALSE(in_view(last)) << "the last entry is in view before scrolling";

  // The keyboard, from where signing in left it (the picker).
  ASSERT_TRUE(Ui::key("End"));
  EXPECT_TRUE(wait_until([&] { return in_view(last); }, 30s)) << "End did not bring the last entry into view";
  EXPECT_TRUE(header_on_top()) << "the header scrolled away";
  EXPECT_EQ(Ui::text({".today-total"}), "10:00 u");
  shot("long-day-end-light");
  ASSERT_TRUE(Ui::key("Home"));
  EXPECT_TRUE(wait_until(
      [&] {
        return in_view({".seg-btn", "Stopwatch"});
      },
      30s))
      << "Home did not scroll back";
  EXPECT_FALSE(in_view(last));

  // The wheel, over today's list.
  const auto list = Ui::box({".today-list"});
  ASSERT_TRUE(list.has_value());
  const WindowState w = Probe::window();
  run_program({"xdotool", "mousemove", std::to_string(w.x + static_cast<int>(list->x + list->width / 2)),
               std::to_string(w.y + 900)});
  for (int turns = 0; turns < 100 && !in_view(last); ++turns) run_program({"xdotool", "click", "5"});
  EXPECT_TRUE(in_view(last)) << "the wheel did not bring the last entry into view";
  EXPECT_TRUE(header_on_top()) << "the header scrolled away";

  // With the clock running the list stays where it was scrolled to (a page
  // that had to be loaded again would be back at its top).
  ASSERT_TRUE(Ui::key("Home"));
  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"})) << page_text();
  run_program({"xdotool", "mousemove", std::to_string(w.x + static_cast<int>(list->x + list->width / 2)),
               std::to_string(w.y + 900)});
  for (int turns = 0; turns < 100 && !in_view(last); ++turns) run_program({"xdotool", "click", "5"});
  ASSERT_TRUE(in_view(last)) << "the wheel did not scroll while the clock runs";
  ASSERT_TRUE(wait_until([] { return Ui::text(kClock) >= "00:00:04"; }, 20s)) << Ui::text(kClock);
  EXPECT_TRUE(in_view(last)) << "the scrolled page was loaded again while the clock ran";
}

// What the screen shows, told apart by the colours of the projects' dots:
// every project below has one of its own, so a dot on the screen names the
// project drawn there, whatever the page's boxes say.
struct ColouredProject {
  std::string name;
  std::string colour;  // "#rrggbb"
};

std::array<int, 3> rgb_of(const std::string& hex) {
  const auto channel = [&](std::size_t at) { return std::stoi(hex.substr(at, 2), nullptr, 16); };
  return {channel(1), channel(3), channel(5)};
}

struct DrawnDot {
  std::string name;
  double x = 0;  // the middle of its pixels, in the picture
  double y = 0;
};

// The dots of known colours in a picture. A dot is 8 or 9 px across; one
// that a scrolling edge cuts in half still counts.
std::vector<DrawnDot> drawn_dots(const Pixels& picture, const std::vector<ColouredProject>& known) {
  constexpr int kLeastPixels = 16;
  std::vector<DrawnDot> out;
  for (const auto& project : known) {
    const auto want = rgb_of(project.colour);
    double sx = 0;
    double sy = 0;
    int n = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const auto got = picture.at(x, y);
        if (std::abs(got[0] - want[0]) <= 3 && std::abs(got[1] - want[1]) <= 3 &&
            std::abs(got[2] - want[2]) <= 3) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    }
    if (n >= kLeastPixels) out.push_back({project.name, sx / n, sy / n});
  }
  return out;
}

std::vector<std::string> names_of(std::vector<DrawnDot> dots) {
  std::sort(dots.begin(), dots.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
  std::vector<std::string> names;
  for (const auto& d : dots) names.push_back(d.name);
  return names;
}

// Scrolling as a user meets it, in the light and the dark look: what a
// scroll brings into view is drawn at once, and what is drawn under the
// pointer is what a click there reaches.
class ScrolledDrawingTest : public UserTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void start_in_look() {
    const std::string look = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        start_app(look == "dark" ? std::vector<std::string>{"--dark"} : std::vector<std::string>{}));
    ASSERT_NO_FATAL_FAILURE(open_popover());
    ASSERT_TRUE(Ui::wait_for(kEmail, 20s)) << "no sign-in screen: " << page_text();
    ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  }

  std::string screen_file(const std::string& name) const {
    ::mkdir(VARK_E2E_SCREENS_DIR, 0755);
    return std::string(VARK_E2E_SCREENS_DIR) + "/" + name + "-" + GetParam() + ".png";
  }
};

// Twenty projects, more than the open list shows at once. Three notches of
// the wheel over it show other projects, and a click on the one drawn under
// the pointer chooses exactly that one: a list that scrolled without being
// drawn again would book time on a project the user never saw.
TEST_P(ScrolledDrawingTest, TheWheelScrollsTheProjectListOnTheScreenAndAClickChoosesWhatIsShown) {
  static const char* const kNames[] = {"Alfa", "Bravo",    "Charlie", "Delta",   "Echo",  "Foxtrot",
                                       "Golf", "Hotel",    "India",   "Juliett", "Kilo",  "Lima",
                                       "Mike", "November", "Oscar",   "Papa",    "Quebec"};
  static const char* const kColours[] = {"#e6194b", "#3cb44b", "#ffe119", "#f58231", "#911eb4", "#46f0f0",
                                         "#f032e6", "#bcf60c", "#fabebe", "#008080", "#e6beff", "#9a6324",
                                         "#800000", "#808000", "#ffd8b1", "#000075", "#6a3d9a"};
  // The demo's three open projects, the first of which takes the first
  // colour of the page's palette.
  std::vector<ColouredProject> projects{
      {"Data migration", "#0a84ff"}, {"Support", "#059669"}, {"Website relaunch", "#4f46e5"}};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    projects.push_back({std::string("Project ") + kNames[i], kColours[i]});
    add_project("p-many-" + std::to_string(i), projects.back().name, kColours[i]);
  }
  ASSERT_EQ(projects.size(), 20u);
  ASSERT_NO_FATAL_FAILURE(start_in_look());
  ASSERT_TRUE(Ui::click(kPicker));
  ASSERT_TRUE(Ui::wait_for({".menu"})) << "the project list did not open";
  ASSERT_EQ(Ui::texts(".menu-item").size(), 20u) << page_text();
  expect_window_fits_panel("the open list");
  Ui::settle();

  // The list inside its border and rounded corners, on the screen.
  const auto menu = Ui::box({".menu"});
  ASSERT_TRUE(menu.has_value());
  const WindowState w = Probe::window();
  const int left = w.x + static_cast<int>(std::ceil(menu->x)) + 8;
  const int top = w.y + static_cast<int>(std::ceil(menu->y)) + 8;
  const int width = static_cast<int>(menu->width) - 16;
  const int height = static_cast<int>(menu->height) - 16;
  const auto before = Ui::grab(left, top, width, height, screen_file("project-list-top"));
  ASSERT_TRUE(before.has_value()) << "could not read the screen";
  const auto shown_before = names_of(drawn_dots(*before, projects));
  ASSERT_FALSE(shown_before.empty()) << "no project's dot found on the screen";
  EXPECT_EQ(shown_before.front(), "Data migration") << testing::PrintToString(shown_before);
  EXPECT_LT(shown_before.size(), 20u) << "the whole list fits: nothing to scroll";

  const int pointer_x = left + width / 2;
  const int pointer_y = top + height / 2;
  run_program({"xdotool", "mousemove", std::to_string(pointer_x), std::to_string(pointer_y)});
  for (int notch = 0; notch < 3; ++notch) run_program({"xdotool", "click", "5"});
  // Until the page has taken all three notches.
  std::string scrolled;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string now = Probe::eval("return document.querySelector('.menu').scrollTop;");
        if (now == "0" || now != scrolled) {
          scrolled = now;
          pump_for(300ms);
          return false;
        }
        return true;
      },
      20s))
      << "the wheel did not scroll the list";

  std::optional<Pixels> after;
  EXPECT_TRUE(wait_until(
      [&] {
        after = Ui::grab(left, top, width, height);
        return after && *after != *before;
      },
      10s))
      << "the list scrolled by " << scrolled << " px, but the screen still shows its top";
  after = Ui::grab(left, top, width, height, screen_file("project-list-scrolled"));
  ASSERT_TRUE(after.has_value());
  const auto drawn = drawn_dots(*after, projects);
  EXPECT_NE(names_of(drawn), shown_before) << "the screen shows the same projects as before the wheel";

  // The project drawn under the pointer: its dot within half a row (28 px)
  // of it.
  const DrawnDot* under = nullptr;
  for (const auto& d : drawn)
    if (std::abs(top + d.y - pointer_y) <= 14 &&
        (under == nullptr || std::abs(top + d.y - pointer_y) < std::abs(top + under->y - pointer_y)))
      under = &d;
  ASSERT_NE(under, nullptr) << "no project drawn under the pointer; drawn: "
                            << testing::PrintToString(names_of(drawn));
  // A click on the middle of its row, as a user aims at what they see.
  const int row_y = top + static_cast<int>(std::lround(under->y));
  run_program({"xdotool", "mousemove", std::to_string(pointer_x), std::to_string(row_y), "sleep", "0.03",
               "click", "1"});
  ASSERT_TRUE(Ui::wait_gone({".menu"})) << "the click chose nothing";
  EXPECT_TRUE(Ui::wait_text(kPickerName, under->name))
      << "drawn under the pointer: \"" << under->name << "\"; chosen: \"" << Ui::text(kPickerName) << "\"";
}

// A day longer than the screen, drawn as it is scrolled: End, PageDown and
// the wheel each bring the last entry onto the screen where the page has
// it, and the header above the scrolling part stays where it was. Home
// draws the top again between them.
TEST_P(ScrolledDrawingTest, ALongDayIsDrawnWhereverItIsScrolledTo) {
  const std::vector<ColouredProject> last{{"Zulu project", "#d81b60"}};
  add_project("p-zulu", last[0].name, last[0].colour);
  add_long_day(40, "p-zulu");
  ASSERT_NO_FATAL_FAILURE(start_in_look());
  ASSERT_TRUE(wait_until([] { return Ui::texts(".today-row").size() == 40; }, 20s)) << page_text();
  ASSERT_TRUE(wait_until(
      [] {
        const WindowState w = Probe::window();
        return w.visible && w.height > 1000 && w.height <= 1080;
      },
      10s))
      << "the window was not held to the work area: " << Probe::window().height;
  const Target last_dot{".today-row:last-child .today-dot"};
  const auto in_view = [&] {
    const auto dot = Ui::box(last_dot);
    return dot && dot->y >= 0 && dot->y + dot->height <= Probe::window().height;
  };
  const auto at_top = [&] {
    return Probe::eval("return document.querySelector('.panel-scroll').scrollTop;") == "0";
  };
  const WindowState w = Probe::window();
  const auto head = Ui::box({".header"});
  ASSERT_TRUE(head.has_value());
  const int head_height = static_cast<int>(std::ceil(head->y + head->height));
  // Without the strip at the right edge where WebKit's overlay scrollbar
  // shows after a scroll and fades out on a timer of its own: whether it is
  // still there says nothing about what the page draws.
  const int scrollbar_strip = 14;
  const auto window_pixels = [&](const std::string& png = "") {
    return Ui::grab(w.x, w.y, w.width - scrollbar_strip, w.height, png);
  };
  // Away from the window: nothing in it is hovered.
  const auto pointer_away = [&] {
    run_program({"xdotool", "mousemove", std::to_string(w.x > 400 ? 10 : 1900), "540"});
  };
  // What the screen shows once it has stopped changing.
  const auto steady_window_pixels = [&] {
    std::optional<Pixels> last_seen;
    std::optional<Pixels> now;
    wait_until(
        [&] {
          last_seen = std::move(now);
          pump_for(300ms);
          now = window_pixels();
          return now && last_seen && *now == *last_seen;
        },
        20s);
    return now;
  };
  pointer_away();
  // From the first key on, the focused picker shows its focus ring.
  ASSERT_TRUE(Ui::key("Home"));
  Ui::settle();
  const auto top = steady_window_pixels();
  ASSERT_TRUE(top.has_value()) << "could not read the screen";
  window_pixels(screen_file("long-day-top"));
  ASSERT_TRUE(drawn_dots(*top, last).empty()) << "the last entry is on the screen before scrolling";

  struct Way {
    const char* name;
    std::function<bool()> scroll;  // until the page has the last entry in view
  };
  const auto press_until_in_view = [&](const char* key) {
    for (int presses = 0; presses < 40 && !in_view(); ++presses) Ui::key(key);
    return in_view();
  };
  const Way ways[] = {
      {"End", [&] { return Ui::key("End") && wait_until(in_view, 30s); }},
      {"PageDown", [&] { return press_until_in_view("Next"); }},
      {"wheel",
       [&] {
         const auto list = Ui::box({".today-list"});
         if (!list) return false;
         run_program({"xdotool", "mousemove",
                      std::to_string(w.x + static_cast<int>(list->x + list->width / 2)),
                      std::to_string(w.y + w.height - 150)});
         for (int notches = 0; notches < 100 && !in_view(); ++notches) run_program({"xdotool", "click", "5"});
         return in_view();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    pointer_away();
    ASSERT_TRUE(Ui::key("Home"));
    ASSERT_TRUE(wait_until(at_top, 30s)) << "Home did not scroll back";
    EXPECT_TRUE(wait_until(
        [&] {
          const auto now = window_pixels();
          return now && *now == *top;
        },
        10s))
        << "the screen does not show the top again after Home";

    ASSERT_TRUE(way.scroll()) << "the page did not scroll to the last entry";
    std::vector<DrawnDot> found;
    EXPECT_TRUE(wait_until(
        [&] {
          const auto now = window_pixels();
          found = now ? drawn_dots(*now, last) : std::vector<DrawnDot>{};
          return !found.empty();
        },
        10s))
        << "the page is scrolled to the last entry, but the screen does not show it";
    const auto now = window_pixels(screen_file(std::string("long-day-") + way.name));
    ASSERT_TRUE(now.has_value());
    // Drawn where the page has it, which is where a click would land.
    const auto dot = Ui::box(last_dot);
    ASSERT_TRUE(dot.has_value());
    if (!found.empty()) {
      EXPECT_NEAR(found[0].y, dot->y + dot->height / 2, 1.5) << "the last entry is drawn away from its place";
    }
    EXPECT_NE(now->crop(0, head_height, w.width - scrollbar_strip, w.height - head_height),
              top->crop(0, head_height, w.width - scrollbar_strip, w.height - head_height))
        << "the body's pixels did not change";
    EXPECT_EQ(now->crop(0, 0, w.width - scrollbar_strip, head_height),
              top->crop(0, 0, w.width - scrollbar_strip, head_height))
        << "the header moved or changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, ScrolledDrawingTest, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

// The page's own answer to a slow stop-and-book: the stop row stays, busy,
// for as long as the service holds the booking back.
TEST_F(UserTest, StopAndBookShowsItIsBusyUntilTheServiceAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"})) << page_text();
  ASSERT_TRUE(wait_until([] { return Ui::text(kClock) >= "00:00:02"; }, 20s)) << Ui::text(kClock);

  service_.hold("POST", "/api/time-entries", "booking");
  ASSERT_TRUE(Ui::click({".btn-primary", "Stop & registreer"}));
  ASSERT_TRUE(service_.wait_for_requests("POST", "/api/time-entries")) << page_text();
  const Target busy{".btn-row .btn-primary", "Bezig…"};
  EXPECT_TRUE(Ui::wait_for(busy)) << page_text();
  EXPECT_EQ(Ui::attribute(busy, "disabled"), "true");
  EXPECT_EQ(Ui::attribute({".btn-row .btn-reset", "Reset"}, "disabled"), "true");
  EXPECT_FALSE(Ui::exists({".btn-primary", "Hervat"})) << "a greyed Resume shows while the booking waits";
  shot("stopping-light");

  service_.open_gate("booking");
  ASSERT_TRUE(Ui::wait_for({".success"}, 20s)) << page_text();
  EXPECT_TRUE(Ui::wait_for({".btn-primary", "Start"})) << page_text();
  EXPECT_EQ(Ui::attribute({".btn-primary", "Start"}, "disabled"), "false");
  EXPECT_EQ(booked().size(), 1u);
}

// Signing in and choosing a project by keyboard alone, with the focus
// where the next key expects it.
TEST_F(UserTest, TheKeyboardSignsInAndChoosesAProject) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  const auto focused = [] {
    return Probe::eval(
        "const el = document.activeElement; "
        "return el ? (el.name || el.id || (el.textContent || '').replace(/\\s+/g, ' ').trim()) : '';");
  };
  EXPECT_TRUE(wait_until([&] { return focused() == "\"username\""; }, 30s)) << focused();
  ASSERT_TRUE(Ui::type("demo@vark.test"));
  ASSERT_TRUE(Ui::key("Tab"));
  EXPECT_TRUE(wait_until([&] { return focused() == "\"password\""; }, 30s)) << focused();
  ASSERT_TRUE(Ui::type("demo"));
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_for({".header .logout", "uitloggen"}, 20s)) << state();
  ASSERT_TRUE(Ui::wait_text(kPickerName, "Data migration")) << page_text();

  // Signed in, the keyboard is on the picker; Enter opens the list on the
  // chosen project.
  const auto picker_focused = [] {
    return Probe::eval("return document.activeElement === document.querySelector('.popbtn');") == "true";
  };
  EXPECT_TRUE(wait_until(picker_focused, 30s)) << focused();
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_for({".menu"})) << page_text();
  EXPECT_TRUE(wait_until([&] { return focused() == "\"✓Data migration\""; }, 30s)) << focused();
  const std::pair<const char*, const char*> steps[] = {
      {"Down", "\"Support\""},       {"End", "\"Website relaunch\""}, {"Home", "\"✓Data migration\""},
      {"Up", "\"✓Data migration\""}, {"Down", "\"Support\""},
  };
  for (const auto& [key, want] : steps) {
    ASSERT_TRUE(Ui::key(key));
    EXPECT_TRUE(wait_until([&] { return focused() == want; }, 30s)) << key << ": " << focused();
  }
  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_gone({".menu"})) << "Enter left the list open";
  EXPECT_TRUE(Ui::wait_text(kPickerName, "Support"));
  EXPECT_TRUE(wait_until(picker_focused, 30s)) << "the keyboard left the picker: " << focused();
  // The next Tab goes on from the picker, not from the top.
  ASSERT_TRUE(Ui::key("Tab"));
  EXPECT_TRUE(wait_until([&] { return focused() == "\"description\""; }, 30s)) << focused();

  // While the timer runs the picker is held, and looks it.
  ASSERT_TRUE(Ui::click({".btn-primary", "Start"}));
  ASSERT_TRUE(Ui::wait_for({".timer.running"}));
  EXPECT_EQ(Ui::attribute(kPicker, "disabled"), "true");
  EXPECT_EQ(Probe::eval("return getComputedStyle(document.querySelector('.popbtn')).opacity;"), "\"0.5\"");
  shot("running-held-picker-light");
}

// The project the keyboard moves to in the open list is the one the screen
// shows as active (the row's own highlight and the accent ring around it),
// and Enter chooses exactly that one. Tab out of the open list closes it.
TEST_F(UserTest, TheProjectTheKeyboardIsOnIsDrawnActiveAndEnterChoosesIt) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  const auto focused = [] {
    return Probe::eval(
        "const el = document.activeElement; "
        "return el ? (el.name || el.id || (el.textContent || '').replace(/\\s+/g, ' ').trim()) : '';");
  };
  const auto picker_focused = [] {
    return Probe::eval("return document.activeElement === document.querySelector('.popbtn');") == "true";
  };
  ASSERT_TRUE(wait_until(picker_focused, 30s)) << focused();
  ASSERT_TRUE(Ui::key("space"));
  ASSERT_TRUE(Ui::wait_for({".menu"})) << page_text();
  ASSERT_TRUE(wait_until([&] { return focused() == "\"✓Data migration\""; }, 30s)) << focused();
  for (const char* next : {"\"Support\"", "\"Website relaunch\""}) {
    ASSERT_TRUE(Ui::key("Down"));
    ASSERT_TRUE(wait_until([&] { return focused() == next; }, 30s)) << focused();
  }

  ASSERT_NO_FATAL_FAILURE(shot("menu-keyboard-light"));
  const std::string png = std::string(VARK_E2E_SCREENS_DIR) + "/menu-keyboard-light.png";
  struct Drawn {
    std::array<int, 3> fill;  // the row right of its name
    std::array<int, 3> ring;  // just left of the row, where its focus ring goes
  };
  const auto drawn = [&](const std::string& name) {
    const auto box = Ui::box({".menu-item", name});
    EXPECT_TRUE(box.has_value()) << name;
    if (!box) return Drawn{{-1, -1, -1}, {-1, -1, -1}};
    const double inner = box->height - 12;
    return Drawn{mean_colour(png, {box->x + box->width * 0.75, box->y + 6, box->width * 0.2, inner}),
                 mean_colour(png, {box->x - 3, box->y + 6, 2, inner})};
  };
  const Drawn selected = drawn("Data migration");
  const Drawn plain = drawn("Support");
  const Drawn keyed = drawn("Website relaunch");
  EXPECT_TRUE(looks_accent(selected.fill)) << "the selected project is not drawn selected";
  EXPECT_FALSE(looks_accent(plain.fill));
  EXPECT_FALSE(looks_accent(plain.ring)) << "a ring around a project without the keyboard";
  EXPECT_FALSE(looks_accent(selected.ring)) << "the ring stayed on the selected project";
  EXPECT_GE(colour_distance(keyed.fill, plain.fill), 12)
      << "the project the keyboard is on looks like any other: " << testing::PrintToString(keyed.fill)
      << " and " << testing::PrintToString(plain.fill);
  EXPECT_TRUE(looks_accent(keyed.ring))
      << "no focus ring around the project the keyboard is on: " << testing::PrintToString(keyed.ring);

  ASSERT_TRUE(Ui::key("Return"));
  ASSERT_TRUE(Ui::wait_gone({".menu"})) << "Enter left the list open";
  EXPECT_TRUE(Ui::wait_text(kPickerName, "Website relaunch"))
      << "Enter chose another project than the one drawn";

  // Tab leaves the open list, which closes: on to the description, or back
  // onto the picker.
  const auto description_focused = [&] { return focused() == "\"description\""; };
  const std::pair<const char*, std::function<bool()>> exits[] = {{"Tab", description_focused},
                                                                 {"shift+Tab", picker_focused}};
  for (const auto& [key, landed] : exits) {
    if (!picker_focused()) {
      ASSERT_TRUE(Ui::key("shift+Tab"));
    }
    ASSERT_TRUE(wait_until(picker_focused, 30s)) << focused();
    ASSERT_TRUE(Ui::key("space"));
    ASSERT_TRUE(Ui::wait_for({".menu"})) << page_text();
    ASSERT_TRUE(Ui::key("Up"));
    ASSERT_TRUE(Ui::key(key));
    EXPECT_TRUE(Ui::wait_gone({".menu"})) << key << " left the list open";
    EXPECT_TRUE(wait_until(landed, 30s)) << key << " left the keyboard on " << focused();
    EXPECT_EQ(Ui::text(kPickerName), "Website relaunch") << key << " chose a project";
  }
}

// The service is down when the app starts: the lists cannot be loaded and a
// booking waits in the queue. When it comes back while the popover stays
// open, the first answer brings the lists back and takes the network error
// away, without the popover being opened again.
TEST_F(UserTest, WhenTheServiceComesBackTheOpenPopoverCatchesUp) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo());
  service_.go_down();
  ASSERT_NO_FATAL_FAILURE(book_half_an_hour_by_hand());
  ASSERT_TRUE(Ui::wait_text({".success"}, "Offline — 0,50 u in de wachtrij, wordt later gesynct.", 20s))
      << page_text();
  ASSERT_TRUE(Ui::wait_for({"*", "1 regel wacht op synchronisatie."})) << page_text();

  // Started again while the service is still down.
  ASSERT_TRUE(tray_->click_menu("Afsluiten")) << testing::PrintToString(tray_->menu_labels());
  ASSERT_EQ(app_->wait_exit(), 0);
  watcher_.forget();
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_NO_FATAL_FAILURE(open_popover());
  ASSERT_TRUE(Ui::wait_for({".error", "Netwerkfout"}, 20s)) << page_text();
  EXPECT_EQ(Ui::text(kPickerName), "Geen projecten");
  ASSERT_TRUE(Ui::wait_for({"*", "1 regel wacht op synchronisatie."}))
      << "the queued booking was lost: " << page_text();
  ASSERT_NO_FATAL_FAILURE(shot("service-down-light"));

  service_.come_back();
  // The queue's own timer makes the first call that reaches the service.
  ASSERT_TRUE(wait_until([&] { return booked().size() == 1; }, 60s)) << page_text();
  EXPECT_TRUE(Ui::wait_text(kPickerName, "Data migration", 20s)) << page_text();
  EXPECT_TRUE(Ui::wait_text({".today-row .today-title"}, "Data migration", 20s)) << page_text();
  EXPECT_TRUE(Ui::wait_gone({".error"}, 20s)) << page_text();
  EXPECT_TRUE(Ui::wait_gone({"*", "wacht op synchronisatie"}, 20s)) << page_text();
  EXPECT_TRUE(Probe::window().visible) << "the popover was closed meanwhile";
  ASSERT_NO_FATAL_FAILURE(shot("service-back-light"));
}

// Quit while the service still holds the project list back: the answer that
// comes once the window is gone is dropped, never delivered from the worker
// that received it (the test build ends itself if one were), and the process
// ends with 0.
TEST_F(UserTest, QuitWhileTheProjectListIsHeldEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(start_and_open());
  service_.hold("GET", "/api/projects", "projects");
  ASSERT_NO_FATAL_FAILURE(enter_password_step("demo@vark.test", "demo"));
  ASSERT_TRUE(service_.wait_for_requests("GET", "/api/projects")) << state();

  ASSERT_TRUE(tray_->click_menu("Afsluiten")) << testing::PrintToString(tray_->menu_labels());
  // The tray item goes after the main loop has ended, just before the
  // window: the list's answer now comes to a process without a page.
  ASSERT_TRUE(wait_until([&] {
    GVariant* id = tray_->property("Id");
    if (id != nullptr) g_variant_unref(id);
    return id == nullptr;
  })) << "the tray item stayed";
  service_.open_gate("projects");
  EXPECT_EQ(app_->wait_exit(60s), 0);
}

}  // namespace
}  // namespace vark::e2e
