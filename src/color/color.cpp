#include "color/color.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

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

// Longest colour name ("light_purple", "dark_purple"), used to bound the
// lower-cased copy in from_name; the shortest is "red".
constexpr std::size_t kLongestName = 12;
constexpr std::size_t kShortestName = 3;

// The names from_name accepts, found by a hash of the length and the last two
// letters, which tells all eighteen apart: one probe and one compare. A name
// is held as its bytes packed into two words, byte i at bits 8 × (i mod 8) of
// word i / 8, the rest zero: built in registers, compared as two words.
struct NameKey {
    std::uint64_t words[2]{};
    std::size_t size = 0;

    constexpr void push(unsigned char c) noexcept {
        words[size / 8] |= std::uint64_t{c} << (size % 8 * 8);
        ++size;
    }
    constexpr std::size_t at(std::size_t i) const noexcept { return words[i / 8] >> (i % 8 * 8) & 0xFF; }
    friend constexpr bool operator==(const NameKey&, const NameKey&) = default;
};
static_assert(kLongestName <= sizeof(NameKey::words));

constexpr std::size_t kNameSlots = 32;

// Valid for keys of at least two bytes.
constexpr std::size_t name_slot(const NameKey& key) noexcept {
    return (key.size + key.at(key.size - 1) + 21 * key.at(key.size - 2)) % kNameSlots;
}

struct NameEntry {
    NameKey key;  // size 0: no name hashes here
    NamedColor::Value color = NamedColor::Black;
};

struct NameTable {
    std::array<NameEntry, kNameSlots> slots{};
    bool distinct = true;  // no two names share a slot

    constexpr void add(std::string_view name, NamedColor::Value color) {
        NameKey key;
        for (char c : name) key.push(static_cast<unsigned char>(c));
        NameEntry& e = slots[name_slot(key)];
        distinct = distinct && e.key.size == 0;
        e = {key, color};
    }
};

constexpr NameTable make_name_table() {
    NameTable t;
    for (int i = 0; i < NamedColor::kCount; ++i) t.add(kNamedColors[i].name, static_cast<NamedColor::Value>(i));
    t.add("grey", NamedColor::Gray);
    t.add("dark_grey", NamedColor::DarkGray);
    return t;
}
constexpr NameTable kNameTable = make_name_table();
static_assert(kNameTable.distinct, "the name hash must give every colour name its own slot");

// The colour of a lower-case name.
std::optional<NamedColor> lookup_name(const NameKey& key) noexcept {
    if (key.size < kShortestName) return std::nullopt;
    const NameEntry& e = kNameTable.slots[name_slot(key)];
    if (e.key == key) return e.color;
    return std::nullopt;
}

}  // namespace

Rgb NamedColor::rgb() const noexcept { return kNamedColors[value_].rgb; }

namespace {

// nearest_named_color must round as Java's float arithmetic does: every
// operation in single precision (no wider intermediates; this file is built
// with -ffp-contract=off, so no fused multiply-add either).
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in float");

struct Hsv {
    float h, s, v;
};

// Hue, saturation and value as Adventure's HSVLike.fromRGB computes them:
// a gray (no saturation) has hue 0.
constexpr Hsv hsv_of(Rgb c) noexcept {
    const float r = c.r / 255.0f, g = c.g / 255.0f, b = c.b / 255.0f;
    const float min = std::min(r, std::min(g, b));
    const float max = std::max(r, std::max(g, b));
    const float delta = max - min;
    const float s = max != 0 ? delta / max : 0.0f;
    if (s == 0) return {0.0f, s, max};
    float h = r == max ? (g - b) / delta : g == max ? 2 + (b - r) / delta : 4 + (r - g) / delta;
    h *= 60;
    if (h < 0) h += 360;
    return {h / 360.0f, s, max};
}

constexpr std::array<Hsv, NamedColor::kCount> make_named_hsv() {
    std::array<Hsv, NamedColor::kCount> t{};
    for (int i = 0; i < NamedColor::kCount; ++i) t[i] = hsv_of(kNamedColors[i].rgb);
    return t;
}
constexpr auto kNamedHsv = make_named_hsv();

}  // namespace

NamedColor nearest_named_color(Rgb c) noexcept {
    const Hsv x = hsv_of(c);
    int best = 0;
    float best_distance = FLT_MAX;
    for (int i = 0; i < NamedColor::kCount; ++i) {
        const Hsv& n = kNamedHsv[i];
        const float dh = std::fabs(x.h - n.h);
        const float hue = 3 * std::min(dh, 1.0f - dh);
        const float ds = x.s - n.s, dv = x.v - n.v;
        const float distance = hue * hue + ds * ds + dv * dv;
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return static_cast<NamedColor::Value>(best);
}
char NamedColor::code() const noexcept { return kNamedColors[value_].code; }
std::string_view NamedColor::name() const noexcept { return kNamedColors[value_].name; }

std::optional<NamedColor> NamedColor::from_name(std::string_view s) noexcept {
    // Names are compared after the full Unicode lower-case mapping. Every
    // colour name is ASCII, so only characters whose whole lower-case mapping
    // is ASCII can be part of a match: the ASCII characters themselves (A-Z
    // fold to a-z) and U+212A KELVIN SIGN, which lower-cases to "k". Every
    // other code point lower-cases to something non-ASCII and rules a match
    // out, so this mapping is exact for the purpose.
    // Most names are ASCII: folded without branches. Any other byte sends
    // the name through the loop below.
    if (s.size() <= kLongestName) {
        NameKey key;
        unsigned high = 0;
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            high |= c;
            key.push(static_cast<unsigned char>(c | (static_cast<unsigned>(c - 'A') < 26u) << 5));
        }
        if (high < 0x80) return lookup_name(key);
    }
    NameKey key;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
        } else {
            c = utf8::next(s, i);
        }
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        else if (c == 0x212A) c = 'k';
        else if (c >= 0x80) return std::nullopt;
        if (key.size == kLongestName) return std::nullopt;
        key.push(static_cast<unsigned char>(c));
    }
    return lookup_name(key);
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
    std::uint8_t digits[6], all = 0;
    for (int i = 0; i < 6; ++i) all |= digits[i] = kHexValues[static_cast<unsigned char>(s[i])];
    if (all & kNotHex) return std::nullopt;
    std::uint8_t channels[3];
    for (int i = 0; i < 3; ++i) channels[i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    return TextColor(Rgb{channels[0], channels[1], channels[2]});
}

std::optional<TextColor> TextColor::parse(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '#') return from_hex(s);
    if (auto named = NamedColor::from_name(s)) return TextColor(*named);
    return std::nullopt;
}

}  // namespace rubric
