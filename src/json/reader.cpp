// The JSON component reader.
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
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json.hpp"
#include "json/number.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

using Index = std::size_t;
inline constexpr Index kNone = static_cast<Index>(-1);

// Arrays and objects may nest this deep; the next opening bracket fails.
inline constexpr std::size_t kMaxDepth = 127;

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
constexpr auto kByteClasses = make_byte_classes();

constexpr bool is_space(unsigned char c) noexcept { return kByteClasses[c] & kSpace; }
constexpr bool is_string_stop(unsigned char c) noexcept { return kByteClasses[c] & kStringStop; }
constexpr bool is_digit(unsigned char c) noexcept { return kByteClasses[c] & kDigit; }

constexpr bool is_high_surrogate(std::uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

// ---------------------------------------------------------------------------
// The exit table: every syntax error the reader reports, its message and
// where it lies. An error is kept as a failure and a byte offset k; line and
// column are worked out from k only when the message is built.
//   AtEnd: k is the length of the input (the text ran out). Whenever the
//     text runs out before any other error, the failure is one of these four.
//   PastByte: k is just past the byte b that the raise site names, so the
//     column is b's 1-based byte column (b is the first byte of a multi-byte
//     character). Each row says which byte that is.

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

enum class Placement : std::uint8_t { AtEnd, PastByte };

struct Exit {
    Failure failure;
    Placement placement;
    std::string_view message;
};

constexpr Exit kExits[] = {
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

constexpr bool exits_in_order() {
    for (std::size_t i = 0; i < std::size(kExits); ++i)
        if (static_cast<std::size_t>(kExits[i].failure) != i) return false;
    return true;
}
static_assert(exits_in_order(), "kExits must list every Failure in enumeration order");

struct SyntaxError {
    Failure failure;
    std::size_t offset;  // k: the error lies just before byte k
};

// "{message} at line {L} column {C}": L is 1 plus the line feeds in the first
// k bytes, C the number of bytes after the last of them. Only a line feed
// starts a line.
std::string describe(std::string_view text, SyntaxError e) {
    const std::string_view before = text.substr(0, e.offset);
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = before.find('\n'); i != std::string_view::npos; i = before.find('\n', i + 1)) {
        ++line;
        line_start = i + 1;
    }
    std::string out(kExits[static_cast<std::size_t>(e.failure)].message);
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(e.offset - line_start);
    return out;
}

// ---------------------------------------------------------------------------
// The component tree.

// A stored string: `size` bytes at `offset`, in the input when the string had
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

// The last value of one of the five flags.
enum class Flag : std::uint8_t { Inherit, On, Off };

// The members of one object that components use; an absent member, or one
// whose last value has the wrong kind, reads as absent.
struct Fields {
    StrRef text, translate, color;
    Index extra = kNone;  // the "extra" array node
    std::array<Flag, 5> flags{Flag::Inherit, Flag::Inherit, Flag::Inherit, Flag::Inherit, Flag::Inherit};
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

// Whether the N - 1 bytes at p are those of `word` (4 to 16 of them): two
// overlapping word loads on each side instead of a call to memcmp.
template <std::size_t N>
bool same_bytes(const unsigned char* p, const char (&word)[N]) noexcept {
    constexpr std::size_t n = N - 1;
    static_assert(n >= 4 && n <= 16);
    using Word = std::conditional_t<(n <= 8), std::uint32_t, std::uint64_t>;
    constexpr std::size_t tail = n - sizeof(Word);
    Word a, b, c, d;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, word, sizeof b);
    std::memcpy(&c, p + tail, sizeof c);
    std::memcpy(&d, word + tail, sizeof d);
    return a == b && c == d;
}

// The slot of an object member whose key starts at q, when the bytes there
// are one of the names the slots use followed by a closing quote; `length` is
// then the name's length plus one. Drop, for anything else.
[[gnu::always_inline]] inline Slot match_key(const unsigned char* q, std::size_t available, std::size_t& length) noexcept {
    const auto is = [&]<std::size_t N>(const char (&word)[N]) {
        if (available < N - 1 || !same_bytes(q, word)) return false;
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
            if (is("bold\"")) return Slot::Bold;
            break;
        case 'i':
            if (is("italic\"")) return Slot::Italic;
            break;
        case 'u':
            if (is("underlined\"")) return Slot::Underlined;
            break;
        case 's':
            if (is("strikethrough\"")) return Slot::Strikethrough;
            break;
        case 'o':
            if (is("obfuscated\"")) return Slot::Obfuscated;
            break;
        default: break;
    }
    return Slot::Drop;
}

// ---------------------------------------------------------------------------
// The syntax pass.

// An open array or object.
struct Frame {
    bool object = false;
    bool keep = false;         // whether values inside are stored
    Slot member = Slot::Drop;  // object: the slot of the member being read
    Index node = kNone;        // array: its node (or kNone); object: its Fields
    Index last = kNone;        // array: its last kept element
};

// What a scalar value is, as far as the slots care.
enum class Scalar : std::uint8_t { True, False, Other };

class TreeReader {
public:
    explicit TreeReader(std::string_view text) noexcept
        : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

    // Checks the whole text and builds the tree; false on a syntax error.
    bool read();

    SyntaxError error() const noexcept { return error_; }
    Index root() const noexcept { return root_; }
    const std::vector<Node>& nodes() const noexcept { return nodes_; }
    const std::vector<Fields>& fields() const noexcept { return fields_; }
    const std::string& decoded() const noexcept { return decoded_; }

private:
    // The one way out on a syntax error. `at` is the byte the failure names,
    // or the end of the input for the EOF failures.
    bool fail(Failure f, std::size_t at) noexcept {
        const bool at_end = kExits[static_cast<std::size_t>(f)].placement == Placement::AtEnd;
        error_ = {f, at_end ? n_ : at + 1};
        return false;
    }

    std::size_t skip_space(std::size_t p) const noexcept {
        while (p < n_ && is_space(s_[p])) ++p;
        return p;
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
    bool read_literal(std::size_t& p, std::string_view word);
    bool read_number(std::size_t& p);

    enum class Scan : std::uint8_t { Failed, Plain, Decoded };
    // Reads the string whose opening quote is at p; afterwards p is just past
    // the closing quote. Plain: the contents are the input bytes between the
    // quotes and nothing was appended. Decoded: the contents had escapes and,
    // when `out` is given, were appended to it decoded.
    Scan scan_string(std::size_t& p, std::string* out) {
        // Most strings have no escape: one search finds their closing quote.
        const std::size_t q = find_string_stop(p + 1);
        if (q < n_ && s_[q] == '"') {
            p = q + 1;
            return Scan::Plain;
        }
        return scan_escaped_string(p, out);
    }
    Scan scan_escaped_string(std::size_t& p, std::string* out);
    bool read_escape(std::size_t& q, std::string* out);
    bool read_hex4(std::size_t at, std::uint32_t& value);
    std::size_t find_string_stop(std::size_t p) const noexcept;

    // Sizes the tree ahead from a count of the opening brackets, so that it
    // is not copied while it grows: every object takes at most one Fields and
    // one node, every array one node. Element strings, the only other nodes,
    // are rare in components and may still grow the nodes. The count runs in
    // blocks of 255 bytes with a byte-wide counter, which compilers vectorise.
    void reserve_tree() {
        std::size_t opens = 0;
        for (std::size_t i = 0; i < n_;) {
            const std::size_t end = std::min(n_, i + 255);
            std::uint8_t block = 0;
            for (; i < end; ++i) block += static_cast<std::uint8_t>(s_[i] == '{' || s_[i] == '[');
            opens += block;
        }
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

    const unsigned char* s_;
    std::size_t n_;
    SyntaxError error_{};

    std::array<Frame, kMaxDepth> frames_{};
    std::size_t depth_ = 0;

    Index root_ = kNone;
    std::vector<Node> nodes_;
    std::vector<Fields> fields_;
    std::string decoded_;  // the contents of stored strings that had escapes
    std::string key_;      // scratch for a key that has escapes
};

// The pass is a set of labelled states, each named by what has just been
// read; p is the position of the next byte. Whitespace is skipped on entry
// to each state, so "the byte after" anything is the next non-space byte.
bool TreeReader::read() {
    reserve_tree();
    std::size_t p = 0;

value:  // the root, or a member's value after `:`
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
bool TreeReader::read_string_value(std::size_t& p) {
    const Slot slot = value_slot();
    const bool stored =
        slot == Slot::Element || slot == Slot::Text || slot == Slot::Translate || slot == Slot::Color;
    if (!stored) {
        if (scan_string(p, nullptr) == Scan::Failed) return false;
        deliver_scalar(slot, Scalar::Other);
        return true;
    }
    const std::size_t open_quote = p;
    const std::size_t before = decoded_.size();
    const Scan scan = scan_string(p, &decoded_);
    if (scan == Scan::Failed) return false;
    const StrRef ref = scan == Scan::Plain ? StrRef{open_quote + 1, p - open_quote - 2}
                                           : StrRef{before | StrRef::kDecoded, decoded_.size() - before};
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
bool TreeReader::read_scalar(std::size_t& p) {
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
    return true;
}

// Opens the array or object whose bracket is at p.
[[gnu::always_inline]] inline bool TreeReader::open(std::size_t& p, bool object) {
    if (depth_ == kMaxDepth) return fail(Failure::RecursionLimit, p);
    ++p;
    const Slot slot = value_slot();
    Frame frame;
    frame.object = object;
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
    }
    frames_[depth_++] = frame;
    return true;
}

// Reads the key whose opening quote is at p and sets the slot of its member.
bool TreeReader::read_key(std::size_t& p) {
    Frame& frame = frames_[depth_ - 1];
    if (!frame.keep) return scan_string(p, nullptr) != Scan::Failed;
    // Most keys are a name written plainly, matched where it stands. A plain
    // key that does not match there is no name at all.
    std::size_t length = 0;
    frame.member = match_key(s_ + p + 1, n_ - p - 1, length);
    if (frame.member != Slot::Drop) {
        p += 1 + length;
        return true;
    }
    key_.clear();
    const Scan scan = scan_string(p, &key_);
    if (scan != Scan::Decoded) return scan != Scan::Failed;
    // An escaped key matches as a whole, closed by a quote of its own.
    key_.push_back('"');
    const Slot slot = match_key(reinterpret_cast<const unsigned char*>(key_.data()), key_.size(), length);
    if (length == key_.size()) frame.member = slot;
    return true;
}

void TreeReader::append_element(Index node) noexcept {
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
[[gnu::always_inline]] inline void TreeReader::deliver_scalar(Slot slot, Scalar v) noexcept {
    switch (slot) {
        case Slot::Drop:
        case Slot::Element: return;
        case Slot::Text: member_fields().text = {}; return;
        case Slot::Translate: member_fields().translate = {}; return;
        case Slot::Color: member_fields().color = {}; return;
        case Slot::Extra: member_fields().extra = kNone; return;
        default:
            member_fields().flags[flag_index(slot)] =
                v == Scalar::True ? Flag::On : v == Scalar::False ? Flag::Off : Flag::Inherit;
            return;
    }
}

// `true`, `false` or `null` starting at p; the first byte already matches.
bool TreeReader::read_literal(std::size_t& p, std::string_view word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
        const std::size_t q = p + i;
        if (q == n_) return fail(Failure::EofInValue, q);
        if (s_[q] != static_cast<unsigned char>(word[i])) return fail(Failure::ExpectedIdent, q);
    }
    p += word.size();
    return true;
}

// A number starting at p (a `-` or a digit). Nothing is skipped inside it.
// Its value is not kept; it is only checked to fit a 64-bit float.
bool TreeReader::read_number(std::size_t& p) {
    std::size_t q = p;
    if (s_[q] == '-') {
        ++q;
        if (q == n_) return fail(Failure::EofInValue, q);
        if (!is_digit(s_[q])) return fail(Failure::InvalidNumber, q);
    }
    DecimalShape shape;
    shape.digits_begin = q;
    if (s_[q] == '0') {
        ++q;
        if (q < n_ && is_digit(s_[q])) return fail(Failure::InvalidNumber, q);
    } else {
        shape.significant = true;
        while (q < n_ && is_digit(s_[q])) ++q;
        shape.integer_digits = q - shape.digits_begin;
    }
    if (q < n_ && s_[q] == '.') {
        ++q;
        if (q == n_) return fail(Failure::EofInValue, q);
        if (!is_digit(s_[q])) return fail(Failure::InvalidNumber, q);
        while (q < n_ && is_digit(s_[q])) {
            if (!shape.significant) {
                if (s_[q] == '0') {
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
    if (q < n_ && (s_[q] == 'e' || s_[q] == 'E')) {
        ++q;
        bool negative = false;
        if (q < n_ && (s_[q] == '+' || s_[q] == '-')) {
            negative = s_[q] == '-';
            ++q;
        }
        if (q == n_) return fail(Failure::EofInValue, q);
        if (!is_digit(s_[q])) return fail(Failure::InvalidNumber, q);
        // The exponent is gathered as a signed 32-bit value. Past 2147483647
        // the number is out of range at once when it grows (non-zero
        // significand, positive exponent); otherwise it is zero.
        constexpr std::int32_t kMax = 2147483647;
        std::int32_t e = 0;
        bool saturated = false;
        while (q < n_ && is_digit(s_[q])) {
            const std::int32_t d = s_[q] - '0';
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
    if (overflows_double(reinterpret_cast<const char*>(s_), shape, exponent))
        return fail(Failure::NumberOutOfRange, q - 1);
    p = q;
    return true;
}

// The first byte at or after p that ends a plain run of string contents, or
// n_. Eight bytes at a time: in each word, the bytes below 0x20 and those
// equal to `"` or `\` get their high bit set by the usual zero-byte tricks.
// Stray bits can appear only above a genuine stop byte, so on a little-endian
// machine the lowest set bit marks the first stop exactly.
[[gnu::always_inline]] inline std::size_t TreeReader::find_string_stop(std::size_t p) const noexcept {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte is a stop when it equals `"` or `\`,
    // or when its unsigned maximum with 0x1F is 0x1F.
    const __m128i controls = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (n_ - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + p));
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, controls), controls),
                                           _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)))
            return p + static_cast<std::size_t>(std::countr_zero(mask));
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        while (n_ - p >= 8) {
            std::uint64_t x;
            std::memcpy(&x, s_ + p, 8);
            const std::uint64_t quote = x ^ (kOnes * '"');
            const std::uint64_t backslash = x ^ (kOnes * '\\');
            const std::uint64_t stops = (((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                                         ((backslash - kOnes) & ~backslash)) &
                                        kHighs;
            if (stops) return p + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
            p += 8;
        }
    }
    while (p < n_ && !is_string_stop(s_[p])) ++p;
    return p;
}

// scan_string for a string that has an escape or ends badly, read again from
// its opening quote at p.
TreeReader::Scan TreeReader::scan_escaped_string(std::size_t& p, std::string* out) {
    std::size_t run = p + 1;  // start of the plain run not yet copied
    std::size_t q = run;
    bool escaped = false;
    for (;;) {
        q = find_string_stop(q);
        if (q == n_) {
            fail(Failure::EofInString, q);
            return Scan::Failed;
        }
        const unsigned char c = s_[q];
        if (c == '"') {
            if (escaped && out) out->append(reinterpret_cast<const char*>(s_ + run), q - run);
            p = q + 1;
            return escaped ? Scan::Decoded : Scan::Plain;
        }
        if (c != '\\') {
            fail(Failure::ControlCharacter, q);
            return Scan::Failed;
        }
        if (out) out->append(reinterpret_cast<const char*>(s_ + run), q - run);
        escaped = true;
        if (!read_escape(q, out)) return Scan::Failed;
        run = q;
    }
}

// The escape whose backslash is at q; afterwards q is just past it.
bool TreeReader::read_escape(std::size_t& q, std::string* out) {
    const std::size_t e = q + 1;
    if (e == n_) return fail(Failure::EofInString, e);
    char simple;
    switch (s_[e]) {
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
            if (!read_hex4(hex, unit)) return false;
            if (is_low_surrogate(unit)) return fail(Failure::LoneLeadingSurrogate, hex + 3);
            std::size_t after = hex + 4;
            char32_t code = unit;
            if (is_high_surrogate(unit)) {
                // A high surrogate must be followed directly by `\u` and a low one.
                if (after == n_) return fail(Failure::EofInString, after);
                if (s_[after] != '\\') return fail(Failure::UnexpectedEndOfHexEscape, after);
                if (after + 1 == n_) return fail(Failure::EofInString, after + 1);
                if (s_[after + 1] != 'u') return fail(Failure::UnexpectedEndOfHexEscape, after + 1);
                const std::size_t hex2 = after + 2;
                std::uint32_t low;
                if (!read_hex4(hex2, low)) return false;
                if (!is_low_surrogate(low)) return fail(Failure::LoneLeadingSurrogate, hex2 + 3);
                code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                after = hex2 + 4;
            }
            if (out) utf8::append(*out, code);
            q = after;
            return true;
        }
        default: return fail(Failure::InvalidEscape, e);
    }
    if (out) out->push_back(simple);
    q = e + 1;
    return true;
}

// Four hex digits at `at`. Fewer than four bytes left (a closing quote counts
// as one) is the end of the text inside a string.
bool TreeReader::read_hex4(std::size_t at, std::uint32_t& value) {
    if (n_ - at < 4) return fail(Failure::EofInString, n_);
    const std::uint8_t a = kHexValues[s_[at]], b = kHexValues[s_[at + 1]],
                       c = kHexValues[s_[at + 2]], d = kHexValues[s_[at + 3]];
    if ((a | b | c | d) & kNotHex) {
        std::size_t i = 0;
        while (kHexValues[s_[at + i]] != kNotHex) ++i;
        return fail(Failure::InvalidEscape, at + i);
    }
    value = static_cast<std::uint32_t>(a << 12 | b << 8 | c << 4 | d);
    return true;
}

// ---------------------------------------------------------------------------
// The walk: spans from the tree, with inheritance.

// Whether `text` holds a `§` (C2 A7).
bool has_section_sign(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* hit = std::memchr(p, utf8::kSectionLead, static_cast<std::size_t>(end - p))) {
        p = static_cast<const char*>(hit) + 1;
        if (p < end && static_cast<unsigned char>(*p) == utf8::kSectionTail) return true;
    }
    return false;
}

// Appends `text` with the inherited colour and style. Legacy codes in it are
// used only when they carry a colour and leave some text; otherwise the text
// is kept whole, codes included.
void push_text_with_inheritance(std::string_view text, const std::optional<TextColor>& color,
                                Style style, RubricBuilder& out) {
    if (text.empty()) return;
    // Without a section sign the legacy reader gives the whole text as one
    // uncoloured span, which is appended whole anyway.
    if (has_section_sign(text)) {
        const Rubric coded = parse(text);
        bool has_text = false, has_color = false;
        for (const SpanView span : coded) {
            has_text = has_text || !span.text.empty();
            has_color = has_color || span.color.has_value();
        }
        if (has_text && has_color) {
            for (const SpanView span : coded)
                out.append(span.text, span.color ? span.color : color, span.style.merged_with(style));
            return;
        }
    }
    out.append(text, color, style);
}

class SpanExtractor {
public:
    SpanExtractor(const TreeReader& tree, std::string_view input, RubricBuilder& out) noexcept
        : tree_(tree), input_(input), out_(out) {}

    // Depth is bounded by the reader's nesting limit.
    void extract_spans(Index node, const std::optional<TextColor>& color, Style style) {
        const Node& n = tree_.nodes()[node];
        switch (n.kind) {
            case NodeKind::String:
                push_text_with_inheritance(view(n.str), color, style, out_);
                return;
            case NodeKind::Array:
                extract_elements(node, color, style);
                return;
            case NodeKind::Object:
                extract_object(tree_.fields()[n.link], color, style);
                return;
        }
    }

private:
    void extract_elements(Index array, const std::optional<TextColor>& color, Style style) {
        for (Index e = tree_.nodes()[array].link; e != kNone; e = tree_.nodes()[e].next)
            extract_spans(e, color, style);
    }

    void extract_object(const Fields& f, std::optional<TextColor> color, Style style) {
        if (f.color.present())
            if (auto parsed = TextColor::parse(view(f.color))) color = parsed;
        const auto apply = [&f](std::size_t i, bool inherited) {
            return f.flags[i] == Flag::Inherit ? inherited : f.flags[i] == Flag::On;
        };
        style.bold = apply(0, style.bold);
        style.italic = apply(1, style.italic);
        style.underlined = apply(2, style.underlined);
        style.strikethrough = apply(3, style.strikethrough);
        style.obfuscated = apply(4, style.obfuscated);
        if (f.text.present()) push_text_with_inheritance(view(f.text), color, style, out_);
        if (f.translate.present())
            out_.append(view(f.translate), color, style);
        if (f.extra != kNone) extract_elements(f.extra, color, style);
    }

    std::string_view view(const StrRef& r) const noexcept {
        if (r.decoded()) return std::string_view(tree_.decoded()).substr(r.offset & ~StrRef::kDecoded, r.size);
        return input_.substr(r.offset, r.size);
    }

    const TreeReader& tree_;
    std::string_view input_;
    RubricBuilder& out_;
};

}  // namespace

std::variant<Rubric, ParseError> try_parse_json_component(std::string_view json) {
    TreeReader tree(json);
    if (!tree.read()) return ParseError{describe(json, tree.error())};
    RubricBuilder rubric;
    if (tree.root() != kNone) {
        rubric.reserve(tree.nodes().size(), json.size(), Encoding::Latin1);
        SpanExtractor(tree, json, rubric).extract_spans(tree.root(), std::nullopt, Style{});
    }
    return std::move(rubric).build();
}

}  // namespace rubric
