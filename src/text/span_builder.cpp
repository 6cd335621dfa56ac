/*
 * Composes a Rubric from one open span, held as text, colour, style and attributes, beside a
 * RubricBuilder with the finished ones. The setters touch only the open span; `then` closes it and
 * opens a plain one, and `build` closes the last and gives out the Rubric. Each step moves the
 * whole builder into its result, so a chain has to go on from the returned object.
 */
#include <utility>

#include "text/text.hpp"

namespace rubric {

SpanBuilder::SpanBuilder(const Rubric& start, TextView text) : finished_(start) { text_.append(text); }

SpanBuilder SpanBuilder::color(std::string_view color) && {
    // A rejected string leaves an earlier colour of this span in place.
    if (auto parsed = TextColor::parse(color)) color_ = *parsed;
    return std::move(*this);
}

SpanBuilder SpanBuilder::bold() && {
    style_.bold = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::italic() && {
    style_.italic = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::underlined() && {
    style_.underlined = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::strikethrough() && {
    style_.strikethrough = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::obfuscated() && {
    style_.obfuscated = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::font(std::string font) && {
    attributes_.font = std::move(font);
    return std::move(*this);
}

SpanBuilder SpanBuilder::insertion(std::string insertion) && {
    attributes_.insertion = std::move(insertion);
    return std::move(*this);
}

SpanBuilder SpanBuilder::click(ClickEvent click) && {
    attributes_.click = std::move(click);
    return std::move(*this);
}

SpanBuilder SpanBuilder::hover(HoverEvent hover) && {
    attributes_.hover = std::move(hover);
    return std::move(*this);
}

SpanBuilder SpanBuilder::shadow_color(ShadowColor color) && {
    attributes_.shadow_color = color;
    return std::move(*this);
}

void SpanBuilder::finish_span() {
    SharedAttributes attributes;
    // An empty set stays a null pointer, which saves an allocation; the exchange empties
    // `attributes_` so that the next span starts without them.
    if (!attributes_.empty()) attributes = std::make_shared<const SpanAttributes>(std::exchange(attributes_, {}));
    finished_.append(text_.view(), color_, style_, std::move(attributes));
}

SpanBuilder SpanBuilder::then(TextView text) && {
    finish_span();
    text_.clear();
    text_.append(text);
    color_.reset();
    style_ = Style{};
    return std::move(*this);
}

Rubric SpanBuilder::build() && {
    finish_span();
    return std::move(finished_).build();
}

}  // namespace rubric
