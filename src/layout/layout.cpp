#include "layout/layout.hpp"

#include <cmath>

#include "text/utf8.hpp"

namespace rubric {
namespace {

// One twelfth of the size, as the 32-bit float the shadow offset uses.
constexpr float kShadowOffset = 0.083333336f;

// The larger of two widths; a NaN candidate is ignored.
inline Pixels wider(Pixels a, Pixels b) noexcept { return std::fmax(a, b); }

struct Tokens {
    std::vector<Glyph> glyphs;
    std::vector<Token> tokens;
};

// Step 1: words, spaces and forced breaks. A word runs on across spans.
Tokens tokenize(const FontSystem& fonts, const Rubric& text, Pixels size) {
    Tokens out;
    std::uint32_t word_start = 0;
    const auto end_word = [&] {
        const auto n = static_cast<std::uint32_t>(out.glyphs.size());
        if (n > word_start) out.tokens.push_back({Token::Kind::Word, word_start, n - word_start});
        word_start = n;
    };
    for (const Span& span : text.spans) {
        const TextColor color = span.color ? *span.color : TextColor(NamedColor::White);
        const FontStyle style = font_style_of(span.style);
        const std::string_view s = span.text;
        for (std::size_t i = 0; i < s.size();) {
            const char32_t c = utf8::next(s, i);
            if (c == U'\n') {
                end_word();
                out.tokens.push_back({Token::Kind::Newline});
            } else if (c == U' ') {
                end_word();
                out.tokens.push_back({Token::Kind::Space, static_cast<std::uint32_t>(out.glyphs.size()), 1});
                out.glyphs.push_back({c, color, fonts.measure_char(c, style, size), style});
                word_start = static_cast<std::uint32_t>(out.glyphs.size());
            } else if (!is_control(c)) {
                out.glyphs.push_back({c, color, fonts.measure_char(c, style, size), style});
            }
        }
    }
    end_word();
    return out;
}

// Step 2: lines. Each line is a run of `order`, the glyphs in placement order.
struct Lines {
    std::vector<const Glyph*> order;
    std::vector<std::size_t> starts{0};  // where each line begins in `order`
    Pixels widest = 0.0f;
    Pixels current = 0.0f;

    void start_new_line() {
        widest = wider(widest, current);
        current = 0.0f;
        starts.push_back(order.size());
    }
    void place(const Glyph& g) {
        order.push_back(&g);
        current += g.advance;
    }
};

Lines break_lines(const Tokens& t, const std::optional<Pixels>& max_width) {
    Lines lines;
    lines.order.reserve(t.glyphs.size());
    const auto overflows = [&](Pixels w) {
        return max_width && lines.current > 0.0f && lines.current + w > *max_width;
    };
    for (const Token& token : t.tokens) {
        switch (token.kind) {
            case Token::Kind::Space: {
                const Glyph& space = t.glyphs[token.first];
                if (overflows(space.advance))
                    lines.start_new_line();  // the space is dropped
                else
                    lines.place(space);
                break;
            }
            case Token::Kind::Newline:
                lines.start_new_line();
                break;
            case Token::Kind::Word: {
                Pixels w = 0.0f;
                for (std::uint32_t k = 0; k < token.count; ++k) w += t.glyphs[token.first + k].advance;
                if (overflows(w)) lines.start_new_line();
                for (std::uint32_t k = 0; k < token.count; ++k) {
                    const Glyph& g = t.glyphs[token.first + k];
                    if (overflows(g.advance)) lines.start_new_line();
                    lines.place(g);
                }
                break;
            }
        }
    }
    return lines;
}

}  // namespace

Align align_from_name(std::string_view name) noexcept {
    if (name == "right") return Align::Right;
    if (name == "center") return Align::Center;
    return Align::Left;
}

TextLayout LayoutEngine::layout_at(const Rubric& text, const LayoutParams& params, Pixels x, Pixels y) const {
    const Pixels size = params.size;
    const Tokens tokens = tokenize(fonts_, text, size);
    const Lines lines = break_lines(tokens, params.max_width);

    TextLayout out;
    out.width = wider(lines.widest, lines.current);  // step 3

    // Step 4: placement.
    const float ascent = fonts_.ascent_ratio(FontStyle::Regular);
    const Pixels shadow_offset = size * kShadowOffset;
    const Pixels pitch = size + params.line_spacing;
    Pixels baseline = y + ascent * size;
    out.glyphs.reserve(lines.order.size() * (params.shadow ? 2 : 1));
    const std::size_t n = lines.starts.size();
    for (std::size_t line = 0; line < n; ++line) {
        const std::size_t first = lines.starts[line];
        const std::size_t last = line + 1 < n ? lines.starts[line + 1] : lines.order.size();
        Pixels lw = 0.0f;
        for (std::size_t k = first; k < last; ++k) lw += lines.order[k]->advance;
        Pixels pen = x;
        if (params.align == Align::Center) pen = (out.width - lw) * 0.5f + x;
        else if (params.align == Align::Right) pen = (x + out.width) - lw;
        for (std::size_t k = first; k < last; ++k) {
            const Glyph& g = *lines.order[k];
            if (params.shadow)
                out.glyphs.push_back({g.ch, g.color, shadow_offset + pen, shadow_offset + baseline, size, true, g.style});
            out.glyphs.push_back({g.ch, g.color, pen, baseline, size, false, g.style});
            pen += g.advance;
        }
        baseline += pitch;
    }
    out.height = params.line_spacing * static_cast<float>(n - 1) + size * static_cast<float>(n);
    return out;
}

}  // namespace rubric
