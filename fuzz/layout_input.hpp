// Random texts and layout parameters for the layout and render targets:
// sizes, widths, spacings and corners drawn from the values that matter
// (zero, both zeros, tiny, huge, negative, NaN, infinities) or from a range.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>

#include "common.hpp"
#include "layout/layout.hpp"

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
    return p;
}

// A text read by the legacy reader, so that colours and styles vary too.
inline rubric::Rubric make_text(FuzzedDataProvider& in) {
    return rubric::parse(in.ConsumeRandomLengthString(256));
}

inline bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace fuzz
