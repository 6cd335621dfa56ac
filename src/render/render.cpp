#include "render/render.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>


namespace rubric {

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

namespace {
void blend_rows_in(BlendMemo& memo, std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov,
                   std::size_t cov_stride, std::size_t n, std::size_t rows, Rgba color) noexcept;
}  // namespace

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

bool SoftwareRenderer::render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) {
    if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
    if (!(size > 0.0f) || !std::isfinite(size)) return true;  // an empty bitmap: nothing to draw
    const auto place = [&](std::int32_t xmin, std::int32_t ymin, std::uint32_t, std::uint32_t h) {
        return software_placement(x, y, xmin, ymin, h);
    };
    draw_glyph(glyphs_, font, font.glyph_index(ch), size, x, y, place,
               [&](const GlyphBitmap& b, std::int64_t left, std::int64_t top) { blend(b, left, top, color); });
    return true;
}

bool SoftwareRenderer::render_band(Rgba color, const Band& band) {
    // The coverage of a block of rows is laid out first, so that the block
    // blends in one blend_rows call, with its shortcuts; where a short
    // buffer ends inside a block, its pixels blend one by one.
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
                blend_rows_in(memo_, pixels_.data() + at(0, 0), width_ * 4, cov.data(), kColumns,
                              static_cast<std::size_t>(n), static_cast<std::size_t>(m), color);
                continue;
            }
            for (std::int64_t r = 0; r < m; ++r)
                for (std::int64_t c = 0; c < n; ++c)
                    if (at(r, c) + 3 < pixels_.size())
                        blend_pixel(pixels_.data() + at(r, c), color, cov[static_cast<std::size_t>(r * kColumns + c)]);
        }
    }
    return true;
}

namespace {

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
}  // namespace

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

namespace {

// The rows for one source alpha rule: `alpha(cov)` is blend_pixel's sa.
template <class Alpha>
[[gnu::always_inline]] inline void blend_rows_with(std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov,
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
            if (sa != 255 && p[3] != 0) {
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
void blend_rows_in(BlendMemo& memo, std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov,
                   std::size_t cov_stride, std::size_t n, std::size_t rows, Rgba color) noexcept {
    if (color.a == 255) {
        blend_rows_with(dst, stride, cov, cov_stride, n, rows, color, [](std::uint32_t c) { return c; }, memo);
    } else {
        blend_rows_with(dst, stride, cov, cov_stride, n, rows, color,
                        [a = std::uint32_t{color.a}](std::uint32_t c) { return c * a / 255; }, memo);
    }
}

}  // namespace

void blend_rows(std::uint8_t* dst, std::size_t stride, const std::uint8_t* cov, std::size_t cov_stride,
                std::size_t n, std::size_t rows, Rgba color) noexcept {
    blend_rows_in(BlendMemo::for_this_thread(), dst, stride, cov, cov_stride, n, rows, color);
}

SoftwareRenderer::SoftwareRenderer(const FontSystem& fonts, std::span<std::uint8_t> pixels, std::uint64_t width,
                                   std::uint64_t height) noexcept
    : fonts_(fonts), pixels_(pixels), width_(width), height_(height), glyphs_(fonts, width, height),
      memo_(BlendMemo::for_this_thread()) {}

void blend_row(std::uint8_t* dst, const std::uint8_t* cov, std::size_t n, Rgba color) noexcept {
    blend_rows(dst, 0, cov, 0, n, 1, color);
}

void SoftwareRenderer::blend(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color) {
    // Where the visible part lies wholly inside the pixels, as it does but
    // for a short buffer, its rows are blended in one call.
    const VisiblePart part = visible_part(bitmap, left, top, width_, height_);
    if (part.empty()) return;
    const auto at = [&](std::int64_t r, std::int64_t c) {
        return (static_cast<std::uint64_t>(top + r) * width_ + static_cast<std::uint64_t>(left + c)) * 4;
    };
    if (at(part.r1 - 1, part.c1) <= pixels_.size()) {
        const std::uint64_t w = bitmap.width;
        blend_rows_in(memo_, pixels_.data() + at(part.r0, part.c0), width_ * 4,
                   bitmap.coverage.data() + static_cast<std::uint64_t>(part.r0) * w + static_cast<std::uint64_t>(part.c0),
                   w, static_cast<std::size_t>(part.c1 - part.c0), static_cast<std::size_t>(part.r1 - part.r0), color);
        return;
    }
    for_each_row_part(bitmap, left, top, pixels_, width_, height_,
                      [color](std::uint8_t* p, const std::uint8_t* cov, std::size_t n) {
                          blend_row(p, cov, n, color);
                      });
}

Rgba draw_color(const PlacedGlyph& g) noexcept {
    if (g.is_shadow && g.shadow_color) {
        const ShadowColor& c = *g.shadow_color;
        return Rgba{c.r, c.g, c.b, c.a};
    }
    const Rgb rgb = g.is_shadow ? g.color.shadow_rgb() : g.color.rgb();
    return Rgba{rgb.r, rgb.g, rgb.b, 255};
}

int decoration_bands(const PlacedGlyph& g, Band (&out)[2]) noexcept {
    if (!(g.underlined || g.strikethrough) || !(g.size > 0.0f) || !std::isfinite(g.size)) return 0;
    const Pixels unit = game_pixel(g.size);
    const Pixels left = g.x - unit, right = g.x + g.advance;
    int n = 0;
    if (g.strikethrough) out[n++] = {left, g.y - 3.5f * unit, right, g.y - 2.5f * unit};
    if (g.underlined) out[n++] = {left, g.y + unit, right, g.y + 2.0f * unit};
    return n;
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

// Keeps the right and bottom ends of what a software render would ink, from
// glyph boxes and band edges, for an image as large as it needs to be.
class InkBounds final : public TextRenderer {
public:
    explicit InkBounds(const FontSystem& fonts) noexcept : glyphs_(fonts, 0, 0) {}

    bool render_glyph(char32_t ch, Rgba color, const Font& font, Pixels x, Pixels y, Pixels size) override {
        if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
        if (color.a == 0) return true;  // blends nothing
        add_glyph(font, font.glyph_index(ch), size,
                  [&](std::int32_t xmin, std::int32_t ymin, std::uint32_t, std::uint32_t h) {
                      return software_placement(x, y, xmin, ymin, h);
                  });
        return true;
    }

    // The ink of a glyph whose bitmap `place(xmin, ymin, w, h)` puts, as draw_glyph's `place` does.
    template <class Place>
    void add_glyph(const Font& font, GlyphIndex glyph, Pixels size, Place&& place) {
        if (!(size > 0.0f) || !std::isfinite(size)) return;
        // A glyph's box is the box of its bitmap: only its placement is needed.
        const PixelBox box = glyphs_.get(font, glyph, size).box;
        if (box.empty()) return;
        const auto clamp32 = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        const Placement at = place(clamp32(box.left), clamp32(box.bottom),
                                   static_cast<std::uint32_t>(std::min<std::int64_t>(box.width(), UINT32_MAX)),
                                   static_cast<std::uint32_t>(std::min<std::int64_t>(box.height(), UINT32_MAX)));
        add(static_cast<double>(at.left + box.width()), static_cast<double>(at.top + box.height()));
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
    InkSize size_;
};

}  // namespace

bool TextRenderContext::render(TextRenderer& renderer, const Rubric& text, const LayoutParams& params, Pixels x,
                               Pixels y) const {
    Draw draw(renderer);
    return LayoutEngine(fonts_).place_at(text, params, x, y, draw);
}

InkSize measure_layout(const FontSystem& fonts, const Rubric& text, const LayoutParams& params) {
    InkBounds bounds(fonts);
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

namespace {

// Hands `glyph(font, index, pen, baseline)` each glyph of render_family's
// line of `text`, in order, until it returns false: from the pen at 0 and
// the font's ascent, control characters skipped.
template <class Glyph>
void for_each_family_glyph(const FontSystem& fonts, TextView text, Pixels size, FontFamily family, Glyph&& glyph) {
    const Font& font = fonts.font_for_family(family);
    const auto ascent = font.ascent();
    const float baseline = ascent ? size / font.units_per_em() * *ascent : 0.8f * size;
    float pen = 0.0f;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (is_control(c)) continue;
        const GlyphIndex index = font.glyph_index(c);
        if (!glyph(font, index, pen, baseline)) return;
        // A glyph's advance is 0 where the rasterizer makes no bitmap.
        pen += c == U' ' ? 0.4f * size : font.advance(index, size);
    }
}

// Where render_family puts the bitmap of a glyph (draw_glyph's `place`).
auto family_placement(Pixels pen, Pixels baseline) noexcept {
    return [pen, baseline](std::int32_t xmin, std::int32_t ymin, std::uint32_t, std::uint32_t h) {
        const float left = static_cast<float>(xmin) + pen;
        const float top = (baseline - static_cast<float>(ymin)) - static_cast<float>(h);
        return Placement{truncate_saturating(left), truncate_saturating(top)};
    };
}

}  // namespace

RenderResult render_family(const FontSystem& fonts, TextView text, std::uint32_t width,
                           std::uint32_t height, Pixels size, FontFamily family) {
    RenderResult image = RenderResult::allocate(width, height);
    const std::span<std::uint8_t> pixels = image.pixels();
    // Coverage replaces the pixel: white at that alpha, no blending.
    const auto write = [&](const GlyphBitmap& b, std::int64_t left, std::int64_t top) {
        for_each_covered_pixel(b, left, top, pixels, width, height, [](std::uint8_t* p, std::uint8_t cov) {
            p[0] = p[1] = p[2] = 255;
            p[3] = cov;
        });
    };

    if (!(size > 0.0f) || !std::isfinite(size)) return image;  // nothing is drawn
    GlyphLookup glyphs(fonts, width, height);
    for_each_family_glyph(fonts, text, size, family, [&](const Font& font, GlyphIndex glyph, Pixels pen,
                                                         Pixels baseline) {
        // The pen only moves right: once a glyph cannot reach the image
        // rightwards, no later one can.
        if (!(pen < static_cast<float>(width)) &&
            (pen == INFINITY || !may_reach_image(font, size, pen, baseline, width, height)))
            return false;
        draw_glyph(glyphs, font, glyph, size, pen, baseline, family_placement(pen, baseline), write);
        return true;
    });
    return image;
}

InkSize measure_family(const FontSystem& fonts, TextView text, Pixels size, FontFamily family) {
    InkBounds bounds(fonts);
    if (!(size > 0.0f) || !std::isfinite(size)) return bounds.size();  // nothing is drawn
    for_each_family_glyph(fonts, text, size, family, [&](const Font& font, GlyphIndex glyph, Pixels pen,
                                                         Pixels baseline) {
        if (pen == INFINITY) return false;  // nothing further reaches an image
        bounds.add_glyph(font, glyph, size, family_placement(pen, baseline));
        return true;
    });
    return bounds.size();
}

std::optional<RenderResult> render_family_fit(const FontSystem& fonts, TextView text, Pixels size,
                                              FontFamily family, std::uint32_t padding,
                                              std::optional<Rgba> background, std::uint64_t max_pixels) {
    const InkSize ink = measure_family(fonts, text, size, family);
    if (!fits_framed(ink.width, ink.height, padding, max_pixels)) return std::nullopt;
    return frame_image(render_family(fonts, text, static_cast<std::uint32_t>(ink.width),
                                     static_cast<std::uint32_t>(ink.height), size, family),
                       padding, background, max_pixels);
}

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
