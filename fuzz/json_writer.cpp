// The JSON component writer and the legacy writer on arbitrary span lists,
// including empty texts, RGB colours, every flag combination and texts with
// quotes, backslashes, control characters and section signs.
//
// to_json writes exactly the fixed member order and escaping, its output
// always reads back, and reading it gives the spans back (empty texts
// dropped, texts with colour codes split); to_legacy writes exactly the codes
// and texts.
#include <fuzzer/FuzzedDataProvider.h>

#include "json/json.hpp"
#include "reference_json.hpp"

using namespace rubric;

namespace {

// Texts drawn from pieces that matter to the writers, or raw bytes.
std::string make_text(FuzzedDataProvider& in) {
    static constexpr std::string_view kPieces[] = {
        "a", " ", "\"", "\\", "\n", "\t", "\r", "\x01", "\x1f", "\x7f", "\xC2\xA7", "\xC2\xA7" "c",
        "\xC2\xA7" "l", "\xC2\xA7" "r", "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80", "\\n", "/", "{", "}",
    };
    std::string out;
    const int pieces = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < pieces; ++i) {
        if (in.ConsumeBool())
            out += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
        else
            out += in.ConsumeRandomLengthString(8);
    }
    return out;
}

std::optional<TextColor> make_color(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: return std::nullopt;
        case 1: return TextColor(static_cast<NamedColor::Value>(in.ConsumeIntegralInRange(0, 15)));
        default:
            return TextColor(Rgb{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                 in.ConsumeIntegral<std::uint8_t>()});
    }
}

Style make_style(FuzzedDataProvider& in) { return Style::from_bits(in.ConsumeIntegral<std::uint8_t>()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<fuzz::Span> made;
    const int count = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        fuzz::Span s;
        s.text = make_text(in);
        s.color = make_color(in);
        s.style = make_style(in);
        made.push_back(std::move(s));
    }
    const Rubric r = fuzz::rubric_of(made);
    const std::vector<fuzz::Span> spans = fuzz::spans_of(r);
    FUZZ_CHECK(spans.size() == made.size(), "the builder lost spans");

    FUZZ_CHECK(to_utf8(to_legacy(r).view()) == fuzz::reference_to_legacy(r), "to_legacy wrote something else");
    for (std::size_t i = 0; i < spans.size(); ++i)
        FUZZ_CHECK(span_to_json(r.span(i)) == fuzz::reference_span_to_json(spans[i]),
                   "span_to_json wrote something else");
    const std::string json = to_json(r);
    FUZZ_CHECK(json == fuzz::reference_to_json(r), "to_json wrote something else");

    const auto back = try_parse_json_component(json);
    FUZZ_CHECK(std::holds_alternative<Rubric>(back), "to_json output does not read back");
    FUZZ_CHECK(fuzz::spans_of(std::get<Rubric>(back)) == fuzz::expected_round_trip(spans),
               "to_json output reads back to other spans");
    return 0;
}
