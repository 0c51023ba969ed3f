// When the popover may hide after a key: only once no key is down and
// WebKit has handed back every release it took (or gave up on it).
#include "platform/linux/shell/key_quiet.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vark::gtk {
namespace {

using Kind = KeyQuiet::Kind;
constexpr Kind P = Kind::Press;
constexpr Kind R = Kind::Release;
constexpr unsigned kEscape = 9;
constexpr unsigned kK = 45;

// One key event as the window sees it; a copy that WebKit hands back repeats the keycode and time
// stamp of the first, and only at_ms is later.
struct Event {
  Kind kind;
  unsigned keycode;
  std::uint32_t time;  // the event's own stamp; a copy repeats it
  std::int64_t at_ms;  // when the window sees it
};

// The events, fed in order, the moment quiet() is asked in milliseconds, and the answer expected
// then.
struct Case {
  const char* name;
  std::vector<Event> events;
  std::int64_t asked_at_ms;
  bool quiet;
};

// In "a page that handles the release", the release comes at 5 ms and its copy never returns, so
// quiet() is asked at 5 ms plus kReleaseLimitUs in milliseconds and expects true once that limit
// has run out.
TEST(KeyQuiet, QuietOnlyOnceTheKeysAreDoneWith) {
  const Case cases[] = {
      {"nothing typed", {}, 0, true},
      {"a tap, both events still with WebKit", {{P, kEscape, 100, 0}, {R, kEscape, 110, 5}}, 6, false},
      {"a tap, the press handed back, the release not yet",
       {{P, kEscape, 100, 0}, {R, kEscape, 110, 5}, {P, kEscape, 100, 20}},
       21,
       false},
      {"a tap, both handed back",
       {{P, kEscape, 100, 0}, {R, kEscape, 110, 5}, {P, kEscape, 100, 20}, {R, kEscape, 110, 30}},
       31,
       true},
      {"held down, its press handed back", {{P, kEscape, 100, 0}, {P, kEscape, 100, 20}}, 400, false},
      {"held, then released, the release still with WebKit",
       {{P, kEscape, 100, 0}, {P, kEscape, 100, 20}, {R, kEscape, 300, 200}},
       201,
       false},
      {"held, released and handed back",
       {{P, kEscape, 100, 0}, {P, kEscape, 100, 20}, {R, kEscape, 300, 200}, {R, kEscape, 300, 220}},
       221,
       true},
      {"auto-repeat, then released and handed back",
       {{P, kEscape, 100, 0},
        {P, kEscape, 100, 10},
        {P, kEscape, 600, 500},
        {P, kEscape, 630, 530},
        {P, kEscape, 600, 540},
        {P, kEscape, 630, 545},
        {R, kEscape, 650, 550},
        {R, kEscape, 650, 560}},
       561,
       true},
      {"a page that handles the press: no copy of it comes back",
       {{P, kEscape, 100, 0}, {R, kEscape, 110, 5}, {R, kEscape, 110, 30}},
       31,
       true},
      {"a page that handles the release: given up after the limit",
       {{P, kEscape, 100, 0}, {R, kEscape, 110, 5}, {P, kEscape, 100, 20}},
       5 + KeyQuiet::kReleaseLimitUs / 1000,
       true},
      {"another key still down",
       {{P, kK, 90, 0},
        {P, kEscape, 100, 5},
        {P, kK, 90, 10},
        {R, kEscape, 110, 15},
        {P, kEscape, 100, 20},
        {R, kEscape, 110, 25}},
       26,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh KeyQuiet for each case, so no key left down by one case leaks into the next.
    KeyQuiet keys;
    // Times are written in milliseconds and multiplied by 1000, because key_event and quiet take
    // microseconds.
    for (const auto& e : c.events) keys.key_event(e.kind, e.keycode, e.time, e.at_ms * 1000);
    EXPECT_EQ(keys.quiet(c.asked_at_ms * 1000), c.quiet);
  }
}

TEST(KeyQuiet, FocusLossForgetsKeysReleasedElsewhere) {
  KeyQuiet keys;
  keys.key_event(P, kEscape, 100, 0);
  ASSERT_FALSE(keys.quiet(1000));
  // The release of this press never arrives, so quiet() stays false until reset() drops the key.
  keys.reset();
  EXPECT_TRUE(keys.quiet(1000));
}

}  // namespace
}  // namespace vark::gtk
