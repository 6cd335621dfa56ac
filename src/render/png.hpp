// PNG encoding of RGBA images: 8-bit truecolour with alpha, not interlaced,
// compressed with zlib.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rubric {

// The largest width or height a PNG header can state.
inline constexpr std::uint32_t kPngMaxSide = 0x7FFFFFFF;

// Whether a PNG can hold a width × height image: both sides from 1 to kPngMaxSide.
constexpr bool png_can_hold(std::uint32_t width, std::uint32_t height) noexcept {
    return width >= 1 && height >= 1 && width <= kPngMaxSide && height <= kPngMaxSide;
}

// The PNG file of `pixels`: width × height RGBA pixels, rows top to bottom
// without padding. `level` is zlib's compression level, 0 (stored) to 9
// (smallest). At level 0 every row is written unfiltered; above it each row
// takes the filter whose output has the least sum of absolute byte values
// (read as signed), the choice libpng and Pillow make. A size that
// png_can_hold refuses, a level outside 0–9 or a pixel span of the wrong
// length is a Fault.
std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, int level);

}  // namespace rubric
