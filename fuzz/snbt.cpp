// The SNBT reader and writer on any bytes.
//
// On valid UTF-8 the reader accepts exactly what the reference reader
// (reference_snbt.hpp) accepts and builds the same tree, kinds included. On
// any bytes a failure's message is one of the fixed texts followed by
// " at line L column C", a position inside the input (its end for the EOF
// messages), and an accepted tree written as SNBT reads back to itself (in
// the writer's forms: infinities as the largest finite values and, for
// readers without mixed lists, their strings as text components).
//
// The components read (parse_snbt) and written back (to_snbt) for each game
// version from 1.20.3 read as the same components written as JSON
// (to_component, parse_component) do: the two syntaxes carry one tree. Only
// hover contents kept as JSON text are compared by action, as NBT has no
// booleans or null to give them back unchanged.
#include <charconv>
#include <memory>
#include <stdexcept>
#include <variant>

#include "common.hpp"
#include "component/component.hpp"
#include "reference_snbt.hpp"

using namespace rubric::component;

namespace {

bool same_attributes(const rubric::SpanAttributes* a, const rubric::SpanAttributes* b);

// Spans alike in everything, hover JSON text by action only.
bool same_spans(const rubric::Rubric& a, const rubric::Rubric& b) {
    if (fuzz::spans_of(a) != fuzz::spans_of(b)) return false;
    for (std::size_t i = 0; i < a.span_count(); ++i)
        if (!same_attributes(a.span(i).attributes, b.span(i).attributes)) return false;
    return true;
}

bool same_attributes(const rubric::SpanAttributes* a, const rubric::SpanAttributes* b) {
    if (!a || !b) return !a == !b;
    if (a->font != b->font || a->insertion != b->insertion || a->click != b->click ||
        a->shadow_color != b->shadow_color || a->hover.has_value() != b->hover.has_value())
        return false;
    if (!a->hover) return true;
    if (a->hover->action != b->hover->action || a->hover->value.index() != b->hover->value.index()) return false;
    const auto* ta = std::get_if<std::shared_ptr<const rubric::Rubric>>(&a->hover->value);
    const auto* tb = std::get_if<std::shared_ptr<const rubric::Rubric>>(&b->hover->value);
    if (!ta) return true;
    const rubric::Rubric empty;
    return same_spans(*ta ? **ta : empty, *tb ? **tb : empty);
}

constexpr GameVersion kVersions[] = {{1, 20, 3}, {1, 20, 5}, {1, 21, 4}, {1, 21, 5}, kNewestVersion};

void check_components(std::string_view input) {
    std::variant<rubric::Rubric, rubric::ParseError> read;
    try {
        read = parse_snbt(input, nullptr);
    } catch (const std::length_error&) {
        return;  // past the expansion limit
    }
    FUZZ_CHECK(std::holds_alternative<rubric::Rubric>(read), "parse_snbt refuses what read_snbt took");
    const rubric::Rubric& r = std::get<rubric::Rubric>(read);
    for (const GameVersion v : kVersions) {
        const auto as_snbt = parse_snbt(to_snbt(r, v), nullptr);
        const auto as_json = parse_component(to_component(r, v), nullptr);
        FUZZ_CHECK(std::holds_alternative<rubric::Rubric>(as_snbt), "to_snbt wrote what parse_snbt refuses");
        FUZZ_CHECK(std::holds_alternative<rubric::Rubric>(as_json), "to_component wrote what parse_component refuses");
        FUZZ_CHECK(same_spans(std::get<rubric::Rubric>(as_snbt), std::get<rubric::Rubric>(as_json)),
                   "the components written as SNBT read back unlike the same written as JSON");
    }
}

constexpr std::string_view kAtEnd[] = {
    "EOF while parsing a value",  "EOF while parsing a string", "EOF while parsing a compound",
    "EOF while parsing a list",   "EOF while parsing an array", "EOF while parsing an operation",
};
constexpr std::string_view kPastByte[] = {
    "expected value",        "expected key",           "expected `:`",
    "expected `,` or `}`",   "expected `,` or `]`",    "expected `)`",
    "invalid escape",        "unknown character name", "invalid code point in escape",
    "invalid array type",    "invalid array element",  "invalid argument",
    "trailing characters",   "recursion limit exceeded",
};

std::size_t number_at(std::string_view& rest) {
    std::size_t v = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    FUZZ_CHECK(ec == std::errc() && end != rest.data(), "the position is not a number");
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return v;
}

void check_error(std::string_view input, std::string_view message) {
    bool at_end = false;
    std::size_t text = 0;
    for (std::string_view m : kAtEnd)
        if (message.starts_with(m) && message.substr(m.size()).starts_with(" at line ")) text = m.size(), at_end = true;
    for (std::string_view m : kPastByte)
        if (message.starts_with(m) && message.substr(m.size()).starts_with(" at line ")) text = m.size();
    FUZZ_CHECK(text, "the error message is none of the fixed texts");
    std::string_view rest = message.substr(text + std::string_view(" at line ").size());
    const std::size_t line = number_at(rest);
    FUZZ_CHECK(rest.starts_with(" column "), "no column");
    rest.remove_prefix(std::string_view(" column ").size());
    const std::size_t column = number_at(rest);
    FUZZ_CHECK(rest.empty(), "text after the column");
    // The byte offset of the position, from its line and column.
    std::size_t offset = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const std::size_t feed = input.find('\n', offset);
        FUZZ_CHECK(feed != std::string_view::npos, "the line lies past the input");
        offset = feed + 1;
    }
    offset += column;
    FUZZ_CHECK(offset <= input.size(), "the column lies past the input");
    FUZZ_CHECK(input.substr(offset - column, column).find('\n') == std::string_view::npos, "the column crosses a line");
    if (at_end) FUZZ_CHECK(offset == input.size(), "an EOF error not at the end");
    // Past a byte: column 0 only when that byte is the line feed before it.
    else FUZZ_CHECK(offset >= 1 && (column >= 1 || input[offset - 1] == '\n'), "an error before any byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    Tree tree;
    const std::optional<rubric::ParseError> error = read_snbt(input, tree);
    if (error) check_error(input, error->message);

    if (const auto cps = fuzz::decode_strict(input)) {
        const std::optional<fuzz::snbt::Node> expected = fuzz::snbt::Reader(*cps).read();
        FUZZ_CHECK(expected.has_value() == !error, "accepts what the reference refuses, or refuses what it accepts");
        if (expected) FUZZ_CHECK(fuzz::snbt::dump(tree.root()) == fuzz::snbt::dump(*expected), "a tree unlike the reference's");
    }

    if (!error) {
        const auto cps = fuzz::decode_strict(input);
        for (const bool mixed_lists : {true, false}) {
            const std::string written = write_snbt(tree.root(), mixed_lists);
            Tree again;
            FUZZ_CHECK(!read_snbt(written, again), "the writer's text does not read");
            if (cps) {
                const auto expected = fuzz::snbt::written_form(*fuzz::snbt::Reader(*cps).read(), mixed_lists);
                FUZZ_CHECK(fuzz::snbt::dump(again.root()) == fuzz::snbt::dump(expected),
                           "the written tree reads back changed");
            }
            FUZZ_CHECK(write_snbt(again.root(), mixed_lists) == written, "writing the read-back tree gives other text");
        }
        check_components(input);
    }
    return 0;
}
