// A shell that keeps its window, monitors and tray in memory and records
// what the portable side asked of it. Failures are armed per operation.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/config.hpp"
#include "lib/popover.hpp"
#include "lib/shell_port.hpp"

namespace vark::testing {

using namespace vark::shell;

// Every fake answers through this helper: an operation named in `failing` returns an error reading
// the name plus " failed", and anything else returns Unit. A test therefore arms a failure just by
// inserting the operation's short name.
inline Status fail_or_ok(const std::set<std::string>& failing, const std::string& op) {
  if (failing.contains(op)) return make_err(op + " failed");
  return Unit{};
}

// The public fields are the whole window state. Each mutating call appends its short name to `log`
// before checking `failing`, so a failed call still shows in the log but leaves the state
// unchanged.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  bool is_webview_window() const override { return webview_window; }

  // Only show, hide or a test writing `visible` directly change what this reports.
  Result<bool, std::string> is_visible() override {
    if (failing.contains("is_visible")) return make_err(std::string("is_visible failed"));
    return visible;
  }
  Status show() override {
    log.push_back("show");
    auto s = fail_or_ok(failing, "show");
    if (s) visible = true;
    return s;
  }
  Status hide() override {
    log.push_back("hide");
    auto s = fail_or_ok(failing, "hide");
    if (s) visible = false;
    return s;
  }
  Status set_focus() override {
    log.push_back("focus");
    return fail_or_ok(failing, "focus");
  }
  Result<PhysicalSize, std::string> outer_size() override {
    if (failing.contains("outer_size")) return make_err(std::string("outer_size failed"));
    return size;
  }
  Result<PhysicalPosition, std::string> outer_position() override {
    if (failing.contains("outer_position")) return make_err(std::string("outer_position failed"));
    // An unset position reads as a default PhysicalPosition but stays unset in `position`, so a
    // test can still tell that the window was never moved.
    return position.value_or(PhysicalPosition{});
  }
  Status set_position(PhysicalPosition p) override {
    log.push_back("move");
    auto s = fail_or_ok(failing, "move");
    if (s) position = p;
    return s;
  }
  // The logical size is stored as given, and the physical size is derived by multiplying by
  // `scale` and rounding to nearest. For example, 360 by 504 at scale 2 gives 720 by 1008, and a
  // height of 504.2 at scale 1 gives 504.
  Status set_size(LogicalSize s) override {
    log.push_back("resize");
    auto r = fail_or_ok(failing, "resize");
    if (r) {
      logical_size = s;
      size = PhysicalSize{static_cast<std::uint32_t>(std::lround(s.width * scale)),
                          static_cast<std::uint32_t>(std::lround(s.height * scale))};
    }
    return r;
  }
  // This never fails; tests change `scale` directly instead.
  Result<double, std::string> scale_factor() override { return scale; }
  Result<std::vector<Monitor>, std::string> available_monitors() override {
    if (failing.contains("available_monitors")) return make_err(std::string("monitors failed"));
    return monitors;
  }
  Result<std::optional<Monitor>, std::string> current_monitor() override {
    if (failing.contains("current_monitor")) return make_err(std::string("current failed"));
    return current;
  }
  Result<std::optional<Monitor>, std::string> primary_monitor() override {
    if (failing.contains("primary_monitor")) return make_err(std::string("primary failed"));
    return primary;
  }
  // Whatever the point, this answers with no monitor, so the code under test has to find a monitor
  // from available_monitors itself.
  Result<std::optional<Monitor>, std::string> monitor_from_point(PhysicalPoint) override {
    return std::optional<Monitor>();
  }
  Status set_backdrop(Backdrop b) override {
    // The log entry and the failure key differ: "backdrop:mica" is logged but "mica" is the armed
    // name. Any backdrop other than MicaFollowSystem counts as acrylic.
    log.push_back(b == Backdrop::MicaFollowSystem ? "backdrop:mica" : "backdrop:acrylic");
    auto s = fail_or_ok(failing, b == Backdrop::MicaFollowSystem ? "mica" : "acrylic");
    if (s) backdrop = b;
    return s;
  }

  bool webview_window = true;
  bool visible = false;
  // Physical size at the default scale of 1, and 360 by 480 logical pixels.
  PhysicalSize size{360, 480};
  std::optional<PhysicalPosition> position;
  std::optional<LogicalSize> logical_size;
  std::optional<Backdrop> backdrop;
  double scale = 1.0;
  std::vector<Monitor> monitors;
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  // Keys are the short names that also appear in `log` ("move", "resize", "focus"), not the method
  // names.
  std::set<std::string> failing;
  std::vector<std::string> log;

 private:
  std::string label_;
};

// Setters replace the stored value only on success and keep no log.
class FakeTray final : public TrayIcon {
 public:
  Status set_menu(const Menu& m) override {
    auto s = fail_or_ok(failing, "set_menu");
    if (s) menu = m;
    return s;
  }
  Status set_tooltip(std::string_view text) override {
    auto s = fail_or_ok(failing, "set_tooltip");
    if (s) tooltip = std::string(text);
    return s;
  }
  Status set_image(const RgbaImage& i) override {
    auto s = fail_or_ok(failing, "set_image");
    if (s) image = i;
    return s;
  }

  // With `rect` unset, the result is an empty optional rather than an error; an error comes only
  // from arming "screen_rect".
  Result<std::optional<PhysicalRect>, std::string> screen_rect() override {
    if (failing.contains("screen_rect")) return make_err(std::string("screen_rect failed"));
    return rect;
  }

  std::string id;
  Menu menu;
  std::string tooltip;
  RgbaImage image;
  bool menu_on_left_click = true;
  // Where the icon stands; none: a tray that cannot tell before a click.
  std::optional<PhysicalRect> rect;
  std::set<std::string> failing;
};

// One recorded emit; defaulted equality lets tests compare whole `emitted` vectors.
struct Emitted {
  std::string event;
  std::string payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

class FakeShell final : public Shell {
 public:
  // The "main" window always exists from construction, so main() cannot throw unless a test erases
  // it.
  FakeShell() { windows["main"] = std::make_unique<FakeWindow>("main"); }

  FakeWindow& main() { return *windows.at("main"); }

  Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  // Copies every spec field into a new FakeTray. A second spec with the same id replaces the
  // earlier tray and destroys it.
  Status create_tray_icon(const TrayIconSpec& spec) override {
    if (failing.contains("create_tray_icon")) return make_err(std::string("tray icon creation failed"));
    auto t = std::make_unique<FakeTray>();
    t->id = spec.id;
    t->menu = spec.menu;
    t->tooltip = spec.tooltip;
    t->image = spec.image;
    t->menu_on_left_click = spec.menu_on_left_click;
    trays[spec.id] = std::move(t);
    return Unit{};
  }
  TrayIcon* tray_icon(std::string_view id) override {
    auto it = trays.find(std::string(id));
    return it == trays.end() ? nullptr : it->second.get();
  }
  // Returns the concrete type so tests can set `rect` and `failing`; it is null until
  // create_tray_icon has succeeded for kTrayIconId.
  FakeTray* tray() {
    auto it = trays.find(std::string(kTrayIconId));
    return it == trays.end() ? nullptr : it->second.get();
  }
  Status emit(std::string_view event, std::string_view payload) override {
    // The event is recorded even when "emit" is armed to fail.
    emitted.push_back({std::string(event), std::string(payload)});
    return fail_or_ok(failing, "emit");
  }
  // Only records the code; nothing stops. An unset `exit_code` means exit was never asked for.
  void exit(int code) override { exit_code = code; }
  std::int64_t double_click_ms() override { return double_click; }
  Result<TaskbarTheme, std::string> taskbar_theme() override {
    // Fails when a test resets `theme` to nullopt, not through `failing`.
    if (!theme) return make_err(std::string("no theme"));
    return *theme;
  }
  // "Decodes" by taking the bytes as pixels of a 1-row image.
  Result<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png) override {
    if (failing.contains("decode_png")) {
      return make_err(std::string("invalid PNG signature"));
    }
    // Width is the byte count, height is 1, and the data is the bytes as given. For example, 8
    // input bytes give an 8 by 1 image holding those 8 bytes.
    return RgbaImage{static_cast<std::uint32_t>(png.size()), 1, {png.begin(), png.end()}};
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::map<std::string, std::unique_ptr<FakeTray>> trays;
  std::vector<Emitted> emitted;
  std::optional<int> exit_code;
  // Default answers: a light taskbar and a 400 ms double-click time.
  std::optional<TaskbarTheme> theme = TaskbarTheme::Light;
  std::int64_t double_click = 400;
  std::set<std::string> failing;
};

class FakeClock final : public PopoverClock {
 public:
  // Time moves only when a test changes `now`.
  explicit FakeClock(std::int64_t now = 1'700'000'000'000) : now(now) {}
  std::int64_t now_ms() override { return now; }
  std::int64_t now;
};

// A call that records its one answer; safe to answer from another thread.
class RecordingCall final : public CommandCall {
 public:
  // `resolved` separates resolve from reject, and `text` holds the JSON or the error. `count`
  // counts every settle, so a second answer is detectable; the last answer wins.
  struct Answer {
    bool resolved = false;
    std::string text;
    int count = 0;
  };

  // The answer, mutex and condition variable are shared with the CallRecorder. The test can read
  // the answer after the code under test has taken and destroyed this call object.
  RecordingCall(std::string command, nlohmann::json args, std::shared_ptr<Answer> answer,
                std::shared_ptr<std::mutex> mutex, std::shared_ptr<std::condition_variable> answered)
      : command_(std::move(command)),
        args_(std::move(args)),
        answer_(std::move(answer)),
        mutex_(std::move(mutex)),
        answered_(std::move(answered)) {}

  const std::string& command() const override { return command_; }
  const nlohmann::json& args() const override { return args_; }
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string text) override { settle(false, std::move(text)); }

 private:
  // Writes under the lock and notifies after releasing it, so a woken waiter can take the lock at
  // once. Each settle overwrites the previous text and flag.
  void settle(bool resolved, std::string text) {
    {
      std::lock_guard lock(*mutex_);
      answer_->resolved = resolved;
      answer_->text = std::move(text);
      ++answer_->count;
    }
    answered_->notify_all();
  }

  std::string command_;
  nlohmann::json args_;
  std::shared_ptr<Answer> answer_;
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<std::condition_variable> answered_;
};

// Makes calls and reads their answers.
struct CallRecorder {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> answered = std::make_shared<std::condition_variable>();

  // Returns the call, which goes to the code under test, plus the handle the test keeps. Every
  // call from one recorder shares a single mutex and condition variable, so notify_all wakes all
  // waiters and each rechecks its own count.
  std::pair<CallPtr, std::shared_ptr<RecordingCall::Answer>> make(std::string command, nlohmann::json args) {
    auto answer = std::make_shared<RecordingCall::Answer>();
    return {std::make_unique<RecordingCall>(std::move(command), std::move(args), answer, mutex, answered),
            answer};
  }
  // The copy is taken under the lock, so flag, text and count come from one settle.
  RecordingCall::Answer read(const std::shared_ptr<RecordingCall::Answer>& a) const {
    std::lock_guard lock(*mutex);
    return *a;
  }
  // The answer of a call settled on another thread, once it has one; count
  // 0 only when none came (the limit stops a hung test, nothing more).
  RecordingCall::Answer wait(const std::shared_ptr<RecordingCall::Answer>& a,
                             std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(*mutex);
    // The predicate covers answers that came before the wait began and spurious wakeups. On
    // timeout, the answer is returned as it stands.
    answered->wait_for(lock, limit, [&] { return a->count > 0; });
    return *a;
  }
};

// The fixed caller the popover tests pass to set_popover_height.
inline Caller main_caller() { return Caller{"main", "main", true, "vark://app/index.html"}; }

inline Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                       std::uint32_t taskbar = 40) {
  // The work area matches the bounds except for `taskbar` pixels cut off the bottom, at scale 1.
  // For example, monitor(0, 0, 1920, 1080) has the work area (0, 0, 1920, 1040).
  return Monitor{{x, y, w, h}, {x, y, w, h - taskbar}, 1.0};
}

}  // namespace vark::testing
