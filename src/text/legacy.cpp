// The legacy `§`-code reader, writer and code utilities.
#include <algorithm>
#include <array>
#include <cstring>

#include "text/dense_codes.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "text/text_view.hpp"

namespace rubric {
namespace {

// What a code character does to the reader's colour and style.
enum CodeAction : std::uint8_t {
    // 0 to 15: switch to the named colour of that index and clear the style.
    kReset = 16,
    kObfuscated,
    kBold,
    kStrikethrough,
    kUnderlined,
    kItalic,
    kNoEffect = 0xFF,
};

// One entry per ASCII code character; every non-ASCII code has no effect.
// Built at compile time from the colour codes and the format letters, with
// A-Z taking the action of a-z.
constexpr std::array<std::uint8_t, 128> make_code_table() {
    std::array<std::uint8_t, 128> t{};
    for (auto& e : t) e = kNoEffect;
    for (int c = 0; c < 128; ++c)
        if (auto named = NamedColor::from_code(static_cast<char32_t>(c)))
            t[c] = static_cast<std::uint8_t>(named->index());
    constexpr std::pair<char, CodeAction> kFormats[] = {
        {'r', kReset}, {'k', kObfuscated}, {'l', kBold},
        {'m', kStrikethrough}, {'n', kUnderlined}, {'o', kItalic},
    };
    for (auto [letter, action] : kFormats) {
        t[static_cast<unsigned char>(letter)] = action;
        t[static_cast<unsigned char>(letter - 'a' + 'A')] = action;
    }
    return t;
}

constexpr auto kCodeTable = make_code_table();

// The action of the code character `code` (its first UTF-8 byte, or the code
// point itself in a fixed width).
constexpr std::uint8_t code_action(char32_t code) noexcept {
    return code < 0x80 ? kCodeTable[code] : std::uint8_t{kNoEffect};
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// How the reader finds codes in each encoding. In a fixed width `§` is one
// unit and so is its code; in UTF-8 `§` is C2 A7 and the code is one
// sequence.
template <class Units>
struct Codes;

template <FixedUnit U>
struct Codes<std::span<const U>> {
    static constexpr std::size_t kSectionLength = 1;
    static constexpr std::size_t kNear = 16;

    // Position of the next `§` at or after `from`, or kNotFound.
    static std::size_t find_section(std::span<const U> s, std::size_t from) noexcept {
        const U* base = s.data();
        const std::size_t n = s.size();
        // Dense text: the next code is usually a few units away.
        const std::size_t near = std::min(n, from + kNear);
        for (; from < near; ++from)
            if (base[from] == U{0xA7}) return from;
        if constexpr (sizeof(U) == 1) {
            if (from >= n) return kNotFound;
            const void* hit = std::memchr(base + from, utf8::kSectionTail, n - from);
            return hit ? static_cast<std::size_t>(static_cast<const U*>(hit) - base) : kNotFound;
        } else {
            const std::size_t at = find_unit_if(s, from, [](U u) { return u == U{0xA7}; });
            return at < n ? at : kNotFound;
        }
    }
    static std::size_t code_length(std::span<const U>, std::size_t) noexcept { return 1; }
    static char32_t code_key(std::span<const U> s, std::size_t c) noexcept { return s[c]; }
};

template <>
struct Codes<std::string_view> {
    static constexpr std::size_t kSectionLength = 2;

    static std::size_t find_section(std::string_view s, std::size_t from) noexcept {
        const char* base = s.data();
        const char* end = base + s.size();
        const char* p = base + from;
        while (p < end) {
            const void* hit = std::memchr(p, utf8::kSectionLead, static_cast<std::size_t>(end - p));
            if (!hit) break;
            p = static_cast<const char*>(hit);
            if (p + 1 < end && static_cast<unsigned char>(p[1]) == utf8::kSectionTail)
                return static_cast<std::size_t>(p - base);
            ++p;
        }
        return kNotFound;
    }
    // Length of the code point at `i`, clamped to the input.
    static std::size_t code_length(std::string_view s, std::size_t i) noexcept {
        const std::size_t len = utf8::sequence_length(static_cast<unsigned char>(s[i]));
        return len <= s.size() - i ? len : 1;
    }
    static char32_t code_key(std::string_view s, std::size_t c) noexcept {
        return static_cast<unsigned char>(s[c]);
    }
};

// Calls `segment(start, length)` for each run of text between codes, in
// order. A `§` and the code point after it are dropped; `code(key)` is called
// for each such pair. A final lone `§` is reported through `lone_section()`.
template <class Units, class Segment, class Code, class LoneSection>
inline void walk_codes(const Units& s, Segment&& segment, Code&& code, LoneSection&& lone_section) {
    using C = Codes<Units>;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = C::find_section(s, start);
        if (p == kNotFound) {
            if (start < s.size()) segment(start, s.size() - start);
            return;
        }
        if (p > start) segment(start, p - start);
        const std::size_t c = p + C::kSectionLength;  // the code character
        if (c == s.size()) {
            lone_section();
            return;
        }
        code(C::code_key(s, c));
        start = c + C::code_length(s, c);
    }
}

// Inputs at least this long are counted first so that the span records are
// allocated once: growing them by doubling costs more in copies and fresh
// pages than one extra scan.
constexpr std::size_t kReserveThreshold = 4096;

// The number of `§` in the input, an upper bound on its codes.
template <class Units>
std::size_t count_sections(const Units& s) noexcept {
    using C = Codes<Units>;
    std::size_t codes = 0;
    if constexpr (is_utf8_units<Units>) {
        for (std::size_t p = C::find_section(s, 0); p != kNotFound; p = C::find_section(s, p + C::kSectionLength))
            ++codes;
    } else {
        using U = typename Units::value_type;
        codes = count_units_if(s, [](U u) { return u == U{0xA7}; });
    }
    return codes;
}

// Inputs with a `§` at least this often (one in so many units) are read by
// the dense reader.
constexpr std::size_t kDenseSpacing = 24;

// The change each code character makes to the format word (ASCII, then
// every other character), through a table so that the dense reader needs no
// branch per kind of code.
std::array<FormatChange, 129> make_changes() noexcept {
    std::array<FormatChange, 129> t{};
    for (std::size_t c = 0; c < 128; ++c) {
        const std::uint8_t action = kCodeTable[c];
        FormatChange& ch = t[c];
        if (action < NamedColor::kCount) {
            ch = {0, format_word(SpanFormat::of(TextColor(static_cast<NamedColor::Value>(action)), Style{}))};
            continue;
        }
        Style st;
        switch (action) {
            case kReset: ch = {0, format_word(SpanFormat{})}; continue;
            case kObfuscated: st.obfuscated = true; break;
            case kBold: st.bold = true; break;
            case kStrikethrough: st.strikethrough = true; break;
            case kUnderlined: st.underlined = true; break;
            case kItalic: st.italic = true; break;
            default: continue;
        }
        SpanFormat only_style = word_format(0);
        only_style.style = st;
        ch.set = format_word(only_style);
    }
    return t;
}

template <FixedUnit U>
void read_dense(std::span<const U> s, RubricBuilder& out) {
    static const std::array<FormatChange, 129> changes = make_changes();
    DenseCodeReader::read(s, U{0xA7}, out, [](const U* units, std::size_t i) {
        const U code = units[i];
        return DenseCodeReader::Code{&changes[code < 128 ? static_cast<std::size_t>(code) : 128], i + 1};
    });
}

constexpr char32_t kSectionSign[] = {utf8::kSection};

template <class Units>
Rubric parse_units(const Units& s, TextView whole) {
    RubricBuilder out;
    const std::size_t sections = s.size() >= kReserveThreshold ? count_sections(s) : 0;
    out.reserve(sections ? sections + 1 : 0, s.size(), whole.encoding());
    if constexpr (!is_utf8_units<Units>) {
        if (sections && sections * kDenseSpacing >= s.size()) {
            read_dense(s, out);
            return std::move(out).build();
        }
    }
    SpanFormat format;
    walk_codes(
        s, [&](std::size_t start, std::size_t n) { out.add_text(whole.substr(start, n)); },
        [&](char32_t code) {
            if (out.pending()) out.end_span(format);
            const std::uint8_t action = code_action(code);
            if (action < NamedColor::kCount) {
                format = SpanFormat::of(TextColor(static_cast<NamedColor::Value>(action)), Style{});
                return;
            }
            switch (action) {
                case kReset: format = SpanFormat{}; break;
                case kObfuscated: format.style.obfuscated = true; break;
                case kBold: format.style.bold = true; break;
                case kStrikethrough: format.style.strikethrough = true; break;
                case kUnderlined: format.style.underlined = true; break;
                case kItalic: format.style.italic = true; break;
                default: break;
            }
        },
        [&] { out.add_text(std::span<const char32_t>(kSectionSign)); });
    if (out.pending()) out.end_span(format);
    return std::move(out).build();
}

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

Rubric parse(TextView text) {
    return visit_units(text, [&](const auto& units) { return parse_units(units, text); });
}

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
        return Codes<std::remove_cvref_t<decltype(units)>>::find_section(units, 0) != kNotFound;
    });
}

std::size_t count_section_signs(TextView text) noexcept {
    return visit_units(text, [](const auto& units) { return count_sections(units); });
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
