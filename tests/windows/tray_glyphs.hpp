// The tray glyphs as PNG files, straight from config/icons (generated at
// configure time; the packed asset tables need a Brotli decoder).
#pragma once

#include <cstdint>
#include <span>

namespace vark::test {
std::span<const std::uint8_t> tray_black_png();
std::span<const std::uint8_t> tray_white_png();
}  // namespace vark::test
