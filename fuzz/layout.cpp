// The layout engine with random texts and parameters (a baseline of their
// own and line feeds taken as controls among them), against a plain
// reference of its four steps (tokens, lines, block width, placement) built
// on the same font system's measurements.
//
// Every placed glyph (its font, advance and shadow colour included), laid
// out or handed to a sink as renders are, the width and the height must
// equal the reference's (NaN where the reference has NaN); a text of one
// line is as wide as measure_rubric says. When the size, spacing, baseline
// and corner are finite and small enough that every sum stays finite, no
// position, width or height is NaN or infinite.
#include "layout_input.hpp"

using namespace rubric;

namespace {

struct RefGlyph {
    char32_t ch;
    TextColor color;
    float advance;
    FontStyle style;
    const Font* font;  // none for spaces
    std::optional<ShadowColor> shadow_color;
    bool copy = false;  // bold in a family font: drawn again one game pixel right
};

// The font of a span: "alt" and "illageralt", with or without the
// "minecraft:" namespace, name the family fonts (in every style); anything
// else is the system's font for the style.
const Font& reference_font(const FontSystem& fonts, const rubric::SpanView& span, FontStyle style) {
    std::string_view name;
    if (span.attributes && span.attributes->font) name = *span.attributes->font;
    if (name.substr(0, 10) == "minecraft:") name = name.substr(10);
    if (name == "alt") return fonts.font_for_family(FontFamily::Enchanting);
    if (name == "illageralt") return fonts.font_for_family(FontFamily::Illager);
    return fonts.font_for_style(style);
}

struct RefToken {
    enum Kind { Word, Space, Newline } kind;
    std::vector<RefGlyph> glyphs;
};

TextLayout reference_layout(const FontSystem& fonts, const Rubric& text, const LayoutParams& p, float x, float y) {
    // Step 1.
    std::vector<RefToken> tokens;
    RefToken word{RefToken::Word, {}};
    const auto end_word = [&] {
        if (!word.glyphs.empty()) tokens.push_back(std::move(word));
        word = RefToken{RefToken::Word, {}};
    };
    for (const rubric::SpanView span : text) {
        const TextColor color = span.color.value_or(TextColor(NamedColor::White));
        const auto style = static_cast<FontStyle>((span.style.bold ? 1 : 0) + (span.style.italic ? 2 : 0));
        const Font& font = reference_font(fonts, span, style);
        const bool family_bold = span.style.bold && (&font == &fonts.font_for_family(FontFamily::Enchanting) ||
                                                     &font == &fonts.font_for_family(FontFamily::Illager));
        const std::optional<ShadowColor> shadow_color =
            span.attributes ? span.attributes->shadow_color : std::optional<ShadowColor>();
        std::u32string cps;
        for_each_code_point(span.text, [&](char32_t c) { cps.push_back(c); });
        for (char32_t c : cps) {
            if (c == '\n' && p.line_feeds) {
                end_word();
                tokens.push_back({RefToken::Newline, {}});
            } else if (c == ' ') {
                end_word();
                tokens.push_back({RefToken::Space, {{c, color, p.size * 0.4f, style, nullptr, shadow_color}}});
            } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                // dropped, ends no word
            } else {
                float advance = font.advance(font.glyph_index(c), p.size);
                if (family_bold) advance += p.size / 12.0f;
                word.glyphs.push_back({c, color, advance, style, &font, shadow_color, family_bold});
            }
        }
    }
    end_word();

    // Step 2.
    std::vector<std::vector<RefGlyph>> lines(1);
    float cur = 0.0f, widest = 0.0f;
    const auto new_line = [&] {
        if (!std::isnan(cur) && cur > widest) widest = cur;
        cur = 0.0f;
        lines.emplace_back();
    };
    const auto place = [&](const RefGlyph& g) {
        lines.back().push_back(g);
        cur += g.advance;
    };
    const auto overflows = [&](float w) { return p.max_width && cur > 0.0f && cur + w > *p.max_width; };
    for (const RefToken& t : tokens) {
        if (t.kind == RefToken::Space) {
            if (overflows(t.glyphs[0].advance)) new_line();
            else place(t.glyphs[0]);
        } else if (t.kind == RefToken::Newline) {
            new_line();
        } else {
            float w = 0.0f;
            for (const RefGlyph& g : t.glyphs) w += g.advance;
            if (overflows(w)) new_line();
            for (const RefGlyph& g : t.glyphs) {
                if (overflows(g.advance)) new_line();
                place(g);
            }
        }
    }

    // Step 3.
    TextLayout out;
    out.width = widest;
    if (!std::isnan(cur) && cur > widest) out.width = cur;

    // Step 4.
    const float ascent = fonts.ascent_ratio(FontStyle::Regular);
    const float offset = p.size * 0.083333336f;
    const float pitch = p.size + p.line_spacing;
    float baseline = y + (p.ascent ? *p.ascent : ascent * p.size);
    for (const auto& line : lines) {
        float lw = 0.0f;
        for (const RefGlyph& g : line) lw += g.advance;
        float pen = x;
        if (p.align == Align::Center) pen = (out.width - lw) * 0.5f + x;
        if (p.align == Align::Right) pen = (x + out.width) - lw;
        for (const RefGlyph& g : line) {
            const PlacedGlyph placed{g.ch, g.color, pen, baseline, p.size, false, g.style, g.font, g.advance,
                                     false, false, g.shadow_color};
            const auto push = [&](const PlacedGlyph& q) {
                out.glyphs.push_back(q);
                if (!g.copy) return;
                PlacedGlyph again = q;
                again.x = q.x + p.size / 12.0f;
                out.glyphs.push_back(again);
            };
            if (p.shadow) {
                PlacedGlyph shadow = placed;
                shadow.x = offset + pen;
                shadow.y = offset + baseline;
                shadow.is_shadow = true;
                push(shadow);
            }
            push(placed);
            pen += g.advance;
        }
        baseline += pitch;
    }
    const auto n = static_cast<float>(lines.size());
    out.height = p.line_spacing * (n - 1.0f) + p.size * n;
    return out;
}

// Keeps every glyph it is handed.
struct Kept final : GlyphSink {
    std::vector<PlacedGlyph> glyphs;
    bool place(const PlacedGlyph& g) override {
        glyphs.push_back(g);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const FontSystem& fonts = fuzz::pick_fonts(in);
    const LayoutParams params = fuzz::make_params(in);
    const float x = fuzz::special_or_ranged(in, -100.0f, 100.0f);
    const float y = fuzz::special_or_ranged(in, -100.0f, 100.0f);
    const Rubric text = fuzz::make_text(in);

    const TextLayout got = LayoutEngine(fonts).layout_at(text, params, x, y);
    const TextLayout want = reference_layout(fonts, text, params, x, y);

    FUZZ_CHECK(fuzz::same(got.width, want.width), "block width differs from the reference");
    // One line is as wide as measure_rubric says (a block is never narrower
    // than 0), but for section signs and their code characters, which it skips.
    bool one_line = !params.max_width && text.span_count() > 0;
    for (const rubric::SpanView span : text)
        for_each_code_point(span.text, [&](char32_t c) {
            one_line = one_line && (c != U'\n' || !params.line_feeds) && c != 0xA7;
        });
    if (one_line)
        FUZZ_CHECK(fuzz::same(got.width, std::fmax(0.0f, fonts.measure_rubric(text, params.size))),
                   "measure_rubric differs from the width of the line");
    FUZZ_CHECK(fuzz::same(got.height, want.height), "block height differs from the reference");
    // Placed without asking for the block's size, as renders place them (in
    // one reading when no line's width matters), the glyphs are the same.
    Kept streamed;
    FUZZ_CHECK(LayoutEngine(fonts).place_at(text, params, x, y, streamed), "a sink that never stops was stopped");
    const std::vector<PlacedGlyph>* const placements[] = {&got.glyphs, &streamed.glyphs};
    for (const std::vector<PlacedGlyph>* glyphs : placements) {
        FUZZ_CHECK(glyphs->size() == want.glyphs.size(), "number of placed glyphs differs from the reference");
        for (std::size_t i = 0; i < glyphs->size(); ++i) {
            const PlacedGlyph &g = (*glyphs)[i], &w = want.glyphs[i];
            FUZZ_CHECK(g.ch == w.ch && g.color == w.color && g.style == w.style && g.is_shadow == w.is_shadow,
                       "a placed glyph differs from the reference");
            FUZZ_CHECK(g.font == w.font && fuzz::same(g.advance, w.advance),
                       "a glyph's font or advance differs from the reference");
            FUZZ_CHECK(g.shadow_color == w.shadow_color, "a glyph's shadow colour is not its span's");
            FUZZ_CHECK(fuzz::same(g.x, w.x) && fuzz::same(g.y, w.y) && fuzz::same(g.size, w.size),
                       "a glyph position differs from the reference");
        }
    }

    const bool small_and_finite = std::isfinite(params.size) && std::fabs(params.size) <= 1e4f &&
                                  std::isfinite(params.line_spacing) && std::fabs(params.line_spacing) <= 1e4f &&
                                  std::isfinite(x) && std::fabs(x) <= 1e6f && std::isfinite(y) &&
                                  std::fabs(y) <= 1e6f &&
                                  (!params.ascent || (std::isfinite(*params.ascent) && std::fabs(*params.ascent) <= 1e4f));
    if (small_and_finite) {
        FUZZ_CHECK(std::isfinite(got.width) && std::isfinite(got.height), "NaN or infinite block from finite sums");
        for (const PlacedGlyph& g : got.glyphs)
            FUZZ_CHECK(std::isfinite(g.x) && std::isfinite(g.y), "NaN or infinite position from finite sums");
    }
    return 0;
}
