// The game's font model: the fonts as a game client holds them, each font id
// a stack of glyph providers tried in order for each character, measured on
// the integer grid of game pixels. Beside the typographic model (FontSystem),
// which lays text out in outline fonts at any size, this one answers what the
// game itself computes: a string's width, the lines its splitter makes, the
// spaces that centre a text in a field.
//
// Every advance of the built-in providers is a multiple of half a game pixel,
// so measuring adds integer half pixels: exactly the game's float sums (a
// float holds every multiple of 0.5 up to 2^23 exactly, far wider than any
// field the game draws in).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace rubric {

// A glyph's metrics in half game pixels: its advance, and what bold adds (2,
// one pixel, for the space, bitmap and missing glyphs; 1 for Unifont's).
struct GameGlyph {
    std::uint8_t advance = 0;
    std::uint8_t bold = 0;
    friend constexpr bool operator==(GameGlyph, GameGlyph) = default;
};

// The glyph of a character no provider of its font has: a box, 6 pixels.
inline constexpr GameGlyph kGameMissingGlyph{12, 2};

// The little-endian u32 at `p`.
inline std::uint32_t read_le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// One glyph provider, as a font definition lists it.
class GameProvider {
public:
    static constexpr unsigned kCellTexels = 8;  // a bitmap cell's height

    enum class Kind : std::uint8_t { Space, Bitmap, Hex };

    // Fixed advances in whole game pixels, such as the space's 4.
    struct SpaceAdvance {
        char32_t c;
        std::uint8_t advance;
    };
    static GameProvider space(std::span<const SpaceAdvance> advances) noexcept;
    // Bitmap glyphs in cells of 8 texels, drawn `height` game pixels tall
    // with `ascent` of them above the baseline: `glyphs` packs each glyph
    // as code point | ink extent << 24 (its rightmost inked column + 1, in
    // texels), in code point order, little-endian.
    static GameProvider bitmap(std::uint8_t height, std::uint8_t ascent, std::span<const std::uint8_t> glyphs) noexcept;
    // Unifont's glyphs at half scale: one byte per plane-0 code point, its
    // advance in half game pixels (0: no glyph), limited to the code points
    // whose bit is set in `coverage`.
    static GameProvider hex(std::span<const std::uint8_t> advances, std::span<const std::uint8_t> coverage) noexcept;

    Kind kind() const noexcept { return kind_; }
    std::uint8_t height() const noexcept { return height_; }
    std::uint8_t ascent() const noexcept { return ascent_; }
    // The provider's glyph for `c`, when it has one.
    std::optional<GameGlyph> glyph(char32_t c) const noexcept;
    // Calls f(c, glyph) for every character the provider has, in code point order.
    template <class F>
    void each_glyph(F&& f) const {
        switch (kind_) {
            case Kind::Space:
                for (const SpaceAdvance& s : spaces_) f(s.c, space_glyph(s));
                break;
            case Kind::Bitmap:
                for (std::size_t i = 0; i + 4 <= data_.size(); i += 4) {
                    const std::uint32_t packed = packed_at(i);
                    f(static_cast<char32_t>(packed & 0xFFFFFF), bitmap_glyph(packed));
                }
                break;
            case Kind::Hex:
                for (char32_t c = 0; c < data_.size(); ++c)
                    if (has_hex(c)) f(c, GameGlyph{data_[c], 1});
                break;
        }
    }

private:
    static GameGlyph space_glyph(SpaceAdvance s) noexcept {
        return {static_cast<std::uint8_t>(2 * s.advance), 2};
    }
    // A packed bitmap glyph's: the ink's extent at the provider's scale
    // (cells of 8 texels, `height` pixels tall), rounded, plus one pixel of
    // spacing.
    GameGlyph bitmap_glyph(std::uint32_t packed) const noexcept {
        const unsigned extent = packed >> 24;
        const unsigned pixels = (extent * height_ + kCellTexels / 2) / kCellTexels + 1;
        return {static_cast<std::uint8_t>(2 * pixels), 2};
    }
    std::uint32_t packed_at(std::size_t byte) const noexcept { return read_le32(data_.data() + byte); }
    bool has_hex(char32_t c) const noexcept { return data_[c] && coverage_[c >> 3] >> (c & 7) & 1; }

    Kind kind_ = Kind::Space;
    std::uint8_t height_ = 0, ascent_ = 0;
    std::span<const SpaceAdvance> spaces_;
    std::span<const std::uint8_t> data_;      // bitmap glyphs, or Unifont's advances
    std::span<const std::uint8_t> coverage_;  // Unifont's
};

// One font id's providers, with every plane-0 answer worked out once.
class GameFont {
public:
    explicit GameFont(std::vector<GameProvider> providers);

    // The glyph of the first provider that has `c`, else the missing glyph.
    GameGlyph glyph(char32_t c) const noexcept { return c < 0x10000 ? plane0_[c] : lookup(c); }
    std::span<const GameProvider> providers() const noexcept { return providers_; }

private:
    GameGlyph lookup(char32_t c) const noexcept;

    std::vector<GameProvider> providers_;
    std::vector<GameGlyph> plane0_;
};

// The font ids a game client has: minecraft:default, minecraft:alt (the
// enchanting alphabet), minecraft:illageralt, minecraft:uniform (Unifont
// alone), and every other id, which the client resolves to no providers.
enum class GameFontId : std::uint8_t { Default, Alt, IllagerAlt, Uniform, Unknown };
inline constexpr std::size_t kGameFontIds = 5;

// The id a span's `font` names, read as the game reads a resource name: a
// name without a namespace is in "minecraft"; no font is the default.
GameFontId game_font_id(std::string_view name) noexcept;

enum class GameAlign : std::uint8_t { Left, Center, Right };

// The game's fonts, built from rubric's own art and Unifont. A value that
// points at process-wide state: copies are free, every method is const and
// safe to call from several threads, and each font is built on first use.
class GameFonts {
public:
    static GameFonts modern() noexcept;
    static GameFonts legacy() noexcept;

    bool is_legacy() const noexcept;
    const GameFont& font(GameFontId id) const;

    // The width in half game pixels of every span's text in its font (the
    // span's `font`) and with its bold.
    std::uint64_t half_width(const Rubric& text) const;
    // The same, rounded up to whole pixels as the game rounds its float sum.
    std::uint64_t width(const Rubric& text) const { return (half_width(text) + 1) / 2; }
    // The lines the game's splitter makes at `width` game pixels: a line
    // feed ends a line; a line that would grow wider than `width` breaks at
    // its last space (which goes) or, without one, before the character that
    // does not fit; every line keeps at least one character of nonzero
    // advance. The lines keep their spans' formatting; at least one line.
    std::vector<Rubric> wrap(const Rubric& text, std::uint32_t width) const;
    // `text` with unformatted spaces (4 pixels) and bold spaces (5) before
    // it, after it or both, so that it stands at the left, the centre or the
    // right of a field `width` pixels wide: as much of the free room as the
    // spaces can fill without exceeding it (any width from 12 exactly). A
    // width past kMaxPadWidth is taken as that: no field the game draws is
    // wider, and the spaces stay in proportion to it.
    static constexpr std::uint32_t kMaxPadWidth = 1u << 16;
    Rubric pad(const Rubric& text, std::uint32_t width, GameAlign align) const;

private:
    struct Set;
    explicit GameFonts(const Set* set) noexcept : set_(set) {}
    const Set* set_;
};

}  // namespace rubric
