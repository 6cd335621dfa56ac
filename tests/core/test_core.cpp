// Tests of the core that Python cannot reach: font loading failures and
// retries, threads racing on one font system, and the layout engine's
// placements read directly.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fault.hpp"
#include "layout/layout.hpp"
#include "render/render.hpp"
#include "system/font_system.hpp"

namespace {

int passed = 0, failed = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (cond) {                                                              \
            ++passed;                                                            \
        } else {                                                                 \
            ++failed;                                                            \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                        \
    } while (0)

using namespace rubric;

void font_slot_reports_failures_and_retries() {
    const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't', 0, 0, 0, 0, 0, 0};
    FontSlot slot;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string message;
        try {
            slot.get(garbage, 0, "Failed to load font");
        } catch (const Fault& f) {
            message = f.what();
        }
        CHECK(message == "Failed to load font: \"not a TrueType font\"");
        CHECK(!slot.is_loaded());
    }
    const Font& font = slot.get(embedded_font(FontFile::Illager), 0, "Failed to load illager font");
    CHECK(slot.is_loaded());
    CHECK(&slot.get(garbage, 0, "unused") == &font);  // loaded once, never again
    CHECK(font.units_per_em() == 1200.0f);
}

void damaged_fonts_are_refused_without_reading_out_of_bounds() {
    const auto whole = embedded_font(FontFile::Enchanting);
    int refused = 0;
    for (std::size_t n = 0; n < whole.size(); n += 7) {
        std::string why;
        auto font = Font::load(whole.first(n), 0, why);
        refused += font == nullptr && !why.empty();
    }
    CHECK(refused > 0);
    std::string why;
    CHECK(Font::load(embedded_font(FontFile::Regular), 2, why) == nullptr && why == "face index out of range");
    CHECK(Font::load(embedded_font(FontFile::Regular), 1, why) != nullptr);
}

void font_systems_load_lazily() {
    const FontSystem fs = FontSystem::legacy();
    CHECK(!fs.is_loaded(FontStyle::Regular));
    CHECK(fs.measure_text("   ", 10.0f) == 12.0f);
    CHECK(!fs.is_loaded(FontStyle::Regular));
    CHECK(fs.measure_char(U'A', FontStyle::Bold, 16.0f) == 9.333333969116211f);
    CHECK(fs.is_loaded(FontStyle::Bold) && !fs.is_loaded(FontStyle::Regular) && !fs.is_loaded(FontStyle::Italic));
    CHECK(fs.measure_char(U'A', FontStyle::Italic, 16.0f) == 8.0f);
    CHECK(&fs.font_for_family(FontFamily::Minecraft) == &fs.font_for_style(FontStyle::Regular));
    const FontSystem other = FontSystem::modern();
    CHECK(&other.font_for_family(FontFamily::Enchanting) == &fs.font_for_family(FontFamily::Enchanting));
    CHECK(&other.font_for_family(FontFamily::Illager) == &fs.font_for_family(FontFamily::Illager));
    CHECK(&other.font_for_family(static_cast<FontFamily>(7)) == &fs.font_for_family(FontFamily::Illager));
}

void rasterize_edges() {
    const FontSystem fs = FontSystem::modern();
    for (float size : {0.0f, -12.0f, NAN, INFINITY}) {
        const GlyphBitmap b = fs.rasterize(U'A', FontStyle::Regular, size);
        CHECK(b.width == 0 && b.height == 0 && b.xmin == 0 && b.ymin == 0 && b.advance == 0.0f && b.coverage.empty());
    }
    // At 12 pixels per em an upright art glyph is crisp: 5 × 7 pixels of ink for A.
    const GlyphBitmap a = fs.rasterize(U'A', FontStyle::Regular, 12.0f);
    CHECK(a.width == 5 && a.height == 7 && a.xmin == 0 && a.ymin == 0 && a.advance == 6.0f);
    bool crisp = true;
    for (std::uint8_t c : a.coverage) crisp = crisp && (c == 0 || c == 255);
    CHECK(crisp);
    // A part of the box renders exactly the same pixels as the whole bitmap.
    const Font& font = fs.font_for_style(FontStyle::Italic);
    const GlyphIndex g = font.glyph_index(U'W');
    const GlyphBitmap whole = font.rasterize(g, 37.5f);
    const PixelBox part{whole.xmin + 3, whole.ymin + 2, whole.xmin + 11, whole.ymin + 9};
    const GlyphBitmap piece = font.rasterize(g, 37.5f, &part);
    CHECK(piece.width == 8 && piece.height == 7 && piece.xmin == part.left && piece.ymin == part.bottom);
    bool same = piece.width == 8;
    for (std::uint32_t r = 0; same && r < piece.height; ++r)
        for (std::uint32_t c = 0; c < piece.width; ++c) {
            const std::uint32_t wr = whole.height - 1 - static_cast<std::uint32_t>(part.bottom - whole.ymin) -
                                     (piece.height - 1 - r);
            same = same && piece.coverage[r * piece.width + c] == whole.coverage[wr * whole.width + c + 3];
        }
    CHECK(same);
}

void threads_share_one_font_system() {
    const FontSystem fs = FontSystem::modern();  // nothing loaded: the threads race to load
    const GlyphBitmap reference = FontSystem::modern().rasterize(U'\u4e2d', FontStyle::BoldItalic, 24.0f);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const GlyphBitmap b = fs.rasterize(U'\u4e2d', FontStyle::BoldItalic, 24.0f);
                if (b.coverage != reference.coverage || b.width != reference.width) ++mismatches;
                if (fs.measure_text("Hello", 16.0f) != 32.0f) ++mismatches;
                if (fs.measure_text_family("abc", FontFamily::Enchanting, 16.0f) != 20.0f) ++mismatches;
            }
        });
    for (auto& t : threads) t.join();
    CHECK(mismatches == 0);
}

void layout_places_words_lines_and_shadows() {
    const FontSystem fs = FontSystem::modern();
    const LayoutEngine engine(fs);
    LayoutParams p;
    p.size = 12.0f;
    p.max_width = 0.0f;
    const TextLayout four = engine.layout_at(parse("ab cd"), p, 0.0f, 0.0f);
    CHECK(four.glyphs.size() == 4);  // the space that starts a line is dropped
    std::vector<float> ys;
    bool at_left = true;
    for (const PlacedGlyph& g : four.glyphs) {
        ys.push_back(g.y);
        at_left = at_left && g.x == 0.0f;
    }
    CHECK(at_left);
    CHECK(ys == (std::vector<float>{9.0f, 20.0f, 31.0f, 42.0f}));
    CHECK(four.height == 4 * 12.0f + 3 * -1.0f && four.width == 6.0f);

    p.max_width.reset();
    p.shadow = true;
    p.align = Align::Right;
    const TextLayout shadowed = engine.layout_at(parse("§cA§r\nAA"), p, 10.0f, 5.0f);
    CHECK(shadowed.glyphs.size() == 6 && shadowed.width == 12.0f);
    const PlacedGlyph& s = shadowed.glyphs[0];
    const PlacedGlyph& g = shadowed.glyphs[1];
    CHECK(s.is_shadow && !g.is_shadow && s.ch == U'A' && g.color == TextColor(NamedColor::Red));
    CHECK(g.x == 16.0f && g.y == 14.0f);  // right-aligned: (10 + 12) - 6; baseline 5 + 0.75 × 12
    CHECK(s.x == 12.0f * 0.083333336f + 16.0f && s.y == 12.0f * 0.083333336f + 14.0f);
    CHECK(shadowed.glyphs[3].color == TextColor(NamedColor::White));  // a span without colour

    LayoutParams empty;
    empty.size = 16.0f;
    const TextLayout none = engine.layout_at(Rubric{}, empty, 0.0f, 0.0f);
    CHECK(none.glyphs.empty() && none.width == 0.0f && none.height == 16.0f);

    LayoutParams odd;
    odd.size = 16.0f;
    odd.max_width = NAN;
    const TextLayout one = engine.layout_at(parse("aa bb cc"), odd, 0.0f, 0.0f);
    bool one_line = true;
    for (const PlacedGlyph& pg : one.glyphs) one_line = one_line && pg.y == 12.0f && !std::isnan(pg.x);
    CHECK(one_line && one.glyphs.size() == 8);
}

void blending_and_truncation() {
    std::uint8_t p[4] = {0, 0, 0, 0};
    blend_pixel(p, {255, 255, 255, 255}, 128);
    blend_pixel(p, {255, 255, 255, 255}, 128);
    CHECK(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 191);
    std::uint8_t q[4] = {0, 0, 0, 0};
    blend_pixel(q, {63, 63, 63, 255}, 200);
    blend_pixel(q, {255, 255, 255, 255}, 100);
    CHECK(q[0] == 150 && q[1] == 150 && q[2] == 150 && q[3] == 221);
    std::uint8_t r[4] = {9, 9, 9, 9};
    CHECK(!blend_pixel(r, {255, 0, 0, 0}, 255) && r[0] == 9);          // alpha 0 draws nothing
    CHECK(!blend_pixel(r, {255, 0, 0, 1}, 254) && blend_pixel(r, {255, 0, 0, 1}, 255) && r[3] == 9);
    CHECK(truncate_saturating(10.9f) == 10 && truncate_saturating(-0.5f) == 0 && truncate_saturating(NAN) == 0);
    CHECK(truncate_saturating(3e9f) == INT32_MAX && truncate_saturating(-3e9f) == INT32_MIN);
    CHECK(align_from_name("right") == Align::Right && align_from_name("center") == Align::Center &&
          align_from_name("Center") == Align::Left && align_from_name("") == Align::Left);
}

}  // namespace

int main() {
    font_slot_reports_failures_and_retries();
    damaged_fonts_are_refused_without_reading_out_of_bounds();
    font_systems_load_lazily();
    rasterize_edges();
    threads_share_one_font_system();
    layout_places_words_lines_and_shadows();
    blending_and_truncation();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
