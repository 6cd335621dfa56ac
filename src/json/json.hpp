// Minecraft JSON text components: reading a component tree into spans, with
// the parent's formatting inherited by its children, and writing spans back
// as compact components.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "text/text.hpp"

namespace rubric {

// A syntax error in the JSON text: the reader's description followed by
// " at line {L} column {C}", e.g. "trailing characters at line 1 column 4".
// Python shows it as "invalid JSON: " + message.
struct ParseError {
    std::string message;
};

// Reads one JSON text component. The text must be exactly one JSON value,
// optionally surrounded by whitespace. Values of a kind a component does not
// use are ignored, so the only failure is a syntax error. Safe on any bytes.
std::variant<Rubric, ParseError> try_parse_json_component(std::string_view json);

// One flat component object for the span: "text", then "color" when the span
// has one, then "true" for each set flag in the order bold, italic,
// underlined, strikethrough, obfuscated. Compact, no whitespace.
std::string span_to_json(const SpanView& span);

// `{"text":""}` for no span, the span's object for one, and for two or more
// an array that starts with `{"text":""}` followed by one object per span.
std::string to_json(const Rubric& rubric);

}  // namespace rubric
