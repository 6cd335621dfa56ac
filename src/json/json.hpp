// Minecraft JSON text components: reading a component tree into spans, with
// the parent's formatting inherited by its children, and writing spans back
// as compact components.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "text/text.hpp"

namespace rubric {

// A syntax error in a component's text (JSON or SNBT): the reader's
// description followed by " at line {L} column {C}" (C in UTF-8 bytes), e.g.
// "trailing characters at line 1 column 4". Python shows it as
// "invalid JSON: " + message. `reason` is the description alone, and `at`
// the index, in the units of the text read (bytes of UTF-8 text), of the
// character the error names, or the text's length when it ran out.
struct ParseError {
    std::string message;
    std::string_view reason;
    std::size_t at = 0;
};

// Reads one JSON text component. The text must be exactly one JSON value,
// optionally surrounded by whitespace. Values of a kind a component does not
// use are ignored, so the only failure is a syntax error. Safe on any bytes
// and units. Error positions count UTF-8 bytes whatever the text's encoding.
std::variant<Rubric, ParseError> try_parse_json_component(TextView json);

// The same reading for the texts that the game's rules (component::
// parse_component) read alike, the common subset: members "text", "color",
// the five flags and "extra" only, each with a value of the kind it takes
// (a string, a string, booleans, a list), no string with a `§`, and no list
// whose first element has others after it and is a list or has a colour or
// flag of its own. Null, as soon as it is seen, for any other text; a syntax
// error met before that is try_parse_json_component's.
std::optional<std::variant<Rubric, ParseError>> try_parse_common_component(TextView json);

// Appends `text` as the contents of a JSON string (without the quotes),
// escaped as the writers below escape it.
void append_json_escaped(std::string& out, std::string_view text);

// One flat component object for the span: "text", then "color" when the span
// has one, then "true" for each set flag in the order bold, italic,
// underlined, strikethrough, obfuscated. Compact, no whitespace.
std::string span_to_json(const SpanView& span);

// `{"text":""}` for no span, the span's object for one, and for two or more
// an array that starts with `{"text":""}` followed by one object per span.
std::string to_json(const Rubric& rubric);

}  // namespace rubric
