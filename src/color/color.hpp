// Text colours: the sixteen named colours of the formatting codes and
// arbitrary 24-bit RGB colours.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rubric {

// Hex digit values; every other byte maps to kNotHex, which has a high bit
// set, so several digits are checked with one test on the OR of their entries.
inline constexpr std::uint8_t kNotHex = 0xF0;

constexpr std::array<std::uint8_t, 256> make_hex_values() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kNotHex;
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}
inline constexpr auto kHexValues = make_hex_values();

// The digits that writers give hex numbers in, lower case.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};
static_assert(sizeof(Rgb) == 3);

// One of the sixteen named colours. The enumerator order is the table order
// (index 0 to 15) and the order of `named_colors()`.
class NamedColor {
public:
    enum Value : std::uint8_t {
        Black, DarkBlue, DarkGreen, DarkAqua, DarkRed, DarkPurple, Gold, Gray,
        DarkGray, Blue, Green, Aqua, Red, LightPurple, Yellow, White,
    };
    static constexpr int kCount = 16;

    constexpr NamedColor(Value v) noexcept : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const noexcept { return value_; }
    constexpr int index() const noexcept { return value_; }

    Rgb rgb() const noexcept;
    char code() const noexcept;               // '0'..'9', 'a'..'f'
    std::string_view name() const noexcept;   // "black" ... "white"

    // The colour of a code character; A-Z are taken as a-z, nothing else is folded.
    static constexpr std::optional<NamedColor> from_code(char32_t c) noexcept {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c >= '0' && c <= '9') return static_cast<Value>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<Value>(c - 'a' + 10);
        return std::nullopt;
    }
    // The colour of a name, case-insensitively, with the aliases "grey" and "dark_grey".
    static std::optional<NamedColor> from_name(std::string_view s) noexcept;

    friend constexpr bool operator==(NamedColor, NamedColor) = default;

private:
    Value value_;
};

// A colour that is either named or an RGB triple. The two alternatives are
// never merged: an RGB value equal to a named colour's value stays RGB.
//
// Layout: byte 0 is the kind; bytes 1-3 hold r, g, b for Rgb, or the named
// colour's index in byte 1 for Named.
class TextColor {
public:
    enum class Kind : std::uint8_t { Named, Rgb };

    constexpr TextColor(NamedColor c) noexcept  // NOLINT: implicit by design
        : kind_(Kind::Named), a_(static_cast<std::uint8_t>(c.value())) {}
    constexpr TextColor(Rgb c) noexcept  // NOLINT: implicit by design
        : kind_(Kind::Rgb), a_(c.r), b_(c.g), c_(c.b) {}

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr bool is_named() const noexcept { return kind_ == Kind::Named; }
    // Valid only when is_named().
    constexpr NamedColor named() const noexcept { return static_cast<NamedColor::Value>(a_); }

    Rgb rgb() const noexcept;
    // Every channel divided by four, rounded down.
    Rgb shadow_rgb() const noexcept;
    // "#RRGGBB" in upper-case digits.
    std::string to_hex() const;

    // "#" plus six hex digits, or a colour name; nothing else.
    static std::optional<TextColor> parse(std::string_view s) noexcept;
    // An optional "#" then exactly six hex digits; always the Rgb alternative.
    static std::optional<TextColor> from_hex(std::string_view s) noexcept;

    friend constexpr bool operator==(TextColor, TextColor) = default;

private:
    Kind kind_;
    std::uint8_t a_ = 0, b_ = 0, c_ = 0;
};
static_assert(sizeof(TextColor) == 4);

// The named colour an RGB colour is down-sampled to, by Adventure's rule
// (NamedTextColor.nearestTo), which Paper and Velocity apply when they send
// text to clients before 1.16: the least distance in HSV, each of hue,
// saturation and value in [0, 1], the hue difference taken around the circle
// and weighted three times: (3·dh)² + ds² + dv². The arithmetic is
// Adventure's, in single precision and in its order, so that near-ties fall
// as they fall there; an exact tie goes to the colour listed first.
NamedColor nearest_named_color(Rgb c) noexcept;

}  // namespace rubric
