// Formatted text: styles, spans and the `Rubric` span list, the legacy
// `§`-code reader and writer, the code utilities and the span builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "color/color.hpp"

namespace rubric {

// The five style flags, always listed in this order.
struct Style {
    bool bold : 1 = false;
    bool italic : 1 = false;
    bool underlined : 1 = false;
    bool strikethrough : 1 = false;
    bool obfuscated : 1 = false;

    // A flag is set in the result when it is set in either operand.
    constexpr Style merged_with(Style o) const noexcept {
        Style s;
        s.bold = bold || o.bold;
        s.italic = italic || o.italic;
        s.underlined = underlined || o.underlined;
        s.strikethrough = strikethrough || o.strikethrough;
        s.obfuscated = obfuscated || o.obfuscated;
        return s;
    }
    // The flags as bits, in the order above: bold 1, italic 2, underlined 4,
    // strikethrough 8, obfuscated 16.
    constexpr std::uint8_t bits() const noexcept {
        return static_cast<std::uint8_t>(bold | italic << 1 | underlined << 2 | strikethrough << 3 | obfuscated << 4);
    }
    // The style of those bits; bits above the fifth are ignored.
    static constexpr Style from_bits(std::uint8_t bits) noexcept {
        Style s;
        s.bold = bits & 1;
        s.italic = bits & 2;
        s.underlined = bits & 4;
        s.strikethrough = bits & 8;
        s.obfuscated = bits & 16;
        return s;
    }
    friend constexpr bool operator==(Style, Style) = default;
};
static_assert(sizeof(Style) == 1);

struct Span {
    std::string text;
    std::optional<TextColor> color;
    Style style;

    friend bool operator==(const Span&, const Span&) = default;
};

struct Rubric {
    std::vector<Span> spans;

    friend bool operator==(const Rubric&, const Rubric&) = default;
};

// Reads legacy-coded text. Accepts every input.
Rubric parse(std::string_view text);

// The span texts joined in order.
std::string plain_text(const Rubric& rubric);
// The spans of `a` followed by those of `b`, unmerged.
Rubric concat(const Rubric& a, const Rubric& b);
// True when every span's text is empty (and so when there are no spans).
bool is_empty(const Rubric& rubric) noexcept;

// Writes the spans with legacy codes; no reset codes are written.
std::string to_legacy(const Rubric& rubric);
// Drops every `§` with the code point after it, and a final lone `§`.
std::string strip_codes(std::string_view text);
// The number of code points that `strip_codes` keeps.
std::uint64_t count_visible_chars(std::string_view text) noexcept;

// Composes a Rubric span by span. Every step consumes the builder and returns
// the updated one, so a chain reads `std::move(b).bold().then("x")`.
class SpanBuilder {
public:
    SpanBuilder(const Rubric& start, std::string text);

    SpanBuilder color(std::string_view color) &&;  // ignored unless TextColor::parse accepts it
    SpanBuilder bold() &&;
    SpanBuilder italic() &&;
    SpanBuilder underlined() &&;
    SpanBuilder strikethrough() &&;
    SpanBuilder obfuscated() &&;
    SpanBuilder then(std::string text) &&;
    Rubric build() &&;

private:
    std::vector<Span> finished_;
    Span current_;
};

}  // namespace rubric
