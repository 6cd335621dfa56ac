#include "render/render.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>

namespace rubric {

bool SoftwareRenderer::render_glyph(char32_t ch, Rgba color, FontStyle style, Pixels x, Pixels y, Pixels size) {
    if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
    if (!(size > 0.0f) || !std::isfinite(size)) return true;  // an empty bitmap: nothing to draw

    const Font& font = fonts_.font_for_style(style);
    const GlyphIndex glyph = font.glyph_index(ch);
    const Key key{ch, style, std::bit_cast<std::uint32_t>(size)};
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        Prepared p{font.pixel_box(glyph, size), false, {}};
        p.whole = fits_image(p.box, width_, height_);
        if (p.whole && !p.box.empty()) p.bitmap = font.rasterize(glyph, size);
        it = cache_.emplace(key, std::move(p)).first;
    }
    const Prepared& p = it->second;
    if (p.box.empty()) return true;

    const auto place = [&](std::int32_t xmin, std::int32_t ymin, std::uint32_t, std::uint32_t h) {
        const float left = x + static_cast<float>(xmin);
        const float top = (y - static_cast<float>(h)) - static_cast<float>(ymin);
        return Placement{truncate_saturating(left), truncate_saturating(top)};
    };
    if (p.whole) {
        const GlyphBitmap& b = p.bitmap;
        const Placement at = place(b.xmin, b.ymin, b.width, b.height);
        blend(b, at.left, at.top, color);
    } else {
        draw_glyph_part(font, glyph, size, p.box, width_, height_, place,
                        [&](const GlyphBitmap& piece, std::int64_t left, std::int64_t top) {
                            blend(piece, left, top, color);
                        });
    }
    return true;
}

void SoftwareRenderer::blend(const GlyphBitmap& bitmap, std::int64_t left, std::int64_t top, Rgba color) {
    for_each_covered_pixel(bitmap, left, top, pixels_, width_, height_,
                           [color](std::uint8_t* p, std::uint8_t cov) { blend_pixel(p, color, cov); });
}

bool TextRenderContext::render(TextRenderer& renderer, const Rubric& text, const LayoutParams& params, Pixels x,
                               Pixels y) const {
    const TextLayout layout = layout_at(text, params, x, y);
    for (const PlacedGlyph& g : layout.glyphs) {
        const Rgb rgb = g.is_shadow ? g.color.shadow_rgb() : g.color.rgb();
        if (!renderer.render_glyph(g.ch, Rgba{rgb.r, rgb.g, rgb.b, 255}, g.style, g.x, g.y, g.size)) return false;
    }
    return true;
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
