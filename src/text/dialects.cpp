// The legacy dialect reader and the lossless writer (dialects.hpp).
//
// The reader is written once over a text source (a view of the input with
// the few operations it needs: find the code character, decode a code point,
// read a hex digit, cut a piece) and appends spans through one sink, so that
// other encodings or another span store change only those two.
#include "text/dialects.hpp"

#include <array>
#include <cstring>
#include <utility>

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

// UTF-8 input for the reader. Positions are byte offsets.
class Utf8Source {
public:
    Utf8Source(std::string_view s, char32_t code_char) : s_(s) { utf8::append(code_, code_char); }

    std::size_t size() const noexcept { return s_.size(); }
    std::size_t code_size() const noexcept { return code_.size(); }

    // Offset of the next code character at or after `from`, or npos.
    std::size_t find_code(std::size_t from) const noexcept {
        const char* base = s_.data();
        const char* end = base + s_.size();
        const char lead = code_[0];
        for (const char* p = base + from; p < end;) {
            const void* hit = std::memchr(p, lead, static_cast<std::size_t>(end - p));
            if (!hit) break;
            p = static_cast<const char*>(hit);
            const std::size_t at = static_cast<std::size_t>(p - base);
            if (code_at(at)) return at;
            ++p;
        }
        return std::string_view::npos;
    }
    bool code_at(std::size_t i) const noexcept { return s_.substr(std::min(i, s_.size())).starts_with(code_); }
    // The code point at `i`; `i` moves past it.
    char32_t decode(std::size_t& i) const noexcept { return utf8::next(s_, i); }
    // The hex digit at `i` (moving past it), or -1 (leaving `i`).
    int hex_at(std::size_t& i) const noexcept {
        if (i >= s_.size()) return -1;
        const int v = hex_value(static_cast<unsigned char>(s_[i]));
        if (v >= 0) ++i;
        return v;
    }
    std::string_view piece(std::size_t from, std::size_t to) const noexcept { return s_.substr(from, to - from); }

private:
    std::string_view s_;
    std::string code_;  // the code character's UTF-8 form
};

// Where the reader's spans go: text arrives in pieces and `end_span` closes
// the text gathered so far into a span (nothing when there is none).
class SpanSink {
public:
    void reserve(std::size_t spans) { out_.spans.reserve(spans); }
    void add_text(std::string_view piece) { current_.append(piece); }
    void end_span(std::optional<TextColor> color, Style style) {
        if (current_.empty()) return;
        out_.spans.push_back(Span{std::move(current_), color, style});
        current_.clear();
    }
    Rubric build() && { return std::move(out_); }

private:
    Rubric out_;
    std::string current_;
};

// The colour of the complete hex sequence that starts after the introducer,
// at `i` (which then moves past it), or nothing.
template <class Source>
std::optional<TextColor> read_hex(const Source& src, std::uint8_t introducer, std::size_t& i) {
    std::size_t at = i;
    int digits[6];
    for (int& d : digits) {
        if (introducer == kHexRepeated) {
            if (!src.code_at(at)) return std::nullopt;
            at += src.code_size();
        }
        d = src.hex_at(at);
        if (d < 0) return std::nullopt;
    }
    i = at;
    return TextColor(Rgb{static_cast<std::uint8_t>(digits[0] << 4 | digits[1]),
                         static_cast<std::uint8_t>(digits[2] << 4 | digits[3]),
                         static_cast<std::uint8_t>(digits[4] << 4 | digits[5])});
}

// Inputs at least this long have their codes counted first so that the span
// list is allocated once.
constexpr std::size_t kReserveThreshold = 4096;

template <class Source>
void read_dialect(const Source& src, const LegacyDialect& dialect, SpanSink& out) {
    const bool pairs = dialect.code_char == kSection;  // every `§` starts a pair
    const CodeTable& table = dialect.bedrock ? kBedrockCodes : kJavaCodes;
    const std::size_t n = src.size();
    if (n >= kReserveThreshold) {
        std::size_t codes = 0;
        for (std::size_t p = src.find_code(0); p != std::string_view::npos; p = src.find_code(p + src.code_size()))
            ++codes;
        out.reserve(codes + 1);
    }
    std::optional<TextColor> color;
    Style style;
    std::size_t start = 0;  // where the current text began
    std::size_t from = 0;   // where to look for the next code character
    for (;;) {
        const std::size_t p = src.find_code(from);
        if (p == std::string_view::npos) break;
        const std::size_t q = p + src.code_size();
        if (q >= n) break;  // a final lone code character stays text
        std::size_t next = q;
        std::uint8_t action = code_action(table, src.decode(next));
        std::optional<TextColor> hex_color;
        if (is_hex_introducer(action)) {
            if (dialect.hex) hex_color = read_hex(src, action, next);
            if (!hex_color) action = kNoEffect;
        }
        if (action == kNoEffect && !pairs) {
            from = q;  // not a code: the code character is text
            continue;
        }
        out.add_text(src.piece(start, p));
        out.end_span(color, style);
        start = from = next;
        if (action < NamedColor::kCount || hex_color) {
            color = hex_color ? *hex_color : TextColor(static_cast<NamedColor::Value>(action));
            if (!dialect.bedrock) style = Style{};
            continue;
        }
        if (action >= kBedrockFirst && action < kReset) {
            color = TextColor(kBedrockColors[action - kBedrockFirst].rgb);
            continue;
        }
        if (action == kReset) {
            color.reset();
            style = Style{};
        } else if (action >= kObfuscated && action <= kItalic) {
            style = style.merged_with(kFormatFlags[action - kObfuscated]);
        }
    }
    out.add_text(src.piece(start, n));
    out.end_span(color, style);
}

// The flags of `was` that `now` turns off.
constexpr bool turns_off(Style was, Style now) noexcept { return was.merged_with(now) != now; }

}  // namespace

Rubric parse_legacy(std::string_view text, const LegacyDialect& dialect) {
    SpanSink out;
    read_dialect(Utf8Source(text, dialect.code_char), dialect, out);
    return std::move(out).build();
}

std::string to_legacy_lossless(const Rubric& rubric, char32_t code_char, HexStyle hex) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string code_utf8;
    utf8::append(code_utf8, code_char);
    std::string out;
    const auto code = [&](char letter) {
        out += code_utf8;
        out.push_back(letter);
    };
    const auto write_color = [&](TextColor c) {
        if (c.is_named()) return code(c.named().code());
        const Rgb v = c.rgb();
        const std::uint8_t channels[] = {v.r, v.g, v.b};
        code(hex == HexStyle::Hash ? '#' : 'x');
        for (std::uint8_t ch : channels) {
            for (int nibble : {ch >> 4, ch & 15}) {
                if (hex != HexStyle::Hash) out += code_utf8;
                out.push_back(kDigits[nibble]);
            }
        }
    };
    std::optional<TextColor> color;  // what a reader holds after the output so far
    Style style;
    for (const Span& span : rubric.spans) {
        std::optional<TextColor> want = span.color;
        if (want && !want->is_named() && hex == HexStyle::Nearest) want = nearest_named_color(want->rgb());
        if (want != color) {
            if (want) write_color(*want);
            else code('r');
            color = want;
            style = Style{};
        } else if (turns_off(style, span.style)) {
            code('r');
            if (want) write_color(*want);
            style = Style{};
        }
        const Style add = span.style;
        if (add.bold && !style.bold) code('l');
        if (add.italic && !style.italic) code('o');
        if (add.underlined && !style.underlined) code('n');
        if (add.strikethrough && !style.strikethrough) code('m');
        if (add.obfuscated && !style.obfuscated) code('k');
        style = add;
        out += span.text;
    }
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
