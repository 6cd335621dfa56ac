// The span store, the legacy `§`-code reader and writer, and the code
// utilities. The reader is the dialect reader's (dialects.cpp) with the
// game's own dialect; the utilities walk codes as it finds them
// (code_walk.hpp).
#include <algorithm>
#include <array>
#include <cstring>

#include "text/code_walk.hpp"
#include "text/dialects.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "text/text_view.hpp"

namespace rubric {
namespace {

template <class Units, class Unit>
std::size_t strip_units(const Units& s, Unit* out) noexcept {
    Unit* at = out;
    walk_codes(
        s,
        [&](std::size_t start, std::size_t n) {
            std::memcpy(at, s.data() + start, n * sizeof(Unit));
            at += n;
        },
        [](char32_t) {}, [] {});
    return static_cast<std::size_t>(at - out);
}

}  // namespace

// ---------------------------------------------------------------------------
// The span store.

bool operator==(const Rubric& a, const Rubric& b) {
    if (a.span_count() != b.span_count()) return false;
    for (std::size_t i = 0; i < a.span_count(); ++i) {
        const SpanView x = a.span(i), y = b.span(i);
        if (x.color != y.color || !(x.style == y.style) || !same_text(x.text, y.text)) return false;
        if (x.attributes != y.attributes && (!x.attributes || !y.attributes || !(*x.attributes == *y.attributes)))
            return false;
    }
    return true;
}

bool operator==(const HoverEvent& a, const HoverEvent& b) {
    if (a.action != b.action || a.value.index() != b.value.index()) return false;
    if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&a.value)) {
        const auto& other = std::get<std::shared_ptr<const Rubric>>(b.value);
        return *text == other || (*text && other && **text == *other);
    }
    return std::get<std::string>(a.value) == std::get<std::string>(b.value);
}

const SharedAttributes& Rubric::shared_attributes(std::size_t i) const noexcept {
    static const SharedAttributes kNone;
    const auto at = std::lower_bound(attributes_.begin(), attributes_.end(), i,
                                     [](const Attached& a, std::size_t span) { return a.span < span; });
    return at != attributes_.end() && at->span == i ? at->attributes : kNone;
}

void RubricBuilder::end_span(SpanFormat format, SharedAttributes attributes) {
    if (!attributes || attributes->empty()) {
        format.flags &= static_cast<std::uint8_t>(~SpanFormat::kHasAttributes);
        end_span(format);
        return;
    }
    format.flags |= SpanFormat::kHasAttributes;
    if (attributes->hover)
        if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&attributes->hover->value); text && *text)
            out_.hover_depth_ = std::max(out_.hover_depth_, (*text)->hover_depth_ + 1);
    out_.attributes_.push_back({out_.spans_.size(), std::move(attributes)});
    end_span(format);
}

RubricBuilder& RubricBuilder::append_span(const Rubric& from, std::size_t i, TextView text) {
    add_text(text);
    end_span(from.spans_[i].format(), from.shared_attributes(i));
    return *this;
}

RubricBuilder& RubricBuilder::append_span(const Rubric& from, std::size_t i) {
    return append_span(from, i, from.span(i).text);
}

void RubricBuilder::reserve(std::size_t spans, std::size_t units, Encoding encoding) {
    std::vector<SpanRecord>& records = out_.spans_;
    if (records.size() + spans > records.capacity()) {
        records.reserve(records.size() + spans);
        prefer_huge_pages(records.data(), records.capacity() * sizeof(SpanRecord));
    }
    out_.text_.reserve(units, encoding);
}

RubricBuilder& RubricBuilder::append(const Rubric& other) {
    const std::size_t base = out_.text_.size();
    out_.text_.append(other.text());
    out_.spans_.reserve(out_.spans_.size() + other.spans_.size());
    const std::size_t first = out_.spans_.size();
    for (const SpanRecord& r : other.spans_) out_.spans_.push_back(SpanRecord::make(r.end() + base, r.format()));
    for (const Rubric::Attached& a : other.attributes_) out_.attributes_.push_back({a.span + first, a.attributes});
    out_.hover_depth_ = std::max(out_.hover_depth_, other.hover_depth_);
    return *this;
}

// ---------------------------------------------------------------------------
// The legacy reader, writer and code utilities.

Rubric parse(TextView text) { return parse_legacy(text, kGameDialect); }

TextView plain_text(const Rubric& rubric) noexcept { return rubric.text(); }

Rubric concat(const Rubric& a, const Rubric& b) {
    RubricBuilder out(a);
    out.append(b);
    return std::move(out).build();
}

bool is_empty(const Rubric& rubric) noexcept { return rubric.text().empty(); }

TextBuffer to_legacy(const Rubric& rubric) {
    TextBuffer out;
    out.reserve(rubric.text().size() + 2 * rubric.span_count(), rubric.text().encoding());
    char codes[12];
    for (const SpanView span : rubric) {
        std::size_t n = 0;
        const auto code = [&](char c) {
            codes[n++] = static_cast<char>(0xA7);
            codes[n++] = c;
        };
        if (span.color && span.color->is_named()) code(span.color->named().code());
        const Style st = span.style;
        if (st.bold) code('l');
        if (st.italic) code('o');
        if (st.underlined) code('n');
        if (st.strikethrough) code('m');
        if (st.obfuscated) code('k');
        out.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(codes), n));
        out.append(span.text);
    }
    return out;
}

std::size_t strip_codes_into(TextView text, void* out) noexcept {
    return visit_units(text, [&](const auto& units) {
        using Unit = std::remove_cvref_t<decltype(units[0])>;
        return strip_units(units, static_cast<Unit*>(out));
    });
}

std::string strip_codes(std::string_view text) {
    std::string out(text.size(), '\0');
    out.resize(strip_codes_into(text, out.data()));
    return out;
}

bool has_section_sign(TextView text) noexcept {
    return visit_units(text, [](const auto& units) {
        return CodeWalk<std::remove_cvref_t<decltype(units)>>{units, utf8::kSection}.find_code(0) != kNoCode;
    });
}

std::size_t count_section_signs(TextView text) noexcept {
    return visit_units(text, [](const auto& units) {
        return CodeWalk<std::remove_cvref_t<decltype(units)>>{units, utf8::kSection}.count_codes();
    });
}

std::uint64_t count_visible_chars(TextView text) noexcept {
    return visit_units(text, [](const auto& units) {
        std::uint64_t n = 0;
        walk_codes(
            units,
            [&](std::size_t start, std::size_t len) {
                if constexpr (is_utf8_units<decltype(units)>)
                    n += utf8::count_code_points(units.substr(start, len));
                else
                    n += len;
            },
            [](char32_t) {}, [] {});
        return n;
    });
}

}  // namespace rubric
