// The tray glyphs as PNG files, straight from config/icons (generated at
// configure time, so the shell's test needs no packed asset tables).
#pragma once

#include <cstdint>
#include <span>

namespace vark::test {
std::span<const std::uint8_t> tray_black_png();
std::span<const std::uint8_t> tray_white_png();
}  // namespace vark::test
