// Where a component writer states a span attribute once for several spans.
//
// A component's children inherit its font, insertion, shadow colour and
// events, and each one they state replaces the inherited one; none can be
// taken away. So consecutive spans that share an attribute can sit in one
// parent object that states it (`{"text":"","insertion":...,"extra":[...]}`),
// each child stating only what differs, as long as no child lacks it. The
// groups here are such parents, one attribute each at first, for every
// attribute on its own: a run of spans with one value is a group, and so is
// a stretch where one value keeps coming back between others (a parent
// whose children override it). Groups of several attributes over the same
// spans become one; where groups of two attributes overlap without one
// holding the other, one is cut in two, the one that costs less to state
// again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/text.hpp"

namespace rubric::component {

// The attributes a group may set, in the order a writer writes them.
enum class Field : std::uint8_t { Font, Insertion, ShadowColor, Click, Hover };
inline constexpr std::size_t kFields = 5;
using FieldMask = std::uint8_t;
constexpr FieldMask field_bit(Field f) noexcept { return static_cast<FieldMask>(1u << static_cast<unsigned>(f)); }
inline constexpr FieldMask kAllFields = (1u << kFields) - 1;

// Whether the attributes hold that field (false for none); whether two hold
// it with equal values.
bool has_field(const SpanAttributes* a, Field f) noexcept;
bool same_field(const SpanAttributes* a, const SpanAttributes* b, Field f);

// Spans [start, end) in one parent that sets the fields of `fields`, each to
// the value that `values[f]` holds.
struct AttributeGroup {
    std::size_t start = 0, end = 0;
    FieldMask fields = 0;
    std::array<const SpanAttributes*, kFields> values{};
};

// The groups for the spans of `rubric`, of two spans or more, considering
// only the fields in `written` (those a game version reads). They nest: any
// two are disjoint or one holds the other. In order of their start, the
// outer one first. No group sets a field over a span without it.
std::vector<AttributeGroup> attribute_groups(const Rubric& rubric, FieldMask written);

}  // namespace rubric::component
