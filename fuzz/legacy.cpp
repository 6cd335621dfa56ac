// The legacy reader, writer and code utilities on any bytes.
//
// On every input: nothing crashes or reads out of bounds, the reader makes no
// empty span, strip_codes never grows the text, count_visible_chars counts
// what strip_codes keeps, and to_legacy writes exactly the codes and texts.
// On valid UTF-8 (all that Python can pass), the reader, strip_codes and
// count_visible_chars agree exactly with a code-point-by-code-point reference,
// the plain text equals strip_codes except for a final lone section sign, and
// reading the writer's output again keeps the plain text; so do the reader
// and the code utilities on the same code points one per unit, in each of
// the three fixed widths that holds them, short and repeated to thousands of
// units.
#include "common.hpp"

using namespace rubric;

namespace {

// The reader and the code utilities on the same code points stored one per
// unit (as CPython stores strings) agree with the reference.
template <FixedUnit U>
void check_fixed_width(std::u32string_view cps, const fuzz::ReferenceRead& ref) {
    const auto units = fuzz::narrowed<U>(cps);
    if (!units) return;
    const TextView view{std::span<const U>(*units)};
    FUZZ_CHECK(fuzz::spans_of(parse(view)) == ref.spans, "the fixed-width reader disagrees with the reference");
    std::vector<U> kept(units->size() + 1);
    const std::size_t n = strip_codes_into(view, kept.data());
    FUZZ_CHECK(to_utf8(TextView(std::span<const U>(kept.data(), n))) == ref.stripped,
               "fixed-width strip_codes disagrees with the reference");
    FUZZ_CHECK(count_visible_chars(view) == n, "fixed-width count_visible_chars != units kept");
    FUZZ_CHECK(has_section_sign(view) == (cps.find(fuzz::kSection) != std::u32string_view::npos),
               "has_section_sign is wrong");
}

void check_every_width(std::u32string_view cps) {
    const fuzz::ReferenceRead ref = fuzz::reference_read(cps);
    check_fixed_width<std::uint8_t>(cps, ref);
    check_fixed_width<char16_t>(cps, ref);
    check_fixed_width<char32_t>(cps, ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s = fuzz::as_text(data, size);

    const Rubric r = parse(s);
    const std::string stripped = strip_codes(s);
    const std::uint64_t count = count_visible_chars(s);
    const std::string plain = to_utf8(plain_text(r));
    const std::string legacy = to_utf8(to_legacy(r).view());

    FUZZ_CHECK(stripped.size() <= s.size(), "strip_codes grew the text");
    FUZZ_CHECK(count == fuzz::lead_bytes(stripped), "count_visible_chars != code points of strip_codes");
    for (const SpanView span : r) FUZZ_CHECK(!span.text.empty(), "the reader made an empty span");
    FUZZ_CHECK(is_empty(r) == (r.span_count() == 0), "is_empty disagrees with the span list");
    FUZZ_CHECK(plain_text(r).size() <= s.size(), "the plain text has more code points than the input has bytes");
    FUZZ_CHECK(legacy == fuzz::reference_to_legacy(r), "to_legacy wrote something else");

    const Rubric twice = concat(r, r);
    FUZZ_CHECK(twice.span_count() == 2 * r.span_count(), "concat lost spans");
    const auto spans = fuzz::spans_of(r), spans_twice = fuzz::spans_of(twice);
    for (std::size_t i = 0; i < spans.size(); ++i)
        FUZZ_CHECK(spans_twice[i] == spans[i] && spans_twice[i + spans.size()] == spans[i], "concat changed a span");

    const auto cps = fuzz::decode_strict(s);
    if (!cps) return 0;

    const fuzz::ReferenceRead ref = fuzz::reference_read(*cps);
    FUZZ_CHECK(spans == ref.spans, "the reader disagrees with the reference reader");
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
    FUZZ_CHECK(to_utf8(plain_text(parse(legacy))) == plain, "parse(to_legacy(r)) changed the plain text");

    // Every width, short and repeated past the size at which the reader
    // counts codes first (and, when codes are dense, reads unit by unit).
    check_every_width(*cps);
    if (!cps->empty() && cps->size() < 8192) {
        std::u32string repeated;
        while (repeated.size() < 8192) repeated += *cps;
        check_every_width(repeated);
    }
    return 0;
}
