#include "layout/layout.hpp"

#include <cmath>
#include <span>

namespace rubric {
namespace {

// One twelfth of the size, as the 32-bit float the shadow offset uses.
constexpr float kShadowOffset = 0.083333336f;

// The larger of two widths; a NaN candidate is ignored.
inline Pixels wider(Pixels a, Pixels b) noexcept { return std::fmax(a, b); }

// A place in the text: unit `offset` of span `span`. A reader settles it past
// the ends of spans, so that one place has one spelling.
struct Cursor {
    std::size_t span = 0, offset = 0;
    bool operator==(const Cursor&) const = default;
};

// One character as layout sees it: a word character, a space or a line feed,
// measured in its span's style. Controls are no items at all.
struct Item {
    enum class Kind : std::uint8_t { Char, Space, Newline, End };
    Kind kind = Kind::End;
    FontStyle style = FontStyle::Regular;
    Style flags;                              // the span's, for decorations and obfuscation
    // Bold in a family font, which has no bold face: the game draws the
    // glyph again one game pixel to the right, and its advance is one game
    // pixel wider (included in `advance`).
    bool bold_copy = false;
    std::optional<ShadowColor> shadow_color;  // the span's own
    char32_t ch = 0;
    TextColor color = TextColor(NamedColor::White);  // white when the span has no colour
    Pixels advance = 0.0f;
    const Font* font = nullptr;   // the character's font; none for spaces, which every font spaces alike
};
static_assert(sizeof(Item) == 32);

// Walks the items of a text; a copy walks on independently. The span under
// the cursor is kept unpacked (its text, colour and style), so a character
// costs no look-up of its span's record: only moving onto the next span does.
class Reader {
public:
    Reader(const FontSystem& fonts, const Rubric& text, Pixels size, bool line_feeds) noexcept
        : fonts_(&fonts), text_(&text), size_(size), line_feeds_(line_feeds) {
        load(0);
    }

    Cursor at() noexcept {
        while (at_.offset >= span_.text.size() && at_.span < text_->span_count()) {
            at_.offset = 0;
            load(++at_.span);
        }
        return at_;
    }
    void seek(Cursor c) noexcept {
        if (c.span != at_.span) load(c.span);
        at_ = c;
    }

    // One item object, filled in place and returned at the one exit, so the
    // compiler builds it in the caller's slot: assembling it elsewhere from
    // narrow stores and copying it out wide stalls on every character.
    Item next() {
        Item item;
        while (at().span < text_->span_count()) {
            const char32_t c = next_code_point(span_.text, at_.offset);
            if (c == U'\n' && line_feeds_) {
                item.kind = Item::Kind::Newline;
                item.ch = c;
                break;
            }
            if (c != U' ' && is_control(c)) continue;
            item.kind = c == U' ' ? Item::Kind::Space : Item::Kind::Char;
            item.ch = c;
            item.color = color_;
            item.style = font_style_of(span_.style);
            item.flags = span_.style;
            if (c == U' ') {
                item.advance = fonts_->measure_char(c, item.style, size_);
            } else {
                item.font = &span_font();
                item.advance = item.font->advance(item.font->glyph_index(c), size_);
                item.bold_copy = bold_copy_;
                if (bold_copy_) item.advance += game_pixel(size_);
            }
            item.shadow_color = shadow_color_;
            break;
        }
        return item;
    }

private:
    // The font the span's characters are measured and drawn in: the one its
    // family and style name (FontSystem::font_for), looked up when a
    // character first needs it, as FontSystem::measure_char does.
    const Font& span_font() {
        if (!span_font_) span_font_ = &fonts_->font_for(family_, font_style_of(span_.style));
        return *span_font_;
    }

    // Unpacks span `i`; past the last span, an empty one.
    void load(std::size_t i) noexcept {
        span_ = i < text_->span_count() ? text_->span(i) : SpanView{};
        color_ = span_.color ? *span_.color : TextColor(NamedColor::White);
        family_ = family_of_span(span_.attributes);
        bold_copy_ = draws_bold_copy(family_, font_style_of(span_.style));
        span_font_ = nullptr;
        shadow_color_ = span_.attributes ? span_.attributes->shadow_color : std::nullopt;
    }

    const FontSystem* fonts_;
    const Rubric* text_;
    Pixels size_;
    bool line_feeds_;  // false: line feeds are controls like the others
    Cursor at_;
    SpanView span_;
    TextColor color_ = TextColor(NamedColor::White);  // white when the span has no colour
    FontFamily family_ = FontFamily::Minecraft;
    bool bold_copy_ = false;
    const Font* span_font_ = nullptr;
    std::optional<ShadowColor> shadow_color_;
};

// Steps 1 to 3 keep, per line, only where it starts, whether it ends in the
// space that broke it (dropped from the line) and its width: placement reads
// the text again. Sixteen bytes a line bound the memory by the text.
struct Line {
    std::uint64_t offset;
    std::uint32_t span : 31;
    std::uint32_t drops_space : 1;
    Pixels width;
};
static_assert(sizeof(Line) == 16);

struct Lines {
    std::vector<Line> lines{Line{0, 0, 0, 0.0f}};
    Pixels widest = 0.0f;
    Pixels current = 0.0f;

    void start_new_line(Cursor at, bool drops_space) {
        lines.back().width = current;
        lines.back().drops_space = drops_space;
        widest = wider(widest, current);
        current = 0.0f;
        lines.push_back({at.offset, static_cast<std::uint32_t>(at.span), 0, 0.0f});
    }
};

// Steps 1 and 2: words (running on across spans), spaces and forced breaks,
// broken into lines.
Lines break_lines(Reader r, const std::optional<Pixels>& max_width) {
    Lines out;
    const auto overflows = [&](Pixels w) { return max_width && out.current > 0.0f && out.current + w > *max_width; };
    for (;;) {
        const Cursor before = r.at();
        const Item item = r.next();
        switch (item.kind) {
            case Item::Kind::End:
                out.lines.back().width = out.current;
                return out;
            case Item::Kind::Newline:
                out.start_new_line(r.at(), false);
                break;
            case Item::Kind::Space:
                if (overflows(item.advance))
                    out.start_new_line(r.at(), true);  // the space is dropped
                else
                    out.current += item.advance;
                break;
            case Item::Kind::Char: {
                // The whole word is measured first; a copy of the reader reads ahead.
                Reader ahead = r;
                Pixels w = 0.0f + item.advance;
                std::size_t count = 1;
                for (Item n = ahead.next(); n.kind == Item::Kind::Char; n = ahead.next()) w += n.advance, ++count;
                if (overflows(w)) out.start_new_line(before, false);
                Cursor at = before;
                Pixels advance = item.advance;
                for (std::size_t k = 0;;) {
                    if (overflows(advance)) out.start_new_line(at, false);
                    out.current += advance;
                    if (++k == count) break;
                    at = r.at();
                    advance = r.next().advance;
                }
                break;
            }
        }
    }
}

// splitmix64's finalizer: every bit of the result depends on every bit of x.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// What an obfuscated character at `at` is drawn as in the frame `seed`: a
// character of the same advance from its font, the same wherever it is drawn
// (its shadow copy too) and independent of the characters around it. It
// stays itself when no other character has its advance.
char32_t obfuscated(const Font& font, char32_t c, std::uint64_t seed, Cursor at) {
    const std::span<const char32_t> chars = font.chars_with_advance_of(font.glyph_index(c));
    if (chars.empty()) return c;
    // The seed is mixed on its own first: with seed + span, the next frame
    // of one span would be this frame of the next, and a line of one-letter
    // spans (rainbow text) would scroll instead of flickering.
    const std::uint64_t r = mix(mix(mix(seed) ^ at.span) ^ at.offset);
    return chars[static_cast<std::size_t>((static_cast<unsigned __int128>(r) * chars.size()) >> 64)];
}

class Collect final : public GlyphSink {
public:
    explicit Collect(std::vector<PlacedGlyph>& out) noexcept : out_(out) {}
    bool place(const PlacedGlyph& g) override {
        out_.push_back(g);
        return true;
    }

private:
    std::vector<PlacedGlyph>& out_;
};

}  // namespace

Align align_from_name(std::string_view name) noexcept {
    if (name == "right") return Align::Right;
    if (name == "center") return Align::Center;
    return Align::Left;
}

std::string_view align_name(Align align) noexcept {
    switch (align) {
        case Align::Right: return "right";
        case Align::Center: return "center";
        case Align::Left: break;
    }
    return "left";
}

TextLayout LayoutEngine::layout_at(const Rubric& text, const LayoutParams& params, Pixels x, Pixels y) const {
    TextLayout out;
    Collect collect(out.glyphs);
    place_at(text, params, x, y, collect, &out);
    return out;
}

bool LayoutEngine::place_at(const Rubric& text, const LayoutParams& params, Pixels x, Pixels y, GlyphSink& sink,
                            TextLayout* size) const {
    const Pixels font_size = params.size;
    Reader reader(fonts_, text, font_size, params.line_feeds);
    const Pixels shadow_offset = font_size * kShadowOffset;
    const Pixels pitch = font_size + params.line_spacing;
    Pixels baseline = y + (params.ascent ? *params.ascent : fonts_.ascent_ratio(FontStyle::Regular) * font_size);

    // Step 4 for one item read at `here`, its pen at `pen`: its shadow copy
    // first, each followed by its bold copy; false when the sink stopped.
    const auto place = [&](const Item& g, Cursor here, Pixels pen) {
        PlacedGlyph placed{g.ch, g.color, pen, baseline, font_size, false, g.style, g.font, g.advance};
        placed.shadow_color = g.shadow_color;
        if (params.obfuscation && g.flags.obfuscated && g.kind == Item::Kind::Char)
            placed.ch = obfuscated(*g.font, g.ch, *params.obfuscation, here);
        if (params.decorations) {
            placed.underlined = g.flags.underlined;
            placed.strikethrough = g.flags.strikethrough;
        }
        // The bold copy of a family glyph, after it and without its bands.
        const auto place_with_copy = [&](const PlacedGlyph& p) {
            if (!sink.place(p)) return false;
            if (!g.bold_copy) return true;
            PlacedGlyph copy = p;
            copy.x = p.x + game_pixel(font_size);
            copy.underlined = copy.strikethrough = false;
            return sink.place(copy);
        };
        if (params.shadow) {
            PlacedGlyph shadow = placed;
            shadow.x = shadow_offset + pen;
            shadow.y = shadow_offset + baseline;
            shadow.is_shadow = true;
            if (!place_with_copy(shadow)) return false;
        }
        return place_with_copy(placed);
    };

    // Without a width to wrap to, lines break only at line feeds and drop no
    // space, and left-aligned they start at x whatever their widths: unless
    // the block's size is asked for, such a text is placed in one reading,
    // unmeasured, and a sink that stops early stops the reading too.
    if (!size && !params.max_width && params.align == Align::Left) {
        Pixels pen = x;
        for (;;) {
            const Cursor here = reader.at();
            const Item g = reader.next();
            if (g.kind == Item::Kind::End) return true;
            if (g.kind == Item::Kind::Newline) {
                pen = x;
                baseline += pitch;
                continue;
            }
            if (!place(g, here, pen)) return false;
            pen += g.advance;
        }
    }

    const Lines lines = break_lines(reader, params.max_width);
    const Pixels width = wider(lines.widest, lines.current);  // step 3
    const std::size_t n = lines.lines.size();
    if (size) {
        size->width = width;
        size->height = params.line_spacing * static_cast<float>(n - 1) + font_size * static_cast<float>(n);
    }

    // Step 4: placement, reading each line's characters again.
    for (std::size_t k = 0; k < n; ++k) {
        const Line& line = lines.lines[k];
        const Pixels lw = line.width;
        Pixels pen = x;
        if (params.align == Align::Center) pen = (width - lw) * 0.5f + x;
        else if (params.align == Align::Right) pen = (x + width) - lw;
        reader.seek({line.span, line.offset});
        const bool last = k + 1 == n;
        const Cursor end = last ? Cursor{text.span_count(), 0}
                                : Cursor{lines.lines[k + 1].span, lines.lines[k + 1].offset};
        while (reader.at() != end) {
            const Cursor here = reader.at();
            const Item g = reader.next();
            if (g.kind == Item::Kind::End) break;
            if (g.kind == Item::Kind::Newline) continue;
            if (g.kind == Item::Kind::Space && line.drops_space && reader.at() == end) continue;
            if (!place(g, here, pen)) return false;
            pen += g.advance;
        }
        baseline += pitch;
    }
    return true;
}

}  // namespace rubric
