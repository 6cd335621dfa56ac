// Formatted text: styles, spans and the `Rubric` span store, the legacy
// `§`-code reader and writer, the code utilities and the span builder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "color/color.hpp"
#include "text/text_view.hpp"

namespace rubric {

// The five style flags, always listed in this order.
struct Style {
    bool bold : 1 = false;
    bool italic : 1 = false;
    bool underlined : 1 = false;
    bool strikethrough : 1 = false;
    bool obfuscated : 1 = false;

    // A flag is set in the result when it is set in either operand.
    constexpr Style merged_with(Style o) const noexcept {
        Style s;
        s.bold = bold || o.bold;
        s.italic = italic || o.italic;
        s.underlined = underlined || o.underlined;
        s.strikethrough = strikethrough || o.strikethrough;
        s.obfuscated = obfuscated || o.obfuscated;
        return s;
    }
    // The flags as bits, in the order above: bold 1, italic 2, underlined 4,
    // strikethrough 8, obfuscated 16.
    constexpr std::uint8_t bits() const noexcept {
        return static_cast<std::uint8_t>(bold | italic << 1 | underlined << 2 | strikethrough << 3 | obfuscated << 4);
    }
    // The style of those bits; bits above the fifth are ignored.
    static constexpr Style from_bits(std::uint8_t bits) noexcept {
        Style s;
        s.bold = bits & 1;
        s.italic = bits & 2;
        s.underlined = bits & 4;
        s.strikethrough = bits & 8;
        s.obfuscated = bits & 16;
        return s;
    }
    friend constexpr bool operator==(Style, Style) = default;
};
static_assert(sizeof(Style) == 1);

// The flags' names as components spell them, in the order of Style's bits:
// the one table that the readers and writers of components use.
inline constexpr std::array<std::string_view, 5> kFlagNames = {"bold", "italic", "underlined", "strikethrough",
                                                               "obfuscated"};
static_assert(Style::from_bits(0xFF).bits() == (1u << kFlagNames.size()) - 1, "a name for every flag");

class Rubric;

// What happens when the span is clicked: an action such as "open_url" and its
// value (the URL, command, page or path as text).
struct ClickEvent {
    std::string action;
    std::string value;
    friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

// What the span shows when hovered: for "show_text" a formatted text, for
// every other action (such as "show_item" and "show_entity") its contents as
// compact JSON text.
struct HoverEvent {
    std::string action;
    std::variant<std::shared_ptr<const Rubric>, std::string> value;
    friend bool operator==(const HoverEvent& a, const HoverEvent& b);
};

// The colour of a span's shadow, alpha included.
struct ShadowColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend constexpr bool operator==(ShadowColor, ShadowColor) = default;
};

// An optional value that is never changed once made, held by reference
// count: copies share it. It reads as std::optional does (`if (v)`, `*v`,
// `v->`), and compares by value.
template <class T>
class Shared {
public:
    Shared() noexcept = default;
    Shared(std::nullopt_t) noexcept {}
    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Shared>)
    Shared(U&& value) : value_(std::make_shared<const T>(std::forward<U>(value))) {}
    Shared(std::optional<T> value) {
        if (value) value_ = std::make_shared<const T>(std::move(*value));
    }

    explicit operator bool() const noexcept { return value_ != nullptr; }
    bool has_value() const noexcept { return value_ != nullptr; }
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_.get(); }
    // A copy, as an optional.
    std::optional<T> copy() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const Shared& a, const Shared& b) {
        return a.value_ == b.value_ || (a.value_ && b.value_ && *a.value_ == *b.value_);
    }

private:
    std::shared_ptr<const T> value_;
};

// What a span may carry beyond colour and style; few spans carry any of it.
// The values are shared, so that an attribute set made from another (a
// component's over its parent's) costs its pointers, not its texts.
struct SpanAttributes {
    Shared<std::string> font;       // a font's resource name, such as "minecraft:alt"
    Shared<std::string> insertion;  // text inserted into chat on shift-click
    Shared<ClickEvent> click;
    Shared<HoverEvent> hover;
    std::optional<ShadowColor> shadow_color;

    bool empty() const noexcept { return !font && !insertion && !click && !hover && !shadow_color; }
    friend bool operator==(const SpanAttributes&, const SpanAttributes&) = default;
};

// Attribute sets are immutable once made, so spans and Rubrics share them.
using SharedAttributes = std::shared_ptr<const SpanAttributes>;

// What a span looks like to its readers: its text (borrowed from the
// Rubric), its colour when it has one, its style, and its attributes (null
// when it has none; borrowed from the Rubric).
struct SpanView {
    TextView text;
    std::optional<TextColor> color;
    Style style;
    const SpanAttributes* attributes = nullptr;
};

// A span's colour and style as its record holds them, 8 bytes:
//
//   bytes 0-3   color (meaningful when kHasColor is set)
//   byte  4     style
//   byte  5     flags
//   bytes 6-7   spare
//
// Attributes that few spans carry stay out of the record: a span that has
// any sets kHasAttributes and keeps them in a side table of its Rubric,
// looked up by span index, so the common record never grows.
struct SpanFormat {
    static constexpr std::uint8_t kHasColor = 1;
    static constexpr std::uint8_t kHasAttributes = 2;

    TextColor color = TextColor(NamedColor::White);
    Style style;
    std::uint8_t flags = 0;
    std::uint16_t spare = 0;

    static constexpr SpanFormat of(std::optional<TextColor> color, Style style) noexcept {
        SpanFormat f;
        if (color) {
            f.color = *color;
            f.flags = kHasColor;
        }
        f.style = style;
        return f;
    }
    constexpr std::optional<TextColor> text_color() const noexcept {
        return flags & kHasColor ? std::optional<TextColor>(color) : std::nullopt;
    }
};
static_assert(sizeof(SpanFormat) == 8);

// The common record of one span, 12 bytes. The span's text runs from the
// previous record's end (0 for the first span) to its own, in units of the
// Rubric's text buffer; the end is a 48-bit offset split in two.
//
//   bytes 0-3    end, low 32 bits
//   bytes 4-7    color (meaningful when SpanFormat::kHasColor is set)
//   byte  8      style
//   byte  9      flags (SpanFormat's)
//   bytes 10-11  end, high 16 bits
struct SpanRecord {
    static constexpr std::uint64_t kMaxEnd = (std::uint64_t{1} << 48) - 1;

    std::uint32_t end_low = 0;
    TextColor color = TextColor(NamedColor::White);
    Style style;
    std::uint8_t flags = 0;
    std::uint16_t end_high = 0;

    static constexpr SpanRecord make(std::uint64_t end, const SpanFormat& f) noexcept {
        SpanRecord r;
        r.end_low = static_cast<std::uint32_t>(end);
        r.color = f.color;
        r.style = f.style;
        r.flags = f.flags;
        r.end_high = static_cast<std::uint16_t>(end >> 32);
        return r;
    }
    constexpr std::uint64_t end() const noexcept { return end_low | std::uint64_t{end_high} << 32; }
    constexpr SpanFormat format() const noexcept {
        SpanFormat f;
        f.color = color;
        f.style = style;
        f.flags = flags;
        return f;
    }
};
static_assert(sizeof(SpanRecord) == 12);

// Formatted text: one buffer holding every span's text, in order, and one
// record per span. Build one with RubricBuilder; read it span by span.
class Rubric {
public:
    std::size_t span_count() const noexcept { return spans_.size(); }
    SpanView span(std::size_t i) const noexcept {
        const SpanRecord& r = spans_[i];
        const std::size_t start = i ? spans_[i - 1].end() : 0;
        return {text_.view(start, r.end() - start), r.format().text_color(), r.style,
                r.flags & SpanFormat::kHasAttributes ? shared_attributes(i).get() : nullptr};
    }
    // The attributes of span i, shared; null when it has none.
    const SharedAttributes& shared_attributes(std::size_t i) const noexcept;
    // Every span's text, in order.
    TextView text() const noexcept { return text_.view(); }

    class Iterator {
    public:
        using value_type = SpanView;
        using difference_type = std::ptrdiff_t;
        Iterator() noexcept = default;
        Iterator(const Rubric* r, std::size_t i) noexcept : r_(r), i_(i) {}
        SpanView operator*() const noexcept { return r_->span(i_); }
        Iterator& operator++() noexcept { ++i_; return *this; }
        Iterator operator++(int) noexcept { Iterator old = *this; ++i_; return old; }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.i_ == b.i_; }

    private:
        const Rubric* r_ = nullptr;
        std::size_t i_ = 0;
    };
    // `for (SpanView s : rubric)` visits the spans in order.
    Iterator begin() const noexcept { return {this, 0}; }
    Iterator end() const noexcept { return {this, spans_.size()}; }

    // How deep show_text hovers nest in the spans: 0 without any, 1 when no
    // hover's text holds a hover of its own, and so on.
    std::size_t hover_depth() const noexcept { return hover_depth_; }

    // The same spans: equal code points, colours, styles and attributes.
    friend bool operator==(const Rubric& a, const Rubric& b);

private:
    friend class RubricBuilder;
    friend struct DenseCodeReader;
    struct Attached {
        std::size_t span;
        SharedAttributes attributes;
    };
    TextBuffer text_;
    std::vector<SpanRecord> spans_;
    // The attributes of the spans flagged kHasAttributes, by span index.
    std::vector<Attached> attributes_;
    std::uint32_t hover_depth_ = 0;
};

// The deepest nesting of show_text hovers that structures built from outside
// (rather than read, which the readers' own depth limit bounds) may have, so
// that every walk over them stays within the native stack.
inline constexpr std::size_t kMaxHoverDepth = 127;

// Builds a Rubric span by span. Text is added with `add_text` in as many
// pieces as a reader likes and closed into a span by `end_span`; `append`
// does both at once.
class RubricBuilder {
public:
    RubricBuilder() = default;
    explicit RubricBuilder(Rubric start) : out_(std::move(start)) {}

    // Room for `spans` more spans and `units` more units of text at least as
    // wide as `encoding` needs.
    void reserve(std::size_t spans, std::size_t units, Encoding encoding);

    void add_text(TextView text) { out_.text_.append(text); }
    // Units added since the last span ended.
    std::size_t pending() const noexcept {
        return out_.text_.size() - (out_.spans_.empty() ? 0 : out_.spans_.back().end());
    }
    // Ends a span holding the text added since the last one (possibly none).
    void end_span(SpanFormat format) { out_.spans_.push_back(SpanRecord::make(out_.text_.size(), format)); }
    void end_span(std::optional<TextColor> color, Style style) { end_span(SpanFormat::of(color, style)); }
    // The same, with attributes (none when null or empty).
    void end_span(SpanFormat format, SharedAttributes attributes);

    RubricBuilder& append(TextView text, std::optional<TextColor> color, Style style) {
        add_text(text);
        end_span(color, style);
        return *this;
    }
    RubricBuilder& append(TextView text, std::optional<TextColor> color, Style style, SharedAttributes attributes) {
        add_text(text);
        end_span(SpanFormat::of(color, style), std::move(attributes));
        return *this;
    }
    // Span i of `from`, attributes included; `text` replaces its text when given.
    RubricBuilder& append_span(const Rubric& from, std::size_t i);
    RubricBuilder& append_span(const Rubric& from, std::size_t i, TextView text);
    // Every span of `other`, in order.
    RubricBuilder& append(const Rubric& other);

    std::size_t span_count() const noexcept { return out_.spans_.size(); }
    // The bytes that the text added so far takes, in the buffer's width.
    std::size_t text_bytes() const noexcept { return out_.text_.size() * unit_size(out_.text_.encoding()); }
    Rubric build() && noexcept { return std::move(out_); }

private:
    friend struct DenseCodeReader;
    Rubric out_;
};

// Reads legacy-coded text. Accepts every input.
Rubric parse(TextView text);

// Every span's text, in order (borrowed from the Rubric).
TextView plain_text(const Rubric& rubric) noexcept;
// The spans of `a` followed by those of `b`, unmerged.
Rubric concat(const Rubric& a, const Rubric& b);
// True when every span's text is empty (and so when there are no spans).
bool is_empty(const Rubric& rubric) noexcept;

// Writes the spans with legacy codes; no reset codes are written. The result
// is as wide as the Rubric's text.
TextBuffer to_legacy(const Rubric& rubric);
// Drops every `§` with the code point after it, and a final lone `§`. Writes
// at most `text.size()` units of the text's own encoding to `out` and
// returns how many it wrote.
std::size_t strip_codes_into(TextView text, void* out) noexcept;
// The same, for UTF-8 text.
std::string strip_codes(std::string_view text);
// Whether the text holds a `§`, and how many.
bool has_section_sign(TextView text) noexcept;
std::size_t count_section_signs(TextView text) noexcept;
// The number of code points that `strip_codes` keeps.
std::uint64_t count_visible_chars(TextView text) noexcept;

// Composes a Rubric span by span. Every step consumes the builder and returns
// the updated one, so a chain reads `std::move(b).bold().then("x")`.
class SpanBuilder {
public:
    SpanBuilder(const Rubric& start, TextView text);

    SpanBuilder color(std::string_view color) &&;  // ignored unless TextColor::parse accepts it
    SpanBuilder bold() &&;
    SpanBuilder italic() &&;
    SpanBuilder underlined() &&;
    SpanBuilder strikethrough() &&;
    SpanBuilder obfuscated() &&;
    SpanBuilder font(std::string font) &&;
    SpanBuilder insertion(std::string insertion) &&;
    SpanBuilder click(ClickEvent click) &&;
    SpanBuilder hover(HoverEvent hover) &&;
    SpanBuilder shadow_color(ShadowColor color) &&;
    SpanBuilder then(TextView text) &&;
    Rubric build() &&;

private:
    void finish_span();

    RubricBuilder finished_;
    TextBuffer text_;
    std::optional<TextColor> color_;
    Style style_;
    SpanAttributes attributes_;
};

}  // namespace rubric
