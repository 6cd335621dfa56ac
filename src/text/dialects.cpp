// The legacy-code reader, the one every reader of codes runs (dialects.hpp),
// and the lossless writer.
//
// The reader walks the units of each encoding (CodeWalk: find the code
// character, decode the code point after it, read a hex digit), and every
// code changes one format word through a table, as the game's own reader
// does; dense fixed-width text is copied in one pass. `parse` is this reader
// with `§`, Java's table and no hex; the component rules run it on each
// string, starting from the string's inherited format.
#include "text/dialects.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "text/code_walk.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

constexpr char32_t kSection = 0xA7;

// What a code character does. 0-15: the named colour of that index;
// kBedrockFirst + i: Bedrock's extra colour i.
enum CodeAction : std::uint8_t {
    kBedrockFirst = 16,
    kReset = 32,
    kObfuscated,
    kBold,
    kStrikethrough,
    kUnderlined,
    kItalic,
    kHexRepeated,  // `x`: {c}x then six {c}digit pairs
    kHexHash,      // `#`: six digits
    kNoEffect = 0xFF,
};
// Every action before kHexRepeated is a change of the format word alone.
static_assert(kHexRepeated > kItalic && kHexHash > kHexRepeated && kNoEffect > kHexHash);

// The flag that each format code, kObfuscated to kItalic, switches on.
constexpr std::array<Style, kItalic - kObfuscated + 1> make_format_flags() {
    std::array<Style, kItalic - kObfuscated + 1> t{};
    t[kObfuscated - kObfuscated].obfuscated = true;
    t[kBold - kObfuscated].bold = true;
    t[kStrikethrough - kObfuscated].strikethrough = true;
    t[kUnderlined - kObfuscated].underlined = true;
    t[kItalic - kObfuscated].italic = true;
    return t;
}
constexpr auto kFormatFlags = make_format_flags();

struct BedrockColor {
    char code;
    Rgb rgb;
};

// Minecoin gold, then the material colours.
constexpr BedrockColor kBedrockColors[] = {
    {'g', {0xDD, 0xD6, 0x05}}, {'h', {0xE3, 0xD4, 0xD1}}, {'i', {0xCE, 0xCA, 0xCA}},
    {'j', {0x44, 0x3A, 0x3B}}, {'m', {0x97, 0x16, 0x07}}, {'n', {0xB4, 0x68, 0x4D}},
    {'p', {0xDE, 0xB1, 0x2D}}, {'q', {0x47, 0xA0, 0x36}}, {'s', {0x2C, 0xBA, 0xA8}},
    {'t', {0x21, 0x49, 0x7B}}, {'u', {0x9A, 0x5C, 0xC6}}, {'v', {0xEB, 0x71, 0x14}},
};
static_assert(std::size(kBedrockColors) <= kReset - kBedrockFirst);

using CodeTable = std::array<std::uint8_t, 128>;

// One entry per ASCII code character (A-Z take the action of a-z); every
// non-ASCII character has no effect. Java's table is the game's own plus the
// two hex introducers; Bedrock's has its colours where Java has `m` and `n`.
constexpr CodeTable make_code_table(bool bedrock) {
    CodeTable t{};
    for (auto& e : t) e = kNoEffect;
    const auto set = [&t](char letter, std::uint8_t action) {
        t[static_cast<unsigned char>(letter)] = action;
        if (letter >= 'a' && letter <= 'z') t[static_cast<unsigned char>(letter - 'a' + 'A')] = action;
    };
    for (int c = 0; c < 128; ++c)
        if (auto named = NamedColor::from_code(static_cast<char32_t>(c)))
            t[c] = static_cast<std::uint8_t>(named->index());
    set('r', kReset);
    set('k', kObfuscated);
    set('l', kBold);
    set('o', kItalic);
    if (bedrock) {
        for (std::size_t i = 0; i < std::size(kBedrockColors); ++i)
            set(kBedrockColors[i].code, static_cast<std::uint8_t>(kBedrockFirst + i));
    } else {
        set('m', kStrikethrough);
        set('n', kUnderlined);
    }
    set('x', kHexRepeated);
    set('#', kHexHash);
    return t;
}

constexpr CodeTable kJavaCodes = make_code_table(false);
constexpr CodeTable kBedrockCodes = make_code_table(true);

constexpr std::uint8_t code_action(const CodeTable& table, char32_t code) noexcept {
    return code < 0x80 ? table[code] : std::uint8_t{kNoEffect};
}

constexpr bool is_hex_introducer(std::uint8_t action) noexcept {
    return action == kHexRepeated || action == kHexHash;
}

// A reader's format word is a SpanFormat seen as 64 bits, so that every code
// changes it the same way, `format = (format & keep) | set`.
struct FormatChange {
    std::uint64_t keep = ~std::uint64_t{0};
    std::uint64_t set = 0;
};

std::uint64_t format_word(const SpanFormat& f) noexcept { return std::bit_cast<std::uint64_t>(f); }
SpanFormat word_format(std::uint64_t w) noexcept { return std::bit_cast<SpanFormat>(w); }

// The change a colour makes: with Java's rules it clears the style, with
// Bedrock's it keeps it.
FormatChange color_change(TextColor c, bool bedrock) noexcept {
    SpanFormat style_only = word_format(0);
    style_only.style.bold = style_only.style.italic = style_only.style.underlined = true;
    style_only.style.strikethrough = style_only.style.obfuscated = true;
    return {bedrock ? format_word(style_only) : 0, format_word(SpanFormat::of(c, Style{}))};
}

using ChangeTable = std::array<FormatChange, 128>;

// The change of each ASCII code character; the reset code's returns to the
// default format (a reading from another start returns to that start).
ChangeTable make_changes(const CodeTable& codes, bool bedrock) noexcept {
    ChangeTable t{};
    for (std::size_t c = 0; c < 128; ++c) {
        const std::uint8_t action = codes[c];
        if (action < NamedColor::kCount) {
            t[c] = color_change(TextColor(static_cast<NamedColor::Value>(action)), bedrock);
        } else if (action >= kBedrockFirst && action < kReset) {
            t[c] = color_change(TextColor(kBedrockColors[action - kBedrockFirst].rgb), bedrock);
        } else if (action == kReset) {
            t[c] = {0, format_word(SpanFormat{})};
        } else if (action >= kObfuscated && action <= kItalic) {
            SpanFormat flag = word_format(0);
            flag.style = kFormatFlags[action - kObfuscated];
            t[c].set = format_word(flag);
        }
    }
    return t;
}

const ChangeTable& changes_for(bool bedrock) noexcept {
    static const ChangeTable java = make_changes(kJavaCodes, false);
    static const ChangeTable bedrock_table = make_changes(kBedrockCodes, true);
    return bedrock ? bedrock_table : java;
}

// One reading of codes over `Units`: the walk, the dialect's tables, and
// the format that the reading starts from and the reset code returns to.
template <class Units>
struct Reader {
    Reader(const Units& units, const CodeReading& r) noexcept
        : walk{units, r.dialect.code_char},
          dialect(r.dialect),
          codes(r.dialect.bedrock ? kBedrockCodes : kJavaCodes),
          changes(changes_for(r.dialect.bedrock)),
          reset{0, format_word(r.start)} {}

    CodeWalk<Units> walk;
    LegacyDialect dialect;
    const CodeTable& codes;
    const ChangeTable& changes;
    FormatChange reset;

    // The colour of the complete hex sequence that starts after the
    // introducer, at `i` (which then moves past it), or nothing.
    std::optional<TextColor> read_hex(std::uint8_t introducer, std::size_t& i) const noexcept {
        std::size_t at = i;
        std::uint8_t digits[6];
        for (std::uint8_t& d : digits) {
            if (introducer == kHexRepeated) {
                if (!walk.code_at(at)) return std::nullopt;
                at += walk.code_size();
            }
            d = walk.hex_at(at);
            if (d == kNotHex) return std::nullopt;
        }
        i = at;
        return TextColor(Rgb{static_cast<std::uint8_t>(digits[0] << 4 | digits[1]),
                             static_cast<std::uint8_t>(digits[2] << 4 | digits[3]),
                             static_cast<std::uint8_t>(digits[4] << 4 | digits[5])});
    }

    // What the code at `next` (the code point after a code character) does:
    // the change to the format word, `next` moved past the code; or
    // nothing when it is no code (with another character than `§`, the code
    // character is then text).
    std::optional<FormatChange> read_code(std::size_t& next) const noexcept {
        const char32_t k = walk.decode(next);
        const std::uint8_t action = code_action(codes, k);
        if (action == kReset) return reset;
        if (is_hex_introducer(action)) {
            if (dialect.hex)
                if (const auto rgb = read_hex(action, next)) return color_change(*rgb, dialect.bedrock);
        } else if (action != kNoEffect) {
            return changes[k];
        }
        if (dialect.code_char == kSection) return FormatChange{};  // an unrecognised pair: dropped
        return std::nullopt;
    }

    // The spans of `whole` (the text of the units), each with `attributes`.
    void read(TextView whole, const SharedAttributes& attributes, bool lone_code_is_text, RubricBuilder& out) const {
        const std::size_t n = walk.size();
        std::uint64_t format = reset.set;
        const auto end_span = [&] {
            if (!out.pending()) return;
            if (attributes) out.end_span(word_format(format), attributes);
            else out.end_span(word_format(format));
        };
        std::size_t start = 0;  // where the current text began
        std::size_t from = 0;   // where to look for the next code character
        for (;;) {
            const std::size_t p = walk.find_code(from);
            if (p == kNoCode) break;
            const std::size_t q = p + walk.code_size();
            if (q >= n) {  // a final lone code character
                if (!lone_code_is_text) {
                    out.add_text(whole.substr(start, p - start));
                    start = n;
                }
                break;
            }
            std::size_t next = q;
            const std::optional<FormatChange> change = read_code(next);
            if (!change) {
                from = q;  // not a code: the code character is text
                continue;
            }
            out.add_text(whole.substr(start, p - start));
            end_span();
            format = (format & change->keep) | change->set;
            start = from = next;
        }
        out.add_text(whole.substr(start, n - start));
        end_span();
    }
};

}  // namespace

// One pass over fixed-width units dense with codes, copying each kept unit
// as it goes, where calling out to search and copy would cost more than the
// few units between codes. The caller has reserved a span record for each
// code character and one more, so appending them never reallocates. A
// friend of RubricBuilder, writing into its buffers.
struct DenseCodeReader {
    template <FixedUnit U>
    [[gnu::noinline]] static void read(std::span<const U> s, const CodeReading& r, RubricBuilder& out) {
        const Reader<std::span<const U>> reader(s, r);
        TextBuffer& text = out.out_.text_;
        std::vector<SpanRecord>& spans = out.out_.spans_;
        const U code_char = static_cast<U>(r.dialect.code_char);
        U* kept = reinterpret_cast<U*>(text.free_space(s.size()));
        const std::size_t base = text.size();
        const U* p = s.data();
        const std::size_t n = s.size();
        std::size_t o = 0, last_end = 0;
        std::uint64_t format = reader.reset.set;
        for (std::size_t i = 0; i < n;) {
            const U u = p[i];
            kept[o] = u;
            if (u != code_char) {
                ++o;
                ++i;
                continue;
            }
            if (i + 1 == n) {  // a final lone code character is text
                ++o;
                break;
            }
            // A code that only looks up its change (every one but the hex
            // introducers, and with `§` also an unrecognised one) is read
            // here, the reset code too, as this reader starts from the
            // default format; the others go through read_code.
            const U k = p[i + 1];
            FormatChange change;
            if (k < 128 && reader.codes[k] < kHexRepeated) {
                change = reader.changes[k];
                i += 2;
            } else {
                std::size_t next = i + 1;
                const std::optional<FormatChange> read = reader.read_code(next);
                if (!read) {
                    ++o;
                    ++i;
                    continue;
                }
                change = *read;
                i = next;
            }
            if (o > last_end) {
                spans.push_back(SpanRecord::make(base + o, word_format(format)));
                last_end = o;
            }
            format = (format & change.keep) | change.set;
        }
        if (o > last_end) spans.push_back(SpanRecord::make(base + o, word_format(format)));
        text.commit(o);
    }
};

namespace {

// Inputs at least this long have their codes counted first so that the span
// records are allocated once: growing them by doubling costs more in copies
// and fresh pages than one extra scan.
constexpr std::size_t kReserveThreshold = 4096;
// Inputs with a code character at least this often (one in so many units)
// are read by the dense reader.
constexpr std::size_t kDenseSpacing = 24;

}  // namespace

void read_codes(TextView text, const CodeReading& reading, RubricBuilder& out) {
    visit_units(text, [&](const auto& units) {
        using Units = std::remove_cvref_t<decltype(units)>;
        const bool plain = !reading.attributes && reading.lone_code_is_text &&
                           format_word(reading.start) == format_word(SpanFormat{});
        const std::size_t codes =
            plain && units.size() >= kReserveThreshold ? CodeWalk<Units>{units, reading.dialect.code_char}.count_codes() : 0;
        if (codes) out.reserve(codes + 1, units.size(), text.encoding());
        if constexpr (!is_utf8_units<Units>) {
            if (codes && codes * kDenseSpacing >= units.size()) return DenseCodeReader::read(units, reading, out);
        }
        Reader<Units>(units, reading).read(text, reading.attributes, reading.lone_code_is_text, out);
    });
}

Rubric parse_legacy(TextView text, const LegacyDialect& dialect) {
    RubricBuilder out;
    out.reserve(0, text.size(), text.encoding());
    read_codes(text, CodeReading{dialect}, out);
    return std::move(out).build();
}

namespace {

// The most units written before one span: a reset, a colour in the
// repeated hex form (14 units) and five flags.
constexpr std::size_t kMaxCodeUnits = 2 + 14 + 10;

// The writer's view of what a reader holds after the output so far, and the
// codes that take it to each span's formatting.
class LosslessCodes {
public:
    explicit LosslessCodes(HexStyle hex) : hex_(hex) {}

    // Writes the codes before `span` at `at` (room for kMaxCodeUnits) and
    // returns the end of what it wrote.
    template <class U>
    U* write(const SpanView& span, U c, U* at) {
        const auto code = [&](char letter) {
            *at++ = c;
            *at++ = static_cast<U>(letter);
        };
        const auto write_color = [&](TextColor tc) {
            if (tc.is_named()) return code(tc.named().code());
            const Rgb v = tc.rgb();
            code(hex_ == HexStyle::Hash ? '#' : 'x');
            for (const std::uint8_t ch : {v.r, v.g, v.b}) {
                for (const int nibble : {ch >> 4, ch & 15}) {
                    if (hex_ == HexStyle::Hash) *at++ = static_cast<U>(kLowerHexDigits[nibble]);
                    else code(kLowerHexDigits[nibble]);
                }
            }
        };
        std::optional<TextColor> want = span.color;
        if (want && !want->is_named() && hex_ == HexStyle::Nearest) want = nearest_named_color(want->rgb());
        if (want != color_) {
            if (want) write_color(*want);
            else code('r');
            color_ = want;
            style_ = Style{};
        } else if (style_.merged_with(span.style) != span.style) {  // a flag goes off
            code('r');
            if (want) write_color(*want);
            style_ = Style{};
        }
        const Style add = span.style;
        if (add.bold && !style_.bold) code('l');
        if (add.italic && !style_.italic) code('o');
        if (add.underlined && !style_.underlined) code('n');
        if (add.strikethrough && !style_.strikethrough) code('m');
        if (add.obfuscated && !style_.obfuscated) code('k');
        style_ = add;
        return at;
    }

private:
    HexStyle hex_;
    std::optional<TextColor> color_;
    Style style_;
};

// Codes and texts written straight into the result, in units U at least as
// wide as the text's units T and the code character.
template <FixedUnit U, FixedUnit T>
void write_in_place(const Rubric& rubric, U c, HexStyle hex, TextBuffer& out) {
    LosslessCodes codes(hex);
    out.reserve(0, encoding_of<U>());
    U* const base = reinterpret_cast<U*>(out.free_space(rubric.text().size() + kMaxCodeUnits * rubric.span_count()));
    U* at = base;
    for (const SpanView span : rubric) {
        at = codes.write(span, c, at);
        const std::span<const T> text = span.text.units<T>();
        if (std::is_same_v<U, T> && text.size() > 16) {
            std::memcpy(at, text.data(), text.size() * sizeof(U));
            at += text.size();
        } else {
            for (const T u : text) *at++ = static_cast<U>(u);
        }
    }
    out.commit(static_cast<std::size_t>(at - base));
}

}  // namespace

TextBuffer to_legacy_lossless(const Rubric& rubric, char32_t code_char, HexStyle hex) {
    TextBuffer out;
    const Encoding width = std::max({rubric.text().encoding(), narrowest_for(code_char), Encoding::Latin1});
    visit_units(rubric.text(), [&](const auto& units) {
        using Units = std::remove_cvref_t<decltype(units)>;
        if constexpr (!is_utf8_units<Units>) {  // a Rubric's text has a fixed width
            using T = typename Units::value_type;
            if (width == Encoding::Ucs4) {
                write_in_place<char32_t, T>(rubric, code_char, hex, out);
            } else if (width == Encoding::Ucs2) {
                if constexpr (sizeof(T) <= 2)
                    write_in_place<char16_t, T>(rubric, static_cast<char16_t>(code_char), hex, out);
            } else if constexpr (sizeof(T) == 1) {
                write_in_place<std::uint8_t, T>(rubric, static_cast<std::uint8_t>(code_char), hex, out);
            }
        }
    });
    return out;
}

std::optional<Rgb> bedrock_color(char32_t code) noexcept {
    const std::uint8_t action = code_action(kBedrockCodes, code);
    if (action < kBedrockFirst || action >= kReset) return std::nullopt;
    return kBedrockColors[action - kBedrockFirst].rgb;
}

}  // namespace rubric
