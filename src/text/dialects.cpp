// The legacy dialect reader and the lossless writer (dialects.hpp).
//
// The reader is written once over the units of each encoding (Walk: find the
// code character, decode the code point after it, read a hex digit), and
// every code changes one format word through a table, as the game's own
// reader does; dense fixed-width text is copied in one pass.
#include "text/dialects.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "text/dense_codes.hpp"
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

// Value of an ASCII hex digit (either case), or -1.
constexpr std::array<std::int8_t, 128> make_hex_table() {
    std::array<std::int8_t, 128> t{};
    for (auto& e : t) e = -1;
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<std::int8_t>(10 + i);
        t['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return t;
}

constexpr auto kHexDigits = make_hex_table();

constexpr int hex_value(char32_t c) noexcept { return c < 0x80 ? kHexDigits[c] : -1; }

// The change a colour makes: with Java's rules it clears the style, with
// Bedrock's it keeps it.
FormatChange color_change(TextColor c, bool bedrock) noexcept {
    SpanFormat style_only = word_format(0);
    style_only.style.bold = style_only.style.italic = style_only.style.underlined = true;
    style_only.style.strikethrough = style_only.style.obfuscated = true;
    return {bedrock ? format_word(style_only) : 0, format_word(SpanFormat::of(c, Style{}))};
}

using ChangeTable = std::array<FormatChange, 129>;  // ASCII, then every other character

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

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// How the reader walks each encoding: find the code character, decode the
// code point after it, read a hex digit. In a fixed width every code point
// is one unit; in UTF-8 the code character is its byte sequence.
template <class Units>
struct Walk;

template <FixedUnit U>
struct Walk<std::span<const U>> {
    std::span<const U> s;
    char32_t code;
    bool fits = code <= static_cast<char32_t>(static_cast<U>(-1));  // else it never occurs

    static constexpr std::size_t kNear = 16;
    std::size_t size() const noexcept { return s.size(); }
    std::size_t code_size() const noexcept { return 1; }
    std::size_t find_code(std::size_t from) const noexcept {
        if (!fits) return kNotFound;
        const U* base = s.data();
        const U c = static_cast<U>(code);
        const std::size_t n = s.size();
        // Dense text: the next code is usually a few units away.
        for (const std::size_t near = std::min(n, from + kNear); from < near; ++from)
            if (base[from] == c) return from;
        if (from >= n) return kNotFound;
        if constexpr (sizeof(U) == 1) {
            const void* hit = std::memchr(base + from, c, n - from);
            return hit ? static_cast<std::size_t>(static_cast<const U*>(hit) - base) : kNotFound;
        } else {
            const std::size_t at = find_unit_if(s, from, [c](U u) { return u == c; });
            return at < n ? at : kNotFound;
        }
    }
    std::size_t count_codes() const noexcept {
        if (!fits) return 0;
        const U c = static_cast<U>(code);
        return count_units_if(s, [c](U u) { return u == c; });
    }
    bool code_at(std::size_t i) const noexcept { return i < s.size() && s[i] == static_cast<U>(code) && fits; }
    char32_t decode(std::size_t& i) const noexcept { return s[i++]; }
    int hex_at(std::size_t& i) const noexcept {
        if (i >= s.size()) return -1;
        const int v = hex_value(s[i]);
        if (v >= 0) ++i;
        return v;
    }
};

template <>
struct Walk<std::string_view> {
    std::string_view s;
    char32_t code;
    std::string utf8 = [this] {
        std::string out;
        utf8::append(out, code);
        return out;
    }();

    std::size_t size() const noexcept { return s.size(); }
    std::size_t code_size() const noexcept { return utf8.size(); }
    std::size_t find_code(std::size_t from) const noexcept {
        const char* base = s.data();
        const char* end = base + s.size();
        for (const char* p = base + from; p < end;) {
            const void* hit = std::memchr(p, utf8[0], static_cast<std::size_t>(end - p));
            if (!hit) break;
            p = static_cast<const char*>(hit);
            const std::size_t at = static_cast<std::size_t>(p - base);
            if (code_at(at)) return at;
            ++p;
        }
        return kNotFound;
    }
    std::size_t count_codes() const noexcept {
        std::size_t codes = 0;
        for (std::size_t p = find_code(0); p != kNotFound; p = find_code(p + code_size())) ++codes;
        return codes;
    }
    bool code_at(std::size_t i) const noexcept { return s.substr(std::min(i, s.size())).starts_with(utf8); }
    char32_t decode(std::size_t& i) const noexcept { return utf8::next(s, i); }
    int hex_at(std::size_t& i) const noexcept {
        if (i >= s.size()) return -1;
        const int v = hex_value(static_cast<unsigned char>(s[i]));
        if (v >= 0) ++i;
        return v;
    }
};

// The colour of the complete hex sequence that starts after the introducer,
// at `i` (which then moves past it), or nothing.
template <class W>
std::optional<TextColor> read_hex(const W& w, std::uint8_t introducer, std::size_t& i) {
    std::size_t at = i;
    int digits[6];
    for (int& d : digits) {
        if (introducer == kHexRepeated) {
            if (!w.code_at(at)) return std::nullopt;
            at += w.code_size();
        }
        d = w.hex_at(at);
        if (d < 0) return std::nullopt;
    }
    i = at;
    return TextColor(Rgb{static_cast<std::uint8_t>(digits[0] << 4 | digits[1]),
                         static_cast<std::uint8_t>(digits[2] << 4 | digits[3]),
                         static_cast<std::uint8_t>(digits[4] << 4 | digits[5])});
}

// What the code at `q` (the code point after a code character) does: the
// change to the format word and where reading goes on, or nothing when it
// is no code (with another character than `§`, the code character is then
// text).
template <class W>
std::optional<FormatChange> read_code(const W& w, const LegacyDialect& d, std::size_t& next) {
    const char32_t k = w.decode(next);
    const std::uint8_t action = code_action(d.bedrock ? kBedrockCodes : kJavaCodes, k);
    if (is_hex_introducer(action)) {
        if (d.hex)
            if (const auto rgb = read_hex(w, action, next)) return color_change(*rgb, d.bedrock);
    } else if (action != kNoEffect) {
        return changes_for(d.bedrock)[k];
    }
    if (d.code_char == kSection) return FormatChange{};  // an unrecognised pair: dropped
    return std::nullopt;
}

// Inputs at least this long have their codes counted first so that the span
// records are allocated once.
constexpr std::size_t kReserveThreshold = 4096;
// Inputs with a code character at least this often (one in so many units)
// are read by the dense reader.
constexpr std::size_t kDenseSpacing = 24;

template <class Units>
void read_dialect(const Units& units, TextView whole, const LegacyDialect& d, RubricBuilder& out) {
    const Walk<Units> w{units, d.code_char};
    const std::size_t n = w.size();
    std::uint64_t format = format_word(SpanFormat{});
    std::size_t start = 0;  // where the current text began
    std::size_t from = 0;   // where to look for the next code character
    for (;;) {
        const std::size_t p = w.find_code(from);
        if (p == kNotFound) break;
        const std::size_t q = p + w.code_size();
        if (q >= n) break;  // a final lone code character stays text
        std::size_t next = q;
        const std::optional<FormatChange> change = read_code(w, d, next);
        if (!change) {
            from = q;  // not a code: the code character is text
            continue;
        }
        out.add_text(whole.substr(start, p - start));
        if (out.pending()) out.end_span(word_format(format));
        format = (format & change->keep) | change->set;
        start = from = next;
    }
    out.add_text(whole.substr(start, n - start));
    if (out.pending()) out.end_span(word_format(format));
}

// Fixed-width text dense with codes. A code that only looks up its change
// (every one but the hex introducers, with `§` also an unrecognised one) is
// read here; the others go through read_code.
template <FixedUnit U>
void read_dense(std::span<const U> s, const LegacyDialect& d, RubricBuilder& out) {
    const Walk<std::span<const U>> w{s, d.code_char};
    const CodeTable& codes = d.bedrock ? kBedrockCodes : kJavaCodes;
    const ChangeTable& changes = changes_for(d.bedrock);
    FormatChange other;
    DenseCodeReader::read(s, static_cast<U>(d.code_char), out, [&](const U* units, std::size_t i) -> DenseCodeReader::Code {
        const U k = units[i];
        if (k < 128 && codes[k] < kHexRepeated) return {&changes[k], i + 1};
        const std::optional<FormatChange> change = read_code(w, d, i);
        if (!change) return {nullptr, i};
        other = *change;
        return {&other, i};
    });
}

}  // namespace

Rubric parse_legacy(TextView text, const LegacyDialect& dialect) {
    return visit_units(text, [&](const auto& units) {
        using Units = std::remove_cvref_t<decltype(units)>;
        RubricBuilder out;
        const std::size_t codes = units.size() >= kReserveThreshold ? Walk<Units>{units, dialect.code_char}.count_codes() : 0;
        out.reserve(codes ? codes + 1 : 0, units.size(), text.encoding());
        if constexpr (!is_utf8_units<Units>) {
            if (codes && codes * kDenseSpacing >= units.size()) {
                read_dense(units, dialect, out);
                return std::move(out).build();
            }
        }
        read_dialect(units, text, dialect, out);
        return std::move(out).build();
    });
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
            static constexpr char kDigits[] = "0123456789abcdef";
            if (tc.is_named()) return code(tc.named().code());
            const Rgb v = tc.rgb();
            code(hex_ == HexStyle::Hash ? '#' : 'x');
            for (const std::uint8_t ch : {v.r, v.g, v.b}) {
                for (const int nibble : {ch >> 4, ch & 15}) {
                    if (hex_ == HexStyle::Hash) *at++ = static_cast<U>(kDigits[nibble]);
                    else code(kDigits[nibble]);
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

NamedColor nearest_named_color(Rgb c) noexcept {
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < NamedColor::kCount; ++i) {
        const Rgb v = NamedColor(static_cast<NamedColor::Value>(i)).rgb();
        const long dr = c.r - v.r, dg = c.g - v.g, db = c.b - v.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return static_cast<NamedColor::Value>(best);
}

std::optional<Rgb> bedrock_color(char32_t code) noexcept {
    const std::uint8_t action = code_action(kBedrockCodes, code);
    if (action < kBedrockFirst || action >= kReset) return std::nullopt;
    return kBedrockColors[action - kBedrockFirst].rgb;
}

}  // namespace rubric
