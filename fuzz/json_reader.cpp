// The JSON component reader on any bytes.
//
// It must accept exactly the texts a plain reference reader accepts (JSON
// with at most 127 levels of nesting and numbers that fit a double), give the
// same spans as the reference component walk, and write spans that read back
// to themselves. A failure's message is one of the fixed texts followed by
// " at line L column C", and that position lies inside the input and fits
// the kind of failure. Valid UTF-8 stored one code point per unit, in each
// fixed width that holds it, reads to the same spans or the same message.
#include <charconv>

#include "json/json.hpp"
#include "reference_json.hpp"

using namespace rubric;

namespace {

struct Message {
    std::string_view text;
    bool at_end;  // the position is the end of the input
};

constexpr Message kMessages[] = {
    {"EOF while parsing a list", true},
    {"EOF while parsing an object", true},
    {"EOF while parsing a string", true},
    {"EOF while parsing a value", true},
    {"expected `:`", false},
    {"expected `,` or `]`", false},
    {"expected `,` or `}`", false},
    {"expected ident", false},
    {"expected value", false},
    {"invalid escape", false},
    {"invalid number", false},
    {"number out of range", false},
    {"invalid unicode code point", false},
    {"control character (\\u0000-\\u001F) found while parsing a string", false},
    {"key must be a string", false},
    {"lone leading surrogate in hex escape", false},
    {"trailing comma", false},
    {"trailing characters", false},
    {"unexpected end of hex escape", false},
    {"recursion limit exceeded", false},
};

bool read_number(std::string_view& rest, std::size_t& value) {
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end == rest.data()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check_error(std::string_view input, std::string_view message) {
    const Message* kind = nullptr;
    for (const Message& m : kMessages)
        if (message.starts_with(m.text) && message.substr(m.text.size()).starts_with(" at line ")) kind = &m;
    FUZZ_CHECK(kind, "the error message is none of the fixed texts");
    std::string_view rest = message.substr(kind->text.size() + std::string_view(" at line ").size());
    std::size_t line = 0, column = 0;
    FUZZ_CHECK(read_number(rest, line) && line >= 1, "no line number in the error message");
    FUZZ_CHECK(rest.starts_with(" column "), "no column in the error message");
    rest.remove_prefix(std::string_view(" column ").size());
    FUZZ_CHECK(read_number(rest, column) && rest.empty(), "no column number at the end of the message");

    // Line L starts after the (L-1)th line feed; the column counts bytes from there.
    std::size_t line_start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const std::size_t nl = input.find('\n', line_start);
        FUZZ_CHECK(nl != std::string_view::npos, "the error line is past the last line");
        line_start = nl + 1;
    }
    FUZZ_CHECK(column <= input.size() - line_start, "the error column is past the end of the input");
    const std::size_t k = line_start + column;
    FUZZ_CHECK(input.substr(line_start, column).find('\n') == std::string_view::npos,
               "the error column runs over a line feed");
    if (kind->at_end) {
        FUZZ_CHECK(k == input.size(), "an EOF error is not at the end of the input");
        return;
    }
    FUZZ_CHECK(k >= 1, "the error lies before the first byte");
    const auto named = static_cast<unsigned char>(input[k - 1]);
    if (kind->text == "trailing characters") {
        fuzz::JsonValue ignored;
        FUZZ_CHECK(!is_space(named) && fuzz::ReferenceJson(input.substr(0, k - 1)).read(ignored),
                   "trailing characters reported where the text before is not one value");
    } else if (kind->text == "recursion limit exceeded") {
        FUZZ_CHECK(named == '[' || named == '{', "the recursion limit names no opening bracket");
    } else if (kind->text.starts_with("control character")) {
        FUZZ_CHECK(named < 0x20, "the control character error names no control character");
    } else if ((kind->text.starts_with("expected") && kind->text != "expected ident") ||
               kind->text == "key must be a string" || kind->text == "trailing comma") {
        // These name the byte found where something else was expected, after
        // any whitespace; "expected ident" names the first wrong letter,
        // which may be a space.
        FUZZ_CHECK(!is_space(named), "the error names a whitespace byte");
    }
}

// The same code points in units U give the same result as their UTF-8 form.
template <FixedUnit U>
void check_fixed_width(std::u32string_view cps, const std::variant<Rubric, ParseError>& utf8_result) {
    const auto units = fuzz::narrowed<U>(cps);
    if (!units) return;
    const auto result = try_parse_json_component(TextView(std::span<const U>(*units)));
    if (const auto* error = std::get_if<ParseError>(&utf8_result)) {
        const auto* same = std::get_if<ParseError>(&result);
        FUZZ_CHECK(same, "the fixed-width reader accepted a text the UTF-8 reader refused");
        FUZZ_CHECK(same->message == error->message, "the fixed-width reader's error differs");
        return;
    }
    FUZZ_CHECK(std::holds_alternative<Rubric>(result), "the fixed-width reader refused a text the UTF-8 reader read");
    FUZZ_CHECK(fuzz::spans_of(std::get<Rubric>(result)) == fuzz::spans_of(std::get<Rubric>(utf8_result)),
               "the fixed-width reader's spans differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s = fuzz::as_text(data, size);
    const auto result = try_parse_json_component(s);
    if (const auto cps = fuzz::decode_strict(s)) {
        check_fixed_width<std::uint8_t>(*cps, result);
        check_fixed_width<char16_t>(*cps, result);
        check_fixed_width<char32_t>(*cps, result);
    }

    fuzz::JsonValue tree;
    const bool valid = fuzz::ReferenceJson(s).read(tree);

    if (const auto* error = std::get_if<ParseError>(&result)) {
        FUZZ_CHECK(!valid, "the reader refused a valid JSON text");
        check_error(s, error->message);
        return 0;
    }
    FUZZ_CHECK(valid, "the reader accepted a text that is not valid JSON");
    const Rubric& r = std::get<Rubric>(result);
    std::vector<fuzz::Span> expected;
    fuzz::reference_extract(tree, std::nullopt, Style{}, expected);
    FUZZ_CHECK(fuzz::spans_of(r) == expected, "the spans differ from the reference component walk");

    // Written and read again, the spans come back (empty texts dropped, texts
    // with colour codes split by the same rule as on the first reading).
    const std::string json = to_json(r);
    FUZZ_CHECK(json == fuzz::reference_to_json(r), "to_json wrote something else");
    const auto again = try_parse_json_component(json);
    FUZZ_CHECK(std::holds_alternative<Rubric>(again), "to_json output does not read back");
    FUZZ_CHECK(fuzz::spans_of(std::get<Rubric>(again)) == fuzz::expected_round_trip(fuzz::spans_of(r)),
               "to_json output reads back to other spans");
    return 0;
}
