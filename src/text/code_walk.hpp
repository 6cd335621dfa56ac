// How legacy codes are found in text of each encoding: the one walk that the
// code reader (dialects.cpp), the code utilities (legacy.cpp) and measuring
// share. In a fixed width every code point is one unit; in UTF-8 the code
// character is its byte sequence.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "color/color.hpp"
#include "text/text_view.hpp"
#include "text/utf8.hpp"

namespace rubric {

inline constexpr std::size_t kNoCode = static_cast<std::size_t>(-1);

// Finds the code character, decodes the code point after it and reads hex
// digits, over `Units` (a std::span of fixed-width units or UTF-8).
template <class Units>
struct CodeWalk;

template <FixedUnit U>
struct CodeWalk<std::span<const U>> {
    std::span<const U> s;
    char32_t code;
    bool fits = code <= static_cast<char32_t>(static_cast<U>(-1));  // else it never occurs

    static constexpr std::size_t kNear = 16;
    std::size_t size() const noexcept { return s.size(); }
    static constexpr std::size_t code_size() noexcept { return 1; }
    // The next code character at or after `from`, or kNoCode.
    std::size_t find_code(std::size_t from) const noexcept {
        if (!fits) return kNoCode;
        const U* base = s.data();
        const U c = static_cast<U>(code);
        const std::size_t n = s.size();
        // Dense text: the next code is usually a few units away.
        for (const std::size_t near = std::min(n, from + kNear); from < near; ++from)
            if (base[from] == c) return from;
        if (from >= n) return kNoCode;
        if constexpr (sizeof(U) == 1) {
            const void* hit = std::memchr(base + from, c, n - from);
            return hit ? static_cast<std::size_t>(static_cast<const U*>(hit) - base) : kNoCode;
        } else {
            const std::size_t at = find_unit_if(s, from, [c](U u) { return u == c; });
            return at < n ? at : kNoCode;
        }
    }
    std::size_t count_codes() const noexcept {
        if (!fits) return 0;
        const U c = static_cast<U>(code);
        return count_units_if(s, [c](U u) { return u == c; });
    }
    bool code_at(std::size_t i) const noexcept { return fits && i < s.size() && s[i] == static_cast<U>(code); }
    // The code point at `i`, moving `i` past it.
    char32_t decode(std::size_t& i) const noexcept { return s[i++]; }
    // The value of the hex digit at `i` (moving `i` past it), or kNotHex.
    std::uint8_t hex_at(std::size_t& i) const noexcept {
        if (i >= s.size() || s[i] >= 0x80) return kNotHex;
        const std::uint8_t v = kHexValues[s[i]];
        if (v != kNotHex) ++i;
        return v;
    }
};

template <>
struct CodeWalk<std::string_view> {
    std::string_view s;
    char32_t code;
    // The code character's UTF-8 bytes.
    unsigned char bytes[4] = {};
    std::size_t length = utf8::encode(code, bytes);

    std::size_t size() const noexcept { return s.size(); }
    std::size_t code_size() const noexcept { return length; }
    std::size_t find_code(std::size_t from) const noexcept {
        const char* base = s.data();
        const char* end = base + s.size();
        for (const char* p = base + from; p < end;) {
            const void* hit = std::memchr(p, bytes[0], static_cast<std::size_t>(end - p));
            if (!hit) break;
            p = static_cast<const char*>(hit);
            const std::size_t at = static_cast<std::size_t>(p - base);
            if (code_at(at)) return at;
            ++p;
        }
        return kNoCode;
    }
    std::size_t count_codes() const noexcept {
        std::size_t codes = 0;
        for (std::size_t p = find_code(0); p != kNoCode; p = find_code(p + code_size())) ++codes;
        return codes;
    }
    bool code_at(std::size_t i) const noexcept {
        return i <= s.size() && s.size() - i >= length && std::memcmp(s.data() + i, bytes, length) == 0;
    }
    char32_t decode(std::size_t& i) const noexcept { return utf8::next(s, i); }
    std::uint8_t hex_at(std::size_t& i) const noexcept {
        if (i >= s.size()) return kNotHex;
        const std::uint8_t v = kHexValues[static_cast<unsigned char>(s[i])];
        if (v != kNotHex) ++i;
        return v;
    }
};

// Walks `s` by the `§` rule of the code utilities: every `§` and the code
// point after it form a pair, whatever that code point is. Calls
// `segment(start, length)` for each run of text between pairs, in order,
// `code(c)` with each pair's code point, and `lone()` for a final `§`.
template <class Units, class Segment, class Code, class Lone>
inline void walk_codes(const Units& s, Segment&& segment, Code&& code, Lone&& lone) {
    const CodeWalk<Units> w{s, utf8::kSection};
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = w.find_code(start);
        if (p == kNoCode) {
            if (start < s.size()) segment(start, s.size() - start);
            return;
        }
        if (p > start) segment(start, p - start);
        std::size_t c = p + w.code_size();  // the code point
        if (c == s.size()) {
            lone();
            return;
        }
        code(w.decode(c));
        start = std::min(c, s.size());
    }
}

}  // namespace rubric
