// The component writer for every game version, on random spans with every
// attribute (show_text hovers nested a few deep).
//
// Its output is always JSON that parse_json and parse_component accept. For
// every version from 1.16 it reads back to the spans, less what the version
// cannot hold (shadow colours before 1.21.4), whenever no text is empty or
// holds a `§` (the game reads codes in every string) and hover contents are
// in the reader's normal form.
#include <fuzzer/FuzzedDataProvider.h>

#include "component/component.hpp"
#include "json/json.hpp"
#include "reference_component.hpp"
#include "reference_json.hpp"

using namespace rubric;

namespace {

// One generated rubric together with the answer to whether the final comparison may demand an
// exact read-back. The flag covers the rubrics nested in hovers as well as the spans at the top.
struct Made {
    Rubric rubric;
    bool exact = true;  // no empty text, no section sign
};

// Joins up to six pieces, each from the fixed list or up to six random bytes; zero pieces gives an
// empty text. `exact` is only ever cleared here, so one flag can be passed for span after span and
// remembers any earlier failure.
std::string make_text(FuzzedDataProvider& in, bool& exact) {
    // The section sign and `c` are separate literals because a hex escape swallows every hex digit
    // after it, so `\xA7c` would be read as one escape.
    static constexpr std::string_view kPieces[] = {
        "a", " ", "\"", "\\", "\n", "\t", "\x01", "\x7f", "\xC2\xA7", "\xC2\xA7" "c", "%s", "%1$s", "%%", "%",
        "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80", "{", "}", "[", "minecraft:alt",
    };
    std::string out;
    const int pieces = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < pieces; ++i) {
        if (in.ConsumeBool()) out += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
        else out += in.ConsumeRandomLengthString(6);
    }
    // The test looks at the normalized form, but the raw bytes are returned, so the writer still
    // meets invalid UTF-8.
    const std::string kept = fuzz::normalized(out);
    if (kept.empty() || kept.find("\xC2\xA7") != std::string::npos) exact = false;
    return out;
}

// Hover contents as the reader gives them, by action.
constexpr std::string_view kItems[] = {
    R"({"id":"minecraft:stone"})", R"({"id":"minecraft:stone","count":5,"components":{"a":[1,-2.5e3,null,true]}})",
    R"({"id":"minecraft:stick","tag":"{Damage:3}"})", "plain text",
};
constexpr std::string_view kEntities[] = {
    R"({"id":"minecraft:pig","uuid":"00000001-0000-0002-0000-0003ffffffff","name":{"text":"P"}})",
    R"({"id":"minecraft:pig"})", R"({"uuid":"x","name":["a",{"text":"b","bold":true}]})",
};
constexpr std::string_view kOthers[] = {R"({"x":[1,{"y":"z"}]})", "5", "achievement.openInventory", R"("q")"};

// Builds zero to four spans, calling itself for `show_text` hovers. `depth` is 0 for the outermost
// rubric.
Made make_rubric(FuzzedDataProvider& in, int depth) {
    static constexpr std::string_view kActions[] = {"open_url", "run_command", "suggest_command", "change_page",
                                                    "open_file", "copy_to_clipboard", "custom", ""};
    Made made;
    RubricBuilder b;
    const int count = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        const std::string text = make_text(in, made.exact);
        std::optional<TextColor> color;
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 1: color = TextColor(static_cast<NamedColor::Value>(in.ConsumeIntegralInRange(0, 15))); break;
            case 2:
                // Braces fix the evaluation order from left to right, so the same input gives the
                // same colour with every compiler; arguments in parentheses would not promise
                // that.
                color = TextColor(Rgb{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                      in.ConsumeIntegral<std::uint8_t>()});
                break;
            default: break;
        }
        const Style style = Style::from_bits(in.ConsumeIntegral<std::uint8_t>());
        SpanAttributes a;
        // Receives the flag for font, insertion and click value. An empty string or a section sign
        // there leaves `made.exact` alone, so these attributes must still read back.
        bool unused = true;
        if (in.ConsumeBool()) a.font = make_text(in, unused);
        if (in.ConsumeBool()) a.insertion = make_text(in, unused);
        if (in.ConsumeBool())
            a.shadow_color = ShadowColor{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                         in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
        if (in.ConsumeBool()) {
            std::string action(kActions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kActions) - 1)]);
            // An event without an action is not read back: keep one.
            if (action.empty()) action = "custom";
            std::string value = in.ConsumeBool() ? std::to_string(in.ConsumeIntegral<std::int32_t>()) : make_text(in, unused);
            a.click = ClickEvent{action, value};
        }
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 1:
                // Calls are made from depths 0, 1 and 2 only, which bounds the rubric at 4 + 16 +
                // 64 + 256 = 340 spans. At depth 3 this choice leaves the span without a hover.
                if (depth < 3) {
                    Made inner = make_rubric(in, depth + 1);
                    // The hover's texts are part of the final comparison, so an inexact inner
                    // rubric makes the outer one inexact too.
                    made.exact = made.exact && inner.exact;
                    a.hover = HoverEvent{"show_text", std::make_shared<const Rubric>(std::move(inner.rubric))};
                }
                break;
            case 2: a.hover = HoverEvent{"show_item", std::string(kItems[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kItems) - 1)])}; break;
            case 3: a.hover = HoverEvent{"show_entity", std::string(kEntities[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEntities) - 1)])}; break;
            case 4: a.hover = HoverEvent{"show_achievement", std::string(kOthers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kOthers) - 1)])}; break;
            default: break;
        }
        // A span with no attributes gets a null pointer rather than an empty object. The condition
        // is evaluated before the move, so `a` is still intact when tested.
        b.append(text, color, style, a.empty() ? nullptr : std::make_shared<const SpanAttributes>(std::move(a)));
    }
    made.rubric = std::move(b).build();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Once the bytes run out, range draws return their minimum and booleans false, so generation
    // ends by itself: empty input gives version 1.8.0 and a rubric without spans.
    FuzzedDataProvider in(data, size);
    static constexpr component::GameVersion kVersions[] = {
        {1, 8, 0}, {1, 12, 2}, {1, 15, 2}, {1, 16, 0}, {1, 20, 4}, {1, 21, 4}, {1, 21, 5}, {1, 21, 11}};
    const component::GameVersion version = kVersions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kVersions) - 1)];
    const Made made = make_rubric(in, 0);
    const std::string json = component::to_component(made.rubric, version);

    fuzz::JsonValue value;
    FUZZ_CHECK(fuzz::ReferenceJson(json).read(value), "the output is not JSON");
    FUZZ_CHECK(std::holds_alternative<Rubric>(try_parse_json_component(json)), "parse_json refuses the output");
    const auto back = component::parse_component(json, nullptr);
    FUZZ_CHECK(std::holds_alternative<Rubric>(back), "parse_component refuses the output");
    // The three entries below 1.16 and the inexact rubrics stop at the acceptance checks above.
    // `expressible` reduces the expected side to what the chosen version can hold.
    if (version >= component::GameVersion{1, 16, 0} && made.exact)
        FUZZ_CHECK(std::get<Rubric>(back) == fuzz::expressible(made.rubric, version), "the output does not read back");
    return 0;
}
