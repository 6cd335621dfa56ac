// The spans' texts as the terminal and Discord writers show them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace rubric {

// U+200B, which Discord shows as nothing and reads as no markup.
inline constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";

// The spans' texts in UTF-8, one after another, with:
// - control characters other than tab and line feed (U+0000-U+001F,
//   U+007F-U+009F) as U+FFFD, so that a text cannot move a terminal's cursor
//   or start sequences of its own;
// - with `mentions`, a zero-width space (U+200B) after the `@` of
//   `@everyone`, `@here` and of an ID (17 or more digits, after a `!` or `&`
//   or not: `<@ID>`, `<@!ID>`, `<@&ID>` name a user or a role), and after
//   the `#` of an ID (`<#ID>`, a channel), so that posting the text pings no
//   one and shows no mention. The `<` is not asked for: a caller may write
//   one just before the text.
// The rules read the texts joined, so a mention split across spans is
// caught whatever formatting stands between its parts.
class ShownText {
public:
    ShownText(const Rubric& rubric, bool mentions);
    ShownText(const ShownText&) = delete;
    ShownText& operator=(const ShownText&) = delete;

    // Span i's text.
    std::string_view span(std::size_t i) const noexcept {
        const std::size_t start = i ? ends_[i - 1] : 0;
        return text_.substr(start, ends_[i] - start);
    }

private:
    std::string storage_;    // the texts when converted or changed
    std::string_view text_;  // storage_, or the rubric's own UTF-8 text
    std::vector<std::size_t> ends_;
};

}  // namespace rubric
