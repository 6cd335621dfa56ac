// Legacy-code dialects as servers and plugins write them: another code
// character (`&` in plugin configs), the two hex-colour forms, Bedrock's
// colour table, and a writer whose output reads back to the same spans.
// Its reader is the one every reader of codes runs: `parse` is it with the
// game's dialect, and the component rules run it on each string from the
// string's inherited format (read_codes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "color/color.hpp"
#include "text/text.hpp"
#include "text/text_view.hpp"

namespace rubric {

// What `parse_legacy` reads.
//
// - code_char: the character that starts a code. With `§` every `§` and the
//   code point after it form a pair, as in `parse`. With any other
//   character only that character followed by a code character starts a
//   code; before anything else it stays text.
// - hex: `{c}x{c}R{c}R{c}G{c}G{c}B{c}B` and `{c}#RRGGBB` (hex digits in
//   either case) give an RGB colour. A `{c}x` or `{c}#` that is not followed
//   by its complete form is read as it would be with `hex` off: with `§` the
//   pair is an unrecognised code (dropped, ending the span), with another
//   character `x` and `#` are no code characters, so both stay text. Reading
//   goes on right after that pair, so the digits after it are read as codes
//   and text of their own.
// - bedrock: Bedrock's code table. `0`-`9` and `a`-`f` are the sixteen named
//   colours and `g h i j m n p q s t u v` RGB colours (bedrock_color); `k`,
//   `l`, `o` and `r` are obfuscated, bold, italic and reset; a colour code
//   (hex ones too) leaves the style as it is.
struct LegacyDialect {
    char32_t code_char = 0xA7;
    bool hex = true;
    bool bedrock = false;
};

Rubric parse_legacy(TextView text, const LegacyDialect& dialect);

// One reading of a text's codes, as `parse_legacy` reads them, from where
// the text stands: `start` is the format before its first code and the one
// that the reset code returns to; every span gets `attributes`; a final lone
// code character is text, or is dropped (as in a component's strings).
struct CodeReading {
    LegacyDialect dialect;
    SpanFormat start{};
    SharedAttributes attributes{};
    bool lone_code_is_text = true;
};

// Appends the spans of `text`, read as `reading` says, to `out`.
void read_codes(TextView text, const CodeReading& reading, RubricBuilder& out);

// The dialect of `parse`: `§`, Java's table, no hex.
inline constexpr LegacyDialect kGameDialect{0xA7, false, false};

// How `to_legacy_lossless` writes an RGB colour: `{c}x{c}r{c}r{c}g{c}g{c}b{c}b`,
// `{c}#rrggbb` (lower-case digits), or the code of the nearest named colour.
enum class HexStyle : std::uint8_t { Bungee, Hash, Nearest };

// Writes the spans so that `parse_legacy` with the same code character gives
// them back (empty texts dropped, neighbours of equal formatting merged)
// whenever no span text holds the code character. For each span, in order,
// against the colour and style that a reader holds at that point:
// 1. A different colour: its code (the reset code when the span has none),
//    which clears the style. The same colour with a flag the span turns off:
//    the reset code, then the colour's code again if it has one.
// 2. The code of every flag the span sets that is not on yet, in the order
//    bold, italic, underlined, strikethrough, obfuscated.
// 3. The text, unchanged.
// With HexStyle::Nearest an RGB colour is first replaced by its nearest
// named colour (nearest_named_color). The result is as wide as the Rubric's
// text and the code character need.
TextBuffer to_legacy_lossless(const Rubric& rubric, char32_t code_char, HexStyle hex);

// Bedrock's extra colours by code letter (`g`, the material colours; A-Z
// taken as a-z), or nothing for any other character.
std::optional<Rgb> bedrock_color(char32_t code) noexcept;

}  // namespace rubric
