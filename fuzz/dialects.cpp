// The legacy dialect reader and the lossless writer on any bytes.
//
// Input: one options byte, then the text.
//   bit 0 hex, bit 1 bedrock, bits 6-7 the writer's hex form (bungee, hash,
//   nearest, bungee), bits 2-5 the code character: one of kCodeChars, or
//   (15) the code point held in the next three bytes.
//
// On every input nothing crashes and the reader makes no empty span. On
// valid UTF-8 the reader agrees exactly with a code-point reference written
// from the rules, and so does it on the same code points in every fixed
// width that holds them, also repeated past 4096 units (the dense reader); with `§`, Java's table and no complete hex sequence it
// agrees with `parse`; the writer's output is exactly the reference writer's
// and reads back to the spans (merged), for the read spans with the code
// character taken out of their texts. Every RGB colour read is checked
// against the nearest-colour rule (Adventure's).
#include "common.hpp"
#include "text/dialects.hpp"

using namespace rubric;

namespace {

constexpr char32_t kCodeChars[] = {0xA7, '&', '~', 'x', '#', 'a', 'F', 0xE9, 0x2603, 0x1F600, 0, 0xA7, '&'};

struct Options {
    LegacyDialect dialect;
    HexStyle hex_style = HexStyle::Bungee;
};

// ---------------------------------------------------------------------------
// The reference reader, code point by code point.

int ref_hex(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The colour of a complete hex sequence whose introducer (`x` or `#`) is at
// `at`, and the number of code points after the introducer it takes.
std::optional<std::pair<Rgb, std::size_t>> ref_hex_sequence(std::u32string_view cps, std::size_t at,
                                                            char32_t code_char) {
    const bool repeated = cps[at] == 'x' || cps[at] == 'X';
    const std::size_t step = repeated ? 2 : 1;
    if (cps.size() - at - 1 < 6 * step) return std::nullopt;
    int v[6];
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t p = at + 1 + k * step;
        if (repeated && cps[p] != code_char) return std::nullopt;
        v[k] = ref_hex(cps[p + step - 1]);
        if (v[k] < 0) return std::nullopt;
    }
    return std::pair{Rgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                         static_cast<std::uint8_t>(v[4] * 16 + v[5])},
                     6 * step};
}

struct RefRead {
    std::vector<fuzz::Span> spans;
    bool complete_hex = false;  // a complete hex sequence was read
};

RefRead ref_read(std::u32string_view cps, const LegacyDialect& d) {
    static constexpr std::u32string_view kBedrockLetters = U"ghijmnpqstuv";
    static constexpr Rgb kBedrockRgb[] = {{0xDD, 0xD6, 0x05}, {0xE3, 0xD4, 0xD1}, {0xCE, 0xCA, 0xCA},
                                          {0x44, 0x3A, 0x3B}, {0x97, 0x16, 0x07}, {0xB4, 0x68, 0x4D},
                                          {0xDE, 0xB1, 0x2D}, {0x47, 0xA0, 0x36}, {0x2C, 0xBA, 0xA8},
                                          {0x21, 0x49, 0x7B}, {0x9A, 0x5C, 0xC6}, {0xEB, 0x71, 0x14}};
    RefRead out;
    std::u32string current;
    std::optional<TextColor> color;
    Style style;
    const auto flush = [&] {
        if (!current.empty()) out.spans.push_back(fuzz::Span{fuzz::encode(current), color, style});
        current.clear();
    };
    const auto set_color = [&](TextColor c) {
        color = c;
        if (!d.bedrock) style = {};
    };
    std::size_t i = 0;
    while (i < cps.size()) {
        const char32_t c = cps[i];
        if (c != d.code_char || i + 1 == cps.size()) {
            current.push_back(c);
            ++i;
            continue;
        }
        char32_t k = cps[i + 1];
        if (k >= 'A' && k <= 'Z') k = k - 'A' + 'a';
        std::optional<std::pair<Rgb, std::size_t>> hex;
        if (d.hex && (k == 'x' || k == '#')) hex = ref_hex_sequence(cps, i + 1, d.code_char);
        const std::size_t bedrock_at = d.bedrock ? kBedrockLetters.find(k) : std::u32string_view::npos;
        const bool named = (k >= '0' && k <= '9') || (k >= 'a' && k <= 'f');
        const bool format = k == 'k' || k == 'l' || k == 'o' || k == 'r' || (!d.bedrock && (k == 'm' || k == 'n'));
        if (!hex && !named && !format && bedrock_at == std::u32string_view::npos && d.code_char != 0xA7) {
            current.push_back(c);  // not a code: the code character is text
            ++i;
            continue;
        }
        flush();
        i += 2;
        if (hex) {
            out.complete_hex = true;
            set_color(TextColor(hex->first));
            i += hex->second;
        } else if (named) {
            set_color(TextColor(*NamedColor::from_code(k)));
        } else if (bedrock_at != std::u32string_view::npos) {
            color = TextColor(kBedrockRgb[bedrock_at]);
        } else if (k == 'r') {
            color.reset();
            style = {};
        } else if (k == 'k') {
            style.obfuscated = true;
        } else if (k == 'l') {
            style.bold = true;
        } else if (k == 'o') {
            style.italic = true;
        } else if (k == 'm') {
            style.strikethrough = true;
        } else if (k == 'n') {
            style.underlined = true;
        }
    }
    flush();
    return out;
}

// ---------------------------------------------------------------------------
// The reference writer: the codes that take a reader from the state it is in
// to each span's formatting.

std::string ref_write(const std::vector<fuzz::Span>& spans, char32_t code_char, HexStyle hex) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string c;
    utf8::append(c, code_char);
    std::string out;
    const auto write_color = [&](const TextColor& color) {
        if (color.is_named()) {
            out += c + kDigits[color.named().index()];
            return;
        }
        const Rgb v = color.rgb();
        char digits[7];
        std::snprintf(digits, sizeof digits, "%02x%02x%02x", v.r, v.g, v.b);
        if (hex == HexStyle::Hash) {
            out += c + "#" + digits;
        } else {
            out += c + "x";
            for (int k = 0; k < 6; ++k) out += c + digits[k];
        }
    };
    std::optional<TextColor> color;
    Style style;
    for (const fuzz::Span& s : spans) {
        std::optional<TextColor> want = s.color;
        if (want && !want->is_named() && hex == HexStyle::Nearest) want = nearest_named_color(want->rgb());
        const bool off = (style.bold && !s.style.bold) || (style.italic && !s.style.italic) ||
                         (style.underlined && !s.style.underlined) ||
                         (style.strikethrough && !s.style.strikethrough) || (style.obfuscated && !s.style.obfuscated);
        if (want != color || off) {
            if (!want || (want == color && off)) out += c + "r";
            if (want) write_color(*want);
            color = want;
            style = {};
        }
        const std::pair<bool, char> flags[] = {{s.style.bold && !style.bold, 'l'},
                                               {s.style.italic && !style.italic, 'o'},
                                               {s.style.underlined && !style.underlined, 'n'},
                                               {s.style.strikethrough && !style.strikethrough, 'm'},
                                               {s.style.obfuscated && !style.obfuscated, 'k'}};
        for (auto [on, letter] : flags)
            if (on) out += c + letter;
        style = s.style;
        out += s.text;
    }
    return out;
}

// Empty texts dropped and neighbours of equal formatting merged; RGB colours
// replaced by their nearest named colour when `nearest`.
std::vector<fuzz::Span> merged(const std::vector<fuzz::Span>& spans, bool nearest) {
    std::vector<fuzz::Span> out;
    for (fuzz::Span s : spans) {
        if (s.text.empty()) continue;
        if (nearest && s.color && !s.color->is_named()) s.color = TextColor(nearest_named_color(s.color->rgb()));
        if (!out.empty() && out.back().color == s.color && out.back().style == s.style) out.back().text += s.text;
        else out.push_back(std::move(s));
    }
    return out;
}

// Adventure's rule, against the reference in float arithmetic; and against
// it in plain double precision wherever the least distance leads the next by
// more than 1e-5: the float distances differ from those by at most 3.1e-6
// (measured over all 2^24 colours), so there the two must agree.
void check_nearest(Rgb c) {
    const int got = nearest_named_color(c).index();
    FUZZ_CHECK(got == (fuzz::reference_nearest_named<double, true>(c).first),
               "nearest_named_color is not Adventure's nearest in float arithmetic");
    const auto [exact, gap] = fuzz::reference_nearest_named<double, false>(c);
    FUZZ_CHECK(gap <= 1e-5 || got == exact, "nearest_named_color is not the nearest where no rounding can decide");
}

template <FixedUnit U>
void check_widths(std::u32string_view cps, const LegacyDialect& d, const std::vector<fuzz::Span>& spans,
                  std::u32string_view repeated, const std::vector<fuzz::Span>& repeated_spans) {
    if (const auto units = fuzz::narrowed<U>(cps))
        FUZZ_CHECK(fuzz::spans_of(parse_legacy(TextView(std::span<const U>(*units)), d)) == spans,
                   "the fixed-width dialect reader disagrees with the UTF-8 one");
    if (const auto units = fuzz::narrowed<U>(repeated))
        FUZZ_CHECK(fuzz::spans_of(parse_legacy(TextView(std::span<const U>(*units)), d)) == repeated_spans,
                   "the dense dialect reader disagrees with the UTF-8 one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Options o;
    const std::uint8_t bits = data[0];
    std::size_t at = 1;
    o.dialect.hex = bits & 1;
    o.dialect.bedrock = bits & 2;
    const int pick = (bits >> 2) & 15;
    static constexpr HexStyle kStyles[] = {HexStyle::Bungee, HexStyle::Hash, HexStyle::Nearest, HexStyle::Bungee};
    o.hex_style = kStyles[bits >> 6];
    if (pick < static_cast<int>(std::size(kCodeChars))) {
        o.dialect.code_char = kCodeChars[pick];
    } else {
        if (size < 4) return 0;
        char32_t c = (char32_t{data[1]} << 16 | char32_t{data[2]} << 8 | data[3]) % 0x110000;
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        o.dialect.code_char = c;
        at = 4;
    }
    const std::string_view s = fuzz::as_text(data + at, size - at);

    const Rubric r = parse_legacy(s, o.dialect);
    const std::vector<fuzz::Span> spans = fuzz::spans_of(r);
    for (const fuzz::Span& span : spans) FUZZ_CHECK(!span.text.empty(), "the dialect reader made an empty span");
    const TextBuffer written = to_legacy_lossless(r, o.dialect.code_char, o.hex_style);
    FUZZ_CHECK(to_utf8(written.view()) == ref_write(spans, o.dialect.code_char, o.hex_style),
               "to_legacy_lossless wrote something else");
    for (const fuzz::Span& span : spans)
        if (span.color && !span.color->is_named()) check_nearest(span.color->rgb());

    const auto cps = fuzz::decode_strict(s);
    if (!cps) return 0;
    const RefRead ref = ref_read(*cps, o.dialect);
    FUZZ_CHECK(spans == ref.spans, "parse_legacy disagrees with the reference reader");
    if (o.dialect.code_char == 0xA7 && !o.dialect.bedrock && (!o.dialect.hex || !ref.complete_hex))
        FUZZ_CHECK(spans == fuzz::spans_of(parse(s)), "parse_legacy differs from parse without hex sequences");
    // The same code points in every fixed width that holds them, repeated
    // past the size where the dense reader takes over.
    std::u32string repeated = *cps;
    while (!repeated.empty() && repeated.size() < 4096) repeated += *cps;
    const auto repeated_spans = fuzz::spans_of(parse_legacy(TextView(fuzz::encode(repeated)), o.dialect));
    check_widths<std::uint8_t>(*cps, o.dialect, spans, repeated, repeated_spans);
    check_widths<char16_t>(*cps, o.dialect, spans, repeated, repeated_spans);
    check_widths<char32_t>(*cps, o.dialect, spans, repeated, repeated_spans);

    // On valid UTF-8 (where no piece of a code point can join another across
    // a span), the same spans without the code character in their texts read back.
    std::string code;
    utf8::append(code, o.dialect.code_char);
    std::vector<fuzz::Span> clean = spans;
    for (fuzz::Span& span : clean)
        for (std::size_t p; (p = span.text.find(code)) != std::string::npos;) span.text.erase(p, code.size());
    const LegacyDialect java{.code_char = o.dialect.code_char, .hex = true, .bedrock = false};
    const bool nearest = o.hex_style == HexStyle::Nearest;
    const TextBuffer clean_written = to_legacy_lossless(fuzz::rubric_of(clean), o.dialect.code_char, o.hex_style);
    FUZZ_CHECK(merged(fuzz::spans_of(parse_legacy(clean_written.view(), java)), false) == merged(clean, nearest),
               "to_legacy_lossless output does not read back to the spans");
    return 0;
}
