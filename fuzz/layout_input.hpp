// Random texts and layout parameters for the layout and render targets:
// sizes, widths, spacings, baselines and corners drawn from the values that matter
// (zero, both zeros, tiny, huge, negative, NaN, infinities) or from a range;
// spans with fonts, shadow colours and events.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "common.hpp"
#include "layout/layout.hpp"
#include "system/font_system.hpp"

namespace fuzz {

inline float special_or_ranged(FuzzedDataProvider& in, float lo, float hi) {
    static constexpr float kSpecial[] = {
        0.0f, -0.0f, 1.0f, 8.0f, 16.0f, 0.5f, 1e-45f, 1e-30f, 1e6f, 1e30f, -16.0f, -1.0f,
        std::numeric_limits<float>::max(), std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    };
    if (in.ConsumeBool()) return kSpecial[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kSpecial) - 1)];
    return in.ConsumeFloatingPointInRange(lo, hi);
}

inline rubric::LayoutParams make_params(FuzzedDataProvider& in) {
    rubric::LayoutParams p;
    p.size = special_or_ranged(in, -4.0f, 64.0f);
    if (in.ConsumeBool()) p.max_width = special_or_ranged(in, -10.0f, 400.0f);
    p.line_spacing = in.ConsumeBool() ? -1.0f : special_or_ranged(in, -20.0f, 20.0f);
    p.shadow = in.ConsumeBool();
    p.align = static_cast<rubric::Align>(in.ConsumeIntegralInRange(0, 2));
    // A baseline of its own and a single line, as a family line has: now and then.
    if (in.ConsumeIntegralInRange(0, 3) == 0) p.ascent = special_or_ranged(in, -20.0f, 80.0f);
    p.line_feeds = in.ConsumeIntegralInRange(0, 3) != 0;
    return p;
}

// The modern or the legacy font system, each made once.
inline const rubric::FontSystem& pick_fonts(FuzzedDataProvider& in) {
    static const rubric::FontSystem modern = rubric::FontSystem::modern();
    static const rubric::FontSystem legacy = rubric::FontSystem::legacy();
    return in.ConsumeBool() ? legacy : modern;
}

// The font names a span may carry: the ones that choose a family, near
// misses, and (last) any string.
inline constexpr std::string_view kFontNames[] = {
    "minecraft:alt", "alt", "minecraft:illageralt", "illageralt", "minecraft:default", "default", "",
    "minecraft:uniform", "Minecraft:alt", "minecraft:ALT", " alt", "minecraft:alt\n", "minecraft:",
};

// Attributes for a span, or none: a font, a shadow colour, a click and a
// hover event, each present or not.
inline rubric::SharedAttributes make_attributes(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) return nullptr;
    auto a = std::make_shared<rubric::SpanAttributes>();
    if (in.ConsumeBool()) {
        const auto k = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFontNames));
        a->font = k < std::size(kFontNames) ? std::string(kFontNames[k]) : in.ConsumeRandomLengthString(24);
    }
    if (in.ConsumeBool()) {
        const std::uint32_t v = in.ConsumeIntegral<std::uint32_t>();
        a->shadow_color = rubric::ShadowColor{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    if (in.ConsumeBool()) a->click = rubric::ClickEvent{"open_url", in.ConsumeRandomLengthString(24)};
    if (in.ConsumeBool())
        a->hover = rubric::HoverEvent{"show_text", std::make_shared<const rubric::Rubric>(
                                                       rubric::parse(in.ConsumeRandomLengthString(24)))};
    return a;
}

// A text read by the legacy reader, so that colours and styles vary too,
// its spans given random attributes.
inline rubric::Rubric make_text(FuzzedDataProvider& in) {
    const rubric::Rubric read = rubric::parse(in.ConsumeRandomLengthString(256));
    rubric::RubricBuilder b;
    for (const rubric::SpanView span : read) b.append(span.text, span.color, span.style, make_attributes(in));
    return std::move(b).build();
}

inline bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace fuzz
