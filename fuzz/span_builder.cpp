// The span builder under random sequences of steps, from a random start.
//
// A model list of spans follows every step by the builder's rules; build()
// must give exactly the model's spans. Colour strings mix real names in any
// case, the grey aliases, hex forms right and wrong, and raw bytes; for valid
// UTF-8 the colour step must match the reference colour reader.
#include <fuzzer/FuzzedDataProvider.h>

#include "common.hpp"

using namespace rubric;

namespace {

std::string make_color_text(FuzzedDataProvider& in) {
    static constexpr std::string_view kExtra[] = {
        "grey", "dark_grey", "GREY", "Dark_Grey", "#", "", "reset", "#FFAA00", "#ffaa0", "#ffaa000",
        "ffaa00", "#gggggg", "darkred", " gold", "dar\xE2\x84\xAA_red", "blac\xE2\x84\xAA", "#12\xC3\xA9" "45",
    };
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            std::string name = fuzz::kColorNames[in.ConsumeIntegralInRange(0, 15)];
            for (char& c : name)
                if (in.ConsumeBool() && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return name;
        }
        case 1: return std::string(kExtra[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kExtra) - 1)]);
        case 2: {
            static constexpr char kDigits[] = "0123456789abcdefABCDEFgx#";
            std::string hex = "#";
            const int n = in.ConsumeIntegralInRange(5, 7);
            for (int i = 0; i < n; ++i) hex += kDigits[in.ConsumeIntegralInRange(0, 24)];
            return hex;
        }
        default: return in.ConsumeRandomLengthString(12);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Rubric start = parse(in.ConsumeRandomLengthString(32));
    std::string first = in.ConsumeRandomLengthString(16);

    std::vector<fuzz::Span> model = fuzz::spans_of(start);
    fuzz::Span current{fuzz::normalized(first), std::nullopt, Style{}};
    SpanBuilder builder(start, first);

    const int steps = in.ConsumeIntegralInRange(0, 64);
    for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange(0, 6)) {
            case 0: {
                const std::string color = make_color_text(in);
                builder = std::move(builder).color(color);
                const auto cps = fuzz::decode_strict(color);
                if (cps) {
                    if (auto c = fuzz::reference_color(*cps)) current.color = c;
                } else if (auto c = TextColor::parse(color)) {
                    current.color = c;  // not valid UTF-8: only the builder's own use of parse is checked
                }
                break;
            }
            case 1: builder = std::move(builder).bold(), current.style.bold = true; break;
            case 2: builder = std::move(builder).italic(), current.style.italic = true; break;
            case 3: builder = std::move(builder).underlined(), current.style.underlined = true; break;
            case 4: builder = std::move(builder).strikethrough(), current.style.strikethrough = true; break;
            case 5: builder = std::move(builder).obfuscated(), current.style.obfuscated = true; break;
            default: {
                std::string text = in.ConsumeRandomLengthString(16);
                model.push_back(current);
                current = fuzz::Span{fuzz::normalized(text), std::nullopt, Style{}};
                builder = std::move(builder).then(text);
                break;
            }
        }
    }
    model.push_back(current);
    const Rubric built = std::move(builder).build();
    FUZZ_CHECK(fuzz::spans_of(built) == model, "build() differs from the model of the steps");
    FUZZ_CHECK(start.span_count() + 1 <= built.span_count(), "build() lost the starting spans");
    return 0;
}
