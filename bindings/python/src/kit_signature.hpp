// Text signatures, parsed at compile time: Signature<"Class.name(params)">
// gives the qualified name, the parameters and their defaults, where the
// keyword-only ones start, whether the row binds as a Python function
// does, and the docstring (the signature block, in ASCII). Static
// assertions reject a signature the kit cannot bind.
//
// Relies on nothing of the kit or of Python.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace kit {

// ---------------------------------------------------------------------------
// Signatures, parsed at compile time.

template <std::size_t N>
struct Literal {
    char text[N]{};
    constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// A null-terminated copy of a compile-time string.
template <std::size_t N>
struct Zstring {
    char text[N + 1]{};
    constexpr Zstring(std::initializer_list<std::string_view> parts) {
        std::size_t at = 0;
        for (std::string_view p : parts)
            for (char c : p) text[at++] = c;
    }
    constexpr const char* c_str() const { return text; }
};

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The first comma outside quotes, or npos.
constexpr std::size_t next_comma(std::string_view s) {
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The comma-separated entries of a parameter list, trimmed.
template <std::size_t N>
constexpr std::array<std::string_view, N> split_entries(std::string_view rest) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t comma = next_comma(rest);
        out[i] = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return out;
}

constexpr std::size_t count_entries(std::string_view list) {
    if (list.empty()) return 0;
    std::size_t n = 1;
    for (std::size_t comma = next_comma(list); comma != std::string_view::npos; comma = next_comma(list)) {
        list.remove_prefix(comma + 1);
        ++n;
    }
    return n;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The literals a default may be: a quoted string without backslashes or its
// own quote inside, True, False, None, or a decimal int or float.
constexpr bool valid_default(std::string_view v) {
    if (v == "None" || v == "True" || v == "False") return true;
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"')) {
        if (v.back() != v.front()) return false;
        const std::string_view inner = v.substr(1, v.size() - 2);
        return inner.find('\\') == std::string_view::npos && inner.find(v.front()) == std::string_view::npos;
    }
    std::size_t i = 0;
    if (i < v.size() && v[i] == '-') ++i;
    const std::size_t first_digit = i;
    while (i < v.size() && is_digit(v[i])) ++i;
    if (i == first_digit) return false;
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && is_digit(v[i])) ++i;
    }
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
        const std::size_t exponent = i;
        while (i < v.size() && is_digit(v[i])) ++i;
        if (i == exponent) return false;
    }
    return i == v.size();
}

// Python's inspect reads a text signature as ASCII, so the docstring writes
// each non-ASCII character (in a string default) as its escape: \xNN, \uNNNN
// or \UNNNNNNNN. Calls emit(char) for every character of the result.
template <class Emit>
constexpr void escape_non_ascii(std::string_view utf8, Emit emit) {
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            emit(utf8[i++]);
            continue;
        }
        const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = lead & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 8;
        emit('\\');
        emit(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
        for (int d = digits - 1; d >= 0; --d) emit(kHex[(c >> (4 * d)) & 15]);
    }
}

constexpr std::size_t escaped_size(std::string_view utf8) {
    std::size_t n = 0;
    escape_non_ascii(utf8, [&](char) { ++n; });
    return n;
}

template <std::size_t N>
struct Escaped {
    char text[N + 1]{};
    constexpr explicit Escaped(std::string_view utf8) {
        std::size_t at = 0;
        escape_non_ascii(utf8, [&](char c) { text[at++] = c; });
    }
    constexpr std::string_view view() const { return {text, N}; }
};

// True when every non-ASCII byte is inside quotes.
constexpr bool ascii_outside_quotes(std::string_view s) {
    char quote = 0;
    for (char c : s) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

template <Literal S>
struct Signature {
    static constexpr std::string_view text = S.view();
    static constexpr std::size_t open = text.find('(');
    static_assert(open != std::string_view::npos && text.back() == ')', "signature needs a parameter list");
    static constexpr std::string_view qualified = text.substr(0, open);       // "Rubric.parse"
    static constexpr std::size_t dot = qualified.rfind('.');
    static constexpr bool in_class = dot != std::string_view::npos;
    static constexpr std::string_view name = in_class ? qualified.substr(dot + 1) : qualified;
    static constexpr std::string_view list = text.substr(open + 1, text.size() - open - 2);
    static constexpr bool has_self = list.starts_with("$self");
    static constexpr bool is_static = in_class && !has_self;
    // The parameters that callers pass: the list without "$self".
    static constexpr std::string_view param_list = [] {
        if (!has_self) return list;
        const std::size_t comma = list.find(',');
        return comma == std::string_view::npos ? std::string_view{} : trim(list.substr(comma + 1));
    }();
    // Every entry, the bare "*" included.
    static constexpr std::size_t entry_count = count_entries(param_list);
    static constexpr auto entries = split_entries<entry_count>(param_list);
    static constexpr std::size_t star = [] {
        for (std::size_t i = 0; i < entry_count; ++i)
            if (entries[i] == "*") return i;
        return entry_count;
    }();
    static constexpr bool has_star = star < entry_count;
    static_assert(!has_star || star + 1 < entry_count, "a bare '*' needs keyword-only parameters after it");
    static constexpr std::size_t arity = entry_count - (has_star ? 1 : 0);
    // The first `positional` parameters may be passed by position.
    static constexpr std::size_t positional = star < arity ? star : arity;
    // Each parameter's name and its default's literal ("" when required).
    static constexpr auto split_params = [] {
        std::array<std::string_view, arity> names{}, defaults{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < entry_count; ++i) {
            if (i == star) continue;
            const std::string_view e = entries[i];
            const std::size_t eq = e.find('=');
            names[at] = trim(e.substr(0, eq));
            defaults[at] = eq == std::string_view::npos ? std::string_view{} : trim(e.substr(eq + 1));
            ++at;
        }
        return std::pair{names, defaults};
    }();
    static constexpr auto params = split_params.first;
    static constexpr auto defaults = split_params.second;
    static_assert([] {
        for (std::size_t i = 0; i < arity; ++i) {
            if (params[i].empty() || params[i].find_first_of("*/") != std::string_view::npos) return false;
            if (!defaults[i].empty() && !valid_default(defaults[i])) return false;
            // As in Python: after a positional default, every positional has one.
            if (i > 0 && i < positional && defaults[i].empty() && !defaults[i - 1].empty()) return false;
        }
        return true;
    }(), "each parameter is a name, optionally '=' and a literal default; positional defaults come last");
    // Rows with a default or a keyword-only parameter bind as Python functions do.
    static constexpr bool pythonic = has_star || [] {
        for (std::string_view d : defaults)
            if (!d.empty()) return true;
        return false;
    }();
    static_assert(ascii_outside_quotes(text), "names in a signature are ASCII");
    // The method name, and the docstring: "{name}({list})\n--\n\n", in ASCII.
    static constexpr Zstring<name.size()> name_z{name};
    static constexpr std::string_view signature_block_tail = "\n--\n\n";
    static constexpr Escaped<escaped_size(list)> ascii_list{list};
    static constexpr Zstring<name.size() + ascii_list.view().size() + 2 + signature_block_tail.size()> doc_z{
        name, "(", ascii_list.view(), ")", signature_block_tail};
};

}  // namespace kit
