// The exit table of a text reader: every syntax error it reports is one row
// of a table, a failure with its fixed message and the rule for where it
// lies, and the reader keeps only the failure and a byte offset k until the
// message is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rubric::exits {

// AtEnd: k is the length of the input (the text ran out). PastByte: k is
// just past the byte b the row names, so the column is b's 1-based byte
// column (b is the first byte of a multi-byte character).
enum class Placement : std::uint8_t { AtEnd, PastByte };

template <class Failure>
struct Exit {
    Failure failure;
    Placement placement;
    std::string_view message;
};

// Whether the table lists every failure in enumeration order, so that a
// failure indexes its row.
template <class Failure, std::size_t N>
constexpr bool in_order(const Exit<Failure> (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(table[i].failure) != i) return false;
    return true;
}

template <class Failure, std::size_t N>
constexpr const Exit<Failure>& row(const Exit<Failure> (&table)[N], Failure f) {
    return table[static_cast<std::size_t>(f)];
}

// "{message} at line {L} column {C}".
inline std::string at_line_and_column(std::string_view message, std::size_t line, std::size_t column) {
    std::string out(message);
    out += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return out;
}
// The same where L is 1 plus the line feeds in the first k bytes of `text`
// and C the number of bytes after the last of them. Only a line feed starts
// a line.
inline std::string at_line_and_column(std::string_view message, std::string_view text, std::size_t k) {
    const std::string_view before = text.substr(0, k);
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = before.find('\n'); i != std::string_view::npos; i = before.find('\n', i + 1)) {
        ++line;
        line_start = i + 1;
    }
    return at_line_and_column(message, line, k - line_start);
}

}  // namespace rubric::exits
