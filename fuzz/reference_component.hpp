// What the component writer promises to keep, for the fuzz targets and the
// core tests that check its round trip.
#pragma once

#include "component/component.hpp"

namespace fuzz {

// The spans as `version` holds them: no shadow colours before 1.21.4.
inline rubric::Rubric expressible(const rubric::Rubric& r, rubric::component::GameVersion version) {
    if (version >= rubric::component::GameVersion{1, 21, 4}) return r;
    rubric::RubricBuilder b;
    rubric::SharedAttributes from, to;  // the last span's, kept for the spans that share them
    for (std::size_t i = 0; i < r.span_count(); ++i) {
        const rubric::SpanView s = r.span(i);
        rubric::SharedAttributes a = r.shared_attributes(i);
        if (a && a == from) {
            a = to;
        } else if (a) {
            from = a;
            rubric::SpanAttributes copy = *a;
            copy.shadow_color.reset();
            if (copy.hover)
                if (auto* text = std::get_if<std::shared_ptr<const rubric::Rubric>>(&copy.hover->value))
                    copy.hover = rubric::HoverEvent{copy.hover->action,
                                                    std::make_shared<const rubric::Rubric>(expressible(**text, version))};
            a = to = std::make_shared<const rubric::SpanAttributes>(std::move(copy));
        }
        b.append(s.text, s.color, s.style, a);
    }
    return std::move(b).build();
}

}  // namespace fuzz
