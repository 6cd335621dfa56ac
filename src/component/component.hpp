// Text components as the game reads them, from JSON or SNBT: codes inside
// text, translations, keybinds, scores, selectors, events, fonts and shadow
// colours; and the writers of every span attribute for a game version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "component/tree.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace rubric::component {

// Where translation patterns (and key names) come from: a lookup that the
// caller provides, such as a language file. Null means none.
class Translations {
public:
    virtual ~Translations() = default;
    virtual std::optional<std::string> find(std::string_view key) const = 0;
};

// The member of a 1.21.5 click event that holds its value: "url",
// "command", "page", "path" or, for any other action, "value".
std::string_view click_field(std::string_view action) noexcept;

// A game version such as "1.8", "1.16" or "1.21.5", compared numerically.
struct GameVersion {
    unsigned major = 1, minor = 0, patch = 0;
    // Null unless the text is two or three dot-separated decimal numbers.
    static std::optional<GameVersion> parse(std::string_view text) noexcept;
    friend constexpr auto operator<=>(const GameVersion&, const GameVersion&) = default;
};

// The versions the writers know, from the oldest to the newest.
inline constexpr GameVersion kOldestVersion{1, 8, 0};
inline constexpr GameVersion kNewestVersion{1, 21, 11};
// The first version that sends components as NBT, and the first whose SNBT
// lists may hold elements of different kinds.
inline constexpr GameVersion kOldestSnbtVersion{1, 20, 3};
inline constexpr GameVersion kMixedListsVersion{1, 21, 5};

// The spans of a component tree by the game's rules. Throws std::length_error
// when the expansion of translations would allocate more than `limit` bytes
// (text, spans, attribute sets) or take more than `limit` steps (values
// visited, strings read for codes).
// `text_hint`: room to make for this many units of text (the input's size).
Rubric to_rubric(Value root, const Translations* lang, std::size_t limit, std::size_t text_hint = 0);

// Reads a JSON text into `out`; false on a syntax error (the text is then
// one that try_parse_json_component refuses too).
bool read_json(std::string_view json, Tree& out);
// How far the translations of a component read from `input_size` bytes may
// expand: max(1 MiB, 32 x the input), in bytes and in steps.
std::size_t expansion_limit(std::size_t input_size) noexcept;
// The same for a text, by its size in UTF-8.
std::size_t expansion_limit(TextView json) noexcept;

// Runs `read` on a tree with this thread's storage kept from its last
// component (a fresh tree when that one is in use): fresh pages for every
// component cost more than reading it.
using ComponentReader = std::variant<Rubric, ParseError> (*)(std::string_view text, const Translations* lang,
                                                             Tree& tree);
std::variant<Rubric, ParseError> read_in_kept_tree(ComponentReader read, std::string_view text,
                                                   const Translations* lang);

// Reads a JSON component, over the text's own units. Syntax errors are those
// of try_parse_json_component; throws std::length_error past the expansion
// limit.
std::variant<Rubric, ParseError> parse_component(TextView json, const Translations* lang);
// Reads an SNBT component. Syntax errors are read_snbt's; throws
// std::length_error past the expansion limit.
std::variant<Rubric, ParseError> parse_snbt(std::string_view snbt, const Translations* lang);

// The component tree of the spans, with every span attribute, in the shapes
// `version` reads.
Tree to_tree(const Rubric& rubric, GameVersion version);
// A tree printed as compact JSON, and as SNBT. Lists of mixed kinds are
// written as they are for readers that take them (1.21.5 on); without
// `mixed_lists`, the strings in them are written as text components.
// Without `single_quotes` every string is in double quotes, which the tag
// parsers of the oldest games take as the only quotes.
std::string write_json(Value root);
std::string write_snbt(Value root, bool mixed_lists = true, bool single_quotes = true);
// Reads SNBT into `out`; the error, if any.
std::optional<ParseError> read_snbt(std::string_view snbt, Tree& out);

// `write_json(to_tree(...).root())`, and the same in SNBT (for 1.20.3 and
// later; mixed lists as `version` reads them).
std::string to_component(const Rubric& rubric, GameVersion version);
std::string to_snbt(const Rubric& rubric, GameVersion version);

}  // namespace rubric::component
