// The SNBT writer: a value tree as SNBT that the game reads from 1.20.3 on,
// in the forms that every one of those versions reads the same way.
//
//   keys      unquoted when they are a letter or `_` followed by letters,
//             digits and `_ - . +`; otherwise quoted.
//   strings   unquoted under the same rule unless they read as a boolean
//             (`true`, `false` in any case); otherwise in `"`, or in `'` when
//             the string has a `"` and no `'`. Only the backslash and that
//             quote are escaped: the older parser knows no other escape.
//   numbers   with their kind's suffix: `1b`, `1s`, `1`, `1L`, `1.5f`,
//             `1.5d`, in the shortest form that reads back to the same value.
//             SNBT has no infinity or NaN (1.21.5 refuses them): infinities
//             are written as the largest finite value, NaN as 0.
//   booleans  `true` and `false` (bytes 1 and 0 to the game).
//   null      `{}`: NBT has no null.
//   lists     as they are when their elements are of one tag kind, or when
//             the reader takes lists of mixed kinds (1.21.5 on). Before
//             1.21.5 a list holds one kind only, and no version reads the
//             empty key of the `{"":...}` wrappers that binary NBT uses, so
//             for those versions each string of a mixed list is written as
//             the component `{text:...}`, which means the same in a list of
//             components; elements of other kinds stay as they are.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "component/component.hpp"

namespace rubric::component {
namespace {

// Byte classes of the writer, one table: what may stand in a bare word, what
// may start one, and the bytes that decide the quoting.
enum ByteClass : std::uint8_t {
    kWord = 1,         // 0-9 A-Z a-z _ - . +
    kWordStart = 2,    // A-Z a-z _
    kDoubleQuote = 4,
    kSingleQuote = 8,
    kBackslash = 16,
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = kWord;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kWord | kWordStart;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kWord | kWordStart;
    t['_'] = kWord | kWordStart;
    t['-'] = t['.'] = t['+'] = kWord;
    t['"'] = kDoubleQuote;
    t['\''] = kSingleQuote;
    t['\\'] = kBackslash;
    return t;
}
constexpr auto kByteClasses = make_byte_classes();

bool reads_as_boolean(std::string_view s) noexcept {
    const auto same = [&](std::string_view word) {
        if (s.size() != word.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) | 0x20) != static_cast<unsigned char>(word[i])) return false;
        return true;
    };
    return same("true") || same("false");
}

// A key (`value` false) or a string value, bare when it may be, else quoted
// with what it holds escaped. One pass over the bytes decides.
void write_string(std::string& out, std::string_view s, bool value, bool single_quotes) {
    std::uint8_t all = 0;
    bool word = !s.empty() && (kByteClasses[static_cast<unsigned char>(s[0])] & kWordStart);
    for (unsigned char c : s) {
        const std::uint8_t k = kByteClasses[c];
        all |= k;
        word = word && (k & kWord);
    }
    if (word && !(value && reads_as_boolean(s))) {
        out += s;
        return;
    }
    const char q = single_quotes && (all & kDoubleQuote) && !(all & kSingleQuote) ? '\'' : '"';
    out.push_back(q);
    if (!(all & (kBackslash | (q == '"' ? kDoubleQuote : kSingleQuote)))) {
        out += s;
    } else {
        for (char c : s) {
            if (c == q || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
    }
    out.push_back(q);
}

void write_integer(std::string& out, std::int64_t v, std::string_view suffix) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
    out += suffix;
}

template <class F>
void write_float(std::string& out, F v, char suffix) {
    if (std::isnan(v)) {
        out += '0';
    } else {
        if (std::isinf(v)) v = std::copysign(std::numeric_limits<F>::max(), v);
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
    out.push_back(suffix);
}

// The tag kind a value has in NBT: booleans are bytes, and a JSON integer
// past the range of an int is a long.
Kind tag_kind(Value v) noexcept {
    if (v.is(Kind::Bool)) return Kind::Byte;
    if (v.is(Kind::Int) && (v.integer() < INT32_MIN || v.integer() > INT32_MAX)) return Kind::Long;
    return v.kind();
}

// The one kind that the numbers of a list of several number kinds are
// written in for readers of lists of one kind: a double when any has a
// fraction, else the widest integer kind. Null when the list holds
// anything else.
std::optional<Kind> common_number_kind(Value list) noexcept {
    Kind widest = Kind::Byte;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Kind k = tag_kind(list.item(i));
        if (!is_number(k)) return std::nullopt;
        if (k == Kind::Float || k == Kind::Double) widest = Kind::Double;
        else if (widest != Kind::Double && k > widest) widest = k;
    }
    return widest;
}

// A number written as a tag of `kind`.
void write_number_as(std::string& out, Value v, Kind kind) {
    static constexpr std::string_view kSuffix[] = {"b", "s", "", "L"};
    const Kind k = tag_kind(v);
    if (kind == Kind::Double) {
        double d = k == Kind::Float || k == Kind::Double ? v.number() : static_cast<double>(v.integer());
        // a float's infinity is the largest float, as write_float writes it
        if (k == Kind::Float && std::isinf(d)) d = std::copysign(static_cast<double>(std::numeric_limits<float>::max()), d);
        write_float(out, d, 'd');
    } else {
        write_integer(out, v.integer(), kSuffix[static_cast<int>(kind) - static_cast<int>(Kind::Byte)]);
    }
}

void write(std::string& out, Value v, bool mixed_lists, bool single_quotes) {
    switch (v.kind()) {
        case Kind::Null: out += "{}"; break;
        case Kind::Bool: out += v.boolean() ? "true" : "false"; break;
        case Kind::Byte: write_integer(out, v.integer(), "b"); break;
        case Kind::Short: write_integer(out, v.integer(), "s"); break;
        case Kind::Int: write_integer(out, v.integer(), tag_kind(v) == Kind::Long ? "L" : ""); break;
        case Kind::Long: write_integer(out, v.integer(), "L"); break;
        case Kind::Float: write_float(out, static_cast<float>(v.number()), 'f'); break;
        case Kind::Double: write_float(out, v.number(), 'd'); break;
        case Kind::String: write_string(out, v.string(), true, single_quotes); break;
        case Kind::List: {
            bool mixed = false;
            for (std::size_t i = 1; i < v.size() && !mixed && !mixed_lists; ++i)
                mixed = tag_kind(v.item(i)) != tag_kind(v.item(0));
            const std::optional<Kind> common = mixed ? common_number_kind(v) : std::nullopt;
            out.push_back('[');
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out.push_back(',');
                const Value item = v.item(i);
                if (common) {
                    write_number_as(out, item, *common);
                    continue;
                }
                const bool as_text = mixed && item.is(Kind::String);
                // A compound that a reader would take for a wrapper (no
                // game reads its empty key) is wrapped once more.
                const bool wrapped = item.is(Kind::Object) && item.size() == 1 && item.key(0).empty();
                if (as_text) out += "{text:";
                if (wrapped) out += "{\"\":";
                write(out, item, mixed_lists, single_quotes);
                if (as_text || wrapped) out.push_back('}');
            }
            out.push_back(']');
            break;
        }
        case Kind::Object:
            out.push_back('{');
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out.push_back(',');
                write_string(out, v.key(i), false, single_quotes);
                out.push_back(':');
                write(out, v.item(i), mixed_lists, single_quotes);
            }
            out.push_back('}');
            break;
    }
}

}  // namespace

std::string write_snbt(Value root, bool mixed_lists, bool single_quotes) {
    std::string out;
    if (root) write(out, root, mixed_lists, single_quotes);
    return out;
}

}  // namespace rubric::component
