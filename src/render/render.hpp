// Drawing laid-out text, the interface: the renderer interface that placed
// glyphs are handed to, the software renderer that draws them into an RGBA
// buffer (blending or replacing), images and their frames, measuring the
// ink, and the entry points: a render of a Rubric and the family line, each
// also into an image of its own size. The family line is a one-span render
// in the family's font. How glyphs land, are looked up and are drawn is
// render.cpp's own; presets, bindings and fuzz targets see this only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "layout/layout.hpp"
#include "system/font_system.hpp"

namespace rubric {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(Rgba) == 4);

// A rectangle of image space, y downwards: [left, right) × [top, bottom).
// Its edges need not be whole pixels.
struct Band {
    Pixels left, top, right, bottom;
};

class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    // Draws one glyph of `font` with its pen at x and baseline at y; false on failure.
    virtual bool render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) = 0;
    // Draws a decoration band, each pixel covered by the share of its area
    // the band covers; false on failure.
    virtual bool render_band(Rgba color, const Band& band) = 0;
};

// The colour a placed glyph is drawn in, and its decorations with it: the
// span's colour, opaque; for a shadow copy the span's own shadow colour,
// alpha included, or else the one computed from its colour.
Rgba draw_color(const PlacedGlyph& g) noexcept;

// Draws one placed glyph and then its decorations; false when the renderer failed.
bool draw_placed(TextRenderer& renderer, const PlacedGlyph& g);

// Converts to a signed 32-bit integer by truncation toward zero, saturating:
// NaN gives 0, values beyond the range give its ends.
constexpr std::int32_t truncate_saturating(float v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Straight-alpha source-over of `color` at coverage `cov` onto the pixel p
// (r, g, b, a), in integers with every division rounding down. Returns false,
// leaving p unchanged, when the source alpha would be 0.
inline bool blend_pixel(std::uint8_t* p, Rgba color, std::uint32_t cov) noexcept {
    if (cov * color.a < 255) return false;
    const std::uint32_t sa = cov * color.a / 255;
    const std::uint32_t k = (255 - sa) * p[3];
    const std::uint32_t oa = sa + k / 255;
    const std::uint32_t src[3] = {color.r, color.g, color.b};
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = (sa * src[c] + (p[c] * k) / 255) / oa;
        p[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
    p[3] = static_cast<std::uint8_t>(oa);
    return true;
}

// Blends `n` pixels of one row: pixel i (the four bytes at dst + 4i) gets
// `color` at coverage cov[i], with exactly blend_pixel's results.
void blend_row(std::uint8_t* dst, const std::uint8_t* cov, std::size_t n, Rgba color) noexcept;
// The same for `rows` rows of n pixels: row r starts at dst + r × stride
// bytes and takes its coverage from cov + r × cov_stride.
void blend_rows(std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov, std::size_t cov_stride,
                std::size_t n, std::size_t rows, Rgba color) noexcept;

// How a renderer puts a glyph's or a band's coverage on the image: blended
// source-over as blend_pixel blends, or replacing each pixel it covers with
// the colour at that coverage (its alpha coverage × the colour's ÷ 255, as
// blending takes it); either way a pixel whose source alpha would be 0 is
// left as it is.
enum class PixelMode : std::uint8_t { Blend, Replace };

// How a renderer finds the top row of a glyph's bitmap from the baseline y,
// the bitmap's height h and ymin, the rows its bottom lies above the
// baseline, in 32-bit floats: (y − h) − ymin for text, (y − ymin) − h for
// the family line. The two differ where y lies a unit in the last place off
// a whole pixel and the first step crosses a power of two, as a descender
// does at size 156.
enum class BitmapTop : std::uint8_t { HeightFirst, OffsetFirst };

// Draws into the caller's buffer of width × height RGBA pixels. Glyph bitmaps
// come from the font system's cache (shadow copies, repetitions and later
// renders reuse them); glyphs larger than the image are drawn part by part.
class SoftwareRenderer final : public TextRenderer {
public:
    SoftwareRenderer(const FontSystem& fonts, std::span<std::uint8_t> pixels, std::uint64_t width,
                     std::uint64_t height, PixelMode mode = PixelMode::Blend,
                     BitmapTop top = BitmapTop::HeightFirst);
    ~SoftwareRenderer() override;

    bool render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) override;
    bool render_band(Rgba color, const Band& band) override;

private:
    class Canvas;  // render.cpp: the pixels, the glyph look-up and the blending table
    std::unique_ptr<Canvas> canvas_;
};

// An RGBA image: width × height pixels, rows top to bottom without padding,
// each pixel r, g, b, a with straight alpha; all zero until drawn on.
class RenderResult {
public:
    // A zeroed image. Throws std::bad_alloc when the buffer cannot be
    // allocated, and always for a byte count of 2^63 or more.
    static RenderResult allocate(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::span<std::uint8_t> pixels() noexcept { return {data_.get(), size_}; }
    std::span<const std::uint8_t> pixels() const noexcept { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], Free> data_;
    std::size_t size_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
};

// One line of plain text in white in one family's font, from the pen at 0
// and the font's ascent: no colours, styles, shadows, breaking or codes;
// coverage replaces each pixel. That is a render of one span of `text` in
// the family's font, its controls (line feeds too) skipped, its baseline
// at size ÷ units per em × the font's ascent, drawn in PixelMode::Replace
// with BitmapTop::OffsetFirst.
// Drawing stops at the image's right edge.
RenderResult render_family(const FontSystem& fonts, TextView text, std::uint32_t width,
                           std::uint32_t height, Pixels size, FontFamily family);

// The smallest image that holds every pixel a render of `text` at (0, 0)
// inks, shadows and decorations included: the right and bottom ends of the
// ink (ink left of or above the origin lies outside every image). Nothing is
// rasterized. (0, 0) when nothing would be inked.
struct InkSize {
    std::uint64_t width = 0, height = 0;
};
InkSize measure_layout(const FontSystem& fonts, const Rubric& text, const LayoutParams& params);

// The same for render_family's line of `text`: the right and bottom ends of
// its glyphs' boxes.
InkSize measure_family(const FontSystem& fonts, TextView text, Pixels size, FontFamily family);

// `text` rendered into an image of its measured size plus `padding` on each
// side, with its origin at (padding, padding), over `background` when given;
// nothing when the image would have more than `max_pixels` pixels.
std::optional<RenderResult> render_fit(const FontSystem& fonts, const Rubric& text, const LayoutParams& params,
                                       std::uint32_t padding, std::optional<Rgba> background,
                                       std::uint64_t max_pixels);

// render_family of `text` into an image of its measured ink (measure_family)
// plus `padding` on each side, the line's origin at (padding, padding), over
// `background` as frame_image puts it; nothing when the image would have
// more than `max_pixels` pixels.
std::optional<RenderResult> render_family_fit(const FontSystem& fonts, TextView text, Pixels size,
                                              FontFamily family, std::uint32_t padding,
                                              std::optional<Rgba> background, std::uint64_t max_pixels);

// `image` inside a margin `padding` pixels wide on each side, the whole over
// `background` when given: each pixel of `image` blended over it as
// blend_pixel blends (a pixel of alpha 0 shows the background), the margin
// the background itself; without one the margin is transparent and the
// pixels stay as they are. Nothing when the image would be more than
// 2^32 - 1 pixels on a side or have more than `max_pixels` pixels.
std::optional<RenderResult> frame_image(RenderResult image, std::uint32_t padding, std::optional<Rgba> background,
                                        std::uint64_t max_pixels);

// Whether a w × h image inside a margin `padding` pixels wide on each side
// is at most 2^32 - 1 pixels on a side and `max_pixels` pixels in all.
inline bool fits_framed(std::uint64_t w, std::uint64_t h, std::uint64_t padding, std::uint64_t max_pixels) noexcept {
    const unsigned __int128 width = w + 2 * static_cast<unsigned __int128>(padding);
    const unsigned __int128 height = h + 2 * static_cast<unsigned __int128>(padding);
    return width <= UINT32_MAX && height <= UINT32_MAX && width * height <= max_pixels;
}

class TextRenderContext {
public:
    explicit TextRenderContext(const FontSystem& fonts) noexcept : fonts_(fonts) {}

    TextLayout layout_at(const Rubric& text, const LayoutParams& params, Pixels x, Pixels y) const {
        return LayoutEngine(fonts_).layout_at(text, params, x, y);
    }
    // Lays `text` out and draws every glyph, shadows in their shadow colour,
    // as they are placed; stops at the first failure of the renderer.
    bool render(TextRenderer& renderer, const Rubric& text, const LayoutParams& params, Pixels x, Pixels y) const;

private:
    const FontSystem& fonts_;
};

}  // namespace rubric
