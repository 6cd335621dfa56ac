// The game font model's splitter and padding on any bytes, in both sets.
//
// The first two bytes pick the set, the width (0 to 511 game pixels) and
// whether the spans take fonts (each span one of the built-in ids, a bare
// name, an unknown id); the rest is legacy-coded text. On every input: each
// line of wrap is at most the width wide unless it holds a single character
// of nonzero advance, and holds no line feed; the lines joined, with the one
// character each break at a space or line feed dropped, give back the text; pad never makes the
// text narrower, never exceeds the field when the text fits it, and fills it
// exactly when the spaces can (12 pixels of room or more on each padded side).
#include "common.hpp"
#include "system/game_fonts.hpp"

using namespace rubric;

namespace {

constexpr std::string_view kFonts[] = {"minecraft:default", "minecraft:alt", "illageralt", "minecraft:uniform",
                                       "example:unknown"};

Rubric with_fonts(const Rubric& text, std::uint8_t seed) {
    RubricBuilder out;
    for (std::size_t i = 0; i < text.span_count(); ++i) {
        SpanAttributes a;
        a.font = std::string(kFonts[(seed + i) % std::size(kFonts)]);
        const SpanView s = text.span(i);
        out.append(s.text, s.color, s.style, std::make_shared<const SpanAttributes>(std::move(a)));
    }
    return std::move(out).build();
}

void check_wrap(const GameFonts& fonts, const Rubric& text, std::uint32_t width) {
    const std::vector<Rubric> lines = fonts.wrap(text, width);
    FUZZ_CHECK(!lines.empty(), "wrap made no line");
    const std::u32string whole = *fuzz::decode_strict(to_utf8(plain_text(text)));
    std::size_t at = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::u32string line = *fuzz::decode_strict(to_utf8(plain_text(lines[k])));
        FUZZ_CHECK(whole.compare(at, line.size(), line) == 0, "a line is not the text's next piece");
        at += line.size();
        if (k + 1 < lines.size()) {
            // A break at a space or line feed drops it; one inside a word
            // comes before a character that is neither, and drops nothing.
            FUZZ_CHECK(at < whole.size(), "a line follows the text's end");
            if (whole[at] == U' ' || whole[at] == U'\n') ++at;
        }
        if (fonts.half_width(lines[k]) > 2ull * width) {
            std::size_t inked = 0;
            for (const SpanView s : lines[k]) {
                const GameFontId id = s.attributes && s.attributes->font ? game_font_id(*s.attributes->font)
                                                                         : GameFontId::Default;
                for_each_code_point(s.text, [&](char32_t c) { inked += fonts.font(id).glyph(c).advance != 0; });
            }
            FUZZ_CHECK(inked == 1, "a line is wider than the width and not one character");
        }
        for (const SpanView s : lines[k])
            for_each_code_point(s.text, [&](char32_t c) { FUZZ_CHECK(c != U'\n', "a line holds a line feed"); });
    }
    FUZZ_CHECK(at == whole.size(), "the lines lose the text's end");
}

void check_pad(const GameFonts& fonts, const Rubric& text, std::uint32_t width, GameAlign align) {
    const std::uint64_t used = fonts.width(text);
    const std::uint64_t padded = fonts.width(fonts.pad(text, width, align));
    FUZZ_CHECK(padded >= used, "pad made the text narrower");
    if (used > width) return;
    FUZZ_CHECK(padded <= width, "pad exceeds the field");
    const std::uint64_t room = width - used;
    const bool exact = align == GameAlign::Center ? room / 2 >= 12 : room >= 12;
    FUZZ_CHECK(!exact || padded == width, "pad leaves room the spaces could fill");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view s = fuzz::as_text(data + 2, size - 2);
    if (!fuzz::decode_strict(s)) return 0;  // Python passes valid text only
    const GameFonts fonts = data[0] & 1 ? GameFonts::legacy() : GameFonts::modern();
    const std::uint32_t width = (data[0] >> 1 & 1) << 8 | data[1];
    Rubric text = parse(s);
    if (data[0] & 4) text = with_fonts(text, data[0] >> 3);
    check_wrap(fonts, text, width);
    check_pad(fonts, text, width, static_cast<GameAlign>((data[0] >> 3) % 3));
    return 0;
}
