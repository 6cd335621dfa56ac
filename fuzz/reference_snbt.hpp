// A reference SNBT reader, written plainly from the rules in
// src/component/snbt_reader.cpp: recursive, on code points, numbers told
// apart by regular expressions, compounds collected whole before a list
// decides whether one is a wrapper. It says only whether the text is valid
// and what it holds, never where an error lies. Also: a value tree printed
// with every kind shown, for comparing trees in tests and fuzz targets.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/tree.hpp"
#include "text/utf8.hpp"

namespace fuzz::snbt {

using rubric::component::Kind;

// A value as the reference holds it.
struct Node {
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double number = 0;
    std::string text;
    std::vector<std::string> keys;  // Object: the key of each item
    std::vector<Node> items;        // List and Object
};

// Kinds shown: 1b 2s 3i 4l 1.5f 2.5d "s" true [..] {k=..}.
inline void dump_number(std::string& out, Kind kind, std::int64_t integer, double number) {
    char buf[64];
    switch (kind) {
        case Kind::Byte: out += std::to_string(integer) + 'b'; break;
        case Kind::Short: out += std::to_string(integer) + 's'; break;
        case Kind::Int: out += std::to_string(integer) + 'i'; break;
        case Kind::Long: out += std::to_string(integer) + 'l'; break;
        case Kind::Float:
            std::snprintf(buf, sizeof buf, "%.9gf", number);
            out += buf;
            break;
        default:
            std::snprintf(buf, sizeof buf, "%.17gd", number);
            out += buf;
            break;
    }
}

inline void dump(std::string& out, rubric::component::Value v) {
    switch (v.kind()) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += v.boolean() ? "true" : "false"; break;
        case Kind::String: out += '"' + std::string(v.string()) + '"'; break;
        case Kind::List:
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ',';
                dump(out, v.item(i));
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ',';
                out += std::string(v.key(i)) + '=';
                dump(out, v.item(i));
            }
            out += '}';
            break;
        default: dump_number(out, v.kind(), v.integer(), v.number()); break;
    }
}

inline std::string dump(rubric::component::Value v) {
    std::string out;
    if (v) dump(out, v);
    return out;
}

inline void dump(std::string& out, const Node& n) {
    switch (n.kind) {
        case Kind::Null: out += "null"; break;
        case Kind::Bool: out += n.integer ? "true" : "false"; break;
        case Kind::String: out += '"' + n.text + '"'; break;
        case Kind::List:
            out += '[';
            for (std::size_t i = 0; i < n.items.size(); ++i) {
                if (i) out += ',';
                dump(out, n.items[i]);
            }
            out += ']';
            break;
        case Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < n.items.size(); ++i) {
                if (i) out += ',';
                out += n.keys[i] + '=';
                dump(out, n.items[i]);
            }
            out += '}';
            break;
        default: dump_number(out, n.kind, n.integer, n.number); break;
    }
}

inline std::string dump(const Node& n) {
    std::string out;
    dump(out, n);
    return out;
}

// ---------------------------------------------------------------------------
// Numbers.

struct Patterns {
    // D: decimal digits with `_` only between them.
    std::regex hex{"([+-]?)0x([0-9a-f](?:[0-9a-f_]*[0-9a-f])?)((?:[su]?[bsil])?)", std::regex::icase};
    std::regex binary{"([+-]?)0b([01](?:[01_]*[01])?)((?:[su]?[bsil])?)", std::regex::icase};
    std::regex decimal{"([+-]?)(0|[1-9](?:[0-9_]*[0-9])?)((?:[su]?[bsil])?)", std::regex::icase};
    std::regex floating{
        "([+-]?)((?:[0-9](?:[0-9_]*[0-9])?)?\\.?(?:[0-9](?:[0-9_]*[0-9])?)?(?:e[+-]?[0-9](?:[0-9_]*[0-9])?)?)([fd]?)",
        std::regex::icase};
};

inline const Patterns& patterns() {
    static const Patterns p;
    return p;
}

inline std::string without_underscores(std::string s) {
    std::erase(s, '_');
    return s;
}

inline Kind kind_of_letter(char c) {
    switch (c | 0x20) {
        case 'b': return Kind::Byte;
        case 's': return Kind::Short;
        case 'i': return Kind::Int;
        default: return Kind::Long;
    }
}

inline int width_of(Kind k) { return k == Kind::Byte ? 8 : k == Kind::Short ? 16 : k == Kind::Int ? 32 : 64; }

// An integer of the pattern's parts: sign, digits, suffix.
inline std::optional<Node> integer_of(const std::smatch& m, int base, Kind fallback) {
    const bool negative = m[1] == "-";
    const std::string suffix = m[3];
    Node n;
    n.kind = suffix.empty() ? fallback : kind_of_letter(suffix.back());
    bool is_unsigned = base != 10;
    if (suffix.size() == 2) is_unsigned = (suffix[0] | 0x20) == 'u';
    const std::string digits = without_underscores(m[2]);
    // At most 64 binary digits' worth: longer texts are out of every range.
    unsigned __int128 magnitude = 0;
    for (char c : digits) {
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (magnitude > (static_cast<unsigned __int128>(1) << 65)) return std::nullopt;
    }
    const int bits = width_of(n.kind);
    const auto span = static_cast<unsigned __int128>(1) << bits;
    if (is_unsigned) {
        if (negative || magnitude >= span) return std::nullopt;
        __int128 v = static_cast<__int128>(magnitude);
        if (v >= static_cast<__int128>(span / 2)) v -= static_cast<__int128>(span);
        n.integer = static_cast<std::int64_t>(v);
    } else {
        if (magnitude > (negative ? span / 2 : span / 2 - 1)) return std::nullopt;
        n.integer = static_cast<std::int64_t>(negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude));
    }
    return n;
}

// The number a token is, by the rules; integers without a type letter take
// `fallback`.
inline std::optional<Node> number(const std::string& token, Kind fallback = Kind::Int) {
    const Patterns& p = patterns();
    std::smatch m;
    if (std::regex_match(token, m, p.hex)) return integer_of(m, 16, fallback);
    if (std::regex_match(token, m, p.binary)) {
        if (auto n = integer_of(m, 2, fallback)) return n;
    }
    if (std::regex_match(token, m, p.decimal)) return integer_of(m, 10, fallback);
    if (!std::regex_match(token, m, p.floating)) return std::nullopt;
    const std::string body = m[2];
    const std::string suffix = m[3];
    const std::size_t e = std::min(body.find_first_of("eE"), body.size());
    const std::string mantissa = body.substr(0, e);
    // A mantissa with a digit; without a point or exponent only with f or d;
    // an integer with a leading zero is no number either.
    if (mantissa.find_first_of("0123456789") == std::string::npos) return std::nullopt;
    const bool point = mantissa.find('.') != std::string::npos;
    if (!point && e == body.size() && suffix.empty()) return std::nullopt;
    Node n;
    n.kind = !suffix.empty() && (suffix[0] | 0x20) == 'f' ? Kind::Float : Kind::Double;
    const std::string clean = std::string(m[1] == "-" ? "-" : "") + without_underscores(body);
    n.number = n.kind == Kind::Float ? static_cast<double>(std::strtof(clean.c_str(), nullptr))
                                     : std::strtod(clean.c_str(), nullptr);
    return n;
}

// ---------------------------------------------------------------------------
// The reader, on strictly valid UTF-8 (decoded by the caller).

struct CharName {
    std::string_view name;
    char32_t code;
};
inline constexpr CharName kNames[] = {
#include "component/char_names.inc"
};

class Reader {
public:
    explicit Reader(std::u32string text) : s_(std::move(text)) {}

    std::optional<Node> read() {
        Node root;
        if (!value(root, false, 0)) return std::nullopt;
        space();
        if (i_ != s_.size()) return std::nullopt;
        return root;
    }

private:
    static bool is_space(char32_t c) {
        static constexpr char32_t kSpaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
                                               0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                               0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x205F, 0x3000};
        for (char32_t s : kSpaces)
            if (c == s) return true;
        return false;
    }
    static bool is_word(char32_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
               c == '.' || c == '+';
    }
    static bool is_true_or_false(const std::string& w) {
        std::string lower;
        for (char c : w) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return lower == "true" || lower == "false";
    }
    static int hex(char32_t c) {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    }

    void space() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }
    bool eat(char32_t c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::string word() {
        std::string w;
        while (i_ < s_.size() && is_word(s_[i_])) w.push_back(static_cast<char>(s_[i_++]));
        return w;
    }

    bool value(Node& out, bool in_list, int depth) {
        space();
        if (i_ >= s_.size()) return false;
        const char32_t c = s_[i_];
        if (c == '{') return compound(out, in_list, depth + 1);
        if (c == '[') return list(out, depth + 1);
        if (c == '"' || c == '\'') {
            out.kind = Kind::String;
            return quoted(out.text);
        }
        const std::string w = word();
        if (w.empty()) return false;
        if (i_ < s_.size() && s_[i_] == '(' && (w == "bool" || w == "uuid")) return operation(out, w, depth + 1);
        if (auto n = number(w)) {
            out = *n;
        } else if (is_true_or_false(w)) {
            out.kind = Kind::Byte;
            out.integer = w.size() == 4;
        } else {
            out.kind = Kind::String;
            out.text = w;
        }
        return true;
    }

    bool operation(Node& out, const std::string& name, int depth) {
        if (depth > 127) return false;
        ++i_;
        space();
        std::string arg;
        bool quoted_arg = false;
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
            if (!quoted(arg)) return false;
            quoted_arg = true;
        } else {
            arg = word();
        }
        eat(',');
        if (!eat(')')) return false;
        if (name == "bool") {
            if (quoted_arg) return false;
            out.kind = Kind::Byte;
            if (auto n = number(arg)) {
                out.integer = n->kind == Kind::Float || n->kind == Kind::Double ? n->number != 0 : n->integer != 0;
                return true;
            }
            if (!is_true_or_false(arg)) return false;
            out.integer = arg.size() == 4;
            return true;
        }
        static const std::regex uuid("([0-9a-f]{1,8})-([0-9a-f]{1,4})-([0-9a-f]{1,4})-([0-9a-f]{1,4})-([0-9a-f]{1,12})",
                                     std::regex::icase);
        std::smatch m;
        if (!std::regex_match(arg, m, uuid)) return false;
        std::uint64_t g[5];
        for (int k = 0; k < 5; ++k) g[k] = std::strtoull(m[k + 1].str().c_str(), nullptr, 16);
        const std::uint64_t hi = (g[0] << 32) + (g[1] << 16) + g[2], lo = (g[3] << 48) + g[4];
        out.kind = Kind::List;
        for (std::uint64_t part : {hi >> 32, hi & 0xFFFFFFFF, lo >> 32, lo & 0xFFFFFFFF}) {
            Node n;
            n.kind = Kind::Int;
            n.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(part));
            out.items.push_back(n);
        }
        return true;
    }

    bool quoted(std::string& out) {
        const char32_t q = s_[i_++];
        std::u32string text;
        while (true) {
            if (i_ >= s_.size()) return false;
            char32_t c = s_[i_++];
            if (c == q) break;
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            c = s_[i_++];
            const std::u32string_view simple = U"\\\"'bstnfr";
            const std::u32string_view meaning = U"\\\"'\b \t\n\f\r";
            if (const auto k = simple.find(c); k != std::u32string_view::npos) {
                text.push_back(meaning[k]);
                continue;
            }
            std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
            if (digits) {
                std::uint64_t v = 0;
                for (std::size_t k = 0; k < digits; ++k) {
                    if (i_ >= s_.size() || hex(s_[i_]) < 0) return false;
                    v = v * 16 + static_cast<std::uint64_t>(hex(s_[i_++]));
                }
                if (v >= 0xD800 && v < 0xDC00) {
                    if (i_ + 2 > s_.size() || s_[i_] != '\\' || (s_[i_ + 1] != 'u' && s_[i_ + 1] != 'U')) return false;
                    const std::size_t end = i_ + (s_[i_ + 1] == 'u' ? 6 : 10);
                    if (end > s_.size()) return false;
                    std::uint64_t low = 0;
                    for (std::size_t k = i_ + 2; k < end; ++k) {
                        if (hex(s_[k]) < 0) return false;
                        low = low * 16 + static_cast<std::uint64_t>(hex(s_[k]));
                    }
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    i_ = end;
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                }
                if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
                text.push_back(static_cast<char32_t>(v));
                continue;
            }
            if (c != 'N' || i_ >= s_.size() || s_[i_] != '{') return false;
            const std::size_t close = s_.find('}', i_);
            if (close == std::u32string::npos) return false;
            std::string name;
            for (std::size_t k = i_ + 1; k < close; ++k) {
                char32_t n = s_[k];
                if (n >= 'a' && n <= 'z') n -= 32;
                name += n < 0x80 ? static_cast<char>(n) : '\x01';
            }
            while (!name.empty() && name.front() == ' ') name.erase(0, 1);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            const CharName* hit = nullptr;
            for (const CharName& n : kNames)
                if (n.name == name) hit = &n;
            if (!hit) return false;
            text.push_back(hit->code);
            i_ = close + 1;
        }
        for (char32_t c : text) rubric::utf8::append(out, c);
        return true;
    }

    bool compound(Node& out, bool in_list, int depth) {
        if (depth > 127) return false;
        ++i_;
        Node c;
        c.kind = Kind::Object;
        while (true) {
            space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') break;
            std::string key;
            if (s_[i_] == '"' || s_[i_] == '\'') {
                if (!quoted(key)) return false;
            } else {
                key = word();
                if (key.empty()) return false;
            }
            if (!eat(':')) return false;
            Node v;
            if (!value(v, false, depth)) return false;
            c.keys.push_back(std::move(key));
            c.items.push_back(std::move(v));
            if (!eat(',')) {
                space();
                if (i_ >= s_.size() || s_[i_] != '}') return false;
            }
        }
        ++i_;
        bool all_empty = !c.keys.empty();
        for (const std::string& k : c.keys) all_empty = all_empty && k.empty();
        if (in_list && all_empty) {
            Node last = std::move(c.items.back());
            out = std::move(last);
        } else {
            out = std::move(c);
        }
        return true;
    }

    bool list(Node& out, int depth) {
        if (depth > 127) return false;
        out.kind = Kind::List;
        if (i_ + 2 < s_.size() && s_[i_ + 2] == ';' && s_[i_ + 1] != '"' && s_[i_ + 1] != '\'') {
            const char32_t type = s_[i_ + 1];
            if (type != 'B' && type != 'I' && type != 'L') return false;
            const Kind kind = type == 'B' ? Kind::Byte : type == 'I' ? Kind::Int : Kind::Long;
            i_ += 3;
            while (true) {
                space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ']') break;
                const std::string w = word();
                Node n;
                n.kind = kind;
                if (auto v = number(w, kind); v && v->kind != Kind::Float && v->kind != Kind::Double &&
                                              width_of(v->kind) <= width_of(kind)) {
                    n.integer = v->integer;
                } else if (kind == Kind::Byte && is_true_or_false(w)) {
                    n.integer = w.size() == 4;
                } else {
                    return false;
                }
                out.items.push_back(n);
                if (!eat(',')) {
                    space();
                    if (i_ >= s_.size() || s_[i_] != ']') return false;
                }
            }
            ++i_;
            return true;
        }
        ++i_;
        while (true) {
            space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ']') break;
            Node v;
            if (!value(v, true, depth)) return false;
            out.items.push_back(std::move(v));
            if (!eat(',')) {
                space();
                if (i_ >= s_.size() || s_[i_] != ']') return false;
            }
        }
        ++i_;
        return true;
    }

    std::u32string s_;
    std::size_t i_ = 0;
};

// What the writer's text reads back as: an infinity is the largest finite
// value of its kind; without `mixed_lists`, in a list of mixed tag kinds (a
// boolean is a byte) each string is the component {text: ...}, and numbers
// alone take one kind: double when any is a float or double, else the widest.
inline Node written_form(Node n, bool mixed_lists) {
    if (n.kind == Kind::Float && std::isinf(n.number))
        n.number = std::copysign(static_cast<double>(std::numeric_limits<float>::max()), n.number);
    if (n.kind == Kind::Double && std::isinf(n.number))
        n.number = std::copysign(std::numeric_limits<double>::max(), n.number);
    const auto tag = [](const Node& x) { return x.kind == Kind::Bool ? Kind::Byte : x.kind; };
    bool mixed = false;
    if (n.kind == Kind::List && !mixed_lists)
        for (const Node& item : n.items) mixed = mixed || tag(item) != tag(n.items.front());
    for (Node& item : n.items) {
        item = written_form(std::move(item), mixed_lists);
        if (mixed && item.kind == Kind::String) {
            Node text;
            text.kind = Kind::Object;
            text.keys.push_back("text");
            text.items.push_back(std::move(item));
            item = std::move(text);
        }
    }
    const auto number = [&](const Node& x) { return tag(x) >= Kind::Byte && tag(x) <= Kind::Double; };
    if (mixed && std::all_of(n.items.begin(), n.items.end(), number)) {
        Kind common = Kind::Byte;
        for (const Node& item : n.items)
            common = tag(item) >= Kind::Float || common == Kind::Double ? Kind::Double : std::max(common, tag(item));
        for (Node& item : n.items) {
            if (common == Kind::Double && item.kind != Kind::Float && item.kind != Kind::Double)
                item.number = static_cast<double>(item.integer);
            item.kind = common;
        }
    }
    return n;
}

}  // namespace fuzz::snbt
