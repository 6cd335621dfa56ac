// The renderers' insides. render.hpp is the interface; everything else of
// drawing is here and nowhere else: where a glyph bitmap or a band lands and
// which of its pixels reach the image, the look-up of prepared glyphs, the
// drawing of glyphs too large for the image part by part, decoration bands,
// the arithmetic of blending and replacing pixels, the ink bounds that
// measuring collects, and the family line, which is a one-span render of
// its own: the layout places it and the software renderer draws it.
#include "render/render.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace rubric {
namespace {

// ---------------------------------------------------------------------------
// Where bitmaps and bands land.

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
VisiblePart visible_part(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, std::uint64_t width,
                         std::uint64_t height) noexcept {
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

// The share of the pixel span [i, i + 1) that [lo, hi) covers.
double covered_share(std::int64_t i, double lo, double hi) noexcept {
    return std::max(0.0, std::min(static_cast<double>(i) + 1.0, hi) - std::max(static_cast<double>(i), lo));
}

// The whole pixels [first, last) that [lo, hi) touches, within [0, limit).
struct PixelRange {
    std::int64_t first = 0, last = 0;
};
PixelRange touched_pixels(double lo, double hi, std::uint64_t limit) noexcept {
    if (!(lo < hi)) return {};  // empty, or NaN
    const double top = static_cast<double>(limit);
    const double a = std::floor(std::clamp(lo, 0.0, top)), b = std::ceil(std::clamp(hi, 0.0, top));
    return {static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)};
}

// The coverage (0–255) of a band over the pixel whose column covers `fx` of
// it and whose row `fy`: the covered area, rounded to the nearest.
std::uint32_t band_coverage(double fx, double fy) noexcept {
    return static_cast<std::uint32_t>(fx * fy * 255.0 + 0.5);
}

// Where a renderer puts the top-left pixel of a bitmap of a glyph with its
// pen at x and baseline at y, whose bitmap starts xmin right of the pen,
// ends ymin above the baseline and is h rows tall, its top row found in the
// order `order` gives.
Placement software_placement(Pixels x, Pixels y, std::int32_t xmin, std::int32_t ymin, std::uint32_t h,
                             BitmapTop order) noexcept {
    const float left = x + static_cast<float>(xmin);
    const float top = order == BitmapTop::HeightFirst ? (y - static_cast<float>(h)) - static_cast<float>(ymin)
                                                      : (y - static_cast<float>(ymin)) - static_cast<float>(h);
    return Placement{truncate_saturating(left), truncate_saturating(top)};
}

// The image position of a glyph's whole bitmap, from its box: as
// software_placement puts a bitmap of that box.
Placement box_placement(const PixelBox& box, Pixels x, Pixels y, BitmapTop order) noexcept {
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return software_placement(x, y, clamp32(box.left), clamp32(box.bottom),
                              static_cast<std::uint32_t>(std::min<std::int64_t>(box.height(), UINT32_MAX)), order);
}

// The largest piece of a glyph rasterized at once when only a part of it
// reaches the image: pieces bound the memory a huge glyph takes.
constexpr std::int64_t kPieceSide = 2048;

// Draws the part of a glyph too large for the image that lands inside it,
// piece by piece, with its pen at x and baseline at y; `draw(piece, left,
// top)` draws a bitmap with its top-left pixel at (left, top).
template <class Draw>
void draw_glyph_part(const Font& font, GlyphIndex glyph, Pixels size, const PixelBox& box, Pixels x, Pixels y,
                     BitmapTop order, std::uint64_t width, std::uint64_t height, Draw&& draw) {
    const Placement at = box_placement(box, x, y, order);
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
                     std::uint64_t height) noexcept {
    const FontUnits* ink = font.ink_bounds();
    if (!(ink[0] <= ink[2] && ink[1] <= ink[3])) return true;  // no bounds to go by
    if (!std::isfinite(x) || !std::isfinite(y)) return true;    // placement rounds these its own way
    const double scale = static_cast<double>(size) / font.units_per_em();
    // Points round to 1/64 pixel, boxes to whole pixels and placements toward
    // zero, each in 32-bit floats: a few pixels and a relative margin cover it.
    const double slack = 4.0 + (std::fabs(x) + std::fabs(y) + static_cast<double>(size) * 4) * 0x1p-20;
    const double left = x + ink[0] * scale - slack, right = x + ink[2] * scale + slack;
    const double top = y - ink[3] * scale - slack, bottom = y - ink[1] * scale + slack;
    return right > 0.0 && left < static_cast<double>(width) && bottom > 0.0 && top < static_cast<double>(height);
}

// The decoration bands drawn after a placed glyph (a game pixel is size ÷
// 12): strikethrough from 3.5 to 2.5 game pixels above the baseline,
// underline from 1 to 2 below it, each from one game pixel left of the pen
// to the end of the advance. Returns how many of `out` it filled.
int decoration_bands(const PlacedGlyph& g, Band (&out)[2]) noexcept {
    if (!(g.underlined || g.strikethrough) || !(g.size > 0.0f) || !std::isfinite(g.size)) return 0;
    const Pixels unit = game_pixel(g.size);
    const Pixels left = g.x - unit, right = g.x + g.advance;
    int n = 0;
    if (g.strikethrough) out[n++] = {left, g.y - 3.5f * unit, right, g.y - 2.5f * unit};
    if (g.underlined) out[n++] = {left, g.y + unit, right, g.y + 2.0f * unit};
    return n;
}

// Whether a renderer draws character `ch`: spaces and controls have no ink.
bool has_ink(char32_t ch) noexcept { return ch > 0x20 && !(ch >= 0x7F && ch <= 0x9F); }

// ---------------------------------------------------------------------------
// Prepared glyphs.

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

const PreparedGlyph& GlyphLookup::get(const Font& font, GlyphIndex glyph, Pixels size) {
    const GlyphCache::Key key{&font, std::bit_cast<std::uint32_t>(size), glyph};
    Slot& slot = memo_[(GlyphCache::KeyHash{}(key) >> 7) % kSlots];
    if (slot.entry && slot.key == key) return *slot.entry;
    GlyphCache& cache = fonts_.glyph_cache();
    GlyphCache::Entry p = cache.find(key);
    // A glyph kept only as a box, from a smaller image, is prepared again
    // when it now fits whole.
    if (!p || (!p->whole && fits_image(p->box, width_, height_)))
        p = cache.insert(key, font.prepare(glyph, size, width_, height_));
    if (p->bitmap.coverage.size() <= kSmall) {
        slot.key = key;
        slot.entry = p;
    }
    current_ = std::move(p);
    return *current_;
}

// Draws one glyph into the image `glyphs` is for, with its pen at x and its
// baseline at y, its bitmaps placed in the order `order` gives: `draw(bitmap,
// left, top)` gets each bitmap of its ink with the image position of its
// top-left pixel. Glyphs that cannot reach the image are not even loaded.
template <class Draw>
void draw_glyph(GlyphLookup& glyphs, const Font& font, GlyphIndex glyph, Pixels size, Pixels x, Pixels y,
                BitmapTop order, Draw&& draw) {
    const std::uint64_t width = glyphs.width(), height = glyphs.height();
    if (!(size > 0.0f) || !std::isfinite(size)) return;  // an empty bitmap: nothing to draw
    if (!may_reach_image(font, size, x, y, width, height)) return;
    const PreparedGlyph& p = glyphs.get(font, glyph, size);
    if (p.box.empty()) return;
    if (p.whole) {
        const GlyphBitmap& b = p.bitmap;
        const Placement at = software_placement(x, y, b.xmin, b.ymin, b.height, order);
        draw(b, at.left, at.top);
    } else {
        draw_glyph_part(font, glyph, size, p.box, x, y, order, width, height, draw);
    }
}

// ---------------------------------------------------------------------------
// Blending and replacing.

// floor(n / d) for 1 <= d <= 255 and n < 2^17 is (n × kReciprocals[d]) >> 32,
// with kReciprocals[d] = ceil(2^32 / d) = 2^32 / d + e, 0 <= e < 1: the
// product overshoots n / d by n·e / 2^32 < 2^17 / 2^32, less than the 1/d
// that separates n / d from the next integer above it.
constexpr std::array<std::uint64_t, 256> make_reciprocals() {
    std::array<std::uint64_t, 256> t{};
    for (std::uint64_t d = 1; d < 256; ++d) t[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
    return t;
}
constexpr auto kReciprocals = make_reciprocals();

// blend_pixel's result for a source alpha sa in 1..255 over the pixel's four
// bytes `dst`, as four bytes: the same arithmetic, with the division by the
// output alpha done by its reciprocal (every numerator is below 2^17:
// sa × c + p × k / 255 <= 255 × 255 + 255 × 255).
[[gnu::always_inline]] inline std::uint32_t blend_word(std::uint32_t dst, std::uint32_t sa, Rgba color) noexcept {
    std::uint8_t p[4];
    std::memcpy(p, &dst, 4);
    const std::uint32_t k = (255 - sa) * p[3];
    const std::uint32_t oa = sa + k / 255;
    const std::uint64_t r = kReciprocals[oa];
    const std::uint32_t src[3] = {color.r, color.g, color.b};
    for (int c = 0; c < 3; ++c) {
        const auto v = static_cast<std::uint32_t>(((sa * src[c] + p[c] * k / 255) * r) >> 32);
        p[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
    p[3] = static_cast<std::uint8_t>(oa);
    std::uint32_t out;
    std::memcpy(&out, p, 4);
    return out;
}

// Results of the general formula, by destination pixel, source alpha and
// colour. A glyph's edges meet the same few coverages over the same few
// pixels of its shadow and its neighbours again and again, and the result
// is a pure function of the key, so one table serves every render on a
// thread. A key packs the destination's four bytes with `word`, the
// colour's three bytes and the source alpha as the shortcuts write them; an
// empty slot holds a key whose source alpha is 255, which never takes the
// general formula.
class BlendMemo {
public:
    static BlendMemo& for_this_thread() noexcept {
        thread_local BlendMemo memo;
        return memo;
    }

    [[gnu::always_inline]] std::uint32_t blend(std::uint32_t dst, std::uint32_t sa, Rgba color,
                                               std::uint32_t word) noexcept {
        const std::uint64_t key = std::uint64_t{dst} << 32 | word;
        const std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - kBits));
        if (keys_[slot] == key) return values_[slot];
        keys_[slot] = key;
        return values_[slot] = blend_word(dst, sa, color);
    }

private:
    static constexpr int kBits = 10;
    BlendMemo() noexcept { keys_.fill(~std::uint64_t{0}); }
    std::array<std::uint64_t, std::size_t{1} << kBits> keys_;
    std::array<std::uint32_t, std::size_t{1} << kBits> values_{};
};

// The rows for one source alpha rule: `alpha(cov)` is blend_pixel's sa.
// Replacing (kReplace) writes every pixel as blending writes one that has no
// alpha yet: the colour at alpha sa.
template <bool kReplace, class Alpha>
[[gnu::always_inline]] inline void draw_rows_with(std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov,
                                                  std::size_t cov_stride, std::size_t n, std::size_t rows,
                                                  Rgba color, Alpha alpha, BlendMemo& memo) noexcept {
    // The pixel's four bytes as one word, alpha still 0.
    const std::uint32_t rgb = std::bit_cast<std::uint32_t>(Rgba{color.r, color.g, color.b, 0});
    constexpr int kAlphaShift = std::endian::native == std::endian::little ? 24 : 0;
    for (; rows > 0; --rows, dst += stride, cov += cov_stride) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* p = dst + 4 * i;
            const std::uint32_t sa = alpha(cov[i]);
            if (sa == 0) continue;
            std::uint32_t v = rgb | sa << kAlphaShift;
            if (!kReplace && sa != 255 && p[3] != 0) {
                std::uint32_t old;
                std::memcpy(&old, p, 4);
                v = memo.blend(old, sa, color, v);
            }
            std::memcpy(p, &v, 4);
        }
    }
}

// Two shortcuts give blend_pixel's results without its arithmetic. Where the
// destination has no alpha, or the source alpha is 255, k is 0: each channel
// is sa × c / sa (or 255 × c / 255), the source's own, and the alpha is sa.
// Every other pixel takes the general formula, its divisions by the output
// alpha done by reciprocals, through the thread's table of its results.
// Opaque colours, the common case, have sa = cov.
template <bool kReplace>
void draw_rows_in(BlendMemo& memo, std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov,
                  std::size_t cov_stride, std::size_t n, std::size_t rows, Rgba color) noexcept {
    if (color.a == 255) {
        draw_rows_with<kReplace>(dst, stride, cov, cov_stride, n, rows, color, [](std::uint32_t c) { return c; },
                                 memo);
    } else {
        draw_rows_with<kReplace>(dst, stride, cov, cov_stride, n, rows, color,
                                 [a = std::uint32_t{color.a}](std::uint32_t c) { return c * a / 255; }, memo);
    }
}

}  // namespace

void blend_rows(std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov, std::size_t cov_stride,
                std::size_t n, std::size_t rows, Rgba color) noexcept {
    draw_rows_in<false>(BlendMemo::for_this_thread(), dst, stride, cov, cov_stride, n, rows, color);
}

void blend_row(std::uint8_t* dst, const std::uint8_t* cov, std::size_t n, Rgba color) noexcept {
    blend_rows(dst, 0, cov, 0, n, 1, color);
}

// ---------------------------------------------------------------------------
// The software renderer.

// What a software renderer draws with: the caller's pixels, the glyphs of
// this render and this thread's table of blending results.
class SoftwareRenderer::Canvas {
public:
    Canvas(const FontSystem& fonts, std::span<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height,
           PixelMode mode, BitmapTop top) noexcept
        : pixels_(pixels), width_(width), height_(height), glyphs_(fonts, width, height),
          memo_(BlendMemo::for_this_thread()), mode_(mode), top_(top) {}

    void glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size);
    void band(Rgba color, const Band& band);

private:
    // `rows` rows of `n` pixels from `dst`, `stride` bytes apart, each pixel
    // drawn at its coverage byte from `cov` (rows `cov_stride` apart).
    void draw_rows(std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov, std::size_t cov_stride,
                   std::size_t n, std::size_t rows, Rgba color) noexcept {
        if (mode_ == PixelMode::Replace) draw_rows_in<true>(memo_, dst, stride, cov, cov_stride, n, rows, color);
        else draw_rows_in<false>(memo_, dst, stride, cov, cov_stride, n, rows, color);
    }
    // Draws `bitmap` with its top-left pixel at (left, top).
    void draw(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color);

    std::span<std::uint8_t> pixels_;
    std::uint64_t width_, height_;
    GlyphLookup glyphs_;
    BlendMemo& memo_;  // this thread's, looked up once per renderer
    PixelMode mode_;
    BitmapTop top_;
};

void SoftwareRenderer::Canvas::glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) {
    if (!has_ink(ch)) return;
    draw_glyph(glyphs_, font, font.glyph_index(ch), size, x, y, top_,
               [&](const GlyphBitmap& b, std::int64_t left, std::int64_t top) { draw(b, left, top, color); });
}

void SoftwareRenderer::Canvas::draw(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color) {
    // Where the visible part lies wholly inside the pixels, as it does but
    // for a short buffer, its rows are drawn in one call.
    const VisiblePart part = visible_part(bitmap, left, top, width_, height_);
    if (part.empty()) return;
    const auto at = [&](std::int64_t r, std::int64_t c) {
        return (static_cast<std::uint64_t>(top + r) * width_ + static_cast<std::uint64_t>(left + c)) * 4;
    };
    if (at(part.r1 - 1, part.c1) <= pixels_.size()) {
        const std::uint64_t w = bitmap.width;
        draw_rows(pixels_.data() + at(part.r0, part.c0), width_ * 4,
                  bitmap.coverage.data() + static_cast<std::uint64_t>(part.r0) * w + static_cast<std::uint64_t>(part.c0),
                  w, static_cast<std::size_t>(part.c1 - part.c0), static_cast<std::size_t>(part.r1 - part.r0), color);
        return;
    }
    for_each_row_part(bitmap, left, top, pixels_, width_, height_,
                      [&](std::uint8_t* p, const std::uint8_t* cov, std::size_t n) {
                          draw_rows(p, 0, cov, 0, n, 1, color);
                      });
}

void SoftwareRenderer::Canvas::band(Rgba color, const Band& band) {
    // The coverage of a block of rows is laid out first, so that the block
    // is drawn in one draw_rows call, with its shortcuts; where a short
    // buffer ends inside a block, its pixels are drawn one by one.
    constexpr std::int64_t kColumns = 128, kRows = 8;
    std::array<std::uint8_t, kColumns * kRows> cov;
    const PixelRange cols = touched_pixels(band.left, band.right, width_);
    const PixelRange rows = touched_pixels(band.top, band.bottom, height_);
    for (std::int64_t r0 = rows.first; r0 < rows.last; r0 += kRows) {
        const std::int64_t m = std::min(kRows, rows.last - r0);
        for (std::int64_t c0 = cols.first; c0 < cols.last; c0 += kColumns) {
            const std::int64_t n = std::min(kColumns, cols.last - c0);
            for (std::int64_t r = 0; r < m; ++r) {
                const double fy = covered_share(r0 + r, band.top, band.bottom);
                std::uint8_t* row = cov.data() + r * kColumns;
                // Columns strictly between the first and the last touched
                // one are covered whole (their share is exactly 1).
                std::memset(row, static_cast<int>(band_coverage(1.0, fy)), static_cast<std::size_t>(n));
                for (const std::int64_t c : {cols.first, cols.last - 1})
                    if (c >= c0 && c < c0 + n)
                        row[c - c0] = static_cast<std::uint8_t>(band_coverage(covered_share(c, band.left, band.right), fy));
            }
            const auto at = [&](std::int64_t r, std::int64_t c) {
                return (static_cast<std::uint64_t>(r0 + r) * width_ + static_cast<std::uint64_t>(c0 + c)) * 4;
            };
            if (at(m - 1, n) <= pixels_.size()) {
                draw_rows(pixels_.data() + at(0, 0), width_ * 4, cov.data(), kColumns, static_cast<std::size_t>(n),
                          static_cast<std::size_t>(m), color);
                continue;
            }
            for (std::int64_t r = 0; r < m; ++r)
                for (std::int64_t c = 0; c < n; ++c)
                    if (at(r, c) + 3 < pixels_.size())
                        draw_rows(pixels_.data() + at(r, c), 0, &cov[static_cast<std::size_t>(r * kColumns + c)], 0, 1,
                                  1, color);
        }
    }
}

SoftwareRenderer::SoftwareRenderer(const FontSystem& fonts, std::span<std::uint8_t> pixels, std::uint64_t width,
                                   std::uint64_t height, PixelMode mode, BitmapTop top)
    : canvas_(std::make_unique<Canvas>(fonts, pixels, width, height, mode, top)) {}

SoftwareRenderer::~SoftwareRenderer() = default;

bool SoftwareRenderer::render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) {
    canvas_->glyph(ch, color, font, x, y, size);
    return true;
}

bool SoftwareRenderer::render_band(Rgba color, const Band& band) {
    canvas_->band(color, band);
    return true;
}

Rgba draw_color(const PlacedGlyph& g) noexcept {
    if (g.is_shadow && g.shadow_color) {
        const ShadowColor& c = *g.shadow_color;
        return Rgba{c.r, c.g, c.b, c.a};
    }
    const Rgb rgb = g.is_shadow ? g.color.shadow_rgb() : g.color.rgb();
    return Rgba{rgb.r, rgb.g, rgb.b, 255};
}

bool draw_placed(TextRenderer& renderer, const PlacedGlyph& g) {
    const Rgba color = draw_color(g);
    // Spaces have no font: there is nothing of them to draw but their decorations.
    if (g.font && !renderer.render_glyph(g.ch, color, *g.font, g.x, g.y, g.size)) return false;
    Band bands[2];
    const int n = decoration_bands(g, bands);
    for (int i = 0; i < n; ++i)
        if (!renderer.render_band(color, bands[i])) return false;
    return true;
}

namespace {

// Hands each placed glyph, and then its decorations, to a renderer as layout
// makes them.
class Draw final : public GlyphSink {
public:
    explicit Draw(TextRenderer& renderer) noexcept : renderer_(renderer) {}
    bool place(const PlacedGlyph& g) override { return draw_placed(renderer_, g); }

private:
    TextRenderer& renderer_;
};

// ---------------------------------------------------------------------------
// Measuring the ink.

// The end of the ink along one axis of a band: one past the last pixel of
// [lo, hi) whose coverage is not zero when the other axis covers at most
// `across` of a pixel; `lo` rounded down when there is none. Only the two
// edge pixels can be partly covered, so it looks at three pixels at most.
double band_ink_end(double lo, double hi, double across) noexcept {
    const double first = std::floor(lo);
    double end = std::ceil(hi);
    for (int k = 0; k < 3 && end > first; ++k, end -= 1.0)
        if (band_coverage(covered_share(static_cast<std::int64_t>(end) - 1, lo, hi), across) != 0) return end;
    return first;  // past the edges every pixel is covered alike: none is
}

// The largest share of one pixel that [lo, hi) covers.
double widest_share(double lo, double hi) noexcept {
    const double first = std::floor(lo), last = std::ceil(hi);
    if (last - first >= 3.0) return 1.0;
    double best = 0.0;
    for (double i = first; i < last; i += 1.0) best = std::max(best, covered_share(static_cast<std::int64_t>(i), lo, hi));
    return best;
}

// Keeps the right and bottom ends of what a software render with bitmaps
// placed in the order `top` gives would ink, from glyph boxes and band
// edges, for an image as large as it needs to be.
class InkBounds final : public TextRenderer {
public:
    InkBounds(const FontSystem& fonts, BitmapTop top) noexcept : glyphs_(fonts, 0, 0), top_(top) {}

    bool render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) override {
        if (!has_ink(ch)) return true;
        if (color.a == 0) return true;  // blends nothing
        if (!(size > 0.0f) || !std::isfinite(size)) return true;
        // A glyph's box is the box of its bitmap: only its placement is needed.
        const PixelBox box = glyphs_.get(font, font.glyph_index(ch), size).box;
        if (box.empty()) return true;
        const Placement at = box_placement(box, x, y, top_);
        add(static_cast<double>(at.left + box.width()), static_cast<double>(at.top + box.height()));
        return true;
    }

    bool render_band(Rgba color, const Band& band) override {
        if (!(band.left < band.right && band.top < band.bottom)) return true;  // empty, or NaN
        if (color.a == 0) return true;  // blends nothing
        // Beyond 2^52 every end saturates alike; within it whole pixels are exact.
        const auto bound = [](Pixels v) { return std::clamp(static_cast<double>(v), -0x1p52, 0x1p52); };
        const double left = bound(band.left), right = bound(band.right), top = bound(band.top),
                     bottom = bound(band.bottom);
        const double right_end = band_ink_end(left, right, widest_share(top, bottom));
        const double bottom_end = band_ink_end(top, bottom, widest_share(left, right));
        if (right_end > std::floor(left) && bottom_end > std::floor(top)) add(right_end, bottom_end);  // inked
        return true;
    }

    InkSize size() const noexcept { return size_; }

private:
    // Ink ending at column `right` and row `bottom` (exclusive) lies in the
    // image only when both are past the origin.
    void add(double right, double bottom) noexcept {
        if (!(right > 0.0 && bottom > 0.0)) return;
        const auto whole = [](double v) {
            return v >= 0x1p63 ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::ceil(v));
        };
        size_.width = std::max(size_.width, whole(right));
        size_.height = std::max(size_.height, whole(bottom));
    }

    GlyphLookup glyphs_;  // for a 0 × 0 image: boxes only, no bitmaps
    BitmapTop top_;
    InkSize size_;
};

}  // namespace

bool TextRenderContext::render(TextRenderer& renderer, const Rubric& text, const LayoutParams& params, Pixels x,
                               Pixels y) const {
    Draw draw(renderer);
    return LayoutEngine(fonts_).place_at(text, params, x, y, draw);
}

InkSize measure_layout(const FontSystem& fonts, const Rubric& text, const LayoutParams& params) {
    InkBounds bounds(fonts, BitmapTop::HeightFirst);
    TextRenderContext(fonts).render(bounds, text, params, 0.0f, 0.0f);
    return bounds.size();
}

namespace {

void fill(std::span<std::uint8_t> pixels, Rgba color) noexcept {
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) std::memcpy(pixels.data() + i, &color, 4);
}

}  // namespace

std::optional<RenderResult> render_fit(const FontSystem& fonts, const Rubric& text, const LayoutParams& params,
                                       std::uint32_t padding, std::optional<Rgba> background,
                                       std::uint64_t max_pixels) {
    const InkSize ink = measure_layout(fonts, text, params);
    if (!fits_framed(ink.width, ink.height, padding, max_pixels)) return std::nullopt;
    RenderResult image = RenderResult::allocate(static_cast<std::uint32_t>(ink.width + 2 * std::uint64_t{padding}),
                                                static_cast<std::uint32_t>(ink.height + 2 * std::uint64_t{padding}));
    const std::span<std::uint8_t> pixels = image.pixels();
    if (background) fill(pixels, *background);
    SoftwareRenderer renderer(fonts, pixels, image.width(), image.height());
    const auto origin = static_cast<Pixels>(padding);
    TextRenderContext(fonts).render(renderer, text, params, origin, origin);
    return image;
}

// ---------------------------------------------------------------------------
// The family line.

namespace {

// The attributes of a span in `family`'s font (font_of_family names it),
// made once and kept until exit, as the family fonts are.
const SharedAttributes& family_attributes(FontFamily family) {
    const auto made = [](FontFamily f) {
        auto a = std::make_shared<SpanAttributes>();
        a->font = std::string(font_of_family(f));
        return new SharedAttributes(std::move(a));
    };
    switch (family) {
        case FontFamily::Minecraft: {
            static const SharedAttributes* minecraft = made(FontFamily::Minecraft);
            return *minecraft;
        }
        case FontFamily::Enchanting: {
            static const SharedAttributes* enchanting = made(FontFamily::Enchanting);
            return *enchanting;
        }
        default: {
            static const SharedAttributes* illager = made(FontFamily::Illager);
            return *illager;
        }
    }
}

// render_family's line as the layout takes it: `text` as one span in the
// family's font, white, every control skipped (line feeds too), from the pen
// at 0 and the baseline at the font's ascent: size ÷ units per em × ascent,
// or 0.8 × size without line metrics. That is the layout's ascent ratio ×
// size but for the rounding of 32-bit floats: at 156, (156 / 1200) × 900
// lies one unit in the last place below 117, and the first ink row moves up
// (but for descenders: the family line finds a bitmap's top offset first,
// BitmapTop::OffsetFirst, and that step rounds back to a whole pixel).
struct FamilyLine {
    Rubric text;
    LayoutParams params;
};
FamilyLine family_line(const FontSystem& fonts, TextView text, Pixels size, FontFamily family) {
    FamilyLine line;
    line.text = std::move(RubricBuilder().append(text, std::nullopt, Style{}, family_attributes(family))).build();
    const Font& font = fonts.font_for_family(family);
    const auto ascent = font.ascent();
    line.params.size = size;
    line.params.ascent = ascent ? size / font.units_per_em() * *ascent : 0.8f * size;
    line.params.line_feeds = false;
    return line;
}

// Hands the glyphs of a family line to a renderer until no later one can
// add anything, since the pen only moves right: from a pen at infinity, or,
// drawing into a width × height image, from a pen past its right edge whose
// glyph's ink cannot reach back into it.
class FamilyDraw final : public GlyphSink {
public:
    explicit FamilyDraw(TextRenderer& renderer) noexcept : renderer_(renderer) {}
    FamilyDraw(TextRenderer& renderer, std::uint64_t width, std::uint64_t height) noexcept
        : renderer_(renderer), image_(true), width_(width), height_(height) {}

    bool place(const PlacedGlyph& g) override {
        if (g.x == INFINITY) return false;
        if (image_ && g.font && !(g.x < static_cast<float>(width_)) &&
            !may_reach_image(*g.font, g.size, g.x, g.y, width_, height_))
            return false;
        return draw_placed(renderer_, g);
    }

private:
    TextRenderer& renderer_;
    bool image_ = false;
    std::uint64_t width_ = 0, height_ = 0;
};

}  // namespace

namespace {

// A family line of a size that is not finite and positive draws nothing:
// its glyphs have empty bitmaps.
bool draws_nothing(const FamilyLine& line) noexcept {
    return !(line.params.size > 0.0f) || !std::isfinite(line.params.size);
}

RenderResult draw_family_line(const FontSystem& fonts, const FamilyLine& line, std::uint32_t width,
                              std::uint32_t height) {
    RenderResult image = RenderResult::allocate(width, height);
    if (draws_nothing(line)) return image;
    SoftwareRenderer renderer(fonts, image.pixels(), width, height, PixelMode::Replace, BitmapTop::OffsetFirst);
    FamilyDraw draw(renderer, width, height);
    LayoutEngine(fonts).place_at(line.text, line.params, 0.0f, 0.0f, draw);
    return image;
}

InkSize measure_family_line(const FontSystem& fonts, const FamilyLine& line) {
    if (draws_nothing(line)) return {};
    InkBounds bounds(fonts, BitmapTop::OffsetFirst);
    FamilyDraw draw(bounds);
    LayoutEngine(fonts).place_at(line.text, line.params, 0.0f, 0.0f, draw);
    return bounds.size();
}

}  // namespace

RenderResult render_family(const FontSystem& fonts, TextView text, std::uint32_t width,
                           std::uint32_t height, Pixels size, FontFamily family) {
    return draw_family_line(fonts, family_line(fonts, text, size, family), width, height);
}

InkSize measure_family(const FontSystem& fonts, TextView text, Pixels size, FontFamily family) {
    return measure_family_line(fonts, family_line(fonts, text, size, family));
}

std::optional<RenderResult> render_family_fit(const FontSystem& fonts, TextView text, Pixels size,
                                              FontFamily family, std::uint32_t padding,
                                              std::optional<Rgba> background, std::uint64_t max_pixels) {
    const FamilyLine line = family_line(fonts, text, size, family);
    const InkSize ink = measure_family_line(fonts, line);
    if (!fits_framed(ink.width, ink.height, padding, max_pixels)) return std::nullopt;
    return frame_image(draw_family_line(fonts, line, static_cast<std::uint32_t>(ink.width),
                                        static_cast<std::uint32_t>(ink.height)),
                       padding, background, max_pixels);
}

// ---------------------------------------------------------------------------
// Images.

std::optional<RenderResult> frame_image(RenderResult image, std::uint32_t padding, std::optional<Rgba> background,
                                        std::uint64_t max_pixels) {
    const std::uint64_t pad = padding, w = image.width(), h = image.height();
    if (!fits_framed(w, h, pad, max_pixels)) return std::nullopt;
    const std::uint64_t width = w + 2 * pad, height = h + 2 * pad;
    if (pad == 0 && !background) return image;
    RenderResult out = RenderResult::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const std::span<std::uint8_t> to = out.pixels();
    const std::span<const std::uint8_t> from = image.pixels();
    if (background) fill(to, *background);
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* row = to.data() + ((y + pad) * width + pad) * 4;
        const std::uint8_t* src = from.data() + y * w * 4;
        if (!background) {
            std::memcpy(row, src, w * 4);
            continue;
        }
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = src + 4 * x;
            blend_pixel(row + 4 * x, Rgba{p[0], p[1], p[2], p[3]}, 255);
        }
    }
    return out;
}

void RenderResult::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

RenderResult RenderResult::allocate(std::uint32_t width, std::uint32_t height) {
    // At most (2^32 - 1)^2 × 4, which needs more than 64 bits. A buffer of
    // 2^63 bytes or more can never exist: refused like any allocation that fails.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * 4;
    if (bytes >= (static_cast<unsigned __int128>(1) << 63)) throw std::bad_alloc();
    RenderResult out;
    out.width_ = width;
    out.height_ = height;
    out.size_ = static_cast<std::size_t>(bytes);
    if (out.size_ > 0) {
        // calloc: the zero pages of a large image come from the system untouched.
        out.data_.reset(static_cast<std::uint8_t*>(std::calloc(out.size_, 1)));
        if (!out.data_) throw std::bad_alloc();
    }
    return out;
}

}  // namespace rubric
