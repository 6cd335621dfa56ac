#include "text/text.hpp"

namespace rubric {

SpanBuilder::SpanBuilder(const Rubric& start, TextView text) : finished_(start) { text_.append(text); }

SpanBuilder SpanBuilder::color(std::string_view color) && {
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

SpanBuilder SpanBuilder::then(TextView text) && {
    finished_.append(text_.view(), color_, style_);
    text_.clear();
    text_.append(text);
    color_.reset();
    style_ = Style{};
    return std::move(*this);
}

Rubric SpanBuilder::build() && {
    finished_.append(text_.view(), color_, style_);
    return std::move(finished_).build();
}

}  // namespace rubric
