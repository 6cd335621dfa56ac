// Spans written for other displays: HTML for web pages, SGR escape sequences
// for terminals, and Discord's markdown (plain, or an `ansi` code block).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "color/color.hpp"
#include "text/text.hpp"

namespace rubric {

// The UTF-8 form of a span's text: the text itself when it is UTF-8, else
// converted into `storage`.
std::string_view utf8_of(TextView text, std::string& storage);

// ---------------------------------------------------------------------------
// HTML

struct HtmlOptions {
    // Named colours and flags as class names instead of inline styles.
    bool classes = false;
    // A text shadow in the game's shadow colour (each channel of the text
    // colour divided by four, white's for spans without a colour).
    bool shadow = false;
};

// One HTML fragment for the spans, to be placed inside an element.
//
// - Text is escaped (`&`, `<`, `>`, `"`, `'`; carriage return as `&#13;`), a
//   line feed becomes `<br>`: the fragment holds no line break characters
//   and no markup but the elements written here.
// - A span with a colour, a flag, a shadow or a hover text is a `<span>`; a
//   span whose click event opens an http or https URL (the scheme in any
//   case) is an `<a href="URL">` in its place, with the same attributes.
//   Other text is written bare, and other URLs are not written at all.
//   Empty spans are left out.
// - A `show_text` hover's plain text is the element's `title`, escaped as
//   the text is but with a line feed as `&#10;`; so is the link's `href`.
// - Consecutive non-empty spans with the same link and title (one of them
//   at least) share one element that carries them, `<a href="URL"
//   title="...">` or `<span title="...">`; each span inside is a `<span>`
//   with its own classes and styles, or bare text when it has none.
// - Inline styles: `color:#rrggbb`, `font-weight:bold`, `font-style:italic`,
//   `text-decoration:underline line-through` (either or both),
//   `text-shadow:0.125em 0.125em 0 #rrggbb` (`#rrggbbaa`, alpha included,
//   for a span's own shadow colour).
// - With `classes`: `mc-` and the colour's name with `-` for `_`
//   (`mc-dark-blue`), `mc-bold`, `mc-italic`, `mc-underlined`,
//   `mc-strikethrough`; RGB colours and shadows stay inline styles.
// - An obfuscated span carries the class `mc-obfuscated` in either mode.
std::string to_html(const Rubric& rubric, HtmlOptions options);

// Appends `text` escaped for HTML text or a double- or single-quoted
// attribute value; a line feed is appended as `line_feed`, and U+2028 and
// U+2029 as references, so the output holds no line break.
void append_html_escaped(std::string& out, std::string_view text, std::string_view line_feed);

// ---------------------------------------------------------------------------
// Terminal escape sequences

enum class AnsiColors : std::uint8_t {
    Truecolor,  // 38;2;r;g;b
    Palette256, // 38;5;n, the nearest of entries 16-255 (cube and grays)
    Sixteen,    // 30-37 and 90-97: named colours by table, RGB by the nearest named one
    None,       // no colour sequences; the flags still are
};

// The text with SGR sequences: before each non-empty span whose formatting
// differs from what is in effect, one sequence that resets and sets its
// colour and flags (1 bold, 3 italic, 4 underline, 9 strikethrough), or a
// lone reset for a span without any. The output ends with `ESC[0m` when it
// holds any sequence. Control characters other than tab and line feed
// (U+0000-U+001F, U+007F-U+009F) are written as U+FFFD, so the text cannot
// move the cursor or start sequences of its own.
std::string to_ansi(const Rubric& rubric, AnsiColors colors);

// The SGR foreground code (30-37, 90-97) of a named colour on the sixteen
// standard terminal colours.
int ansi16_code(NamedColor color) noexcept;

// The index (16-255) of the entry of the 256-colour palette nearest to `c`.
int ansi256_index(Rgb c) noexcept;

// The RGB value of entry `index` (16-255) of the 256-colour palette.
Rgb ansi256_rgb(int index) noexcept;

// The index of the colour of `palette` at the least squared RGB distance
// from `c`; a tie goes to the first. `palette` must not be empty.
std::size_t nearest_color(Rgb c, std::span<const Rgb> palette) noexcept;

// ---------------------------------------------------------------------------
// Discord markdown

// Discord's markdown of the spans.
//
// Plain (`ansi` false): `**` bold, `*` italic, `__` underlined,
// `~~` strikethrough, `||` obfuscated (a spoiler); colours are dropped.
// Markers stay open across spans that keep the flag; whitespace at the edges
// of a span goes outside its markers (Discord ignores `*` beside a space).
// A zero-width space (U+200B) separates a closing marker from an opening
// one of the same character. The characters `\ * _ ~ ` | < > # - + [ ] ( )`,
// and a `.` after the digits that start a line, are escaped with `\`.
//
// With `ansi`: a fenced ```` ```ansi ```` block as Discord renders it: SGR
// 30-37 for the colour nearest on Discord's eight (discord_ansi_palette),
// 1 bold, 4 underline, 0 reset, written like to_ansi; control characters
// as in to_ansi, and a zero-width space after each backtick that follows a
// backtick, so the text cannot close the block.
std::string to_markdown(const Rubric& rubric, bool ansi);

// The colours Discord shows for SGR 30-37, in that order.
std::span<const Rgb> discord_ansi_palette() noexcept;

}  // namespace rubric
