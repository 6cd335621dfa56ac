// Spans written for other displays: HTML for web pages, SGR escape sequences
// for terminals, and Discord's markdown (plain, or an `ansi` code block).
#pragma once

#include <cstdint>
#include <optional>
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
    Sixteen,    // 30-37 and 90-97: named colours by table, RGB by nearest_named_color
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
// A click that opens an http or https URL (link_url in markdown.cpp) makes
// its run of spans a link, no marker open across its ends: `[text](<url>)`,
// or `text (<url>)` when the text holds `://`, a domain other than the
// URL's host, a bracket or a line break, so that no link shows another
// place than it opens; a text that is the URL stays as it is (it links
// itself). The target is percent-encoded where it could end or is no URL
// character, and where `@everyone` or `@here` would ping. The `ansi` block
// holds no links.
//
// With `ansi`: a fenced ```` ```ansi ```` block as Discord renders it: SGR
// 30-37 for the colour (discord_ansi_code; an RGB colour by its
// nearest_named_color), 1 bold, 4 underline, 0 reset, written like to_ansi;
// a zero-width space after each backtick that follows a backtick, so the
// text cannot close the block.
//
// In both, control characters are written as in to_ansi, and a zero-width
// space goes after the `@` of `@everyone`, `@here`, `@ID`, `@!ID` and `@&ID`
// and after the `#` of `#ID` (an ID being 17 or more digits), in the spans'
// texts joined, so that posting the output pings no one. Discord reads no
// mention in a code block, but a relay may split a long block in two.
std::string to_markdown(const Rubric& rubric, bool ansi);

// The SGR foreground code (30-37) of Discord's `ansi` blocks for a named
// colour: the one of its eight colours that looks like it, chosen by name.
int discord_ansi_code(NamedColor color) noexcept;

// ---------------------------------------------------------------------------
// Reading Discord's markdown

// How a spoiler (`||text||`) reads: obfuscated with its text as a show_text
// hover, gray with that hover, or as plain text.
enum class Spoilers : std::uint8_t { Obfuscate, Hover, Text };

// The names that mentions (`<@id>`, `<@!id>`, `<@&id>`, `<#id>`) show: a
// lookup by id that the caller provides.
class MentionNames {
public:
    virtual ~MentionNames() = default;
    virtual std::optional<std::string> find(std::string_view id) const = 0;
};

struct MarkdownReadOptions {
    Spoilers spoilers = Spoilers::Obfuscate;
    const MentionNames* mentions = nullptr;  // null: every mention is unknown
    // When set, receives the number of steps the reader took (each byte
    // looked at and each cursor move), for tests of its linear time.
    std::size_t* steps = nullptr;
};

// Deepest nesting of markers (emphasis, spoilers, links, headings, quotes)
// that the reader follows; markers below it read as text.
inline constexpr std::size_t kMaxMarkdownDepth = 32;

// The spans of a Discord message written in markdown (UTF-8), as Discord's
// client shows it: its rules, the order they are tried in and where each
// finds its end, as its simple-markdown rules have them.
//
// - `**` bold, `*` and `_` italic, `__` underlined, `~~` strikethrough, in
//   any combination and nesting; at `*` and `_` the longest of the forms
//   that fit wins (italic on ties, then bold). A `*` italic starts before
//   a non-space and does not close after a space; a `_` italic starts after
//   a character that is not a letter, digit or `_` and closes before one.
//   Markers without a closer are text.
// - `||spoiler||` as `spoilers` says; its hover holds the spoiler's spans
//   with their flags (and no other attributes).
// - Inline code (`` `x` ``, ``` ``x`` ```) and code blocks
//   (```` ```lang\n...``` ````) are their text, nothing inside read.
// - A backslash before a character that is not a letter, a digit or
//   whitespace makes it text.
// - `[text](url)` (the URL may be in angle brackets), `<url>` and bare URLs
//   are underlined, with an open_url click event holding the URL as
//   written; only http:// and https:// URLs are links (bare ones in lower
//   case). A `<url>` runs to its `>` and holds no space or `<`; a bare URL
//   runs to whitespace or `<` and ends before a trailing `.,:;"'` or a `)`
//   or `]` that closes nothing in it; a masked link's URL holds no
//   whitespace, brackets or angle brackets. No link is read inside a masked
//   link's text.
// - At the start of a line: `# `, `## `, `### ` headings are bold text
//   without their marker, `-# ` subtext gray text without it, `> ` and
//   `>>> ` quotes their text; list items keep their marker.
// - `<:name:id>` and `<a:name:id>` are `:name:`; `<t:seconds>` and
//   `<t:seconds:style>` the moment as `YYYY-MM-DD HH:MM:SS UTC` (years
//   before 1 with a minus sign, years past 9999 with more digits), or text
//   when it lies outside JavaScript's dates (±8.64e12 seconds); mentions
//   `@name`, `#name` for channels, or `@unknown`, `#unknown`; `¯\_(ツ)_/¯`
//   stays as it is.
//
// The text is read in time linear in its length, whatever it holds.
Rubric parse_markdown(std::string_view text, const MarkdownReadOptions& options);

}  // namespace rubric
