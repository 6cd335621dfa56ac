#include "text/text.hpp"

namespace rubric {

SpanBuilder::SpanBuilder(const Rubric& start, std::string text)
    : finished_(start.spans), current_{std::move(text), std::nullopt, Style{}} {}

SpanBuilder SpanBuilder::color(std::string_view color) && {
    if (auto parsed = TextColor::parse(color)) current_.color = *parsed;
    return std::move(*this);
}

SpanBuilder SpanBuilder::bold() && {
    current_.style.bold = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::italic() && {
    current_.style.italic = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::underlined() && {
    current_.style.underlined = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::strikethrough() && {
    current_.style.strikethrough = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::obfuscated() && {
    current_.style.obfuscated = true;
    return std::move(*this);
}

SpanBuilder SpanBuilder::then(std::string text) && {
    finished_.push_back(std::move(current_));
    current_ = Span{std::move(text), std::nullopt, Style{}};
    return std::move(*this);
}

Rubric SpanBuilder::build() && {
    finished_.push_back(std::move(current_));
    return Rubric{std::move(finished_)};
}

}  // namespace rubric
