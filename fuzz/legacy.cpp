// The legacy reader, writer and code utilities on any bytes.
//
// On every input: nothing crashes or reads out of bounds, the reader makes no
// empty span, strip_codes never grows the text, count_visible_chars counts
// what strip_codes keeps, and to_legacy writes exactly the codes and texts.
// On valid UTF-8 (all that Python can pass), the reader, strip_codes and
// count_visible_chars agree exactly with a code-point-by-code-point reference,
// the plain text equals strip_codes except for a final lone section sign, and
// reading the writer's output again keeps the plain text.
#include "common.hpp"

using namespace rubric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s = fuzz::as_text(data, size);

    const Rubric r = parse(s);
    const std::string stripped = strip_codes(s);
    const std::uint64_t count = count_visible_chars(s);
    const std::string plain = plain_text(r);
    const std::string legacy = to_legacy(r);

    FUZZ_CHECK(stripped.size() <= s.size(), "strip_codes grew the text");
    FUZZ_CHECK(count == fuzz::lead_bytes(stripped), "count_visible_chars != code points of strip_codes");
    for (const Span& span : r.spans) FUZZ_CHECK(!span.text.empty(), "the reader made an empty span");
    FUZZ_CHECK(is_empty(r) == r.spans.empty(), "is_empty disagrees with the span list");
    FUZZ_CHECK(plain.size() <= s.size(), "the plain text is longer than the input");
    FUZZ_CHECK(legacy == fuzz::reference_to_legacy(r), "to_legacy wrote something else");

    const Rubric twice = concat(r, r);
    FUZZ_CHECK(twice.spans.size() == 2 * r.spans.size(), "concat lost spans");
    for (std::size_t i = 0; i < r.spans.size(); ++i)
        FUZZ_CHECK(twice.spans[i] == r.spans[i] && twice.spans[i + r.spans.size()] == r.spans[i],
                   "concat changed a span");

    const auto cps = fuzz::decode_strict(s);
    if (!cps) return 0;

    const fuzz::ReferenceRead ref = fuzz::reference_read(*cps);
    FUZZ_CHECK(r.spans == ref.spans, "the reader disagrees with the reference reader");
    FUZZ_CHECK(stripped == ref.stripped, "strip_codes disagrees with the reference");
    const auto stripped_cps = fuzz::decode_strict(stripped);
    FUZZ_CHECK(stripped_cps.has_value(), "strip_codes made invalid UTF-8 from valid UTF-8");
    FUZZ_CHECK(count == stripped_cps->size(), "count_visible_chars != code points of strip_codes");
    FUZZ_CHECK(plain == (ref.final_lone_section ? stripped + "\xC2\xA7" : stripped),
               "plain text != strip_codes (apart from a final lone section sign)");

    // The writer's output reads back to the same plain text.
    const std::string legacy_stripped = strip_codes(legacy);
    FUZZ_CHECK(plain == (ref.final_lone_section ? legacy_stripped + "\xC2\xA7" : legacy_stripped),
               "strip_codes(to_legacy(r)) != plain text");
    FUZZ_CHECK(plain_text(parse(legacy)) == plain, "parse(to_legacy(r)) changed the plain text");
    return 0;
}
