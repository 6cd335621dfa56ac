// Language files: one language's translations from the game's jars,
// resource packs (zips or folders) and the launcher's assets folder, read
// as the game reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/zip.hpp"

namespace rubric::pack {

// One place to read translations from.
struct LangSource {
    std::string name;                    // printable; starts the messages about it
    std::optional<std::string> path;     // a file or folder, as the system takes it
    std::span<const std::uint8_t> data;  // without a path: a zip archive in memory
};

// Translations, key and value, in the order they were found.
using LangTable = std::vector<std::pair<std::string, std::string>>;

// The translations of `language` (a code such as "en_us": ASCII letters,
// digits, `_` and `-`, matched without regard to case) from each source,
// the first source to give a key winning on it. A source is
//   - a zip archive (a jar or a resource pack), in memory or a file: its
//     `assets/<namespace>/lang/<language>.json` (or `.lang`), then those of
//     the jars it nests under `META-INF/versions/`, as the game's server
//     jar nests the real one, newest-named first;
//   - a resource pack folder, with `assets/` in it: the same files;
//   - the launcher's assets folder, with `indexes/` and `objects/` in it (or
//     a folder with such an `assets/`, as `.minecraft` is): the language's
//     files that each index lists, the indexes newest-named first ("26"
//     before "17" before "1.12" before "legacy");
//   - one index file of that folder (a path ending in `.json`): that index alone.
// Within a source the namespaces go in name order, and `.json` before
// `.lang`. Zips are read within `limits` (each zip its own total), and a
// file from a folder may hold `limits.entry_size` bytes (an archive file
// `limits.total_size`).
// Throws Error for a bad language code, anything malformed or refused, and
// sources none of which holds a file of the language; FileError for a path
// that cannot be read.
LangTable load_lang(std::span<const LangSource> sources, std::string_view language, const ZipLimits& limits = {});

// The translations of one language file named `name`, in file order (a key
// given again replaces the earlier value): a JSON object whose values are
// strings, numbers and booleans (their text), or, with `json` false, the
// `key=value` lines of the games before 1.13 (empty lines, lines starting
// with `#` and lines without `=` skipped). A leading byte order mark is
// dropped; `%d` and `%f` conversions become `%s`, as the game turns them
// when it loads a file. Throws Error for text that is not UTF-8, malformed
// JSON (with the position), and a value of another kind.
LangTable read_lang_file(std::string_view text, bool json, const std::string& name);

}  // namespace rubric::pack
