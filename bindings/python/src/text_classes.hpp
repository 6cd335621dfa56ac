// The text classes' bindings, shared by every binding source that takes or
// returns them.
#pragma once

#include <cstdint>
#include <functional>
#include <tuple>
#include <variant>

#include "kit.hpp"
#include "text/text.hpp"

KIT_CLASS(rubric::Rubric, "Rubric");
KIT_CLASS(rubric::TextColor, "Color");
KIT_CLASS(rubric::Style, "Style");
KIT_CLASS(rubric::ClickEvent, "ClickEvent");
KIT_CLASS(rubric::HoverEvent, "HoverEvent");

// An (r, g, b, a) tuple of ints 0-255: a shadow colour, a background.
using RgbaTuple = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t>;

// An argument that takes a Rubric or a str, the str read as plain text.
using RubricOrStr = std::variant<std::reference_wrapper<const rubric::Rubric>, rubric::TextView>;

// A str as one unformatted span.
inline rubric::Rubric plain_rubric(rubric::TextView text) {
    return std::move(rubric::RubricBuilder().append(text, std::nullopt, {})).build();
}
