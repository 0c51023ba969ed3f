/*
 * Tracks which keys are down and which key events WebKit may still hand back, so that the popover
 * hides only when both are clear. An event's first arrival is remembered, and a second arrival
 * with the same kind, keycode and stamp is taken as the copy and forgotten.
 */
#include "key_quiet.hpp"

#include <algorithm>

namespace vark::gtk {
namespace {

// Events the page handled never come back; enough to remember the latest.
constexpr std::size_t kRemembered = 32;

}  // namespace

void KeyQuiet::key_event(Kind kind, unsigned keycode, std::uint32_t time, std::int64_t now_us) {
  const auto copy = std::find_if(with_webkit_.begin(), with_webkit_.end(), [&](const Seen& s) {
    return s.kind == kind && s.keycode == keycode && s.time == time;
  });
  if (copy != with_webkit_.end()) {
    with_webkit_.erase(copy);
    return;
  }
  if (kind == Kind::Press)
    held_.insert(keycode);
  else
    held_.erase(keycode);
  // The oldest entry is dropped first, so at most 32 are kept.
  if (with_webkit_.size() == kRemembered) with_webkit_.erase(with_webkit_.begin());
  with_webkit_.push_back(Seen{kind, keycode, time, now_us});
}

bool KeyQuiet::quiet(std::int64_t now_us) const {
  if (!held_.empty()) return false;
  return std::none_of(with_webkit_.begin(), with_webkit_.end(), [&](const Seen& s) {
    // A release held longer than 1.5 s counts as handled by the page.
    return s.kind == Kind::Release && now_us - s.at_us < kReleaseLimitUs;
  });
}

void KeyQuiet::reset() {
  held_.clear();
  with_webkit_.clear();
}

}  // namespace vark::gtk
