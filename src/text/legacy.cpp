// The legacy `§`-code reader, writer and code utilities.
#include <array>
#include <cstring>

#include "text/text.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

// What a code character does to the reader's colour and style.
enum CodeAction : std::uint8_t {
    // 0 to 15: switch to the named colour of that index and clear the style.
    kReset = 16,
    kObfuscated,
    kBold,
    kStrikethrough,
    kUnderlined,
    kItalic,
    kNoEffect = 0xFF,
};

// One entry per ASCII code character; every non-ASCII code has no effect.
// Built at compile time from the colour codes and the format letters, with
// A-Z taking the action of a-z.
constexpr std::array<std::uint8_t, 128> make_code_table() {
    std::array<std::uint8_t, 128> t{};
    for (auto& e : t) e = kNoEffect;
    for (int c = 0; c < 128; ++c)
        if (auto named = NamedColor::from_code(static_cast<char32_t>(c)))
            t[c] = static_cast<std::uint8_t>(named->index());
    constexpr std::pair<char, CodeAction> kFormats[] = {
        {'r', kReset}, {'k', kObfuscated}, {'l', kBold},
        {'m', kStrikethrough}, {'n', kUnderlined}, {'o', kItalic},
    };
    for (auto [letter, action] : kFormats) {
        t[static_cast<unsigned char>(letter)] = action;
        t[static_cast<unsigned char>(letter - 'a' + 'A')] = action;
    }
    return t;
}

constexpr auto kCodeTable = make_code_table();

// The action of the code character whose UTF-8 form starts at `code`.
constexpr std::uint8_t code_action(unsigned char code) noexcept {
    return code < 0x80 ? kCodeTable[code] : std::uint8_t{kNoEffect};
}

// Position of the next `§` (C2 A7) at or after `from`, or npos.
inline std::size_t find_section(std::string_view s, std::size_t from) noexcept {
    const char* base = s.data();
    const char* end = base + s.size();
    const char* p = base + from;
    while (p < end) {
        const void* hit = std::memchr(p, utf8::kSectionLead, static_cast<std::size_t>(end - p));
        if (!hit) break;
        p = static_cast<const char*>(hit);
        if (p + 1 < end && static_cast<unsigned char>(p[1]) == utf8::kSectionTail)
            return static_cast<std::size_t>(p - base);
        ++p;
    }
    return std::string_view::npos;
}

// Length of the code point at `i`, clamped to the input.
inline std::size_t code_point_length(std::string_view s, std::size_t i) noexcept {
    const std::size_t len = utf8::sequence_length(static_cast<unsigned char>(s[i]));
    return len <= s.size() - i ? len : 1;
}

// Calls `segment(text)` for each run of text between codes, in order. A `§`
// and the code point after it are dropped; `code(first byte)` is called for
// each such pair. A final lone `§` is reported through `lone_section()`.
template <class Segment, class Code, class LoneSection>
inline void walk_codes(std::string_view s, Segment&& segment, Code&& code, LoneSection&& lone_section) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = find_section(s, start);
        if (p == std::string_view::npos) {
            if (start < s.size()) segment(s.substr(start));
            return;
        }
        if (p > start) segment(s.substr(start, p - start));
        const std::size_t c = p + 2;  // the code character
        if (c == s.size()) {
            lone_section();
            return;
        }
        code(static_cast<unsigned char>(s[c]));
        start = c + code_point_length(s, c);
    }
}

constexpr std::string_view kSectionSign = "\xC2\xA7";

// Inputs at least this long are counted first so that the span list is
// allocated once: growing it by doubling costs more in copies and fresh
// pages than one extra scan.
constexpr std::size_t kReserveThreshold = 4096;

// An upper bound on the spans `parse` makes: one more than the codes.
std::size_t max_spans(std::string_view s) noexcept {
    std::size_t codes = 0;
    for (std::size_t p = find_section(s, 0); p != std::string_view::npos; p = find_section(s, p + 2))
        ++codes;
    return codes + 1;
}

}  // namespace

Rubric parse(std::string_view s) {
    Rubric out;
    if (s.size() >= kReserveThreshold) out.spans.reserve(max_spans(s));
    std::string current;
    std::optional<TextColor> color;
    Style style;
    walk_codes(
        s, [&](std::string_view text) { current.append(text); },
        [&](unsigned char code) {
            if (!current.empty()) {
                out.spans.push_back(Span{std::move(current), color, style});
                current.clear();
            }
            const std::uint8_t action = code_action(code);
            if (action < NamedColor::kCount) {
                color = TextColor(static_cast<NamedColor::Value>(action));
                style = Style{};
                return;
            }
            switch (action) {
                case kReset: color.reset(); style = Style{}; break;
                case kObfuscated: style.obfuscated = true; break;
                case kBold: style.bold = true; break;
                case kStrikethrough: style.strikethrough = true; break;
                case kUnderlined: style.underlined = true; break;
                case kItalic: style.italic = true; break;
                default: break;
            }
        },
        [&] { current.append(kSectionSign); });
    if (!current.empty()) out.spans.push_back(Span{std::move(current), color, style});
    return out;
}

std::string plain_text(const Rubric& rubric) {
    std::size_t total = 0;
    for (const Span& span : rubric.spans) total += span.text.size();
    std::string out;
    out.reserve(total);
    for (const Span& span : rubric.spans) out += span.text;
    return out;
}

Rubric concat(const Rubric& a, const Rubric& b) {
    Rubric out;
    out.spans.reserve(a.spans.size() + b.spans.size());
    out.spans.insert(out.spans.end(), a.spans.begin(), a.spans.end());
    out.spans.insert(out.spans.end(), b.spans.begin(), b.spans.end());
    return out;
}

bool is_empty(const Rubric& rubric) noexcept {
    for (const Span& span : rubric.spans)
        if (!span.text.empty()) return false;
    return true;
}

std::string to_legacy(const Rubric& rubric) {
    std::string out;
    const auto code = [&out](char c) {
        out += kSectionSign;
        out.push_back(c);
    };
    for (const Span& span : rubric.spans) {
        if (span.color && span.color->is_named()) code(span.color->named().code());
        const Style st = span.style;
        if (st.bold) code('l');
        if (st.italic) code('o');
        if (st.underlined) code('n');
        if (st.strikethrough) code('m');
        if (st.obfuscated) code('k');
        out += span.text;
    }
    return out;
}

std::string strip_codes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    walk_codes(
        s, [&](std::string_view text) { out.append(text); }, [](unsigned char) {}, [] {});
    return out;
}

std::uint64_t count_visible_chars(std::string_view s) noexcept {
    std::uint64_t n = 0;
    walk_codes(
        s, [&](std::string_view text) { n += utf8::count_code_points(text); }, [](unsigned char) {},
        [] {});
    return n;
}

}  // namespace rubric
