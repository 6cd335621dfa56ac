// The zip reader and the language file reader on the core's own terms: the
// archive forms Python's zipfile does not write (ZIP64 directories, data
// descriptors), damage at every byte, the limits at small sizes, and the
// game's rules for language files.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "pack/lang.hpp"
#include "pack/zip.hpp"
#include "reference_zip.hpp"

namespace {

using rubric::pack::Error;
using rubric::pack::ZipArchive;
using rubric::pack::ZipLimits;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The message of the Error that `f` throws, or "" when it throws none.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

const std::vector<fuzz::zip::Entry> kEntries = {
    {"pack.mcmeta", R"({"pack":{"pack_format":34}})", false},
    {"assets/minecraft/lang/", "", false},
    {"assets/minecraft/lang/en_us.json", R"({"chat.type.text":"<%s> %s"})", true},
    {"big", std::string(100000, 'a') + "tail", true},
    {"empty", "", true},
};

void written_archives_read_back() {
    for (int form = 0; form < 8; ++form) {
        const fuzz::zip::Options options{.zip64 = (form & 1) != 0, .descriptor = (form & 2) != 0,
                                         .comment = form & 4 ? "a comment PK\x05\x06 that looks like an end" : ""};
        const std::string archive = fuzz::zip::write(kEntries, options);
        ZipArchive zip(bytes_of(archive), "a.zip");
        CHECK(zip.entries().size() == kEntries.size());
        for (std::size_t i = 0; i < kEntries.size() && i < zip.entries().size(); ++i) {
            CHECK(zip.entries()[i].name == kEntries[i].name);
            CHECK(zip.find(kEntries[i].name) == &zip.entries()[i]);
            CHECK(zip.read(zip.entries()[i]) == kEntries[i].data);
        }
        CHECK(zip.find("assets") == nullptr && zip.find("bigger") == nullptr);
        CHECK(zip.entries()[1].is_directory() && !zip.entries()[2].is_directory());
    }
}

// Every prefix, and every byte changed, of an archive: only Error, and what
// still reads is what was written.
void damaged_archives_fail_cleanly() {
    for (const bool zip64 : {false, true}) {
        const std::vector<fuzz::zip::Entry> entries = {{"a.json", "{\"k\":\"v\"}", true}, {"b", "stored", false}};
        const std::string archive = fuzz::zip::write(entries, {.zip64 = zip64, .descriptor = false, .comment = {}});
        int unexpected = 0;
        const auto try_read = [&](const std::string& bytes) {
            try {
                ZipArchive zip(bytes_of(bytes), "x");
                for (std::size_t i = 0; i < zip.entries().size(); ++i) {
                    try {
                        if (i >= entries.size() || zip.read(zip.entries()[i]) != entries[i].data) ++unexpected;
                    } catch (const Error&) {
                    }
                }
            } catch (const Error&) {
            }
        };
        for (std::size_t n = 0; n < archive.size(); ++n) try_read(archive.substr(0, n));
        for (std::size_t at = 0; at < archive.size(); ++at) {
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::string bytes = archive;
                bytes[at] = static_cast<char>(bytes[at] ^ flip);
                try_read(bytes);
            }
        }
        CHECK(unexpected == 0);
    }
}

void unsafe_names_refuse_the_archive() {
    for (const std::string& name : {std::string("../evil"), std::string("a/../../b"), std::string("a\\..\\b"),
                                    std::string("/etc/passwd"), std::string("\\share"), std::string("C:evil"),
                                    std::string(), std::string("a\0b", 3)}) {
        const std::string archive = fuzz::zip::write({{"fine", "x"}, {name, "y"}});
        const std::string message = error_of([&] { ZipArchive(bytes_of(archive), "p.zip"); });
        CHECK(message.starts_with("p.zip: entry name '") && message.ends_with("is empty, absolute or climbs out with '..'"));
    }
    CHECK(error_of([] { ZipArchive(bytes_of(fuzz::zip::write({{"a..b", ""}, {"..a/b.", ""}, {"./c", ""}})), "p"); })
              .empty());
    CHECK(error_of([] { ZipArchive(bytes_of(fuzz::zip::write({{"twice", "1"}, {"twice", "2"}})), "p"); }) ==
          "p: entry 'twice' appears twice");
    CHECK(error_of([] { ZipArchive(bytes_of(fuzz::zip::write({{"\xff\x01", ""}, {"\xff\x01", ""}})), "p"); }) ==
          "p: entry '\\xff\\x01' appears twice");
}

void limits_hold() {
    const std::string archive = fuzz::zip::write({{"a", std::string(100, 'a'), true}, {"b", std::string(100, 'b'), false},
                                                  {"c", std::string(5000, 'c'), true}});
    {
        ZipArchive zip(bytes_of(archive), "t.zip", {.entry_size = 100, .total_size = 150, .ratio = 0, .ratio_floor = 0});
        CHECK(zip.read(zip.entries()[0]).size() == 100 && zip.budget_left() == 50);
        CHECK(error_of([&] { zip.read(zip.entries()[1]); }) ==
              "t.zip!/b: inflates past what the archive may inflate to in all (150 bytes)");
        CHECK(error_of([&] { zip.read(zip.entries()[2]); }) ==
              "t.zip!/c: inflates to 5000 bytes, more than the limit of 100 bytes");
        CHECK(zip.budget_left() == 50);
    }
    {
        ZipArchive zip(bytes_of(archive), "t.zip", {.entry_size = 1 << 20, .total_size = 1 << 20, .ratio = 10, .ratio_floor = 1000});
        CHECK(zip.read(zip.entries()[0]).size() == 100);  // under the floor
        CHECK(error_of([&] { zip.read(zip.entries()[2]); }) == "t.zip!/c: inflates to more than 10 times its compressed size");
    }
}

std::string table(const rubric::pack::LangTable& t) {
    std::string out;
    for (const auto& [k, v] : t) out += k + "=" + v + ";";
    return out;
}

std::string read_lang(std::string_view text, bool json) {
    try {
        return table(rubric::pack::read_lang_file(text, json, "f"));
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

struct LangCase {
    std::string_view text;
    bool json;
    std::string_view expected;
};

// The game's loader rules, with Java's regular expression for the
// conversions it turns into `%s`.
constexpr LangCase kLangCases[] = {
    {R"({"a":"%d apples","b":"%1$d of %2$.2f","c":"%12d%%d","d":"%1$x %s 100% %5$s %.f","e":"%d%d"})", true,
     "a=%s apples;b=%1$s of %2$s;c=%s%%s;d=%1$x %s 100% %5$s %s;e=%s%s;"},
    {R"({"n":1.50,"m":-0,"x":1e3,"t":true,"f":false,"s":"\u00a7a\n"})", true,
     "n=1.50;m=-0;x=1e3;t=true;f=false;s=\xc2\xa7" "a\n;"},
    {"\xEF\xBB\xBF{\"k\":\"v\",\"k\":\"w\"}", true, "k=v;k=w;"},
    {"{}", true, ""},
    {"a=b\r\nc=d=e\n#x=y\n\nno equals\r=v\rk=\nk2 = spaced \n%d=%d", false,
     "a=b;c=d=e;=v;k=;k2 = spaced ;%d=%s;"},
    {"\xEF\xBB\xBFk=v", false, "k=v;"},
    {R"({"k":null})", true, "error: f: the value of 'k' is null, not a string"},
    {R"({"k":["a"]})", true, "error: f: the value of 'k' is an array, not a string"},
    {R"({"k":{}})", true, "error: f: the value of 'k' is an object, not a string"},
    {R"(["k"])", true, "error: f: a language file is a JSON object, not an array"},
    {"{\"k\":\"v\",\n\"j\" \"w\"}", true, "error: f: invalid JSON: expected `:` at line 2 column 5"},
    {"", true, "error: f: invalid JSON: EOF while parsing a value at line 1 column 0"},
    {"{\"k\":\"\xC0\xAF\"}", true, "error: f: not UTF-8 (byte 6)"},
    {"a=\xED\xA0\x80", false, "error: f: not UTF-8 (byte 2)"},
};

void language_files_read_as_the_game_reads_them() {
    for (const LangCase& c : kLangCases) {
        const std::string got = read_lang(c.text, c.json);
        CHECK(got == c.expected);
        if (got != c.expected) std::printf("  read %.*s\n    gave %s\n", static_cast<int>(c.text.size()), c.text.data(), got.c_str());
    }
}

}  // namespace

void pack_reads_archives_and_language_files() {
    written_archives_read_back();
    damaged_archives_fail_cleanly();
    unsafe_names_refuse_the_archive();
    limits_hold();
    language_files_read_as_the_game_reads_them();
}
