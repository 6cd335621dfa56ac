// Range check for JSON numbers: whether a decimal number, rounded to the
// nearest 64-bit float as a standard reader does, becomes infinite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rubric {

// The digits of a number's significand as the reader saw them, without sign
// and exponent: bytes [digits_begin, digits_end) of the input, made of the
// integer part, then optionally `.` and the fraction.
struct DecimalShape {
    std::size_t digits_begin = 0;
    std::size_t digits_end = 0;
    std::size_t integer_digits = 0;  // 0 when the integer part is a lone `0`
    std::size_t fraction_zeros = 0;  // zeros after `.` before the first other digit, when integer_digits is 0
    bool significant = false;        // some digit is not 0
};

// 2^1024 - 2^970 (309 digits): halfway between the largest finite double and
// 2^1024. Rounding to nearest, ties to even, sends this value and everything
// above it to infinity (the largest finite double has an odd significand).
inline constexpr std::string_view kOverflowThreshold =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775"
    "8720709633028641669288791094655554785194040263065748867150582068190890200070838367627385484581"
    "7711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699"
    "508093042880177904174497792";
static_assert(kOverflowThreshold.size() == 309);

// True when the number with these significand digits times 10^exponent
// rounds to infinity. The magnitude decides all but numbers in
// [10^308, 10^309), which are compared digit by digit with the threshold.
// `input` holds the number's units: bytes, or wider units of ASCII digits.
template <class Unit>
bool overflows_double(const Unit* input, const DecimalShape& shape, std::int64_t exponent) noexcept {
    if (!shape.significant) return false;
    // The number lies in [10^(m-1), 10^m).
    const std::int64_t m = (shape.integer_digits > 0 ? static_cast<std::int64_t>(shape.integer_digits)
                                                     : -static_cast<std::int64_t>(shape.fraction_zeros)) +
                           exponent;
    if (m != 309) return m > 309;
    std::size_t i = shape.digits_begin;
    if (shape.integer_digits == 0) i += 2 + shape.fraction_zeros;  // past "0." and the zeros
    std::size_t t = 0;
    for (; i < shape.digits_end; ++i) {
        const char d = static_cast<char>(input[i]);
        if (d == '.') continue;
        const char limit = t < kOverflowThreshold.size() ? kOverflowThreshold[t] : '0';
        ++t;
        if (d != limit) return d > limit;
    }
    // The number's digits match the threshold's as far as they go: it is
    // below the threshold only if a non-zero threshold digit follows.
    for (; t < kOverflowThreshold.size(); ++t)
        if (kOverflowThreshold[t] != '0') return false;
    return true;
}

}  // namespace rubric
