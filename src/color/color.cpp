#include "color/color.hpp"

#include "text/utf8.hpp"

namespace rubric {
namespace {

struct NamedColorRow {
    std::string_view name;
    char code;
    Rgb rgb;
};

constexpr std::array<NamedColorRow, NamedColor::kCount> kNamedColors{{
    {"black", '0', {0, 0, 0}},
    {"dark_blue", '1', {0, 0, 170}},
    {"dark_green", '2', {0, 170, 0}},
    {"dark_aqua", '3', {0, 170, 170}},
    {"dark_red", '4', {170, 0, 0}},
    {"dark_purple", '5', {170, 0, 170}},
    {"gold", '6', {255, 170, 0}},
    {"gray", '7', {170, 170, 170}},
    {"dark_gray", '8', {85, 85, 85}},
    {"blue", '9', {85, 85, 255}},
    {"green", 'a', {85, 255, 85}},
    {"aqua", 'b', {85, 255, 255}},
    {"red", 'c', {255, 85, 85}},
    {"light_purple", 'd', {255, 85, 255}},
    {"yellow", 'e', {255, 255, 85}},
    {"white", 'f', {255, 255, 255}},
}};

// Value of a hex digit, or -1.
constexpr int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Longest colour name ("light_purple", "dark_purple"), used to bound the
// lower-cased copy in from_name.
constexpr std::size_t kLongestName = 12;

}  // namespace

Rgb NamedColor::rgb() const noexcept { return kNamedColors[value_].rgb; }
char NamedColor::code() const noexcept { return kNamedColors[value_].code; }
std::string_view NamedColor::name() const noexcept { return kNamedColors[value_].name; }

std::optional<NamedColor> NamedColor::from_name(std::string_view s) noexcept {
    // Names are compared after the full Unicode lower-case mapping. Every
    // colour name is ASCII, so only characters whose whole lower-case mapping
    // is ASCII can be part of a match: the ASCII characters themselves (A-Z
    // fold to a-z) and U+212A KELVIN SIGN, which lower-cases to "k". Every
    // other code point lower-cases to something non-ASCII and rules a match
    // out, so this mapping is exact for the purpose.
    char folded[kLongestName];
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = utf8::next(s, i);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        else if (c == 0x212A) c = 'k';
        else if (c >= 0x80) return std::nullopt;
        if (n == kLongestName) return std::nullopt;
        folded[n++] = static_cast<char>(c);
    }
    const std::string_view name(folded, n);
    for (int i = 0; i < kCount; ++i)
        if (kNamedColors[i].name == name) return static_cast<Value>(i);
    if (name == "grey") return Gray;
    if (name == "dark_grey") return DarkGray;
    return std::nullopt;
}

Rgb TextColor::rgb() const noexcept {
    if (kind_ == Kind::Named) return named().rgb();
    return {a_, b_, c_};
}

Rgb TextColor::shadow_rgb() const noexcept {
    const Rgb c = rgb();
    return {static_cast<std::uint8_t>(c.r >> 2), static_cast<std::uint8_t>(c.g >> 2),
            static_cast<std::uint8_t>(c.b >> 2)};
}

std::string TextColor::to_hex() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const Rgb c = rgb();
    std::string out(7, '#');
    const std::uint8_t channels[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = kDigits[channels[i] >> 4];
        out[2 + 2 * i] = kDigits[channels[i] & 15];
    }
    return out;
}

std::optional<TextColor> TextColor::from_hex(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '#') s.remove_prefix(1);
    if (s.size() != 6) return std::nullopt;
    std::uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return TextColor(Rgb{channels[0], channels[1], channels[2]});
}

std::optional<TextColor> TextColor::parse(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '#') return from_hex(s);
    if (auto named = NamedColor::from_name(s)) return TextColor(*named);
    return std::nullopt;
}

}  // namespace rubric
