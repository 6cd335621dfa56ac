// The SNBT reader: the game's tag syntax, as its parser reads it from 1.20.3
// to 1.21.4 and as the grammar of 1.21.5 reads it, into a value Tree.
//
// Where the two syntaxes accept the same text with different meanings, the
// 1.21.5 meaning is taken (`1e5` is a double, `0x1F` an int, `1_000` 1000);
// where only the older one accepts a text, its meaning is taken (any run of
// unquoted-string characters that is no number in range is a string, so
// `300b` and `1abc` are strings, and `true`/`false` are bytes in any case).
//
//   values     compound `{k: v, ...}` (keys quoted or unquoted), list
//              `[v, ...]` (elements of any kinds), typed arrays `[B; ...]`,
//              `[I; ...]`, `[L; ...]`, strings in `"` or `'`, unquoted tokens
//              of `0-9 A-Z a-z _ - . +`, and the operations `bool(v)` and
//              `uuid(s)`. A trailing comma before `]` or `}` is allowed.
//   numbers    sign, then digits (decimal, `0x` hex or `0b` binary, with `_`
//              between digits), then a suffix: `b`, `s`, `i`, `l`, each
//              optionally after `s` (signed) or `u` (unsigned); floats with
//              `.`, an exponent and `f` or `d`. Suffixes and prefixes are in
//              either case. Decimal numbers are signed, hex and binary ones
//              unsigned unless they have an `s`, so `0xFFub` and `0xFFFFFFFF`
//              are -1 (and an unsigned number with a minus sign is a string).
//              Integers have no leading zero (`01` is a string), floats may.
//              Bytes, shorts, ints and longs keep their kind in the tree;
//              floats too. Typed arrays take integers of their kind or of a
//              narrower one (`[I; 1b, 2s, 3]`), without a suffix the array's
//              kind, and `true`/`false` in `[B; ...]`.
//   escapes    `\\`, `\"`, `\'` in both quotes; `\b`, `\s` (space), `\t`,
//              `\n`, `\f`, `\r`, `\xHH`, `\uHHHH` and `\UHHHHHHHH` (the halves of
//              a surrogate pair in two escapes join; a lone half is an error),
//              and `\N{name}` with the Unicode names of the
//              blocks in scripts/char_names.py, in any case.
//   wrappers   a compound in a list whose only key is the empty string
//              stands for its value (how lists of mixed kinds are stored).
//   spaces     Java's whitespace: tab to carriage return, 0x1C-0x1F, space
//              and the Unicode space, line and paragraph separators other
//              than the no-break ones.
//
// Containers and operations nest at most 127 deep, as in the JSON reader.
// The reader recurses, so the native stack it needs is bounded by that.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <locale.h>

#include "component/component.hpp"
#include "text/exit_table.hpp"
#include "text/utf8.hpp"

namespace rubric::component {
namespace {

inline constexpr std::size_t kMaxDepth = 127;

// ---------------------------------------------------------------------------
// The exit table (text/exit_table.hpp): a failure and a byte offset k.

enum class Failure : std::uint8_t {
    EofInValue,
    EofInString,
    EofInCompound,
    EofInList,
    EofInArray,
    EofInOperation,
    ExpectedValue,
    ExpectedKey,
    ExpectedColon,
    ExpectedCommaOrBrace,
    ExpectedCommaOrBracket,
    ExpectedParenthesis,
    InvalidEscape,
    UnknownCharacterName,
    InvalidCodePoint,
    InvalidArrayType,
    InvalidArrayElement,
    InvalidArgument,
    TrailingCharacters,
    RecursionLimit,
};

using exits::Placement;
using Exit = exits::Exit<Failure>;

constexpr Exit kExits[] = {
    // Where a value must start: the empty text, after `:`, `(` or `;`.
    {Failure::EofInValue, Placement::AtEnd, "EOF while parsing a value"},
    // Inside a quoted string or key, after a backslash or inside an escape.
    {Failure::EofInString, Placement::AtEnd, "EOF while parsing a string"},
    // After `{`, a key, or a member's value; after `,` in a compound.
    {Failure::EofInCompound, Placement::AtEnd, "EOF while parsing a compound"},
    // After `[`, an element, or `,` in a list.
    {Failure::EofInList, Placement::AtEnd, "EOF while parsing a list"},
    // After `[B;` (or I, L), an element, or `,` in an array.
    {Failure::EofInArray, Placement::AtEnd, "EOF while parsing an array"},
    // After the argument of `bool(` or `uuid(`.
    {Failure::EofInOperation, Placement::AtEnd, "EOF while parsing an operation"},
    // A byte that cannot start a value, where one must start.
    {Failure::ExpectedValue, Placement::PastByte, "expected value"},
    // A byte that cannot start a key, after `{` or `,` in a compound.
    {Failure::ExpectedKey, Placement::PastByte, "expected key"},
    // The byte after a key.
    {Failure::ExpectedColon, Placement::PastByte, "expected `:`"},
    // The byte after a member's value.
    {Failure::ExpectedCommaOrBrace, Placement::PastByte, "expected `,` or `}`"},
    // The byte after a list or array element.
    {Failure::ExpectedCommaOrBracket, Placement::PastByte, "expected `,` or `]`"},
    // The byte after an operation's argument.
    {Failure::ExpectedParenthesis, Placement::PastByte, "expected `)`"},
    // The byte after a backslash that starts no escape, the first non-hex
    // byte of `\x`, `\u` or `\U`, or the byte after `\N` that is not `{`.
    {Failure::InvalidEscape, Placement::PastByte, "invalid escape"},
    // The `{` of a `\N{...}` whose name is not known.
    {Failure::UnknownCharacterName, Placement::PastByte, "unknown character name"},
    // The last hex digit of an escape that is past U+10FFFF or a surrogate
    // without its pair.
    {Failure::InvalidCodePoint, Placement::PastByte, "invalid code point in escape"},
    // The letter after `[` that is followed by `;` and is not B, I or L.
    {Failure::InvalidArrayType, Placement::PastByte, "invalid array type"},
    // The first byte of an array element that is no number of the array's
    // kind (a suffix of another kind, out of range, not a number).
    {Failure::InvalidArrayElement, Placement::PastByte, "invalid array element"},
    // The first byte of the argument of `bool(` that is no number, or of
    // `uuid(` that is no UUID string.
    {Failure::InvalidArgument, Placement::PastByte, "invalid argument"},
    // The first non-space byte after the root value.
    {Failure::TrailingCharacters, Placement::PastByte, "trailing characters"},
    // The 128th open `{`, `[` or `(`.
    {Failure::RecursionLimit, Placement::PastByte, "recursion limit exceeded"},
};

static_assert(exits::in_order(kExits), "kExits must list every Failure in enumeration order");

// ---------------------------------------------------------------------------
// Characters.

// Byte classes, one table built at compile time, each use through a named
// predicate.
enum ByteClass : std::uint8_t {
    kUnquoted = 1,  // 0-9 A-Z a-z _ - . +: unquoted strings, keys and numbers
    kSpace = 2,     // ASCII Java whitespace: tab to carriage return, 0x1C-0x1F, space
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] |= kUnquoted;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUnquoted;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kUnquoted;
    for (unsigned char c : {'_', '-', '.', '+'}) t[c] |= kUnquoted;
    for (int c = 0x09; c <= 0x0D; ++c) t[c] |= kSpace;
    for (int c = 0x1C; c <= 0x20; ++c) t[c] |= kSpace;
    return t;
}
constexpr auto kByteClasses = make_byte_classes();

constexpr bool is_unquoted(unsigned char c) noexcept { return kByteClasses[c] & kUnquoted; }
constexpr bool is_ascii_space(unsigned char c) noexcept { return kByteClasses[c] & kSpace; }

constexpr bool is_quote(unsigned char c) noexcept { return c == '"' || c == '\''; }

constexpr unsigned char lower(unsigned char c) noexcept { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

constexpr int hex_value(unsigned char c) noexcept { return kHexValues[c] == kNotHex ? -1 : kHexValues[c]; }

// Java's Character.isWhitespace past ASCII: the Unicode space, line and
// paragraph separators other than the no-break ones.
constexpr bool is_unicode_space(char32_t c) noexcept {
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// `true` or `false` in any case, the bytes 1 and 0.
bool boolean_word(std::string_view token, bool& truth) noexcept {
    truth = token.size() == 4;
    return equals_ignoring_case(token, "true") || equals_ignoring_case(token, "false");
}

struct CharName {
    std::string_view name;
    char32_t code;
};
constexpr CharName kCharNames[] = {
#include "component/char_names.inc"
};

// The code point of a Unicode name, in any case, without the spaces Java
// trims from its ends; -1 when the name is not in the table.
long find_char_name(std::string_view name) {
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.size() > 96) return -1;
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    const auto* end = std::end(kCharNames);
    const auto* hit = std::lower_bound(std::begin(kCharNames), end, std::string_view(upper),
                                       [](const CharName& n, std::string_view key) { return n.name < key; });
    return hit != end && hit->name == upper ? static_cast<long>(hit->code) : -1;
}

// ---------------------------------------------------------------------------
// Numbers.

struct Number {
    Kind kind = Kind::Int;
    std::int64_t integer = 0;
    double floating = 0;
};

constexpr bool is_integral(Kind k) noexcept { return k >= Kind::Byte && k <= Kind::Long; }

constexpr unsigned bits_of(Kind k) noexcept {
    switch (k) {
        case Kind::Byte: return 8;
        case Kind::Short: return 16;
        case Kind::Int: return 32;
        default: return 64;
    }
}

// A run of digits of `base` with `_` only between digits, from t[p]; p is
// moved past it. False when there is no digit or an `_` ends the run.
bool digit_run(std::string_view t, std::size_t& p, int base, std::string* clean) {
    const std::size_t begin = p;
    while (p < t.size()) {
        const auto c = static_cast<unsigned char>(t[p]);
        const int v = hex_value(c);
        if (c == '_' && p > begin) {
            ++p;
            continue;
        }
        if (v < 0 || v >= base) break;
        if (clean) clean->push_back(static_cast<char>(c));
        ++p;
    }
    return p > begin && t[p - 1] != '_';
}

// The integer suffix at t[p..]: the whole rest of the token. `fallback` is
// the kind when there is no type letter.
bool integer_suffix(std::string_view rest, Kind fallback, Kind& kind, int& signedness) {
    signedness = 0;  // 0 default, 1 signed, 2 unsigned
    kind = fallback;
    if (rest.empty()) return true;
    if (rest.size() == 2) {
        const unsigned char s = lower(static_cast<unsigned char>(rest[0]));
        if (s != 's' && s != 'u') return false;
        signedness = s == 's' ? 1 : 2;
        rest.remove_prefix(1);
    }
    if (rest.size() != 1) return false;
    switch (lower(static_cast<unsigned char>(rest[0]))) {
        case 'b': kind = Kind::Byte; return true;
        case 's': kind = Kind::Short; return true;
        case 'i': kind = Kind::Int; return true;
        case 'l': kind = Kind::Long; return true;
        default: return false;
    }
}

// Digits of `base` (already stripped of `_`) as a value of `kind`.
bool integer_value(std::string_view digits, int base, bool negative, int signedness, Kind kind, std::int64_t& out) {
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        const auto v = static_cast<std::uint64_t>(hex_value(static_cast<unsigned char>(c)));
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - v) / static_cast<std::uint64_t>(base))
            return false;
        magnitude = magnitude * static_cast<std::uint64_t>(base) + v;
    }
    const unsigned bits = bits_of(kind);
    const bool is_unsigned = signedness == 2 || (signedness == 0 && base != 10);
    if (is_unsigned) {
        if (negative) return false;
        const std::uint64_t max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        if (magnitude > max) return false;
        // Two's complement of the type's width.
        const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
        out = static_cast<std::int64_t>((magnitude ^ sign) - sign);
        return true;
    }
    const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // |min|
    if (magnitude > (negative ? limit : limit - 1)) return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A decimal float from its digits, stripped of `_` and sign, rounded as
// Java's parsers round. Past the type's range from_chars gives up, where
// Java rounds to the largest value or to infinity, or to zero: C's parsers
// in the C locale do the same.
template <class F>
double float_value(const std::string& clean, bool negative) {
    F v = 0;
    const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        if constexpr (std::is_same_v<F, float>) v = strtof_l(clean.c_str(), nullptr, c_locale);
        else v = strtod_l(clean.c_str(), nullptr, c_locale);
    }
    return negative ? -static_cast<double>(v) : static_cast<double>(v);
}

// The number an unquoted token stands for, by either syntax; `fallback` is
// the kind of an integer without a type letter. False when it is none.
bool read_number(std::string_view t, Kind fallback, Number& out) {
    // The common case first: a few decimal digits, no leading zero, and at
    // most a type letter (`1b`, `20`, `300s`).
    if (!t.empty() && t.size() <= 10 && t[0] >= '0' && t[0] <= '9' && (t[0] != '0' || t.size() <= 2)) {
        std::size_t n = 0;
        std::int64_t v = 0;
        while (n < t.size() && t[n] >= '0' && t[n] <= '9') v = v * 10 + (t[n++] - '0');
        Kind kind = fallback;
        if (n + 1 == t.size()) {
            switch (lower(static_cast<unsigned char>(t[n]))) {
                case 'b': kind = Kind::Byte; break;
                case 's': kind = Kind::Short; break;
                case 'i': kind = Kind::Int; break;
                case 'l': kind = Kind::Long; break;
                default: kind = Kind::Null; break;
            }
        } else if (n != t.size()) {
            kind = Kind::Null;
        }
        if (kind != Kind::Null && (n == 1 || t[0] != '0')) {
            if (v > static_cast<std::int64_t>((std::uint64_t{1} << (bits_of(kind) - 1)) - 1)) return false;
            out.kind = kind;
            out.integer = v;
            return true;
        }
    }
    std::size_t p = 0;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
    if (p >= t.size()) return false;
    std::string digits;
    int signedness = 0;
    // Hex and binary integers.
    if (t[p] == '0' && p + 1 < t.size()) {
        const unsigned char prefix = lower(static_cast<unsigned char>(t[p + 1]));
        const int base = prefix == 'x' ? 16 : prefix == 'b' ? 2 : 0;
        std::size_t q = p + 2;
        if (base && digit_run(t, q, base, &digits)) {
            if (integer_suffix(t.substr(q), fallback, out.kind, signedness))
                return integer_value(digits, base, negative, signedness, out.kind, out.integer);
            if (base == 16) return false;
        }
        digits.clear();
    }
    // Decimal integers and floats.
    const std::size_t int_begin = p;
    const bool has_int = p < t.size() && t[p] != '.' && digit_run(t, p, 10, &digits);
    if (!has_int && p != int_begin) return false;  // a run ending in `_`
    bool is_float = false;
    if (p < t.size() && t[p] == '.') {
        is_float = true;
        digits.push_back('.');
        ++p;
        const std::size_t frac_begin = p;
        if (p < t.size() && t[p] >= '0' && t[p] <= '9' && !digit_run(t, p, 10, &digits)) return false;
        if (!has_int && p == frac_begin) return false;  // a lone `.`
    } else if (!has_int) {
        return false;
    }
    if (p < t.size() && lower(static_cast<unsigned char>(t[p])) == 'e') {
        is_float = true;
        digits.push_back('e');
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) digits.push_back(t[p++]);
        if (!digit_run(t, p, 10, &digits)) return false;
    }
    const std::string_view rest = t.substr(p);
    if (rest.size() == 1 && (lower(static_cast<unsigned char>(rest[0])) == 'f' ||
                             lower(static_cast<unsigned char>(rest[0])) == 'd')) {
        out.kind = lower(static_cast<unsigned char>(rest[0])) == 'f' ? Kind::Float : Kind::Double;
        out.floating = out.kind == Kind::Float ? float_value<float>(digits, negative) : float_value<double>(digits, negative);
        return true;
    }
    if (is_float) {
        if (!rest.empty()) return false;
        out.kind = Kind::Double;
        out.floating = float_value<double>(digits, negative);
        return true;
    }
    // An integer has no leading zero (a float may).
    if (digits.size() > 1 && digits[0] == '0') return false;
    if (!integer_suffix(rest, fallback, out.kind, signedness)) return false;
    return integer_value(digits, 10, negative, signedness, out.kind, out.integer);
}

// Java's UUID.fromString: five groups of 1-8, 1-4, 1-4, 1-4 and 1-12 hex
// digits; the four ints of its array form, most significant first.
bool read_uuid(std::string_view s, std::array<std::int32_t, 4>& out) {
    constexpr std::size_t kMaxLength[] = {8, 4, 4, 4, 12};
    std::uint64_t group[5] = {};
    std::size_t p = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (p >= s.size() || s[p] != '-') return false;
            ++p;
        }
        const std::size_t begin = p;
        while (p < s.size() && hex_value(static_cast<unsigned char>(s[p])) >= 0) {
            group[g] = group[g] << 4 | static_cast<std::uint64_t>(hex_value(static_cast<unsigned char>(s[p])));
            ++p;
        }
        if (p == begin || p - begin > kMaxLength[g]) return false;
    }
    if (p != s.size()) return false;
    const std::uint64_t most = group[0] << 32 | group[1] << 16 | group[2];
    const std::uint64_t least = group[3] << 48 | group[4];
    out = {static_cast<std::int32_t>(most >> 32), static_cast<std::int32_t>(most),
           static_cast<std::int32_t>(least >> 32), static_cast<std::int32_t>(least)};
    return true;
}

// ---------------------------------------------------------------------------
// The reader: one pass over the text, each value given to the tree as it is
// read.

enum class Context : std::uint8_t { Root, Member, Element };

class Reader {
public:
    Reader(std::string_view text, Tree& tree) : s_(text), tree_(tree) {}

    std::optional<ParseError> read() {
        // Components hold about one value per eight bytes of SNBT.
        tree_.reserve(s_.size() / 8 + 1);
        const bool ok = value(Context::Root) && finish();
        if (ok) return std::nullopt;
        const exits::Exit<Failure>& exit = exits::row(kExits, failure_);
        return ParseError{exits::at_line_and_column(exit.message, s_, offset_), exit.message,
                          exit.placement == Placement::PastByte ? offset_ - 1 : offset_};
    }

private:
    // ---- failing
    bool fail_at(Failure f, std::size_t byte) {
        failure_ = f;
        offset_ = exits::row(kExits, f).placement == Placement::AtEnd ? s_.size() : byte + 1;
        return false;
    }
    bool fail_end(Failure f) { return fail_at(f, s_.size()); }

    bool at_end() const noexcept { return i_ >= s_.size(); }
    unsigned char peek() const noexcept { return static_cast<unsigned char>(s_[i_]); }

    void skip_space() noexcept {
        std::size_t i = i_;
        while (i < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i]);
            if (is_ascii_space(c)) {
                ++i;
                continue;
            }
            if (c < 0x80) break;
            std::size_t j = i;
            if (!is_unicode_space(utf8::next(s_, j))) break;
            i = j;
        }
        i_ = i;
    }

    bool finish() {
        skip_space();
        return at_end() || fail_at(Failure::TrailingCharacters, i_);
    }

    bool enter(std::size_t byte) {
        if (depth_ == kMaxDepth) return fail_at(Failure::RecursionLimit, byte);
        ++depth_;
        return true;
    }

    // ---- values
    bool value(Context context) {
        skip_space();
        if (at_end()) return fail_end(context == Context::Element ? Failure::EofInList : Failure::EofInValue);
        const unsigned char c = peek();
        if (c == '{') return compound(context == Context::Element);
        if (c == '[') return list();
        if (is_quote(c)) {
            std::string_view text;
            if (!quoted(text)) return false;
            tree_.string(text);
            return true;
        }
        const std::size_t begin = i_;
        const std::string_view token = unquoted();
        if (token.empty()) return fail_at(Failure::ExpectedValue, begin);
        if (!at_end() && peek() == '(' && (token == "bool" || token == "uuid")) return operation(token);
        emit_token(token);
        return true;
    }

    // The run of unquoted-string bytes from i_ (a local index in the loop:
    // the member would be stored back on every byte).
    std::string_view unquoted() noexcept {
        const std::size_t begin = i_;
        std::size_t i = begin;
        while (i < s_.size() && is_unquoted(static_cast<unsigned char>(s_[i]))) ++i;
        i_ = i;
        return s_.substr(begin, i - begin);
    }

    void emit_token(std::string_view token) {
        Number n;
        if (read_number(token, Kind::Int, n)) {
            if (n.kind == Kind::Float || n.kind == Kind::Double) tree_.floating(n.kind, n.floating);
            else tree_.integer(n.kind, n.integer);
        } else if (bool truth; boolean_word(token, truth)) {
            tree_.integer(Kind::Byte, truth);
        } else {
            tree_.string(token);
        }
    }

    // `bool(v)`: a byte, 1 for a non-zero number; `uuid(s)`: an int array.
    bool operation(std::string_view name) {
        if (!enter(i_)) return false;
        ++i_;  // `(`
        skip_space();
        if (at_end()) return fail_end(Failure::EofInValue);
        const std::size_t arg = i_;
        if (name == "bool") {
            const std::string_view token = unquoted();
            Number n;
            bool truth = false;
            if (read_number(token, Kind::Int, n)) {
                truth = n.kind == Kind::Float || n.kind == Kind::Double ? n.floating != 0 : n.integer != 0;
            } else if (!boolean_word(token, truth)) {
                return fail_at(Failure::InvalidArgument, arg);
            }
            if (!close_operation()) return false;
            tree_.integer(Kind::Byte, truth);
        } else {
            std::string_view text;
            if (is_quote(peek())) {
                if (!quoted(text)) return false;
            } else {
                text = unquoted();
            }
            std::array<std::int32_t, 4> parts;
            if (!read_uuid(text, parts)) return fail_at(Failure::InvalidArgument, arg);
            if (!close_operation()) return false;
            tree_.open_list();
            for (std::int32_t part : parts) tree_.integer(Kind::Int, part);
            tree_.close();
        }
        --depth_;
        return true;
    }

    // After the argument: `)`, with a comma allowed before it.
    bool close_operation() {
        skip_space();
        if (!at_end() && peek() == ',') {
            ++i_;
            skip_space();
        }
        if (at_end()) return fail_end(Failure::EofInOperation);
        if (peek() != ')') return fail_at(Failure::ExpectedParenthesis, i_);
        ++i_;
        return true;
    }

    // ---- strings: decoded into the tree when they have escapes, borrowed
    // from the input when not.
    bool quoted(std::string_view& out) {
        const char q = static_cast<char>(peek());
        const std::size_t begin = ++i_;
        std::size_t at = stop(q);
        if (at == std::string_view::npos) return fail_end(Failure::EofInString);
        if (s_[at] == q) {
            out = s_.substr(begin, at - begin);
            i_ = at + 1;
            return true;
        }
        std::string decoded;
        while (true) {
            decoded.append(s_.substr(i_, at - i_));
            i_ = at + 1;
            if (s_[at] == q) break;
            if (!escape(decoded)) return false;
            at = stop(q);
            if (at == std::string_view::npos) return fail_end(Failure::EofInString);
        }
        out = tree_.own(decoded);
        return true;
    }

    // The first quote `q` or backslash from i_. The quote is looked for
    // again only once the reader has passed the one found last (an escaped
    // quote), so a string with many escapes is still read in one pass.
    std::size_t stop(char q) noexcept {
        const char* p = s_.data();
        if (quote_at_ == std::string_view::npos || quote_at_ < i_ || s_[quote_at_] != q) {
            // None found yet, or passed, or the other kind of quote.
            const void* hit = std::memchr(p + i_, q, s_.size() - i_);
            quote_at_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - p) : std::string_view::npos;
        }
        const std::size_t until = quote_at_ == std::string_view::npos ? s_.size() : quote_at_;
        const void* slash = std::memchr(p + i_, '\\', until - i_);
        return slash ? static_cast<std::size_t>(static_cast<const char*>(slash) - p) : quote_at_;
    }

    // One escape, after its backslash.
    bool escape(std::string& out) {
        if (at_end()) return fail_end(Failure::EofInString);
        const unsigned char c = peek();
        const std::size_t at = i_++;
        char plain = 0;
        switch (c) {
            case '\\': case '"': case '\'': plain = static_cast<char>(c); break;
            case 'b': plain = '\b'; break;
            case 's': plain = ' '; break;
            case 't': plain = '\t'; break;
            case 'n': plain = '\n'; break;
            case 'f': plain = '\f'; break;
            case 'r': plain = '\r'; break;
            case 'x': return hex_escape(2, out);
            case 'u': return hex_escape(4, out);
            case 'U': return hex_escape(8, out);
            case 'N': return named_escape(out);
            default: return fail_at(Failure::InvalidEscape, at);
        }
        out.push_back(plain);
        return true;
    }

    bool hex_digits(std::size_t n, std::uint32_t& v) {
        v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (at_end()) return fail_end(Failure::EofInString);
            const int d = hex_value(peek());
            if (d < 0) return fail_at(Failure::InvalidEscape, i_);
            v = v << 4 | static_cast<std::uint32_t>(d);
            ++i_;
        }
        return true;
    }

    bool hex_escape(std::size_t n, std::string& out) {
        std::uint32_t v;
        if (!hex_digits(n, v)) return false;
        if (v >= 0xD800 && v <= 0xDBFF) {
            // A high surrogate joins the low surrogate escaped right after it,
            // as the two halves of one character of a Java string.
            std::uint32_t low = 0;
            if (i_ + 1 < s_.size() && s_[i_] == '\\' && (s_[i_ + 1] == 'u' || s_[i_ + 1] == 'U')) {
                const std::size_t digits = s_[i_ + 1] == 'u' ? 4 : 8;
                i_ += 2;
                if (!hex_digits(digits, low)) return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) return fail_at(Failure::InvalidCodePoint, i_ - 1);
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        } else if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return fail_at(Failure::InvalidCodePoint, i_ - 1);
        }
        utf8::append(out, static_cast<char32_t>(v));
        return true;
    }

    bool named_escape(std::string& out) {
        if (at_end()) return fail_end(Failure::EofInString);
        if (peek() != '{') return fail_at(Failure::InvalidEscape, i_);
        const std::size_t brace = i_++;
        const std::size_t close = s_.find('}', i_);
        if (close == std::string_view::npos) return fail_end(Failure::EofInString);
        const long code = find_char_name(s_.substr(i_, close - i_));
        if (code < 0) return fail_at(Failure::UnknownCharacterName, brace);
        i_ = close + 1;
        utf8::append(out, static_cast<char32_t>(code));
        return true;
    }

    // ---- compounds
    // A compound in a list whose keys are all empty is a wrapper: it stands
    // for the value of its last member. Each member is read once as it
    // comes, and the tree unwraps the compound at its end.
    bool compound(bool in_list) {
        if (!enter(i_)) return false;
        ++i_;  // `{`
        tree_.open_object();
        bool wrapper = in_list;  // while every key so far is empty
        std::size_t members = 0;
        while (true) {
            skip_space();
            if (at_end()) return fail_end(Failure::EofInCompound);
            if (peek() == '}') break;
            std::string_view name;
            if (!key(name)) return false;
            wrapper = wrapper && name.empty();
            ++members;
            tree_.key(name);
            if (!value(Context::Member)) return false;
            if (!separator(Failure::EofInCompound, Failure::ExpectedCommaOrBrace, '}')) return false;
        }
        ++i_;  // `}`
        if (wrapper && members > 0) tree_.unwrap();
        else tree_.close();
        --depth_;
        return true;
    }

    bool key(std::string_view& name) {
        const unsigned char c = peek();
        if (is_quote(c)) {
            if (!quoted(name)) return false;
        } else {
            const std::size_t begin = i_;
            name = unquoted();
            if (name.empty()) return fail_at(Failure::ExpectedKey, begin);
        }
        skip_space();
        if (at_end()) return fail_end(Failure::EofInCompound);
        if (peek() != ':') return fail_at(Failure::ExpectedColon, i_);
        ++i_;
        return true;
    }

    // After an element: `,` (and spaces), or the closing bracket left for
    // the caller to see.
    bool separator(Failure eof, Failure expected, char closing) {
        skip_space();
        if (at_end()) return fail_end(eof);
        if (peek() == ',') {
            ++i_;
            return true;
        }
        return peek() == static_cast<unsigned char>(closing) || fail_at(expected, i_);
    }

    // ---- lists and arrays
    bool list() {
        const std::size_t open = i_;
        if (i_ + 2 < s_.size() && s_[i_ + 2] == ';' && !is_quote(static_cast<unsigned char>(s_[i_ + 1])))
            return array(open);
        if (!enter(open)) return false;
        ++i_;
        tree_.open_list();
        while (true) {
            skip_space();
            if (at_end()) return fail_end(Failure::EofInList);
            if (peek() == ']') break;
            if (!value(Context::Element)) return false;
            if (!separator(Failure::EofInList, Failure::ExpectedCommaOrBracket, ']')) return false;
        }
        ++i_;
        tree_.close();
        --depth_;
        return true;
    }

    bool array(std::size_t open) {
        const unsigned char type = static_cast<unsigned char>(s_[open + 1]);
        const Kind kind = type == 'B' ? Kind::Byte : type == 'I' ? Kind::Int : type == 'L' ? Kind::Long : Kind::Null;
        if (kind == Kind::Null) return fail_at(Failure::InvalidArrayType, open + 1);
        if (!enter(open)) return false;
        i_ = open + 3;
        tree_.open_list();
        while (true) {
            skip_space();
            if (at_end()) return fail_end(Failure::EofInArray);
            if (peek() == ']') break;
            const std::size_t begin = i_;
            const std::string_view token = unquoted();
            if (token.empty()) return fail_at(Failure::InvalidArrayElement, begin);
            Number n;
            std::int64_t v;
            if (read_number(token, kind, n) && is_integral(n.kind) && bits_of(n.kind) <= bits_of(kind)) {
                v = n.integer;
            } else if (bool truth; kind == Kind::Byte && boolean_word(token, truth)) {
                v = truth;
            } else {
                return fail_at(Failure::InvalidArrayElement, begin);
            }
            tree_.integer(kind, v);
            if (!separator(Failure::EofInArray, Failure::ExpectedCommaOrBracket, ']')) return false;
        }
        ++i_;
        tree_.close();
        --depth_;
        return true;
    }

    std::string_view s_;
    Tree& tree_;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
    std::size_t quote_at_ = std::string_view::npos;  // see stop()
    Failure failure_ = Failure::EofInValue;
    std::size_t offset_ = 0;
};

}  // namespace

std::optional<ParseError> read_snbt(std::string_view snbt, Tree& out) { return Reader(snbt, out).read(); }

}  // namespace rubric::component
