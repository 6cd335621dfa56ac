// The lexical pieces of JSON that every reader of JSON text in the library
// shares: byte classes, whitespace, the search for the end of a plain run of
// string contents, escapes, literals and the syntax of numbers. Each is a
// template over the text's units: `char` for UTF-8 bytes, or the Latin-1,
// UCS-2 or UCS-4 units of fixed-width text, each holding one code point.
//
// A piece that finds an error calls `fail(failure, unit)` and returns what
// that returns; a reader that reports errors records them there, one that
// only tells good from bad returns false.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/number.hpp"
#include "text/utf8.hpp"

namespace rubric::json {

// Arrays and objects may nest this deep; the next opening bracket fails.
inline constexpr std::size_t kMaxDepth = 127;

// Every syntax error a reader can meet.
enum class Failure : std::uint8_t {
    EofInList,
    EofInObject,
    EofInString,
    EofInValue,
    ExpectedColon,
    ExpectedCommaOrBracket,
    ExpectedCommaOrBrace,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    ControlCharacter,
    KeyMustBeString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimit,
};

// ---------------------------------------------------------------------------
// Byte classes. One table, built at compile time from the JSON grammar; each
// use goes through a named predicate.

enum ByteClass : std::uint8_t {
    kSpace = 1,       // space, tab, line feed, carriage return: nothing else
    kStringStop = 2,  // ends a plain run inside a string: `"`, `\`, 0x00-0x1F
    kDigit = 4,       // 0-9
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace;
    for (int c = 0; c < 0x20; ++c) t[c] |= kStringStop;
    t['"'] |= kStringStop;
    t['\\'] |= kStringStop;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit;
    return t;
}
inline constexpr auto kByteClasses = make_byte_classes();

// The value of a unit: `char` for UTF-8 bytes, else a fixed-width unit.
template <class Unit>
constexpr std::uint32_t value_of(Unit u) noexcept {
    return static_cast<std::make_unsigned_t<Unit>>(u);
}

// The class of a unit; units past 0xFF are in none.
template <class Unit>
constexpr std::uint8_t class_of(Unit u) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return kByteClasses[value_of(u)];
    } else {
        return value_of(u) < 0x100 ? kByteClasses[value_of(u)] : 0;
    }
}

template <class Unit>
constexpr bool is_space(Unit c) noexcept { return class_of(c) & kSpace; }
template <class Unit>
constexpr bool is_string_stop(Unit c) noexcept { return class_of(c) & kStringStop; }
template <class Unit>
constexpr bool is_digit(Unit c) noexcept { return class_of(c) & kDigit; }
template <class Unit>
constexpr std::uint8_t hex_value(Unit c) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return kHexValues[value_of(c)];
    } else {
        return value_of(c) < 0x100 ? kHexValues[value_of(c)] : kNotHex;
    }
}

// How many bytes the UTF-8 form of units [from, to) takes.
template <class Unit>
std::size_t utf8_bytes(const Unit* s, std::size_t from, std::size_t to) noexcept {
    if constexpr (std::is_same_v<Unit, char>) {
        return to - from;
    } else {
        std::size_t bytes = to - from;
        for (std::size_t i = from; i < to; ++i) {
            const std::uint32_t c = value_of(s[i]);
            bytes += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
        }
        return bytes;
    }
}

constexpr bool is_high_surrogate(std::uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

#if defined(__SSE2__)
// Sixteen bytes of units of type Unit, each `v`.
template <class Unit>
__m128i splat(std::uint32_t v) noexcept {
    if constexpr (sizeof(Unit) == 1) return _mm_set1_epi8(static_cast<char>(v));
    else if constexpr (sizeof(Unit) == 2) return _mm_set1_epi16(static_cast<short>(v));
    else return _mm_set1_epi32(static_cast<int>(v));
}
// All ones in each unit of x equal to that of y.
template <class Unit>
__m128i units_equal(__m128i x, __m128i y) noexcept {
    if constexpr (sizeof(Unit) == 1) return _mm_cmpeq_epi8(x, y);
    else if constexpr (sizeof(Unit) == 2) return _mm_cmpeq_epi16(x, y);
    else return _mm_cmpeq_epi32(x, y);
}
#endif

// The first unit at or after p that is not whitespace, or n.
template <class Unit>
[[gnu::always_inline]] inline std::size_t skip_space(const Unit* s, std::size_t n, std::size_t p) noexcept {
    // Every space is at most ' ': one comparison passes most other units.
    while (p < n && value_of(s[p]) <= ' ' && is_space(s[p])) ++p;
    return p;
}

// The first unit at or after p that ends a plain run of string contents, or
// n. With SSE2, sixteen bytes at a time: a unit is a stop when it equals `"`
// or `\`, or when it has no bit above the low five. Without, for bytes, eight
// at a time: in each word, the bytes below 0x20 and those equal to `"` or `\`
// get their high bit set by the usual zero-byte tricks. Stray bits can appear
// only above a genuine stop byte, so on a little-endian machine the lowest set
// bit marks the first stop exactly.
template <class Unit>
[[gnu::always_inline]] inline std::size_t find_string_stop(const Unit* s, std::size_t n, std::size_t p) noexcept {
#if defined(__SSE2__)
    constexpr std::size_t kLanes = 16 / sizeof(Unit);
    const auto equal = units_equal<Unit>;
    const __m128i high = splat<Unit>(~std::uint32_t{0x1F}), quote = splat<Unit>('"'),
                  backslash = splat<Unit>('\\');
    const __m128i zero = _mm_setzero_si128();
    while (n - p >= kLanes) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        const __m128i stops = _mm_or_si128(equal(_mm_and_si128(x, high), zero),
                                           _mm_or_si128(equal(x, quote), equal(x, backslash)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)))
            return p + static_cast<std::size_t>(std::countr_zero(mask)) / sizeof(Unit);
        p += kLanes;
    }
#else
    if constexpr (sizeof(Unit) == 1 && std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        while (n - p >= 8) {
            std::uint64_t x;
            std::memcpy(&x, s + p, 8);
            const std::uint64_t quote = x ^ (kOnes * '"');
            const std::uint64_t backslash = x ^ (kOnes * '\\');
            const std::uint64_t stops = (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                                         ((backslash - kOnes) & ~backslash)) &
                                        kHighs;
            if (stops) return p + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            p += 8;
        }
    }
#endif
    while (p < n && !is_string_stop(s[p])) ++p;
    return p;
}

// ---------------------------------------------------------------------------
// Where decoded string contents go. A sink is a std::string (UTF-8), a
// std::u32string (code points), or a Utf8Cursor; each takes code points and
// runs of input units, which are transcoded when the widths differ.

// UTF-8 written into room reserved ahead: the caller guarantees the room,
// and kRoomToSpare bytes past it. Input units may be read up to `input_end`.
struct Utf8Cursor {
    char* at;
    const void* input_end = nullptr;
};
inline constexpr std::size_t kRoomToSpare = 16;

inline void append_code_point(std::string& out, char32_t c) { utf8::append(out, c); }
inline void append_code_point(std::u32string& out, char32_t c) { out.push_back(c); }
inline void append_code_point(Utf8Cursor& out, char32_t c) {
    out.at += utf8::encode(c, reinterpret_cast<unsigned char*>(out.at));
}

template <class Unit>
void append_run(std::string& out, const Unit* from, const Unit* to) {
    if constexpr (std::is_same_v<Unit, char>) {
        out.append(from, to);
    } else {
        for (; from < to; ++from) utf8::append(out, value_of(*from));
    }
}
template <class Unit>
void append_run(std::u32string& out, const Unit* from, const Unit* to) {
    for (; from < to; ++from) out.push_back(value_of(*from));
}
// Fixed-width units go over a block at a time, as far as the block is ASCII
// (a whole block is stored, the room to spare takes what is past the run).
template <class Unit>
[[gnu::always_inline]] inline void append_run(Utf8Cursor& out, const Unit* from, const Unit* to) {
    if constexpr (std::is_same_v<Unit, char>) {
        std::memcpy(out.at, from, static_cast<std::size_t>(to - from));
        out.at += to - from;
    } else {
#if defined(__SSE2__)
        constexpr std::size_t kBlock = sizeof(Unit) == 1 ? 16 : 8;  // units
        static_assert(kBlock <= kRoomToSpare);
        const auto* end = static_cast<const Unit*>(out.input_end);
        const auto load = [&](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)); };
        const __m128i high = splat<Unit>(~std::uint32_t{0x7F}), zero = _mm_setzero_si128();
        while (from < to && static_cast<std::size_t>(end - from) >= kBlock) {
            // The block's units as bytes, and how many lead it as ASCII.
            __m128i bytes;
            std::size_t ascii;
            if constexpr (sizeof(Unit) == 1) {
                bytes = load(0);
                ascii = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(bytes)) | 0x10000u));
            } else if constexpr (sizeof(Unit) == 2) {
                const __m128i x = load(0);
                const auto plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, high), zero)));
                ascii = static_cast<std::size_t>(std::countr_one(plain)) / 2;
                bytes = _mm_packus_epi16(x, x);
            } else {
                const __m128i x = load(0), y = load(4);
                const auto plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(x, high), zero))) |
                                   static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(y, high), zero))) << 16;
                ascii = static_cast<std::size_t>(std::countr_one(plain)) / 4;
                const __m128i halves = _mm_packs_epi32(x, y);
                bytes = _mm_packus_epi16(halves, halves);
            }
            const std::size_t left = static_cast<std::size_t>(to - from);
            const std::size_t take = ascii < left ? ascii : left;
            if constexpr (sizeof(Unit) == 1) _mm_storeu_si128(reinterpret_cast<__m128i*>(out.at), bytes);
            else _mm_storel_epi64(reinterpret_cast<__m128i*>(out.at), bytes);
            out.at += take;
            from += take;
            // A unit past ASCII inside the run.
            if (take < left && take < kBlock) append_code_point(out, value_of(*from++));
        }
#endif
        for (; from < to; ++from) append_code_point(out, value_of(*from));
    }
}

// ---------------------------------------------------------------------------
// Strings, escapes, literals and numbers.

enum class Scan : std::uint8_t { Failed, Plain, Decoded };

// Four hex digits at `at`. Fewer than four bytes left (a closing quote counts
// as one) is the end of the text inside a string; fewer than four units left
// may still be four bytes or more, of which a unit that is not ASCII, and so
// not a digit, comes first.
template <class Unit, class Fail>
bool read_hex4(const Unit* s, std::size_t n, std::size_t at, std::uint32_t& value, Fail&& fail) {
    if (n - at < 4) {
        if (utf8_bytes(s, at, n) < 4) return fail(Failure::EofInString, n);
    } else {
        const std::uint8_t a = hex_value(s[at]), b = hex_value(s[at + 1]), c = hex_value(s[at + 2]),
                           d = hex_value(s[at + 3]);
        if (!((a | b | c | d) & kNotHex)) {
            value = static_cast<std::uint32_t>(a << 12 | b << 8 | c << 4 | d);
            return true;
        }
    }
    std::size_t i = 0;
    while (hex_value(s[at + i]) != kNotHex) ++i;
    return fail(Failure::InvalidEscape, at + i);
}

// The escape whose backslash is at q, decoded into `out` when it is given;
// afterwards q is just past it.
template <class Unit, class Sink, class Fail>
bool read_escape(const Unit* s, std::size_t n, std::size_t& q, Sink* out, Fail&& fail) {
    const std::size_t e = q + 1;
    if (e == n) return fail(Failure::EofInString, e);
    char simple;
    switch (s[e]) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': {
            std::uint32_t unit;
            const std::size_t hex = e + 1;
            if (!read_hex4(s, n, hex, unit, fail)) return false;
            if (is_low_surrogate(unit)) return fail(Failure::LoneLeadingSurrogate, hex + 3);
            std::size_t after = hex + 4;
            char32_t code = unit;
            if (is_high_surrogate(unit)) {
                // A high surrogate must be followed directly by `\u` and a low one.
                if (after == n) return fail(Failure::EofInString, after);
                if (s[after] != '\\') return fail(Failure::UnexpectedEndOfHexEscape, after);
                if (after + 1 == n) return fail(Failure::EofInString, after + 1);
                if (s[after + 1] != 'u') return fail(Failure::UnexpectedEndOfHexEscape, after + 1);
                const std::size_t hex2 = after + 2;
                std::uint32_t low;
                if (!read_hex4(s, n, hex2, low, fail)) return false;
                if (!is_low_surrogate(low)) return fail(Failure::LoneLeadingSurrogate, hex2 + 3);
                code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                after = hex2 + 4;
            }
            if (out) append_code_point(*out, code);
            q = after;
            return true;
        }
        default: return fail(Failure::InvalidEscape, e);
    }
    if (out) append_code_point(*out, static_cast<char32_t>(simple));
    q = e + 1;
    return true;
}

// A string that has an escape or ends badly, read from its opening quote at
// p; afterwards p is just past the closing quote. Plain: the contents are the
// input units between the quotes and nothing was appended. Decoded: the
// contents had escapes and, when `out` is given, were appended to it decoded.
template <class Unit, class Sink, class Fail>
Scan scan_escaped_string(const Unit* s, std::size_t n, std::size_t& p, Sink* out, Fail&& fail) {
    std::size_t run = p + 1;  // start of the plain run not yet copied
    std::size_t q = run;
    bool escaped = false;
    for (;;) {
        q = find_string_stop(s, n, q);
        if (q == n) {
            fail(Failure::EofInString, q);
            return Scan::Failed;
        }
        const Unit c = s[q];
        if (c == '"') {
            if (escaped && out) append_run(*out, s + run, s + q);
            p = q + 1;
            return escaped ? Scan::Decoded : Scan::Plain;
        }
        if (c != '\\') {
            fail(Failure::ControlCharacter, q);
            return Scan::Failed;
        }
        if (out) append_run(*out, s + run, s + q);
        escaped = true;
        if (!read_escape(s, n, q, out, fail)) return Scan::Failed;
        run = q;
    }
}

// The string whose opening quote is at p, as scan_escaped_string reads it.
// Most strings have no escape: one search finds their closing quote.
template <class Unit, class Sink, class Fail>
[[gnu::always_inline]] inline Scan scan_string(const Unit* s, std::size_t n, std::size_t& p, Sink* out,
                                               Fail&& fail) {
    const std::size_t q = find_string_stop(s, n, p + 1);
    if (q < n && s[q] == '"') [[likely]] {
        p = q + 1;
        return Scan::Plain;
    }
    return scan_escaped_string(s, n, p, out, fail);
}

// `true`, `false` or `null` starting at p; the first unit already matches.
template <class Unit, class Fail>
bool read_literal(const Unit* s, std::size_t n, std::size_t& p, std::string_view word, Fail&& fail) {
    for (std::size_t i = 1; i < word.size(); ++i) {
        const std::size_t q = p + i;
        if (q == n) return fail(Failure::EofInValue, q);
        if (value_of(s[q]) != static_cast<unsigned char>(word[i])) return fail(Failure::ExpectedIdent, q);
    }
    p += word.size();
    return true;
}

// A number starting at p (a `-` or a digit); afterwards p is just past it.
// Nothing is skipped inside it. It must not round to infinity. `integral`
// tells whether it has neither fraction nor exponent.
template <class Unit, class Fail>
bool read_number(const Unit* s, std::size_t n, std::size_t& p, bool& integral, Fail&& fail) {
    std::size_t q = p;
    integral = true;
    if (s[q] == '-') {
        ++q;
        if (q == n) return fail(Failure::EofInValue, q);
        if (!is_digit(s[q])) return fail(Failure::InvalidNumber, q);
    }
    DecimalShape shape;
    shape.digits_begin = q;
    if (s[q] == '0') {
        ++q;
        if (q < n && is_digit(s[q])) return fail(Failure::InvalidNumber, q);
    } else {
        shape.significant = true;
        while (q < n && is_digit(s[q])) ++q;
        shape.integer_digits = q - shape.digits_begin;
    }
    if (q < n && s[q] == '.') {
        integral = false;
        ++q;
        if (q == n) return fail(Failure::EofInValue, q);
        if (!is_digit(s[q])) return fail(Failure::InvalidNumber, q);
        while (q < n && is_digit(s[q])) {
            if (!shape.significant) {
                if (s[q] == '0') {
                    ++shape.fraction_zeros;
                } else {
                    shape.significant = true;
                }
            }
            ++q;
        }
    }
    shape.digits_end = q;
    std::int64_t exponent = 0;
    if (q < n && (s[q] == 'e' || s[q] == 'E')) {
        integral = false;
        ++q;
        bool negative = false;
        if (q < n && (s[q] == '+' || s[q] == '-')) {
            negative = s[q] == '-';
            ++q;
        }
        if (q == n) return fail(Failure::EofInValue, q);
        if (!is_digit(s[q])) return fail(Failure::InvalidNumber, q);
        // The exponent is gathered as a signed 32-bit value. Past 2147483647
        // the number is out of range at once when it grows (non-zero
        // significand, positive exponent); otherwise it is zero.
        constexpr std::int32_t kMax = 2147483647;
        std::int32_t e = 0;
        bool saturated = false;
        while (q < n && is_digit(s[q])) {
            const std::int32_t d = static_cast<std::int32_t>(value_of(s[q]) - '0');
            if (!saturated && (e > kMax / 10 || (e == kMax / 10 && d > kMax % 10))) {
                if (shape.significant && !negative) return fail(Failure::NumberOutOfRange, q);
                saturated = true;
            }
            if (!saturated) e = e * 10 + d;
            ++q;
        }
        if (saturated) {
            p = q;
            return true;
        }
        exponent = negative ? -static_cast<std::int64_t>(e) : e;
    }
    if (overflows_double(s, shape, exponent)) return fail(Failure::NumberOutOfRange, q - 1);
    p = q;
    return true;
}

}  // namespace rubric::json
