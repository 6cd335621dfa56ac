// Shared pieces of the fuzz targets: the invariant check, strict UTF-8, and
// small reference implementations written straight from the rules, against
// which the core is compared.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color/color.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

// A broken invariant is a finding: say which, then abort so that libFuzzer
// keeps the input as a crash artifact.
#define FUZZ_CHECK(cond, what)                                                             \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "\ninvariant broken at %s:%d: %s\n  (%s)\n", __FILE__,    \
                         __LINE__, what, #cond);                                           \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Strict UTF-8 (what Python hands the core): shortest forms only, no
// surrogates, nothing above U+10FFFF. Gives the code points, or nothing.
inline std::optional<std::u32string> decode_strict(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t c, min;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, c = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, c = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, c = b0 & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (s.size() - i < len) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

inline std::string encode(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) rubric::utf8::append(out, c);
    return out;
}

// The code points in units of U, or nothing when one does not fit.
template <rubric::FixedUnit U>
std::optional<std::vector<U>> narrowed(std::u32string_view cps) {
    std::vector<U> out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        if (c > static_cast<char32_t>(static_cast<U>(-1))) return std::nullopt;
        out.push_back(static_cast<U>(c));
    }
    return out;
}

// Lead bytes: how the core counts code points in any bytes.
inline std::uint64_t lead_bytes(std::string_view s) {
    std::uint64_t n = 0;
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
}

inline constexpr char32_t kSection = 0xA7;

// A span as a value, its text in UTF-8: what the references build and what a
// Rubric is compared by.
struct Span {
    std::string text;
    std::optional<rubric::TextColor> color;
    rubric::Style style;
    friend bool operator==(const Span&, const Span&) = default;
};

inline std::vector<Span> spans_of(const rubric::Rubric& r) {
    std::vector<Span> out;
    out.reserve(r.span_count());
    for (const rubric::SpanView s : r) out.push_back({rubric::to_utf8(s.text), s.color, s.style});
    return out;
}

inline rubric::Rubric rubric_of(const std::vector<Span>& spans) {
    rubric::RubricBuilder b;
    for (const Span& s : spans) b.append(s.text, s.color, s.style);
    return std::move(b).build();
}

// A Rubric keeps code points, and reads bytes that are not UTF-8 one by one
// (utf8::next): the text it gives back for any bytes.
inline std::string normalized(std::string_view bytes) {
    rubric::TextBuffer b;
    b.append(bytes);
    return rubric::to_utf8(b.view());
}

// The legacy reader, code point by code point, as the rules state it.
struct ReferenceRead {
    std::vector<Span> spans;
    std::string stripped;        // what strip_codes keeps
    bool final_lone_section = false;
};

inline ReferenceRead reference_read(std::u32string_view cps) {
    ReferenceRead out;
    std::u32string current;
    std::optional<rubric::TextColor> color;
    rubric::Style style;
    const auto flush = [&] {
        if (current.empty()) return;
        out.spans.push_back(Span{encode(current), color, style});
        current.clear();
    };
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c != kSection) {
            current.push_back(c);
            rubric::utf8::append(out.stripped, c);
            continue;
        }
        if (i + 1 == cps.size()) {
            current.push_back(c);
            out.final_lone_section = true;
            break;
        }
        char32_t d = cps[++i];
        flush();
        if (d >= 'A' && d <= 'Z') d = d - 'A' + 'a';
        if (d >= '0' && d <= '9') {
            color = rubric::TextColor(static_cast<rubric::NamedColor::Value>(d - '0'));
            style = {};
        } else if (d >= 'a' && d <= 'f') {
            color = rubric::TextColor(static_cast<rubric::NamedColor::Value>(d - 'a' + 10));
            style = {};
        } else if (d == 'r') {
            color.reset();
            style = {};
        } else if (d == 'k') {
            style.obfuscated = true;
        } else if (d == 'l') {
            style.bold = true;
        } else if (d == 'm') {
            style.strikethrough = true;
        } else if (d == 'n') {
            style.underlined = true;
        } else if (d == 'o') {
            style.italic = true;
        }
    }
    flush();
    return out;
}

// The legacy writer: colour code, flag codes in fixed order, then the text.
inline std::string reference_to_legacy(const rubric::Rubric& r) {
    static constexpr char kCodes[] = "0123456789abcdef";
    std::string out;
    const auto code = [&](char c) {
        out += "\xC2\xA7";
        out.push_back(c);
    };
    for (const Span& s : spans_of(r)) {
        if (s.color && s.color->is_named()) code(kCodes[s.color->named().index()]);
        if (s.style.bold) code('l');
        if (s.style.italic) code('o');
        if (s.style.underlined) code('n');
        if (s.style.strikethrough) code('m');
        if (s.style.obfuscated) code('k');
        out += s.text;
    }
    return out;
}

inline constexpr const char* kColorNames[16] = {
    "black", "dark_blue", "dark_green", "dark_aqua", "dark_red", "dark_purple", "gold", "gray",
    "dark_gray", "blue", "green", "aqua", "red", "light_purple", "yellow", "white",
};

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// TextColor::parse for valid UTF-8 text: "#" and six hex digits, or a colour
// name after full lower-casing. Every name is ASCII, and the only code point
// outside A-Z whose whole lower-case form is ASCII is U+212A KELVIN SIGN.
inline std::optional<rubric::TextColor> reference_color(std::u32string_view cps) {
    if (!cps.empty() && cps[0] == '#') {
        if (cps.size() != 7) return std::nullopt;
        int v[6];
        for (int i = 0; i < 6; ++i) {
            if (cps[1 + i] > 0x7F) return std::nullopt;
            v[i] = hex_value(static_cast<char>(cps[1 + i]));
            if (v[i] < 0) return std::nullopt;
        }
        return rubric::TextColor(rubric::Rgb{static_cast<std::uint8_t>(v[0] * 16 + v[1]),
                                             static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                                             static_cast<std::uint8_t>(v[4] * 16 + v[5])});
    }
    std::string lower;
    for (char32_t c : cps) {
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        else if (c == 0x212A) c = 'k';
        if (c > 0x7F) return std::nullopt;
        lower.push_back(static_cast<char>(c));
    }
    if (lower == "grey") lower = "gray";
    if (lower == "dark_grey") lower = "dark_gray";
    for (int i = 0; i < 16; ++i)
        if (lower == kColorNames[i]) return rubric::TextColor(static_cast<rubric::NamedColor::Value>(i));
    return std::nullopt;
}

// Adventure's nearest named colour (NamedTextColor.nearestTo), apart from
// the core's: the distances (3·dh)² + ds² + dv² in HSV, each step worked in
// `T` and, with `Round`, rounded to float after it. In double rounded so
// this is Java's float arithmetic (a double holds more than twice a float's
// digits, so rounding twice changes nothing for + - * /). Gives the index of
// the least distance (the first on a tie) and the gap to the next least.
template <typename T, bool Round>
std::pair<int, T> reference_nearest_named(rubric::Rgb c) {
    const auto f = [](T x) { return Round ? static_cast<T>(static_cast<float>(x)) : x; };
    struct Hsv {
        T h, s, v;
    };
    const auto hsv = [&](rubric::Rgb rgb) {
        const T r = f(rgb.r / T(255)), g = f(rgb.g / T(255)), b = f(rgb.b / T(255));
        const T high = std::max({r, g, b}), low = std::min({r, g, b}), delta = f(high - low);
        const T s = high == 0 ? T(0) : f(delta / high);
        if (s == 0) return Hsv{0, 0, high};
        T h;
        if (r == high) h = f(f(g - b) / delta);
        else if (g == high) h = f(2 + f(f(b - r) / delta));
        else h = f(4 + f(f(r - g) / delta));
        h = f(h * 60);
        if (h < 0) h = f(h + 360);
        return Hsv{f(h / 360), s, high};
    };
    const Hsv x = hsv(c);
    T distances[rubric::NamedColor::kCount];
    for (int i = 0; i < rubric::NamedColor::kCount; ++i) {
        const Hsv n = hsv(rubric::NamedColor(static_cast<rubric::NamedColor::Value>(i)).rgb());
        const T dh = x.h > n.h ? f(x.h - n.h) : f(n.h - x.h);
        const T hue = f(3 * std::min(dh, f(1 - dh))), ds = f(x.s - n.s), dv = f(x.v - n.v);
        distances[i] = f(f(f(hue * hue) + f(ds * ds)) + f(dv * dv));
    }
    int best = 0;
    for (int i = 1; i < rubric::NamedColor::kCount; ++i)
        if (distances[i] < distances[best]) best = i;
    T gap = std::numeric_limits<T>::max();
    for (int i = 0; i < rubric::NamedColor::kCount; ++i)
        if (i != best) gap = std::min(gap, distances[i] - distances[best]);
    return {best, gap};
}

}  // namespace fuzz
