// One loaded TrueType face: its metrics read straight from the font's own
// tables, and glyph rasterizing through FreeType.
//
// FreeType allocates through the module's own memory functions. A failed
// allocation anywhere inside FreeType is std::bad_alloc from the call that
// made it, even where FreeType itself would carry on without the memory; any
// other FreeType failure on one of our own fonts is a Fault.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// FreeType's handles, so that users of this header need not see FreeType.
struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace rubric {

using GlyphIndex = std::uint16_t;
// Lengths in font units and in pixels are both floats; the names tell them apart.
using FontUnits = float;
using Pixels = float;

// A rasterized glyph, owned by the caller. `coverage` holds width × height
// bytes, row-major, top row first (0 no ink, 255 full ink). `xmin` is the
// left column relative to the pen; `ymin` the bottom edge relative to the
// baseline, positive upwards.
struct GlyphBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t xmin = 0;
    std::int32_t ymin = 0;
    Pixels advance = 0.0f;
    std::vector<std::uint8_t> coverage;
};

// A box of whole pixels relative to the pen and the baseline, y upwards:
// columns [left, right), rows [bottom, top).
struct PixelBox {
    std::int64_t left = 0, bottom = 0, right = 0, top = 0;

    bool empty() const noexcept { return right <= left || top <= bottom; }
    std::int64_t width() const noexcept { return right - left; }
    std::int64_t height() const noexcept { return top - bottom; }
};

// Whether a glyph's whole bitmap is no larger than a width × height image.
// Larger glyphs are rasterized only in the part that overlaps the image, so
// that huge sizes cost what the image costs.
inline bool fits_image(const PixelBox& box, std::uint64_t width, std::uint64_t height) noexcept {
    const auto w = static_cast<std::uint64_t>(box.width()), h = static_cast<std::uint64_t>(box.height());
    if (w <= width && h <= height) return true;
    constexpr std::uint64_t kLarge = std::uint64_t{1} << 31;  // keeps the products below 2^64
    return w < kLarge && h < kLarge && w * h <= width * height;
}

// A glyph at one size, ready to draw: its pixel box, and its whole bitmap
// when `whole` (else it is drawn part by part).
struct PreparedGlyph {
    PixelBox box;
    bool whole = false;
    GlyphBitmap bitmap;
};

// Test hook: when set, asked before every allocation FreeType makes; false
// makes that allocation fail. Not for use while fonts are in use elsewhere.
using AllocationGate = bool (*)() noexcept;
void set_freetype_allocation_gate(AllocationGate gate) noexcept;

class Font {
public:
    // Loads face `face_index` of `data`, which must outlive the font (it is
    // not copied). On failure returns nullptr and sets `why`.
    static std::unique_ptr<Font> load(std::span<const std::uint8_t> data, int face_index,
                                      std::string& why);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The glyph of a code point; 0 (the missing-character box) when unmapped.
    GlyphIndex glyph_index(char32_t c) const noexcept {
        if (c < kDirect) return direct_[c];
        return glyph_index_above_bmp(c);
    }
    FontUnits units_per_em() const noexcept { return units_per_em_; }
    std::size_t glyph_count() const noexcept { return advances_.size(); }
    // The ascent of the horizontal line metrics, when the font has them.
    std::optional<FontUnits> ascent() const noexcept { return ascent_; }
    FontUnits advance_units(GlyphIndex g) const noexcept {
        return g < advances_.size() ? static_cast<FontUnits>(advances_[g]) : 0.0f;
    }
    // (size ÷ units per em) × advance, in 32-bit floats, the division first.
    Pixels advance(GlyphIndex g, Pixels size) const noexcept {
        return (size / units_per_em_) * advance_units(g);
    }

    // Renders glyph `g` at `size` pixels per em, without hinting. Sizes that
    // are not finite and positive give an empty bitmap with zero advance.
    // With `part`, only the pixels of the glyph's box inside it are rendered
    // (they are the same as in the whole bitmap), and the bitmap's offsets
    // and size describe that part.
    GlyphBitmap rasterize(GlyphIndex g, Pixels size, const PixelBox* part = nullptr) const;
    // The pixel box of the glyph's ink at `size`; empty for a blank glyph.
    PixelBox pixel_box(GlyphIndex g, Pixels size) const;
    // The box and, when it fits a width × height image, the whole bitmap,
    // from one load of the outline.
    PreparedGlyph prepare(GlyphIndex g, Pixels size, std::uint64_t width, std::uint64_t height) const;
    // Bounds of every glyph's ink in font units (x0, y0, x1, y1) from the
    // head table; x0 > x1 when the font gives none.
    const FontUnits* ink_bounds() const noexcept { return ink_bounds_; }

    // The characters mapped to a glyph with the advance of `g`, in code point
    // order: what an obfuscated character may turn into. Spaces, controls and
    // unmapped characters are left out. Built on first use, once per font.
    std::span<const char32_t> chars_with_advance_of(GlyphIndex g) const;

private:
    Font() = default;
    class Loader;  // reads the font's tables for load, one member per table

    struct Group {  // code points first..last map to glyphs glyph, glyph + 1, ...
        char32_t first, last;
        std::uint32_t glyph;
    };
    static constexpr char32_t kDirect = 0x10000;  // code points looked up by table

    GlyphIndex glyph_index_above_bmp(char32_t c) const noexcept;
    struct Outline;
    // Loads the outline of `g` scaled to `size`, with the font's lock held;
    // false for a glyph without contours.
    bool load_outline(GlyphIndex g, Pixels size, Outline& out) const;
    // Rasterizes the part of a loaded outline inside `part` (all of it
    // without), with the font's lock held.
    void rasterize_outline(const Outline& o, const PixelBox* part, GlyphBitmap& out) const;
    // Renders the pixels of `tile`, a piece of a bitmap small enough for
    // FreeType, into `buffer` (its top-left pixel) with rows `pitch` apart.
    void rasterize_tile(const Outline& o, const PixelBox& tile, std::uint8_t* buffer, int pitch) const;
    static int winding_at(const Outline& o, double px, double py);

    FontUnits units_per_em_ = 0;
    FontUnits ink_bounds_[4] = {1, 0, 0, 0};
    std::optional<FontUnits> ascent_;
    std::vector<std::uint16_t> advances_;  // per glyph, in font units
    std::vector<GlyphIndex> direct_;       // per code point below kDirect
    std::vector<Group> groups_;            // mapped ranges above U+FFFF, sorted

    // Every character of the repertoire, sorted by advance and then code
    // point, and where each advance's run starts.
    struct AdvanceRun {
        std::uint16_t advance;
        std::uint32_t begin, end;
    };
    void build_repertoire() const;
    mutable std::once_flag repertoire_once_;
    mutable std::vector<char32_t> repertoire_;
    mutable std::vector<AdvanceRun> advance_runs_;

    // FreeType objects are not thread-safe: each font has its own library and
    // face, and rasterizing holds the font's lock. Measuring never takes it.
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    mutable std::mutex raster_lock_;
};

}  // namespace rubric
