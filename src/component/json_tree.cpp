// JSON text into a value Tree, for the component rules. One pass over the
// text's own units (UTF-8 bytes, or the Latin-1, UCS-2 or UCS-4 units of
// fixed-width text), with the scanning pieces parse_json uses: strings of
// UTF-8 text without escapes are borrowed from the input; escaped ones, and
// every string of fixed-width text, are written as UTF-8 into room the caller
// keeps. Containers go on the tree's own stack, so deep nesting costs no
// native stack. The grammar and the nesting limit are parse_json's: on any
// failure the text is handed to that reader, whose message and position are
// the error.
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "component/component.hpp"
#include "json/scan.hpp"
#include "text/text_view.hpp"

namespace rubric::component {
namespace {

// The most UTF-8 bytes a unit of the input can become, escapes included (an
// escape is never longer decoded than written).
template <class Unit>
constexpr std::size_t kBytesPerUnit = std::is_same_v<Unit, char> ? 1 : sizeof(Unit) == 1 ? 2 : sizeof(Unit) + 1;

template <class Unit>
class JsonTreeReader {
public:
    // `room`, when given, has kBytesPerUnit<Unit> bytes for every unit of the
    // text and json::kRoomToSpare more, and must outlive the tree; without it (UTF-8 text only) decoded
    // strings are kept by the tree.
    JsonTreeReader(const Unit* s, std::size_t n, Tree& out, char* room) noexcept
        : s_(s), n_(n), out_(out), room_{room, s + n} {}

    // Reads the whole text into the tree; false on any syntax error.
    bool read();

private:
    // Errors are only told apart from success here.
    static bool fail(json::Failure, std::size_t) noexcept { return false; }
    std::size_t skip(std::size_t p) const noexcept { return json::skip_space(s_, n_, p); }
    // Units [from, to), which hold no escape, as UTF-8.
    std::string_view text(std::size_t from, std::size_t to) noexcept {
        if constexpr (std::is_same_v<Unit, char>) {
            return {s_ + from, to - from};
        } else {
            char* start = room_.at;
            json::append_run(room_, s_ + from, s_ + to);
            return {start, static_cast<std::size_t>(room_.at - start)};
        }
    }

    // The string whose quote is at p, its contents in `contents`; p ends past
    // the closing quote.
    bool string(std::size_t& p, std::string_view& contents);
    bool escaped_string(std::size_t& p, std::string_view& contents);
    bool number(std::size_t& p);
    bool literal(std::size_t& p);

    const Unit* s_;
    std::size_t n_;
    Tree& out_;
    json::Utf8Cursor room_;
    std::string decoded_;  // scratch for a string with escapes, without room
    std::size_t depth_ = 0;
    std::array<bool, json::kMaxDepth> object_{};  // whether each open container is an object
};

template <class Unit>
bool JsonTreeReader<Unit>::read() {
    // A component holds about one value for every eight bytes.
    out_.reserve(n_ / 8 + 1);
    std::size_t p = skip(0);
    std::string_view contents;

value_at:  // a value starts at p, which may be the end
    if (p == n_) return false;
    switch (s_[p]) {
        case '"':
            if (!string(p, contents)) return false;
            out_.string(contents);
            break;
        case '{':
        case '[': {
            const bool object = s_[p] == '{';
            if (depth_ == json::kMaxDepth) return false;
            object_[depth_++] = object;
            object ? out_.open_object() : out_.open_list();
            p = skip(p + 1);
            if (p < n_ && s_[p] == (object ? '}' : ']')) {
                ++p;
                --depth_;
                out_.close();
                break;
            }
            if (object) goto key;
            goto value_at;
        }
        case 't':
        case 'f':
        case 'n':
            if (!literal(p)) return false;
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            if (!number(p)) return false;
            break;
        default:
            return false;
    }

after_value:  // `,` or the closing bracket of the innermost container
    p = skip(p);
    if (depth_ == 0) return p == n_;
    if (p == n_) return false;
    if (s_[p] == ',') {
        p = skip(p + 1);
        if (object_[depth_ - 1]) goto key;
        goto value_at;
    }
    if (s_[p] != (object_[depth_ - 1] ? '}' : ']')) return false;
    ++p;
    --depth_;
    out_.close();
    goto after_value;

key:  // a key, `:` and its value
    if (p == n_ || s_[p] != '"' || !string(p, contents)) return false;
    out_.key(contents);
    p = skip(p);
    if (p == n_ || s_[p] != ':') return false;
    p = skip(p + 1);
    goto value_at;
}

// Most strings have no escape: one search finds the closing quote.
template <class Unit>
[[gnu::always_inline]] inline bool JsonTreeReader<Unit>::string(std::size_t& p, std::string_view& contents) {
    const std::size_t q = json::find_string_stop(s_, n_, p + 1);
    if (q < n_ && s_[q] == '"') [[likely]] {
        contents = text(p + 1, q);
        p = q + 1;
        return true;
    }
    return escaped_string(p, contents);
}

// A string with an escape (or a bad ending), read again from its quote.
template <class Unit>
bool JsonTreeReader<Unit>::escaped_string(std::size_t& p, std::string_view& contents) {
    if (room_.at) {
        char* start = room_.at;
        if (json::scan_escaped_string(s_, n_, p, &room_, fail) == json::Scan::Failed) return false;
        contents = {start, static_cast<std::size_t>(room_.at - start)};
        return true;
    }
    decoded_.clear();
    if (json::scan_escaped_string(s_, n_, p, &decoded_, fail) == json::Scan::Failed) return false;
    contents = out_.own(decoded_);
    return true;
}

template <class Unit>
bool JsonTreeReader<Unit>::literal(std::size_t& p) {
    const auto first = s_[p];
    if (!json::read_literal(s_, n_, p, first == 't' ? "true" : first == 'f' ? "false" : "null", fail)) return false;
    if (first == 'n') out_.null();
    else out_.boolean(first == 't');
    return true;
}

// A number: Int when it is written as an integer that fits, else Double.
template <class Unit>
bool JsonTreeReader<Unit>::number(std::size_t& p) {
    const std::size_t begin = p;
    bool integral;
    if (!json::read_number(s_, n_, p, integral, fail)) return false;
    // A number is ASCII, which one-byte units (Latin-1) hold as UTF-8 does:
    // its text is borrowed from them as it stands.
    const std::string_view digits =
        sizeof(Unit) == 1 ? std::string_view(reinterpret_cast<const char*>(s_ + begin), p - begin) : text(begin, p);
    std::int64_t whole = 0;
    if (integral && std::from_chars(digits.data(), digits.data() + digits.size(), whole).ec == std::errc()) {
        out_.integer(Kind::Int, whole, digits);
    } else {
        double v = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), v);
        out_.floating(Kind::Double, v, digits);
    }
    return true;
}

// The UTF-8 size of a text.
std::size_t utf8_size(TextView json) noexcept {
    return visit_units(json, [](const auto& units) { return json::utf8_bytes(units.data(), 0, units.size()); });
}

// Room for the strings of one text, kept from call to call.
class TextRoom {
public:
    // Room for `bytes` bytes, valid until the next call.
    char* reserve(std::size_t bytes) {
        if (capacity_ < bytes) {
            data_ = std::make_unique_for_overwrite<char[]>(bytes);
            capacity_ = bytes;
        }
        return data_.get();
    }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

}  // namespace

bool read_json(std::string_view json, Tree& out) {
    return JsonTreeReader<char>(json.data(), json.size(), out, nullptr).read();
}

std::size_t expansion_limit(TextView json) noexcept { return expansion_limit(utf8_size(json)); }

std::size_t expansion_limit(std::size_t input_size) noexcept {
    constexpr std::size_t kFloor = std::size_t{1} << 20;
    return input_size > kFloor / 32 ? input_size * 32 : kFloor;
}

namespace {

// Each thread keeps the tree of its last component, up to this many values,
// so that the next one is read into storage already in memory: fresh pages
// for every call cost more than the reading. A call made while the tree is
// in use (a translation lookup that reads a component) has one of its own.
constexpr std::size_t kKeptValues = std::size_t{1} << 16;
// The room for its strings is kept alike, up to this many bytes.
constexpr std::size_t kKeptRoom = std::size_t{1} << 22;

struct KeptTree {
    Tree tree;
    TextRoom room;
    bool busy = false;
};

// `read(tree, room)` on this thread's kept tree and room, or on fresh ones.
template <class Read>
std::variant<Rubric, ParseError> in_kept_tree(Read&& read) {
    thread_local KeptTree kept;
    if (kept.busy) {
        Tree own;
        TextRoom room;
        return read(own, room);
    }
    struct Release {
        KeptTree& k;
        ~Release() {
            k.busy = false;
            if (k.tree.capacity() > kKeptValues) k.tree = Tree();
            else k.tree.clear();
            if (k.room.capacity() > kKeptRoom) k.room = TextRoom();
        }
    };
    kept.busy = true;
    const Release release{kept};
    return read(kept.tree, kept.room);
}

std::variant<Rubric, ParseError> read_component(TextView json, const Translations* lang, Tree& tree,
                                                TextRoom& room) {
    const bool read = visit_units(json, [&](const auto& units) {
        using Unit = std::remove_cvref_t<decltype(units[0])>;
        char* at = room.reserve(units.size() * kBytesPerUnit<Unit> + json::kRoomToSpare);
        return JsonTreeReader<Unit>(units.data(), units.size(), tree, at).read();
    });
    if (!read) {
        auto checked = try_parse_json_component(json);
        if (auto* error = std::get_if<ParseError>(&checked)) return std::move(*error);
        // Both readers take the same grammar; should they ever differ, the
        // text is taken as parse_json took it.
        return std::move(std::get<Rubric>(checked));
    }
    return to_rubric(tree.root(), lang, expansion_limit(json), json.size());
}

}  // namespace

std::variant<Rubric, ParseError> read_in_kept_tree(ComponentReader read, std::string_view text,
                                                   const Translations* lang) {
    return in_kept_tree([&](Tree& tree, TextRoom&) { return read(text, lang, tree); });
}

std::variant<Rubric, ParseError> parse_component(TextView json, const Translations* lang) {
    // Most components use only what parse_json's reader takes, and the
    // game's rules read those as it does: that reader, without a value tree,
    // gives them at its own speed, and leaves the others to the tree as soon
    // as it meets what they use beyond that.
    if (auto common = try_parse_common_component(json)) return std::move(*common);
    return in_kept_tree([&](Tree& tree, TextRoom& room) { return read_component(json, lang, tree, room); });
}

}  // namespace rubric::component
