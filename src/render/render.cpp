#include "render/render.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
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

bool SoftwareRenderer::render_glyph(char32_t ch, Rgba color, FontStyle style, Pixels x, Pixels y, Pixels size) {
    if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
    if (!(size > 0.0f) || !std::isfinite(size)) return true;  // an empty bitmap: nothing to draw
    const Font& font = fonts_.font_for_style(style);
    const auto place = [&](std::int32_t xmin, std::int32_t ymin, std::uint32_t, std::uint32_t h) {
        const float left = x + static_cast<float>(xmin);
        const float top = (y - static_cast<float>(h)) - static_cast<float>(ymin);
        return Placement{truncate_saturating(left), truncate_saturating(top)};
    };
    draw_glyph(glyphs_, font, font.glyph_index(ch), size, x, y, place,
               [&](const GlyphBitmap& b, std::int64_t left, std::int64_t top) { blend(b, left, top, color); });
    return true;
}

void SoftwareRenderer::blend(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color) {
    for_each_covered_pixel(bitmap, left, top, pixels_, width_, height_,
                           [color](std::uint8_t* p, std::uint8_t cov) { blend_pixel(p, color, cov); });
}

namespace {

// Hands each placed glyph to a renderer as layout makes it.
class Draw final : public GlyphSink {
public:
    explicit Draw(TextRenderer& renderer) noexcept : renderer_(renderer) {}
    bool place(const PlacedGlyph& g) override {
        const Rgb rgb = g.is_shadow ? g.color.shadow_rgb() : g.color.rgb();
        return renderer_.render_glyph(g.ch, Rgba{rgb.r, rgb.g, rgb.b, 255}, g.style, g.x, g.y, g.size);
    }

private:
    TextRenderer& renderer_;
};

}  // namespace

bool TextRenderContext::render(TextRenderer& renderer, const Rubric& text, const LayoutParams& params, Pixels x,
                               Pixels y) const {
    Draw draw(renderer);
    return LayoutEngine(fonts_).place_at(text, params, x, y, draw);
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
