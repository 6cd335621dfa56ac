// Minimal UTF-8 walking shared by the readers, the measurer and layout.
//
// Input coming from Python is always valid UTF-8. The core still accepts any
// bytes without undefined behaviour: a byte that cannot start a sequence, or a
// sequence cut short by the end of the input, is taken as one unit of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rubric::utf8 {

// Length of the sequence that starts with `lead` (1 for stray bytes).
constexpr std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0xC0) return 1;  // ASCII, or a stray continuation byte
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    return 1;
}

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The section sign U+00A7 that starts every legacy formatting code.
inline constexpr char32_t kSection = 0xA7;
inline constexpr unsigned char kSectionLead = 0xC2;
inline constexpr unsigned char kSectionTail = 0xA7;

// Decodes the code point starting at `s[i]` and advances `i` past it.
inline char32_t next(std::string_view s, std::size_t& i) noexcept {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = sequence_length(lead);
    if (len > s.size() - i) len = 1;
    char32_t c;
    switch (len) {
        case 1: c = lead; break;
        case 2: c = lead & 0x1F; break;
        case 3: c = lead & 0x0F; break;
        default: c = lead & 0x07; break;
    }
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

// For bytes from files, which Python did not check: the length of the
// well-formed sequence at `s[i]` (shortest form, no surrogate, at most
// U+10FFFF), or 0 when none starts there.
inline std::size_t valid_sequence(std::string_view s, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return 1;
    const std::size_t len = sequence_length(lead);
    if (len == 1 || lead == 0xC0 || lead == 0xC1 || lead > 0xF4 || len > s.size() - i) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return 0;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;  // overlong, a surrogate, or past U+10FFFF
    return len;
}

// Number of code points in `s` (counted by their lead bytes).
inline std::size_t count_code_points(std::string_view s) noexcept {
    std::size_t n = 0;
    for (unsigned char b : s) n += !is_continuation(b);
    return n;
}

// Writes the UTF-8 form of `c` (a Unicode scalar value) to `out`, which has
// room for four bytes, and returns its length.
constexpr std::size_t encode(char32_t c, unsigned char* out) noexcept {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

// Appends the UTF-8 form of `c` (a Unicode scalar value) to `out`.
inline void append(std::string& out, char32_t c) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), encode(c, bytes));
}

}  // namespace rubric::utf8
