// When the popover may hide without cutting WebKit off in the middle of a
// key. WebKitGTK hands every key event that the page leaves unhandled back
// to the window a moment later (so that the window's own key handling sees
// it), and until that copy has come back it takes the next key event to
// arrive for the copy. The copy of an event for a hidden window is dropped,
// so a window hidden in between (the page's Escape hides it from its key
// press) loses the first key pressed after it opens again.
//
// No GTK here: the window feeds in its key events and asks.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace vark::gtk {

class KeyQuiet {
 public:
  enum class Kind { Press, Release };
  // How long a release may stay with WebKit: a page that handles the
  // release itself never hands it back. Generous, since a busy web process
  // hands copies back late, and a hide that comes too early loses a key.
  static constexpr std::int64_t kReleaseLimitUs = 1'500'000;

  // Every key event the window receives, copies included; `time` is the
  // event's own time stamp, `now_us` a monotonic clock.
  void key_event(Kind kind, unsigned keycode, std::uint32_t time, std::int64_t now_us);
  // True when no key is down and WebKit holds no release.
  [[nodiscard]] bool quiet(std::int64_t now_us) const;
  // The window lost the focus: keys released elsewhere are never reported.
  void reset();

 private:
  struct Seen {
    Kind kind;
    unsigned keycode;
    std::uint32_t time;
    std::int64_t at_us;
  };
  std::set<unsigned> held_;
  std::vector<Seen> with_webkit_;  // seen once, copy not yet back
};

}  // namespace vark::gtk
