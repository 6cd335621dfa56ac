// The JSON component reader, for the two entry points that use it:
// try_parse_json_component (reader.cpp) and try_parse_common_component
// (common_reader.cpp). Each instantiates it in a translation unit of its own,
// so that the compiler weighs the inlining of each by itself alone; its
// definitions have internal linkage for that reason.
//
// Reading happens in two steps. First one pass over the bytes checks the JSON
// syntax and builds a small component tree that keeps only what components
// use: strings and containers reachable through array elements and "extra",
// and per object the last "text", "translate", "color", the five flags and
// "extra", each with the kind of its last value. Every other value is checked
// and dropped without being stored. The pass keeps its open containers in a
// fixed array of frames, so deep nesting costs no native stack. Only when the
// whole text is valid does the second step walk the tree and append spans
// with the inherited colour and style, so a failure never yields spans.
//
// The reader runs over the text's own units: UTF-8 bytes, or the Latin-1,
// UCS-2 or UCS-4 units of fixed-width text, each holding one code point. JSON
// syntax is all ASCII, so only two rules look at the UTF-8 form of fixed-width
// text: positions in error messages count UTF-8 bytes, and so does the room
// left for the four digits of a `\u` escape.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/color_memo.hpp"
#include "json/json.hpp"
#include "json/scan.hpp"
#include "text/exit_table.hpp"
#include "text/text_view.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

using Index = std::size_t;
inline constexpr Index kNone = static_cast<Index>(-1);

using namespace json;

// Whether the n units at s hold a `§` (C2 A7 in UTF-8); `available` units
// can be read from s.
template <class Unit>
bool holds_section_sign(const Unit* s, std::size_t n, std::size_t available) noexcept {
    if constexpr (std::is_same_v<Unit, char>) {
        const char* end = s + n;
        while (const void* hit = std::memchr(s, utf8::kSectionLead, static_cast<std::size_t>(end - s))) {
            s = static_cast<const char*>(hit) + 1;
            if (s < end && static_cast<unsigned char>(*s) == utf8::kSectionTail) return true;
        }
        return false;
    } else {
        std::size_t i = 0;
#if defined(__SSE2__)
        constexpr std::size_t kLanes = 16 / sizeof(Unit);
        const __m128i section = splat<Unit>(utf8::kSection);
        for (; n - i >= kLanes; i += kLanes) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(units_equal<Unit>(x, section))) return true;
        }
        // The last few units, from a full block where one can be read.
        if (i < n && available - i >= kLanes) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const auto hits = static_cast<unsigned>(_mm_movemask_epi8(units_equal<Unit>(x, section)));
            return hits & ((1u << (n - i) * sizeof(Unit)) - 1);
        }
#endif
        (void)available;
        for (; i < n; ++i)
            if (s[i] == utf8::kSection) return true;
        return false;
    }
}

// ---------------------------------------------------------------------------
// The exit table: every syntax error the reader reports, its message and
// where it lies. An error is kept as a failure and a unit index; line and
// column, in UTF-8 bytes, are worked out only when the message is built.
// Below, k is a UTF-8 byte offset:
//   AtEnd: k is the length of the input (the text ran out). Whenever the
//     text runs out before any other error, the failure is one of these four.
//   PastByte: k is just past the byte b that the raise site names, so the
//     column is b's 1-based byte column (b is the first byte of a multi-byte
//     character). Each row says which byte that is.

using exits::Placement;

constexpr exits::Exit<Failure> kExits[] = {
    // After `[` or an element.
    {Failure::EofInList, Placement::AtEnd, "EOF while parsing a list"},
    // After `{`, a key or a member's value.
    {Failure::EofInObject, Placement::AtEnd, "EOF while parsing an object"},
    // Inside a string or key, after a backslash, or in a `\u` escape with
    // fewer than four bytes left (a closing quote counts as one of them).
    {Failure::EofInString, Placement::AtEnd, "EOF while parsing a string"},
    // Where a value must start (also the empty text, and after `,` or `:`),
    // or inside a literal or a number.
    {Failure::EofInValue, Placement::AtEnd, "EOF while parsing a value"},
    // The byte after a key.
    {Failure::ExpectedColon, Placement::PastByte, "expected `:`"},
    // The byte after an array element.
    {Failure::ExpectedCommaOrBracket, Placement::PastByte, "expected `,` or `]`"},
    // The byte after a member's value.
    {Failure::ExpectedCommaOrBrace, Placement::PastByte, "expected `,` or `}`"},
    // The first byte of a literal that differs from `true`, `false`, `null`.
    {Failure::ExpectedIdent, Placement::PastByte, "expected ident"},
    // A byte that cannot start a value, where one must start.
    {Failure::ExpectedValue, Placement::PastByte, "expected value"},
    // The byte after a backslash (a raw control byte included), or the first
    // non-hex byte of the four after `\u`.
    {Failure::InvalidEscape, Placement::PastByte, "invalid escape"},
    // The second digit of `0d`, or the byte after `-`, `.`, or `e`/`E` and its sign.
    {Failure::InvalidNumber, Placement::PastByte, "invalid number"},
    // The number's last byte; or, when a positive exponent on a non-zero
    // significand passes 2147483647, the digit that made it pass.
    {Failure::NumberOutOfRange, Placement::PastByte, "number out of range"},
    // The raw byte 0x00-0x1F inside a string or key.
    {Failure::ControlCharacter, Placement::PastByte,
     "control character (\\u0000-\\u001F) found while parsing a string"},
    // The byte after `{` or after `,` in an object, when it is not `"`.
    {Failure::KeyMustBeString, Placement::PastByte, "key must be a string"},
    // The 4th hex digit of the wrong escape: a low surrogate with no high one
    // before it, or the escape after a high surrogate that is not a low one.
    {Failure::LoneLeadingSurrogate, Placement::PastByte, "lone leading surrogate in hex escape"},
    // The closing bracket right after a comma in the same container.
    {Failure::TrailingComma, Placement::PastByte, "trailing comma"},
    // The first non-space byte after the root value.
    {Failure::TrailingCharacters, Placement::PastByte, "trailing characters"},
    // After a high surrogate escape, the byte that is not `\` or not `u`.
    {Failure::UnexpectedEndOfHexEscape, Placement::PastByte, "unexpected end of hex escape"},
    // The 128th open `[` or `{`, before anything after it is read.
    {Failure::RecursionLimit, Placement::PastByte, "recursion limit exceeded"},
};

static_assert(exits::in_order(kExits), "kExits must list every Failure in enumeration order");

struct SyntaxError {
    Failure failure;
    std::size_t at;  // the unit the failure names; the length of the input for AtEnd
};

// "{message} at line {L} column {C}": L is 1 plus the line feeds before k,
// C the number of bytes between the last of them and k. Only a line feed
// starts a line.
template <class Unit>
std::string describe(const Unit* s, SyntaxError e) {
    // k lies within unit e.at, just past its first byte, or at its start.
    const exits::Exit<Failure>& exit = exits::row(kExits, e.failure);
    const bool past = exit.placement == Placement::PastByte;
    std::size_t line = 1, line_start = 0;
    const auto newline = [&](std::size_t i) {
        ++line;
        line_start = i + 1;
    };
    if constexpr (std::is_same_v<Unit, char>) {
        const std::string_view before(s, e.at + past);
        for (std::size_t i = before.find('\n'); i != std::string_view::npos; i = before.find('\n', i + 1))
            newline(i);
    } else {
        for (std::size_t i = 0; i < e.at + past; ++i)
            if (s[i] == '\n') newline(i);
    }
    // A named line feed starts the line k is on, at column 0.
    const std::size_t column = line_start > e.at ? 0 : utf8_bytes(s, line_start, e.at) + past;
    return exits::at_line_and_column(exit.message, line, column);
}

// ---------------------------------------------------------------------------
// The component tree.

// A stored string: `size` units at `offset`, in the input when the string had
// no escapes, otherwise in the reader's buffer of decoded strings, which is
// marked by the top bit of the offset (no text comes near 2^63 bytes). A size
// of kNone marks an absent member.
struct StrRef {
    static constexpr Index kDecoded = Index{1} << 63;

    Index offset = 0;
    Index size = kNone;

    bool present() const noexcept { return size != kNone; }
    bool decoded() const noexcept { return offset & kDecoded; }
};
static_assert(sizeof(StrRef) == 16);

// The members of one object that components use; an absent member, or one
// whose last value has the wrong kind, reads as absent. The five flags are
// bits in Style::bits() order: `given` has those whose last value is a
// boolean, `on` those whose last value is true.
struct Fields {
    StrRef text, translate, color;
    Index extra = kNone;  // the "extra" array node
    std::uint8_t given = 0;
    std::uint8_t on = 0;
};
static_assert(sizeof(Fields) == 64);

enum class NodeKind : std::uint8_t { String, Array, Object };

struct Node {
    NodeKind kind = NodeKind::String;
    Index next = kNone;  // the next kept element of the enclosing array
    Index link = kNone;  // Array: its first kept element; Object: its Fields
    StrRef str;          // String: its contents
};

// Where the value being read goes. Flag slots are consecutive, in flag order.
enum class Slot : std::uint8_t {
    Drop,     // checked, not stored
    Element,  // an array element or the root
    Text,
    Translate,
    Color,
    Bold,
    Italic,
    Underlined,
    Strikethrough,
    Obfuscated,
    Extra,
};

constexpr std::size_t flag_index(Slot s) noexcept {
    return static_cast<std::size_t>(s) - static_cast<std::size_t>(Slot::Bold);
}

// Whether the N bytes at p are those at q (4 to 64 of them, q a constant once
// inlined): overlapping word loads instead of a call to memcmp.
template <std::size_t N>
[[gnu::always_inline]] inline bool same_memory(const void* p, const void* q) noexcept {
    static_assert(N >= 4 && N <= 64);
    using Word = std::conditional_t<(N < 8), std::uint32_t, std::uint64_t>;
    constexpr std::size_t w = sizeof(Word);
    const auto* a = static_cast<const unsigned char*>(p);
    const auto* b = static_cast<const unsigned char*>(q);
    const auto load = [](const unsigned char* at) {
        Word x;
        std::memcpy(&x, at, w);
        return x;
    };
    Word diff = load(a + N - w) ^ load(b + N - w);
    for (std::size_t i = 0; i + w < N; i += w) diff |= load(a + i) ^ load(b + i);
    return diff == 0;
}

// Whether the N - 1 units at p are the characters of the ASCII `word`.
template <class Unit, std::size_t N>
[[gnu::always_inline]] inline bool same_units(const Unit* p, const char (&word)[N]) noexcept {
    constexpr std::size_t n = N - 1;
    if constexpr (sizeof(Unit) == 1) {
        return same_memory<n>(p, word);
    } else {
        Unit wide[n];
        for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<Unit>(word[i]);
        return same_memory<n * sizeof(Unit)>(p, wide);
    }
}

// The name of flag I (kFlagNames) with its closing quote, as a literal.
template <std::size_t N>
struct KeyLiteral {
    char text[N];
};
template <std::size_t I>
inline constexpr auto kFlagKey = [] {
    KeyLiteral<kFlagNames[I].size() + 2> key{};
    for (std::size_t i = 0; i < kFlagNames[I].size(); ++i) key.text[i] = kFlagNames[I][i];
    key.text[kFlagNames[I].size()] = '"';
    return key;
}();

// The slot of an object member whose key starts at q, when the units there
// are one of the names the slots use followed by a closing quote; `length` is
// then the name's length plus one. Drop, for anything else.
template <class Unit>
[[gnu::always_inline]] inline Slot match_key(const Unit* q, std::size_t available, std::size_t& length) noexcept {
    const auto is = [&]<std::size_t N>(const char (&word)[N]) {
        if (available < N - 1 || !same_units(q, word)) return false;
        length = N - 1;
        return true;
    };

    if (available == 0) return Slot::Drop;
    switch (q[0]) {
        case 't':
            if (is("text\"")) return Slot::Text;
            if (is("translate\"")) return Slot::Translate;
            break;
        case 'c':
            if (is("color\"")) return Slot::Color;
            break;
        case 'e':
            if (is("extra\"")) return Slot::Extra;
            break;
        case 'b':
            if (is(kFlagKey<0>.text)) return Slot::Bold;
            break;
        case 'i':
            if (is(kFlagKey<1>.text)) return Slot::Italic;
            break;
        case 'u':
            if (is(kFlagKey<2>.text)) return Slot::Underlined;
            break;
        case 's':
            if (is(kFlagKey<3>.text)) return Slot::Strikethrough;
            break;
        case 'o':
            if (is(kFlagKey<4>.text)) return Slot::Obfuscated;
            break;
        default: break;
    }
    return Slot::Drop;
}

// ---------------------------------------------------------------------------
// The syntax pass.

// An open array or object. Trivial, so that the reader's fixed array of
// them costs nothing until used; open() sets every member.
struct Frame {
    bool object;
    bool keep;    // whether values inside are stored
    Slot member;  // object: the slot of the member being read
    Index node;   // array: its node (or kNone); object: its Fields
    Index last;   // array: its last kept element
};

// What a scalar value is, as far as the slots care.
enum class Scalar : std::uint8_t { True, False, Other };

// Decoded strings of UTF-8 text are kept in UTF-8; those of fixed-width text
// in UCS-4, since an escape may name a code point wider than the text's units.
template <class Unit>
using DecodedText = std::conditional_t<std::is_same_v<Unit, char>, std::string, std::u32string>;

// The syntax pass over units of type Unit: `char` for UTF-8 bytes, or a
// fixed-width unit type. `Common`: stop, with foreign() true, at the first
// member or value that the game's rules read otherwise, a string with a `§`
// among them (see try_parse_common_component).
template <class Unit, bool Common>
class TreeReader {
public:
    using Decoded = DecodedText<Unit>;

    TreeReader(const Unit* s, std::size_t n) noexcept : s_(s), n_(n) {}

    // Checks the whole text and builds the tree; false on a syntax error
    // or when the text is foreign.
    bool read();

    bool foreign() const noexcept { return Common && foreign_; }
    // Whether the stored string holds a `§`.
    bool holds_section(const StrRef& r) const noexcept {
        if (!r.decoded()) return holds_section_sign(s_ + r.offset, r.size, n_ - r.offset);
        const auto* start = decoded_.data() + (r.offset & ~StrRef::kDecoded);
        if constexpr (std::is_same_v<Unit, char>) {
            return has_section_sign(std::string_view(start, r.size));
        } else {
            return has_section_sign(std::span<const char32_t>(start, r.size));
        }
    }
    SyntaxError error() const noexcept { return error_; }
    Index root() const noexcept { return root_; }
    const std::vector<Node>& nodes() const noexcept { return nodes_; }
    const std::vector<Fields>& fields() const noexcept { return fields_; }
    const Decoded& decoded() const noexcept { return decoded_; }

private:
    // The one way out on a syntax error. `at` is the unit the failure names;
    // the EOF failures lie at the end of the input whatever it is.
    bool fail(Failure f, std::size_t at) noexcept {
        const bool at_end = exits::row(kExits, f).placement == Placement::AtEnd;
        error_ = {f, at_end ? n_ : at};
        return false;
    }

    // The way out for a text that the common subset does not cover.
    bool leave() noexcept {
        foreign_ = true;
        return false;
    }

    std::size_t skip_space(std::size_t p) const noexcept { return json::skip_space(s_, n_, p); }
    // The shared scanning pieces report their errors here.
    auto failer() noexcept {
        return [this](Failure f, std::size_t at) { return fail(f, at); };
    }

    Slot value_slot() const noexcept {
        if (depth_ == 0) return Slot::Element;
        const Frame& f = frames_[depth_ - 1];
        if (!f.keep) return Slot::Drop;
        return f.object ? f.member : Slot::Element;
    }

    Fields& member_fields() noexcept { return fields_[frames_[depth_ - 1].node]; }

    bool read_string_value(std::size_t& p);
    bool read_scalar(std::size_t& p);
    bool open(std::size_t& p, bool object);
    bool read_key(std::size_t& p);
    bool read_literal(std::size_t& p, std::string_view word) { return json::read_literal(s_, n_, p, word, failer()); }
    bool read_number(std::size_t& p) {
        bool integral;
        return json::read_number(s_, n_, p, integral, failer());
    }
    Scan scan_string(std::size_t& p, Decoded* out) { return json::scan_string(s_, n_, p, out, failer()); }

    // Sizes the tree ahead from a count of the opening brackets, so that it
    // is not copied while it grows: every object takes at most one Fields and
    // one node, every array one node. Element strings, the only other nodes,
    // are rare in components and may still grow the nodes. `{` and `[`
    // differ only in bit 0x20, so one comparison finds both.
    void reserve_tree() {
        using Fixed = std::conditional_t<sizeof(Unit) == 1, std::uint8_t, Unit>;
        const std::span<const Fixed> units(reinterpret_cast<const Fixed*>(s_), n_);
        const std::size_t opens = count_units_if(units, [](Fixed u) { return (u | 0x20) == '{'; });
        fields_.reserve(opens);
        nodes_.reserve(opens + opens / 8);
    }

    Index add_node(NodeKind kind) {
        Node node;
        node.kind = kind;
        nodes_.push_back(node);
        return nodes_.size() - 1;
    }
    void append_element(Index node) noexcept;

    void deliver_scalar(Slot slot, Scalar v) noexcept;

    const Unit* s_;
    std::size_t n_;
    SyntaxError error_{};
    bool foreign_ = false;

    std::array<Frame, kMaxDepth> frames_;  // [0, depth_) in use
    std::size_t depth_ = 0;

    Index root_ = kNone;
    std::vector<Node> nodes_;
    std::vector<Fields> fields_;
    Decoded decoded_;  // the contents of stored strings that had escapes
    Decoded key_;      // scratch for a key that has escapes
};

// The pass is a set of labelled states, each named by what has just been
// read; p is the position of the next byte. Whitespace is skipped on entry
// to each state, so "the byte after" anything is the next non-space byte.
template <class Unit, bool Common>
bool TreeReader<Unit, Common>::read() {
    reserve_tree();
    std::size_t p = 0;

value:  // the root, or a member's value after `:`
    if (p < n_ && value_of(s_[p]) > ' ') goto value_at;  // compact text
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInValue, p);

value_at:  // a value starts at the non-space byte p
    switch (s_[p]) {
        case '"':
            if (!read_string_value(p)) return false;
            goto value_done;
        case '{':
            if (!open(p, true)) return false;
            goto object_start;
        case '[':
            if (!open(p, false)) return false;
            goto array_start;
        default:
            if (!read_scalar(p)) return false;
            goto value_done;
    }

value_done:
    if (depth_ == 0) goto root_done;
    if (frames_[depth_ - 1].object) goto object_member;
    goto array_element;

array_start:  // `[`: an element or `]`
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInList, p);
    if (s_[p] == ']') goto close;
    goto value_at;

array_element:  // an element: `,` or `]`
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInList, p);
    if (s_[p] == ']') goto close;
    if (s_[p] != ',') return fail(Failure::ExpectedCommaOrBracket, p);
    ++p;
    if (p < n_ && (s_[p] == '{' || s_[p] == '"')) goto value_at;  // compact text
    // `,`: an element; `]` here is the trailing comma, any other bad byte
    // is reported by the value.
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInValue, p);
    if (s_[p] == ']') return fail(Failure::TrailingComma, p);
    goto value_at;

object_start:  // `{`: a key or `}`
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInObject, p);
    if (s_[p] == '}') goto close;
    if (s_[p] != '"') return fail(Failure::KeyMustBeString, p);

object_key:  // a key starts at the quote at p; then `:`
    if (!read_key(p)) return false;
    if (p < n_ && s_[p] == ':') {  // compact text: no space to skip
        ++p;
        goto value;
    }
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInObject, p);
    if (s_[p] != ':') return fail(Failure::ExpectedColon, p);
    ++p;
    goto value;

object_member:  // a member's value: `,` or `}`
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInObject, p);
    if (s_[p] == '}') goto close;
    if (s_[p] != ',') return fail(Failure::ExpectedCommaOrBrace, p);
    ++p;
    if (p < n_ && s_[p] == '"') goto object_key;  // compact text
    // `,`: a key; `}` here is the trailing comma.
    p = skip_space(p);
    if (p == n_) return fail(Failure::EofInValue, p);
    if (s_[p] == '}') return fail(Failure::TrailingComma, p);
    if (s_[p] != '"') return fail(Failure::KeyMustBeString, p);
    goto object_key;

close:  // the closing bracket at p ends the innermost container
    ++p;
    --depth_;
    goto value_done;

root_done:  // the root value: only whitespace may follow
    p = skip_space(p);
    if (p == n_) return true;
    return fail(Failure::TrailingCharacters, p);
}

// A string value whose opening quote is at p, stored when its slot uses it.
template <class Unit, bool Common>
bool TreeReader<Unit, Common>::read_string_value(std::size_t& p) {
    const Slot slot = value_slot();
    const bool stored =
        slot == Slot::Element || slot == Slot::Text || slot == Slot::Translate || slot == Slot::Color;
    if (!stored) {
        if (scan_string(p, nullptr) == Scan::Failed) return false;
        deliver_scalar(slot, Scalar::Other);
        return !foreign();
    }
    const std::size_t open_quote = p;
    const std::size_t before = decoded_.size();
    const Scan scan = scan_string(p, &decoded_);
    if (scan == Scan::Failed) return false;
    const StrRef ref = scan == Scan::Plain ? StrRef{open_quote + 1, p - open_quote - 2}
                                           : StrRef{before | StrRef::kDecoded, decoded_.size() - before};
    // The game reads every code in a text, colour or not.
    if (Common && slot != Slot::Color && holds_section(ref)) return leave();
    switch (slot) {
        case Slot::Element: {
            const Index node = add_node(NodeKind::String);
            nodes_[node].str = ref;
            append_element(node);
            break;
        }
        case Slot::Text: member_fields().text = ref; break;
        case Slot::Translate: member_fields().translate = ref; break;
        default: member_fields().color = ref; break;
    }
    return true;
}

// A literal or a number at p, or a byte that cannot start a value.
template <class Unit, bool Common>
bool TreeReader<Unit, Common>::read_scalar(std::size_t& p) {
    Scalar v = Scalar::Other;
    switch (s_[p]) {
        case 't':
            if (!read_literal(p, "true")) return false;
            v = Scalar::True;
            break;
        case 'f':
            if (!read_literal(p, "false")) return false;
            v = Scalar::False;
            break;
        case 'n':
            if (!read_literal(p, "null")) return false;
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            if (!read_number(p)) return false;
            break;
        default:
            return fail(Failure::ExpectedValue, p);
    }
    deliver_scalar(value_slot(), v);
    return !foreign();
}

// Opens the array or object whose bracket is at p.
template <class Unit, bool Common>
[[gnu::always_inline]] inline bool TreeReader<Unit, Common>::open(std::size_t& p, bool object) {
    if (depth_ == kMaxDepth) return fail(Failure::RecursionLimit, p);
    ++p;
    const Slot slot = value_slot();
    Frame frame{object, false, Slot::Drop, kNone, kNone};
    if (slot == Slot::Element || (slot == Slot::Extra && !object)) {
        frame.keep = true;
        const Index node = add_node(object ? NodeKind::Object : NodeKind::Array);
        if (object) {
            fields_.emplace_back();
            nodes_[node].link = fields_.size() - 1;
            frame.node = fields_.size() - 1;
        } else {
            frame.node = node;
        }
        if (slot == Slot::Element) {
            append_element(node);
        } else {
            member_fields().extra = node;
        }
    } else {
        deliver_scalar(slot, Scalar::Other);
        if (foreign()) return false;
    }
    frames_[depth_++] = frame;
    return true;
}

// Reads the key whose opening quote is at p and sets the slot of its member.
template <class Unit, bool Common>
bool TreeReader<Unit, Common>::read_key(std::size_t& p) {
    Frame& frame = frames_[depth_ - 1];
    if (!frame.keep) return scan_string(p, nullptr) != Scan::Failed;
    // Most keys are a name written plainly, matched where it stands. A plain
    // key that does not match there is no name at all.
    std::size_t length = 0;
    frame.member = match_key(s_ + p + 1, n_ - p - 1, length);
    if (frame.member != Slot::Drop) {
        p += 1 + length;
    } else {
        key_.clear();
        const Scan scan = scan_string(p, &key_);
        if (scan == Scan::Failed) return false;
        if (scan == Scan::Decoded) {
            // An escaped key matches as a whole, closed by a quote of its own.
            key_.push_back('"');
            const Slot slot = match_key(key_.data(), key_.size(), length);
            if (length == key_.size()) frame.member = slot;
        }
    }
    // The game reads "translate" with a language and knows members that
    // this reader drops.
    if (Common && (frame.member == Slot::Drop || frame.member == Slot::Translate)) return leave();
    return true;
}

template <class Unit, bool Common>
void TreeReader<Unit, Common>::append_element(Index node) noexcept {
    if (depth_ == 0) {
        root_ = node;
        return;
    }
    Frame& frame = frames_[depth_ - 1];
    if (frame.last == kNone) {
        nodes_[frame.node].link = node;
    } else {
        nodes_[frame.last].next = node;
    }
    frame.last = node;
}

// Records a value that is not stored: a boolean sets a flag, anything else
// leaves the member's slot absent (the last occurrence of a key counts).
template <class Unit, bool Common>
[[gnu::always_inline]] inline void TreeReader<Unit, Common>::deliver_scalar(Slot slot, Scalar v) noexcept {
    // The game shows a number or boolean given as text (or as an element)
    // as its JSON text; the common subset takes only values of the kinds the
    // members use.
    if (Common && (v == Scalar::Other || slot == Slot::Element || slot == Slot::Text)) foreign_ = true;
    switch (slot) {
        case Slot::Drop:
        case Slot::Element: return;
        case Slot::Text: member_fields().text = {}; return;
        case Slot::Translate: member_fields().translate = {}; return;
        case Slot::Color: member_fields().color = {}; return;
        case Slot::Extra: member_fields().extra = kNone; return;
        default: {
            Fields& f = member_fields();
            const auto bit = static_cast<std::uint8_t>(1u << flag_index(slot));
            f.given = static_cast<std::uint8_t>(v == Scalar::Other ? f.given & ~bit : f.given | bit);
            f.on = static_cast<std::uint8_t>(v == Scalar::True ? f.on | bit : f.on & ~bit);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The walk: spans from the tree, with inheritance.

// Appends the spans of `text`, which holds a section sign, with the
// inherited colour and style when its legacy codes carry a colour and leave
// some text; false, appending nothing, otherwise.
[[gnu::noinline]] bool push_coded_text(TextView text, const std::optional<TextColor>& color, Style style,
                                       RubricBuilder& out) {
    const Rubric coded = parse(text);
    bool has_text = false, has_color = false;
    for (const SpanView span : coded) {
        has_text = has_text || !span.text.empty();
        has_color = has_color || span.color.has_value();
    }
    if (!has_text || !has_color) return false;
    for (const SpanView span : coded)
        out.append(span.text, span.color ? span.color : color, span.style.merged_with(style));
    return true;
}

// Appends `text` with the inherited colour and style. Legacy codes in it are
// used only when they carry a colour and leave some text; otherwise the text
// is kept whole, codes included. Without a section sign the legacy reader
// gives the whole text as one uncoloured span, which is appended whole anyway.
inline void push_text_with_inheritance(TextView text, bool has_section, const std::optional<TextColor>& color,
                                       Style style, RubricBuilder& out) {
    if (text.empty()) return;
    if (has_section && push_coded_text(text, color, style, out)) return;
    out.append(text, color, style);
}

// The walk over the tree. `Common`: stop, with foreign() true, at a list
// whose first element passes formatting on to the others.
template <class Unit, bool Common>
class SpanExtractor {
public:
    SpanExtractor(const TreeReader<Unit, Common>& tree, TextView input, RubricBuilder& out) noexcept
        : tree_(tree), input_(input), out_(out) {}

    bool foreign() const noexcept { return Common && foreign_; }

    // Depth is bounded by the reader's nesting limit.
    void extract_spans(Index node, const std::optional<TextColor>& color, Style style) {
        const Node& n = tree_.nodes()[node];
        switch (n.kind) {
            case NodeKind::String:
                push_text(n.str, color, style);
                return;
            case NodeKind::Array:
                if (Common && first_is_parent(n)) {
                    foreign_ = true;
                    return;
                }
                extract_elements(node, color, style);
                return;
            case NodeKind::Object:
                extract_object(tree_.fields()[n.link], color, style);
                return;
        }
    }

private:
    void extract_elements(Index array, const std::optional<TextColor>& color, Style style) {
        for (Index e = tree_.nodes()[array].link; e != kNone && !foreign(); e = tree_.nodes()[e].next)
            extract_spans(e, color, style);
    }

    // Whether the list's first element has others to pass formatting on
    // to: a list, or an object with a colour or a flag of its own. (A
    // string, or an object without either, passes on what it inherited, so
    // its siblings read alike either way.)
    bool first_is_parent(const Node& list) const noexcept {
        if (list.link == kNone || tree_.nodes()[list.link].next == kNone) return false;
        const Node& first = tree_.nodes()[list.link];
        if (first.kind != NodeKind::Object) return first.kind == NodeKind::Array;
        const Fields& f = tree_.fields()[first.link];
        return f.given != 0 || f.color.present();
    }

    void extract_object(const Fields& f, std::optional<TextColor> color, Style style) {
        if (f.color.present())
            if (auto parsed = colors_.template get<Unit>(view(f.color), available(f.color))) color = parsed;
        style = Style::from_bits(static_cast<std::uint8_t>((style.bits() & ~f.given) | f.on));
        if (f.text.present()) push_text(f.text, color, style);
        if (f.translate.present())
            out_.append(view(f.translate), color, style);
        if (f.extra != kNone) extract_elements(f.extra, color, style);
    }

    void push_text(const StrRef& r, const std::optional<TextColor>& color, Style style) {
        const TextView text = view(r);
        // The common subset's reader has left at any string with a `§`.
        push_text_with_inheritance(text, !Common && tree_.holds_section(r), color, style, out_);
    }

    TextView view(const StrRef& r) const noexcept {
        if (!r.decoded()) return {static_cast<const Unit*>(input_.data()) + r.offset, r.size, input_.encoding()};
        const auto& decoded = tree_.decoded();
        const auto* start = decoded.data() + (r.offset & ~StrRef::kDecoded);
        if constexpr (std::is_same_v<Unit, char>) {
            return std::string_view(start, r.size);
        } else {
            return std::span<const char32_t>(start, r.size);
        }
    }

    // How many input units can be read from the start of the string; none
    // for a decoded one, which is not in the input's units.
    std::size_t available(const StrRef& r) const noexcept { return r.decoded() ? 0 : input_.size() - r.offset; }

    const TreeReader<Unit, Common>& tree_;
    TextView input_;
    RubricBuilder& out_;
    ColorMemo& colors_ = ColorMemo::for_this_thread();
    bool foreign_ = false;
};

// The component, or null when `Common` and the text is foreign.
template <bool Common, class Unit>
std::optional<std::variant<Rubric, ParseError>> read_component(TextView json, const Unit* units) {
    TreeReader<Unit, Common> tree(units, json.size());
    if (!tree.read()) {
        if (tree.foreign()) return std::nullopt;
        return ParseError{describe(units, tree.error()), exits::row(kExits, tree.error().failure).message,
                          tree.error().at};
    }
    RubricBuilder rubric;
    if (tree.root() != kNone) {
        rubric.reserve(tree.nodes().size(), json.size(), json.encoding());
        SpanExtractor<Unit, Common> extractor(tree, json, rubric);
        extractor.extract_spans(tree.root(), std::nullopt, Style{});
        if (extractor.foreign()) return std::nullopt;
    }
    return std::move(rubric).build();
}

}  // namespace
}  // namespace rubric
