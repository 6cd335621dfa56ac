// Drawing laid-out text: the renderer interface, the software renderer that
// blends glyph coverage into an RGBA buffer, and the render context that runs
// the layout engine and hands every placed glyph to a renderer.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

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

// The decoration bands drawn after a placed glyph (a game pixel is size ÷
// 12): strikethrough from 3.5 to 2.5 game pixels above the baseline,
// underline from 1 to 2 below it, each from one game pixel left of the pen
// to the end of the advance. Returns how many of `out` it filled.
int decoration_bands(const PlacedGlyph& g, Band (&out)[2]) noexcept;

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

// Where a glyph bitmap lands: its top-left pixel at (left, top) of the image.
struct Placement {
    std::int64_t left, top;
};

// The rows [r0, r1) and columns [c0, c1) of a bitmap that land inside a
// width × height image when its top-left pixel is at (left, top).
struct VisiblePart {
    std::int64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    bool empty() const noexcept { return r1 <= r0 || c1 <= c0; }
};
inline VisiblePart visible_part(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top,
                                std::uint64_t width, std::uint64_t height) noexcept {
    const std::int64_t w = bitmap.width, h = bitmap.height;
    if (w == 0 || h == 0) return {};
    return {std::max<std::int64_t>(0, -top), std::min(h, static_cast<std::int64_t>(height) - top),
            std::max<std::int64_t>(0, -left), std::min(w, static_cast<std::int64_t>(width) - left)};
}

// Calls `row(p, cov, n)` for each row of `bitmap` that has a part inside a
// width × height RGBA image when the bitmap's top-left pixel is at (left,
// top): `p` points at the image pixel of that part's first coverage byte
// `cov`, and the part is `n` pixels long. Everything outside the image, or
// outside `pixels`, is left out.
template <class Row>
void for_each_row_part(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top,
                       std::span<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height, Row&& row) {
    const auto [r0, r1, c0, c1] = visible_part(bitmap, left, top, width, height);
    const std::int64_t w = bitmap.width;
    if (c1 <= c0) return;
    for (std::int64_t r = r0; r < r1; ++r) {
        const std::uint64_t first =
            (static_cast<std::uint64_t>(top + r) * width + static_cast<std::uint64_t>(left + c0)) * 4;
        if (first >= pixels.size()) continue;
        const std::uint64_t n =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(c1 - c0), (pixels.size() - first) / 4);
        if (n > 0) row(pixels.data() + first, bitmap.coverage.data() + r * w + c0, static_cast<std::size_t>(n));
    }
}

// Calls `pixel(p, cov)` for every pixel of `bitmap` with non-zero coverage
// that lands inside a width × height RGBA image when the bitmap's top-left
// pixel is at (left, top); `p` points at that image pixel's four bytes.
// Everything outside the image, or outside `pixels`, is skipped.
template <class Pixel>
void for_each_covered_pixel(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top,
                            std::span<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height,
                            Pixel&& pixel) {
    for_each_row_part(bitmap, left, top, pixels, width, height,
                      [&pixel](std::uint8_t* p, const std::uint8_t* cov, std::size_t n) {
                          for (std::size_t i = 0; i < n; ++i)
                              if (cov[i] != 0) pixel(p + 4 * i, cov[i]);
                      });
}

// The share of the pixel span [i, i + 1) that [lo, hi) covers.
inline double covered_share(std::int64_t i, double lo, double hi) noexcept {
    return std::max(0.0, std::min(static_cast<double>(i) + 1.0, hi) - std::max(static_cast<double>(i), lo));
}

// The whole pixels [first, last) that [lo, hi) touches, within [0, limit).
struct PixelRange {
    std::int64_t first = 0, last = 0;
};
inline PixelRange touched_pixels(double lo, double hi, std::uint64_t limit) noexcept {
    if (!(lo < hi)) return {};  // empty, or NaN
    const double top = static_cast<double>(limit);
    const double a = std::floor(std::clamp(lo, 0.0, top)), b = std::ceil(std::clamp(hi, 0.0, top));
    return {static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)};
}

// The coverage (0–255) of a band over the pixel whose column covers `fx` of
// it and whose row `fy`: the covered area, rounded to the nearest.
inline std::uint32_t band_coverage(double fx, double fy) noexcept {
    return static_cast<std::uint32_t>(fx * fy * 255.0 + 0.5);
}

// Where the software renderer puts the top-left pixel of a bitmap of a glyph
// with its pen at x and baseline at y, whose bitmap starts xmin right of the
// pen, ends ymin above the baseline and is h rows tall.
inline Placement software_placement(Pixels x, Pixels y, std::int32_t xmin, std::int32_t ymin,
                                    std::uint32_t h) noexcept {
    const float left = x + static_cast<float>(xmin);
    const float top = (y - static_cast<float>(h)) - static_cast<float>(ymin);
    return Placement{truncate_saturating(left), truncate_saturating(top)};
}

// The largest piece of a glyph rasterized at once when only a part of it
// reaches the image: pieces bound the memory a huge glyph takes.
inline constexpr std::int64_t kPieceSide = 2048;

// Draws the part of a glyph too large for the image that lands inside it,
// piece by piece. `place(xmin, ymin, w, h)` gives the image position of the
// glyph's whole bitmap; `draw(piece, left, top)` draws a bitmap with its
// top-left pixel at (left, top).
template <class Place, class Draw>
void draw_glyph_part(const Font& font, GlyphIndex glyph, Pixels size, const PixelBox& box, std::uint64_t width,
                     std::uint64_t height, Place&& place, Draw&& draw) {
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const Placement at = place(clamp32(box.left), clamp32(box.bottom),
                               static_cast<std::uint32_t>(std::min<std::int64_t>(box.width(), UINT32_MAX)),
                               static_cast<std::uint32_t>(std::min<std::int64_t>(box.height(), UINT32_MAX)));
    const std::int64_t c0 = std::max<std::int64_t>(0, -at.left);
    const std::int64_t c1 = std::min<std::int64_t>(box.width(), static_cast<std::int64_t>(width) - at.left);
    const std::int64_t r0 = std::max<std::int64_t>(0, -at.top);
    const std::int64_t r1 = std::min<std::int64_t>(box.height(), static_cast<std::int64_t>(height) - at.top);
    // Bitmap row r covers the pixel row [top - r - 1, top - r) of the box.
    for (std::int64_t r = r0; r < r1; r += kPieceSide)
        for (std::int64_t c = c0; c < c1; c += kPieceSide) {
            const std::int64_t re = std::min(r1, r + kPieceSide), ce = std::min(c1, c + kPieceSide);
            const PixelBox piece{box.left + c, box.top - re, box.left + ce, box.top - r};
            draw(font.rasterize(glyph, size, &piece), at.left + c, at.top + r);
        }
}

// Whether the ink of any glyph of `font` at `size`, with its pen at x and
// baseline at y, may land inside a width × height image: false only when
// the font's ink bounds, with room for rounding, lie wholly outside it.
bool may_reach_image(const Font& font, Pixels size, Pixels x, Pixels y, std::uint64_t width,
                     std::uint64_t height) noexcept;

// Prepared glyphs for one render into a width × height image, from the font
// system's cache. The last few small ones are remembered here, so that
// repeated glyphs and shadow copies take no lock.
class GlyphLookup {
public:
    GlyphLookup(const FontSystem& fonts, std::uint64_t width, std::uint64_t height) noexcept
        : fonts_(fonts), width_(width), height_(height) {}

    // Valid until the next call.
    const PreparedGlyph& get(const Font& font, GlyphIndex glyph, Pixels size);
    std::uint64_t width() const noexcept { return width_; }
    std::uint64_t height() const noexcept { return height_; }

private:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kSmall = 16 << 10;  // bitmap bytes remembered at most
    struct Slot {
        GlyphCache::Key key{};
        GlyphCache::Entry entry;
    };
    const FontSystem& fonts_;
    std::uint64_t width_, height_;
    std::array<Slot, kSlots> memo_{};
    GlyphCache::Entry current_;  // keeps the last answer alive
};

// Draws one glyph the way every renderer does, into the image `glyphs` is
// for: with its pen at x and its baseline at y, `draw(bitmap, left, top)` gets each bitmap of its ink with
// the image position of its top-left pixel (draw it with
// for_each_covered_pixel). `place(xmin, ymin, w, h)` gives the image position
// of a bitmap of the glyph's whole box (each renderer rounds in its own
// order). Glyphs that cannot reach the image are not even loaded.
template <class Place, class Draw>
void draw_glyph(GlyphLookup& glyphs, const Font& font, GlyphIndex glyph, Pixels size, Pixels x, Pixels y,
                Place&& place, Draw&& draw) {
    const std::uint64_t width = glyphs.width(), height = glyphs.height();
    if (!(size > 0.0f) || !std::isfinite(size)) return;  // an empty bitmap: nothing to draw
    if (!may_reach_image(font, size, x, y, width, height)) return;
    const PreparedGlyph& p = glyphs.get(font, glyph, size);
    if (p.box.empty()) return;
    if (p.whole) {
        const GlyphBitmap& b = p.bitmap;
        const Placement at = place(b.xmin, b.ymin, b.width, b.height);
        draw(b, at.left, at.top);
    } else {
        draw_glyph_part(font, glyph, size, p.box, width, height, place, draw);
    }
}

// The results of blending's general formula that a thread keeps (render.cpp).
class BlendMemo;

class SoftwareRenderer final : public TextRenderer {
public:
    // `pixels` is the caller's buffer of width × height RGBA pixels.
    SoftwareRenderer(const FontSystem& fonts, std::span<std::uint8_t> pixels, std::uint64_t width,
                     std::uint64_t height) noexcept;

    bool render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) override;
    bool render_band(Rgba color, const Band& band) override;

private:
    // Blends `bitmap` with its top-left pixel at (left, top).
    void blend(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color);

    // Glyph bitmaps come from the font system's cache: shadow copies,
    // repetitions and later renders reuse them. Glyphs larger than the image
    // are drawn part by part and only their boxes kept.
    const FontSystem& fonts_;
    std::span<std::uint8_t> pixels_;
    std::uint64_t width_, height_;
    GlyphLookup glyphs_;
    BlendMemo& memo_;  // this thread's, looked up once per renderer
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
// coverage replaces each pixel. Drawing stops at the image's right edge.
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
