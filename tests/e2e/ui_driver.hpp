// Drives the popover as a user does: real pointer clicks and key presses
// through the X server (xdotool) at the screen position of an element, read
// back through the probe. The page is only ever read, never called: every
// action goes through the same input path a person's mouse and keyboard use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace vark::e2e {

// An element's box in CSS pixels of the page, which here are the window's
// pixels (scale 1).
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// What the screen shows in a rectangle, as the X server has it: 8-bit RGB,
// row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  [[nodiscard]] std::array<int, 3> at(int x, int y) const {
    const auto i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // The same rectangle cut out of this one.
  [[nodiscard]] Pixels crop(int x, int y, int w, int h) const;
  friend bool operator==(const Pixels&, const Pixels&) = default;
  // For a failed comparison: the size, not every byte.
  friend void PrintTo(const Pixels& p, std::ostream* os) { *os << p.width << "x" << p.height << " pixels"; }
};

// Elements are named by a CSS selector and, optionally, a text: the first
// match whose visible text, value or accessible label is exactly the text,
// else the first whose visible text contains it.
struct Target {
  std::string selector;
  std::string text{};
};

class Ui {
 public:
  static std::optional<Box> box(const Target& target);
  static bool exists(const Target& target) { return box(target).has_value(); }
  // The visible text of the first match, whitespace runs as one space; empty
  // when there is none.
  static std::string text(const Target& target);
  // The visible texts of every element matching the selector, in page order.
  static std::vector<std::string> texts(const std::string& selector);
  // An attribute of the first match (nullopt when absent or no match); a
  // property for "value", "checked", "disabled" and "className".
  static std::optional<std::string> attribute(const Target& target, const std::string& name);
  // The window height the page asks for, held to the work area; -1 when it
  // cannot be read.
  static int wanted_height();
  static bool wait_for(const Target& target, std::chrono::milliseconds limit = 10s);
  static bool wait_gone(const Target& target, std::chrono::milliseconds limit = 10s);
  // Until the first match's visible text equals `want`.
  static bool wait_text(const Target& target, const std::string& want, std::chrono::milliseconds limit = 10s);

  // A left click in the middle of the element, on the screen, once it and
  // the window have stopped moving, as a user's eye waits for them. A press
  // the page never received is made once more, as a user clicks again when
  // nothing happened; one that reached another element fails the click. A
  // disabled element, which gets no mouse events, is clicked once.
  static bool click(const Target& target);
  // Types the text into whatever has the keyboard focus.
  static bool type(const std::string& text);
  // Presses keys by their X keysym names ("Return", "ctrl+a", "Escape").
  static bool key(const std::string& keys);
  // Clicks into a field, selects what it holds and types over it.
  static bool fill(const Target& field, const std::string& text);

  // The popover window as it is on the screen, cropped from the root window.
  static bool screenshot(const std::string& path);
  // The screen's pixels in a rectangle of screen coordinates; with a path,
  // also kept there as a PNG for people to look at.
  static std::optional<Pixels> grab(int x, int y, int width, int height, const std::string& png = "");
  // Waits until the page has painted twice since now (two animation frames).
  static void settle();
};

}  // namespace vark::e2e
