// The language loader: finds a language's files in each kind of source,
// reads each as the game does, and merges them, the first source first.
#include "pack/lang.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "component/component.hpp"
#include "json/json.hpp"
#include "pack/files.hpp"
#include "text/utf8.hpp"

namespace rubric::pack {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string quoted(std::string_view s) { return "'" + printable(s) + "'"; }

bool valid_language(std::string_view language) noexcept {
    return !language.empty() && std::all_of(language.begin(), language.end(), [](char c) {
        return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_' || c == '-';
    });
}

// Whether name `a` is newer than `b`: runs of digits compare as numbers, a
// number is newer than a letter, and more parts are newer ("1.21.1" over
// "1.21"), so that "26" > "17" > "1.12" > "legacy".
bool newer_name(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = is_digit(a[i]), db = is_digit(b[j]);
        if (da && db) {
            while (i + 1 < a.size() && a[i] == '0' && is_digit(a[i + 1])) ++i;
            while (j + 1 < b.size() && b[j] == '0' && is_digit(b[j + 1])) ++j;
            std::size_t ie = i, je = j;
            while (ie < a.size() && is_digit(a[ie])) ++ie;
            while (je < b.size() && is_digit(b[je])) ++je;
            const std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
            if (x.size() != y.size()) return x.size() > y.size();
            if (x != y) return x > y;
            i = ie;
            j = je;
        } else if (da != db) {
            return da;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[j]);
        } else {
            ++i;
            ++j;
        }
    }
    return a.size() - i > b.size() - j;
}

// The game's loader turns `%d` and `%f` conversions into `%s` (Java's
// `%(\d+\$)?[\d.]*[df]` replaced by `%$1s`), which its formatter takes.
std::string game_pattern(std::string_view v) {
    if (v.find('%') == std::string_view::npos) return std::string(v);
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size();) {
        if (v[i] != '%') {
            out += v[i++];
            continue;
        }
        std::size_t digits = i + 1;
        while (digits < v.size() && is_digit(v[digits])) ++digits;
        // The `n$` of an argument index, when the digits end with one.
        const std::size_t index_end = digits > i + 1 && digits < v.size() && v[digits] == '$' ? digits + 1 : i + 1;
        std::size_t k = index_end;
        while (k < v.size() && (is_digit(v[k]) || v[k] == '.')) ++k;
        if (k < v.size() && (v[k] == 'd' || v[k] == 'f')) {
            out += '%';
            out.append(v.substr(i + 1, index_end - i - 1));
            out += 's';
            i = k + 1;
        } else {
            out += v[i++];
        }
    }
    return out;
}

const char* kind_name(component::Kind kind) noexcept {
    using component::Kind;
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::List: return "an array";
        case Kind::Object: return "an object";
        case Kind::String: return "a string";
        case Kind::Bool: return "a boolean";
        default: return "a number";
    }
}

// The text without a leading byte order mark, checked to be UTF-8.
std::string_view checked_text(std::string_view text, const std::string& name) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8::valid_sequence(text, i);
        if (n == 0) throw Error(name + ": not UTF-8 (byte " + std::to_string(i) + ")");
        i += n;
    }
    return text;
}

// A JSON document whose root is an object (`what` says what it should be).
component::Value read_object(std::string_view text, const std::string& name, component::Tree& tree, const char* what) {
    text = checked_text(text, name);
    if (!component::read_json(text, tree)) {
        // The same grammar, read again by the reader that says where it fails.
        const auto checked = try_parse_json_component(text);
        const auto* error = std::get_if<ParseError>(&checked);
        throw Error(name + ": invalid JSON: " + (error ? error->message : std::string("syntax error")));
    }
    const component::Value root = tree.root();
    if (!root.is(component::Kind::Object))
        throw Error(name + ": " + what + " is a JSON object, not " + kind_name(root.kind()));
    return root;
}

// The name of a language file for `language` (in any case): 1 for `.json`,
// 2 for `.lang`, else 0.
int lang_file(std::string_view file, std::string_view language) noexcept {
    if (file.size() != language.size() + 5 || !equal_ignoring_case(file.substr(0, language.size()), language)) return 0;
    const std::string_view ext = file.substr(language.size());
    return equal_ignoring_case(ext, ".json") ? 1 : equal_ignoring_case(ext, ".lang") ? 2 : 0;
}

// A path `<namespace>/lang/<file>` (after `assets/` in a pack) of a file of
// the language: its namespace and kind, or nothing.
struct LangPath {
    std::string_view space;
    int kind = 0;
};
LangPath lang_path(std::string_view path, std::string_view language) noexcept {
    const std::size_t slash = path.find('/');
    if (slash == 0 || slash == std::string_view::npos) return {};
    const std::string_view rest = path.substr(slash);
    if (!rest.starts_with("/lang/")) return {};
    const std::string_view file = rest.substr(6);
    if (file.find('/') != std::string_view::npos) return {};
    return {path.substr(0, slash), lang_file(file, language)};
}

// Namespaces in name order, `.json` before `.lang`.
struct Found {
    std::string space;
    int kind;
    std::string where;  // an entry's name, a file's path, an object's hash
    bool operator<(const Found& o) const { return space != o.space ? space < o.space : kind < o.kind; }
};

class Loader {
public:
    Loader(std::string_view language, const ZipLimits& limits) : language_(language), limits_(limits) {}

    void source(const LangSource& s) {
        if (!s.path) {
            ZipArchive zip(s.data, s.name, limits_);
            archive(zip, true);
            return;
        }
        const std::string& path = *s.path;
        if (kind_of(path) == PathKind::Folder) {
            if (is_folder(joined(path, "indexes"))) return launcher(path);
            if (is_folder(joined(joined(path, "assets"), "indexes"))) return launcher(joined(path, "assets"));
            if (is_folder(joined(path, "assets"))) return pack_folder(path);
            throw Error(s.name + ": neither a resource pack folder (no assets/ in it) nor the launcher's assets "
                                 "folder (no indexes/ in it)");
        }
        const std::string_view ext = path.size() >= 5 ? std::string_view(path).substr(path.size() - 5) : "";
        if (equal_ignoring_case(ext, ".json")) {
            const std::filesystem::path absolute = std::filesystem::absolute(path);
            return index(path, (absolute.parent_path().parent_path() / "objects").string());
        }
        const std::string data = read_file(path, limits_.total_size);
        ZipArchive zip({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, s.name, limits_);
        archive(zip, true);
    }

    bool found() const noexcept { return found_; }
    LangTable take() { return std::move(out_); }

private:
    // One file's translations, under the first-source-wins rule.
    void file(std::string_view text, bool json, const std::string& name) {
        found_ = true;
        const std::size_t first = out_.size();
        for (auto& [key, value] : read_lang_file(text, json, name)) {
            const auto [at, added] = index_.try_emplace(key, out_.size());
            if (added) out_.emplace_back(std::move(key), std::move(value));
            else if (at->second >= first) out_[at->second].second = std::move(value);  // again in this file
        }
    }

    void archive(ZipArchive& zip, bool outer) {
        std::vector<Found> found;
        std::vector<const ZipEntry*> nested;
        for (const ZipEntry& e : zip.entries()) {
            const std::string_view name = e.name;
            if (name.starts_with("assets/")) {
                if (const LangPath p = lang_path(name.substr(7), language_); p.kind)
                    found.push_back({std::string(p.space), p.kind, e.name});
            } else if (outer && name.starts_with("META-INF/versions/") && name.ends_with(".jar")) {
                nested.push_back(&e);
            }
        }
        std::sort(found.begin(), found.end());
        for (const Found& f : found) {
            const ZipEntry& e = *zip.find(f.where);
            file(zip.read(e), f.kind == 1, zip.name_of(e));
        }
        std::sort(nested.begin(), nested.end(), [](const ZipEntry* a, const ZipEntry* b) {
            return newer_name(a->name, b->name);
        });
        for (const ZipEntry* e : nested) {
            // Read in memory, within what the outer archive has left.
            const std::string data = zip.read(*e);
            ZipLimits inner = limits_;
            inner.total_size = zip.budget_left();
            ZipArchive jar({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, zip.name_of(*e), inner);
            archive(jar, false);
        }
    }

    void pack_folder(const std::string& root) {
        const std::string assets = joined(root, "assets");
        std::vector<Found> found;
        for (const std::string& space : folder_names(assets)) {
            const std::string lang = joined(joined(assets, space), "lang");
            if (!is_folder(lang)) continue;
            for (const std::string& name : folder_names(lang))
                if (const int kind = lang_file(name, language_)) found.push_back({space, kind, joined(lang, name)});
        }
        std::sort(found.begin(), found.end());
        for (const Found& f : found) file(read_file(f.where, limits_.entry_size), f.kind == 1, printable(f.where));
    }

    void launcher(const std::string& assets) {
        const std::string indexes = joined(assets, "indexes"), objects = joined(assets, "objects");
        std::vector<std::string> names;
        for (std::string& name : folder_names(indexes))
            if (name.size() > 5 && equal_ignoring_case(std::string_view(name).substr(name.size() - 5), ".json"))
                names.push_back(std::move(name));
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return newer_name(a, b); });
        for (const std::string& name : names) index(joined(indexes, name), objects);
    }

    // An asset index: {"objects": {"minecraft/lang/de_de.json": {"hash": "<sha1>", "size": N}, ...}},
    // each file at objects/<first two digits of its hash>/<hash>.
    void index(const std::string& path, const std::string& objects) {
        const std::string name = printable(path);
        const std::string text = read_file(path, limits_.entry_size);
        component::Tree tree;
        const component::Value list = read_object(text, name, tree, "an asset index").get("objects");
        if (!list.is(component::Kind::Object)) throw Error(name + ": an asset index has an \"objects\" object");
        // The last member of a name counts, as with every JSON object here.
        std::map<Found, std::pair<std::string_view, component::Value>> found;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string_view key = list.key(i);
            if (const LangPath p = lang_path(key, language_); p.kind)
                found.insert_or_assign(Found{std::string(p.space), p.kind, {}}, std::pair{key, list.item(i)});
        }
        for (const auto& [f, member] : found) {
            const auto& [key, object] = member;
            const component::Value hash_value = object.get("hash");
            const std::string_view hash = hash_value.is(component::Kind::String) ? hash_value.string() : "";
            if (hash.size() != 40 || !std::all_of(hash.begin(), hash.end(), [](char c) {
                    return is_digit(c) || (c >= 'a' && c <= 'f');
                }))
                throw Error(name + ": the hash of " + quoted(key) + " is not 40 hexadecimal digits");
            const std::string object_path = joined(joined(objects, std::string(hash.substr(0, 2))), std::string(hash));
            const std::string object_name = printable(object_path) + " (" + printable(key) + ")";
            const std::string contents = read_file(object_path, limits_.entry_size);
            const component::Value size = object.get("size");
            if (size.is(component::Kind::Int) && static_cast<std::uint64_t>(size.integer()) != contents.size())
                throw Error(object_name + ": " + std::to_string(contents.size()) + " bytes, not the " +
                            std::to_string(size.integer()) + " its index gives");
            file(contents, f.kind == 1, object_name);
        }
    }

    std::string_view language_;
    ZipLimits limits_;
    LangTable out_;
    std::unordered_map<std::string, std::size_t> index_;  // key -> its place in out_
    bool found_ = false;
};

}  // namespace

LangTable read_lang_file(std::string_view text, bool json, const std::string& name) {
    LangTable out;
    if (json) {
        component::Tree tree;
        const component::Value root = read_object(text, name, tree, "a language file");
        out.reserve(root.size());
        for (std::size_t i = 0; i < root.size(); ++i) {
            const component::Value v = root.item(i);
            std::string_view value;
            switch (v.kind()) {
                case component::Kind::String: value = v.string(); break;
                case component::Kind::Bool: value = v.boolean() ? "true" : "false"; break;
                case component::Kind::Int:
                case component::Kind::Double: value = v.number_text(); break;  // as written
                default:
                    throw Error(name + ": the value of " + quoted(root.key(i)) + " is " + kind_name(v.kind()) +
                                ", not a string");
            }
            out.emplace_back(std::string(root.key(i)), game_pattern(value));
        }
        return out;
    }
    text = checked_text(text, name);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
        out.emplace_back(std::string(line.substr(0, eq)), game_pattern(line.substr(eq + 1)));
    }
    return out;
}

LangTable load_lang(std::span<const LangSource> sources, std::string_view language, const ZipLimits& limits) {
    if (!valid_language(language))
        throw Error("language must be a language code such as 'en_us' (ASCII letters, digits, '_' and '-'), not " +
                    quoted(language));
    Loader loader(language, limits);
    for (const LangSource& s : sources) loader.source(s);
    if (!sources.empty() && !loader.found()) {
        std::string names;
        for (const LangSource& s : sources) names += (names.empty() ? "" : ", ") + s.name;
        std::string lower_language(language);
        std::transform(lower_language.begin(), lower_language.end(), lower_language.begin(), lower);
        throw Error("no " + lower_language + " language file in " + names +
                    (lower_language == "en_us" ? ""
                                               : " (the game's jars hold en_us alone: the other languages are "
                                                 "in the launcher's assets folder)"));
    }
    return loader.take();
}

}  // namespace rubric::pack
