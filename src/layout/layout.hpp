// The layout engine: a Rubric cut into words, spaces and line breaks,
// broken into lines, aligned, and placed as a list of glyphs to draw. It is
// the one walk over text that every render and measure takes, the family
// line's included (a one-span text with a baseline of its own and no line
// feeds); where each glyph's pixels go is the renderers' (render/).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "color/color.hpp"
#include "system/font_system.hpp"
#include "text/text.hpp"

namespace rubric {

enum class Align : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// "right" and "center" exactly (byte-wise, case-sensitive); anything else is Left.
Align align_from_name(std::string_view name) noexcept;
// The name align_from_name reads as `align`: "left", "center" or "right".
std::string_view align_name(Align align) noexcept;

struct LayoutParams {
    std::optional<Pixels> max_width;  // absent: lines break only at line feeds
    Pixels size = 0.0f;
    Pixels line_spacing = -1.0f;      // added to size between baselines
    bool shadow = false;
    Align align = Align::Left;
    bool decorations = false;                    // underline and strikethrough bands
    std::optional<std::uint64_t> obfuscation;    // the seed of the frame; absent: drawn plainly
    // The first baseline's distance below the block's top; absent: the
    // regular font's ascent ratio × size. A family line puts it where its
    // own font's ascent does.
    std::optional<Pixels> ascent;
    bool line_feeds = true;  // false: a line feed is skipped like every other control, all one line
};

struct PlacedGlyph {
    char32_t ch;
    TextColor color;
    Pixels x;      // pen position: the left edge of the advance box
    Pixels y;      // the baseline of its line
    Pixels size;
    bool is_shadow;
    FontStyle style;
    const Font* font = nullptr;  // the font it is drawn in (its span's, in its style)
    Pixels advance = 0.0f;       // how far the pen moves after it
    bool underlined = false;     // bands to draw after it: only with decorations on
    bool strikethrough = false;
    std::optional<ShadowColor> shadow_color{};  // its span's, which shadow copies are drawn in
};

struct TextLayout {
    std::vector<PlacedGlyph> glyphs;  // in drawing order, each shadow copy before its glyph
    Pixels width = 0.0f;              // the widest line
    Pixels height = 0.0f;             // lines × size + (lines − 1) × line spacing
};

// Takes placed glyphs one at a time, in drawing order.
class GlyphSink {
public:
    virtual ~GlyphSink() = default;
    // False stops the placement.
    virtual bool place(const PlacedGlyph& glyph) = 0;
};

class LayoutEngine {
public:
    explicit LayoutEngine(const FontSystem& fonts) noexcept : fonts_(fonts) {}

    // Lays `text` out with its block's top-left corner at (x, y).
    TextLayout layout_at(const Rubric& text, const LayoutParams& params, Pixels x, Pixels y) const;
    // The same placements handed to `sink` as they are made, keeping only
    // where each line starts and how wide it is; false when the sink stopped
    // it. `size`, when given, receives the width and height. Left-aligned
    // text without a maximum width and without `size` is placed in one
    // reading, lines unmeasured, so a sink that stops early ends the work.
    bool place_at(const Rubric& text, const LayoutParams& params, Pixels x, Pixels y, GlyphSink& sink,
                  TextLayout* size = nullptr) const;

private:
    const FontSystem& fonts_;
};

}  // namespace rubric
