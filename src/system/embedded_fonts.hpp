// The font files compiled into the module.
#pragma once

#include <cstdint>
#include <span>

namespace rubric {

// Six files hold the ten fonts: four TrueType collections, one per style,
// whose face 0 is the legacy set and face 1 the modern set, and the two
// single-face family fonts. A seventh holds the game font model's metrics
// (fonts/bitmaps.py describes its layout).
enum class FontFile : std::uint8_t { Regular, Bold, Italic, BoldItalic, Enchanting, Illager, GameFonts };

// The bytes of an embedded file: constant data of the module, never copied.
std::span<const std::uint8_t> embedded_font(FontFile file) noexcept;

}  // namespace rubric
