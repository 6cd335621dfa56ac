#include "render/render.hpp"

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
    for_each_band_pixel(band, pixels_, width_, height_,
                        [color](std::uint8_t* p, std::uint8_t cov) { blend_pixel(p, color, cov); });
    return true;
}

// Two shortcuts give blend_pixel's results without its divisions. Where the
// destination has no alpha, or the source alpha is 255, k is 0: each channel
// is sa × c / sa (or 255 × c / 255), the source's own, and the alpha is sa.
// Every other pixel takes the general formula.
void blend_row(std::uint8_t* dst, const std::uint8_t* cov, std::size_t n, Rgba color) noexcept {
    // The pixel's four bytes as one word, alpha still 0.
    const std::uint32_t rgb = std::bit_cast<std::uint32_t>(Rgba{color.r, color.g, color.b, 0});
    constexpr int kAlphaShift = std::endian::native == std::endian::little ? 24 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = dst + 4 * i;
        const std::uint32_t sa = cov[i] * std::uint32_t{color.a} / 255;
        if (sa == 0) continue;
        if (sa == 255 || p[3] == 0) {
            const std::uint32_t v = rgb | sa << kAlphaShift;
            std::memcpy(p, &v, 4);
        } else {
            blend_pixel(p, color, cov[i]);
        }
    }
}

void SoftwareRenderer::blend(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color) {
    for_each_row_part(bitmap, left, top, pixels_, width_, height_,
                      [color](std::uint8_t* p, const std::uint8_t* cov, std::size_t n) {
                          blend_row(p, cov, n, color);
                      });
}

Rgba draw_color(const PlacedGlyph& g) noexcept {
    // A span's own shadow colour, once spans carry one, replaces the computed one here.
    const Rgb rgb = g.is_shadow ? g.color.shadow_rgb() : g.color.rgb();
    return Rgba{rgb.r, rgb.g, rgb.b, 255};
}

int decoration_bands(const PlacedGlyph& g, Band (&out)[2]) noexcept {
    if (!(g.underlined || g.strikethrough) || !(g.size > 0.0f) || !std::isfinite(g.size)) return 0;
    const Pixels unit = g.size / 12.0f;  // one game pixel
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

    bool render_glyph(char32_t ch, Rgba, const Font& font, Pixels x, Pixels y, Pixels size) override {
        if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
        if (!(size > 0.0f) || !std::isfinite(size)) return true;
        // A glyph's box is the box of its bitmap: only its placement is needed.
        const PixelBox box = glyphs_.get(font, font.glyph_index(ch), size).box;
        if (box.empty()) return true;
        const auto clamp32 = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        const Placement at = software_placement(
            x, y, clamp32(box.left), clamp32(box.bottom),
            static_cast<std::uint32_t>(std::min<std::int64_t>(box.height(), UINT32_MAX)));
        add(static_cast<double>(at.left + box.width()), static_cast<double>(at.top + box.height()));
        return true;
    }

    bool render_band(Rgba, const Band& band) override {
        if (!(band.left < band.right && band.top < band.bottom)) return true;  // empty, or NaN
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

std::optional<RenderResult> render_fit(const FontSystem& fonts, const Rubric& text, const LayoutParams& params,
                                       std::uint32_t padding, std::optional<Rgba> background,
                                       std::uint64_t max_pixels) {
    const InkSize ink = measure_layout(fonts, text, params);
    const unsigned __int128 width = ink.width + 2 * std::uint64_t{padding};
    const unsigned __int128 height = ink.height + 2 * std::uint64_t{padding};
    if (width > UINT32_MAX || height > UINT32_MAX || width * height > max_pixels) return std::nullopt;
    RenderResult image = RenderResult::allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const std::span<std::uint8_t> pixels = image.pixels();
    if (background)
        for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(pixels.data() + i, &*background, 4);
    SoftwareRenderer renderer(fonts, pixels, image.width(), image.height());
    const auto origin = static_cast<Pixels>(padding);
    TextRenderContext(fonts).render(renderer, text, params, origin, origin);
    return image;
}

RenderResult render_family(const FontSystem& fonts, TextView text, std::uint32_t width,
                           std::uint32_t height, Pixels size, FontFamily family) {
    RenderResult image = RenderResult::allocate(width, height);
    const Font& font = fonts.font_for_family(family);
    const auto ascent = font.ascent();
    const float baseline = ascent ? size / font.units_per_em() * *ascent : 0.8f * size;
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
    float pen = 0.0f;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (is_control(c)) continue;
        // The pen only moves right: once a glyph cannot reach the image
        // rightwards, no later one can.
        if (!(pen < static_cast<float>(width)) &&
            (pen == INFINITY || !may_reach_image(font, size, pen, baseline, width, height)))
            break;
        const GlyphIndex glyph = font.glyph_index(c);
        const auto place = [&](std::int32_t xmin, std::int32_t ymin, std::uint32_t, std::uint32_t h) {
            const float left = static_cast<float>(xmin) + pen;
            const float top = (baseline - static_cast<float>(ymin)) - static_cast<float>(h);
            return Placement{truncate_saturating(left), truncate_saturating(top)};
        };
        draw_glyph(glyphs, font, glyph, size, pen, baseline, place, write);
        // A glyph's advance is 0 where the rasterizer makes no bitmap.
        pen += c == U' ' ? 0.4f * size : font.advance(glyph, size);
    }
    return image;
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
