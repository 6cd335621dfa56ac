// The spans' texts with control characters replaced and Discord's mentions
// broken, in one pass for the terminal and Discord writers.
#include "output/shown_text.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "text/text_view.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether a byte may start a change: a control character (or tab or line
// feed), the lead byte of the C1 controls' UTF-8 form, or a character that
// starts mentions. Compares only, so that find_unit_if tests many at once.
constexpr bool may_change(std::uint8_t c) noexcept {
    return c < 0x20 || c == 0x7F || c == 0xC2 || c == '@' || c == '#';
}

// The index of the first byte at or after `from` that may start a change.
std::size_t next_candidate(std::string_view text, std::size_t from) noexcept {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return find_unit_if(bytes, from, may_change);
}

// The length of the control character at text[i], shown as U+FFFD, or 0.
std::size_t control_at(std::string_view text, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return c != '\t' && c != '\n';
    if (c == 0x7F) return 1;
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    return c1 ? 2 : 0;
}

// Whether `text` starts with an ID: Discord's are 17 to 20 digits, and the
// first 17 of a longer run read as one too.
bool starts_with_id(std::string_view text) noexcept {
    if (text.size() < 17) return false;
    for (std::size_t i = 0; i < 17; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Whether a zero-width space goes after text[i] (see ShownText).
bool breaks_mention(std::string_view text, std::size_t i) noexcept {
    const std::string_view rest = text.substr(i + 1);
    if (text[i] == '#') return starts_with_id(rest);
    if (text[i] != '@') return false;
    return rest.starts_with("everyone") || rest.starts_with("here") || starts_with_id(rest) ||
           ((rest.starts_with('!') || rest.starts_with('&')) && starts_with_id(rest.substr(1)));
}

// Whether any rule changes `text`.
bool changes(std::string_view text, bool mentions) noexcept {
    for (std::size_t i = next_candidate(text, 0); i < text.size(); i = next_candidate(text, i + 1))
        if (control_at(text, i) || (mentions && breaks_mention(text, i))) return true;
    return false;
}

}  // namespace

ShownText::ShownText(const Rubric& rubric, bool mentions) {
    ends_.reserve(rubric.span_count());
    if (rubric.text().encoding() == Encoding::Utf8) {
        text_ = rubric.text().utf8();
        std::size_t end = 0;
        for (const SpanView span : rubric) ends_.push_back(end += span.text.size());
    } else {
        storage_.reserve(rubric.text().size());
        for (const SpanView span : rubric) {
            for_each_code_point(span.text, [this](char32_t c) { utf8::append(storage_, c); });
            ends_.push_back(storage_.size());
        }
        text_ = storage_;
    }
    if (!changes(text_, mentions)) return;
    // Both rules in one pass over the joined texts; the spans' ends move
    // with what is put in. A zero-width space goes in the span of its `@`.
    std::string shown;
    shown.reserve(text_.size() + 16);
    std::size_t span = 0, run = 0;
    const auto copy_to = [&](std::size_t upto) {
        for (; span < ends_.size() && ends_[span] <= upto; ++span) ends_[span] = ends_[span] - run + shown.size();
        shown.append(text_.data() + run, upto - run);
    };
    for (std::size_t i = next_candidate(text_, 0); i < text_.size(); i = next_candidate(text_, i + 1)) {
        if (const std::size_t len = control_at(text_, i)) {
            copy_to(i);
            shown.append(kReplacement);
            run = i + len;
            i += len - 1;
        } else if (mentions && breaks_mention(text_, i)) {
            copy_to(i);
            shown.push_back(text_[i]);
            shown.append(kZeroWidthSpace);
            run = i + 1;
        }
    }
    copy_to(text_.size());
    storage_ = std::move(shown);
    text_ = storage_;
}

}  // namespace rubric
