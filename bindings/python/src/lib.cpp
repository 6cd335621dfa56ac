// The module `rubric`: its entry, the formatted-text classes and the code
// utilities. The rendering classes are added by rendering.cpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "color/color.hpp"
#include "json/json.hpp"
#include "kit.hpp"
#include "rendering.hpp"
#include "text_classes.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace {

using rubric::NamedColor;
using rubric::Rubric;
using rubric::Span;
using rubric::Style;
using rubric::TextColor;

// A Python SpanBuilder holds a builder, or nothing once a step has taken it.
struct BuilderSlot {
    std::optional<rubric::SpanBuilder> builder;
};

}  // namespace

KIT_CLASS(BuilderSlot, "SpanBuilder");

namespace {

// ---------------------------------------------------------------------------
// Representations.

const char* flag(bool on) { return on ? "true" : "false"; }

std::string style_repr(const Style& s) {
    std::string out = "Style(bold=";
    out += flag(s.bold);
    out += ", italic=";
    out += flag(s.italic);
    out += ", underlined=";
    out += flag(s.underlined);
    out += ", strikethrough=";
    out += flag(s.strikethrough);
    out += ", obfuscated=";
    out += flag(s.obfuscated);
    out += ")";
    return out;
}

std::string color_repr(const TextColor& c) {
    if (c.is_named()) return "Color(name='" + std::string(c.named().name()) + "')";
    const rubric::Rgb rgb = c.rgb();
    return "Color(r=" + std::to_string(rgb.r) + ", g=" + std::to_string(rgb.g) +
           ", b=" + std::to_string(rgb.b) + ")";
}

// A text in double quotes with debug escaping: backslash and quote escaped,
// control characters written as escapes.
std::string debug_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 15];
                    out += "}";
                } else {
                    out += ch;
                }
        }
    }
    out += "\"";
    return out;
}

std::string span_repr(const Span& s) {
    std::string out = "Span(text='";
    out += s.text;
    out += "', color=";
    out += s.color ? "Some(" + debug_quoted(color_repr(*s.color)) + ")" : "None";
    out += ", style=";
    out += debug_quoted(style_repr(s.style));
    out += ")";
    return out;
}

std::string rubric_repr(const Rubric& r) { return "Rubric('" + rubric::plain_text(r) + "')"; }

std::uint64_t rubric_len(const Rubric& r) {
    std::uint64_t n = 0;
    for (const Span& span : r.spans) n += rubric::utf8::count_code_points(span.text);
    return n;
}

// ---------------------------------------------------------------------------
// SpanBuilder steps: take the builder out of the receiver, apply the step
// (a member of SpanBuilder); a builder step's result is held in a new slot.

template <auto Step, class... A>
auto builder_step(BuilderSlot& slot, A... args) {
    using Result = decltype((std::declval<rubric::SpanBuilder>().*Step)(std::declval<A>()...));
    using Out = std::conditional_t<std::is_same_v<Result, rubric::SpanBuilder>, BuilderSlot, Result>;
    std::optional<rubric::SpanBuilder> taken = std::exchange(slot.builder, std::nullopt);
    if (!taken) return Out{};
    return Out{(std::move(*taken).*Step)(std::move(args)...)};
}

BuilderSlot rubric_span(const Rubric& r, std::string text) {
    return BuilderSlot{rubric::SpanBuilder(r, std::move(text))};
}

// ---------------------------------------------------------------------------
// Class and function tables.

Rubric rubric_parse_json(std::string_view json) {
    auto result = rubric::try_parse_json_component(json);
    if (auto* error = std::get_if<rubric::ParseError>(&result))
        throw kit::ValueError("invalid JSON: " + error->message);
    return std::move(std::get<Rubric>(result));
}

// ---------------------------------------------------------------------------
// Rubric as a sequence of its spans. (len() counts code points, as it always
// has; indexing counts spans.)

std::size_t span_count(const Rubric& r) { return r.spans.size(); }
Span span_at(const Rubric& r, std::size_t i) { return r.spans[i]; }
Rubric spans_sliced(const Rubric& r, kit::Slice slice) {
    Rubric out;
    out.spans.reserve(slice.length);
    for (std::size_t k = 0; k < slice.length; ++k) out.spans.push_back(r.spans[slice.at(k)]);
    return out;
}

// ---------------------------------------------------------------------------
// Pickled states. A span's colour and style travel as a record of five
// bytes: the colour kind (0 none, 1 named, 2 RGB), the named colour's index
// or the three channels, and the style flags as bits (bold 1, italic 2,
// underlined 4, strikethrough 8, obfuscated 16). A span adds its text's
// length in UTF-8 bytes, four bytes little-endian, before them.

constexpr std::size_t kColorRecord = 4;
constexpr std::size_t kSpanRecord = 4 + kColorRecord + 1;

Style style_of_bits(std::int64_t bits) {
    if (bits < 0 || bits > 31) throw kit::ValueError("invalid Style state");
    return Style::from_bits(static_cast<std::uint8_t>(bits));
}

void put_color(std::vector<std::uint8_t>& out, const std::optional<TextColor>& color) {
    std::uint8_t record[kColorRecord] = {0, 0, 0, 0};
    if (color && color->is_named()) {
        record[0] = 1;
        record[1] = static_cast<std::uint8_t>(color->named().index());
    } else if (color) {
        const rubric::Rgb v = color->rgb();
        record[0] = 2;
        record[1] = v.r;
        record[2] = v.g;
        record[3] = v.b;
    }
    out.insert(out.end(), record, record + kColorRecord);
}

std::optional<TextColor> color_of_record(const std::uint8_t* p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return std::nullopt;
    if (p[0] == 1 && p[1] < NamedColor::kCount && p[2] == 0 && p[3] == 0)
        return TextColor(static_cast<NamedColor::Value>(p[1]));
    if (p[0] == 2) return TextColor(rubric::Rgb{p[1], p[2], p[3]});
    throw kit::ValueError("invalid Color state");
}

// (joined texts, span records): the state of a Rubric, and of a Span as a
// Rubric of one span.
std::tuple<std::string, kit::Bytes> spans_state(const std::vector<Span>& spans) {
    std::tuple<std::string, kit::Bytes> state;
    auto& [text, records] = state;
    records.data.reserve(spans.size() * kSpanRecord);
    for (const Span& span : spans) {
        text += span.text;
        const auto n = static_cast<std::uint32_t>(span.text.size());
        for (int shift = 0; shift < 32; shift += 8) records.data.push_back(static_cast<std::uint8_t>(n >> shift));
        put_color(records.data, span.color);
        records.data.push_back(span.style.bits());
    }
    return state;
}

std::vector<Span> spans_of_state(std::string_view text, std::span<const std::uint8_t> records) {
    if (records.size() % kSpanRecord != 0) throw kit::ValueError("invalid Rubric state");
    std::vector<Span> spans;
    spans.reserve(records.size() / kSpanRecord);
    std::size_t at = 0;
    for (std::size_t r = 0; r < records.size(); r += kSpanRecord) {
        const std::uint8_t* p = records.data() + r;
        const std::size_t n = std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16 |
                              std::size_t{p[3]} << 24;
        // Every span's text must end where a code point does.
        const std::size_t end = at + n;
        if (end > text.size() || (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80))
            throw kit::ValueError("invalid Rubric state");
        spans.push_back({std::string(text.substr(at, n)), color_of_record(p + 4), style_of_bits(p[8])});
        at = end;
    }
    if (at != text.size()) throw kit::ValueError("invalid Rubric state");
    return spans;
}

std::tuple<std::string, kit::Bytes> rubric_state(const Rubric& r) { return spans_state(r.spans); }
Rubric rubric_from_state(std::string_view text, std::span<const std::uint8_t> records) {
    return Rubric{spans_of_state(text, records)};
}

std::tuple<std::string, kit::Bytes> span_state(const Span& s) { return spans_state({s}); }
Span span_from_state(std::string_view text, std::span<const std::uint8_t> record) {
    std::vector<Span> spans = spans_of_state(text, record);
    if (spans.size() != 1) throw kit::ValueError("invalid Span state");
    return std::move(spans[0]);
}

std::tuple<kit::Bytes> color_state(const TextColor& c) {
    std::tuple<kit::Bytes> state;
    put_color(std::get<0>(state).data, c);
    return state;
}
TextColor color_from_state(std::span<const std::uint8_t> record) {
    if (record.size() != kColorRecord) throw kit::ValueError("invalid Color state");
    const std::optional<TextColor> c = color_of_record(record.data());
    if (!c) throw kit::ValueError("invalid Color state");
    return *c;
}

std::tuple<std::int64_t> style_state(const Style& s) { return {s.bits()}; }
Style style_from_state(std::int64_t bits) { return style_of_bits(bits); }

PyMethodDef rubric_methods[] = {
    kit::def<"Rubric.parse(text)", &rubric::parse>(),
    kit::def<"Rubric.parse_json(json)", &rubric_parse_json>(),
    kit::def<"Rubric.plain_text($self)", &rubric::plain_text>(),
    kit::def<"Rubric.to_legacy($self)", &rubric::to_legacy>(),
    kit::def<"Rubric.to_json($self)", &rubric::to_json>(),
    kit::def<"Rubric.spans($self)", &Rubric::spans>(),
    kit::def<"Rubric.is_empty($self)", &rubric::is_empty>(),
    kit::def<"Rubric.concat($self, other)", &rubric::concat>(),
    kit::def<"Rubric.span($self, text)", &rubric_span>(),
    kit::reduce<&rubric_state, &rubric_from_state>(),
    kit::kEndMethods,
};

using rubric::SpanBuilder;

PyMethodDef builder_methods[] = {
    kit::def<"SpanBuilder.color($self, color)", &builder_step<&SpanBuilder::color, std::string_view>>(),
    kit::def<"SpanBuilder.bold($self)", &builder_step<&SpanBuilder::bold>>(),
    kit::def<"SpanBuilder.italic($self)", &builder_step<&SpanBuilder::italic>>(),
    kit::def<"SpanBuilder.underlined($self)", &builder_step<&SpanBuilder::underlined>>(),
    kit::def<"SpanBuilder.strikethrough($self)", &builder_step<&SpanBuilder::strikethrough>>(),
    kit::def<"SpanBuilder.obfuscated($self)", &builder_step<&SpanBuilder::obfuscated>>(),
    kit::def<"SpanBuilder.then($self, text)", &builder_step<&SpanBuilder::then, std::string>>(),
    kit::def<"SpanBuilder.build($self)", &builder_step<&SpanBuilder::build>>(),
    kit::kEndMethods,
};

PyMethodDef span_methods[] = {
    kit::reduce<&span_state, &span_from_state>(),
    kit::kEndMethods,
};

PyGetSetDef span_getset[] = {
    kit::getter<&Span::text>("text"),
    kit::getter<&Span::color>("color"),
    kit::getter<&Span::style>("style"),
    kit::kEndGetSet,
};

// Style's flags are bitfields, which have no member pointers.

PyMethodDef style_methods[] = {
    kit::reduce<&style_state, &style_from_state>(),
    kit::kEndMethods,
};

PyGetSetDef style_getset[] = {
    kit::getter<[](const Style& s) -> bool { return s.bold; }>("bold"),
    kit::getter<[](const Style& s) -> bool { return s.italic; }>("italic"),
    kit::getter<[](const Style& s) -> bool { return s.underlined; }>("underlined"),
    kit::getter<[](const Style& s) -> bool { return s.strikethrough; }>("strikethrough"),
    kit::getter<[](const Style& s) -> bool { return s.obfuscated; }>("obfuscated"),
    kit::kEndGetSet,
};

std::tuple<int, int, int> color_rgb(const TextColor& c) {
    const rubric::Rgb v = c.rgb();
    return {v.r, v.g, v.b};
}
std::optional<std::string_view> color_name(const TextColor& c) {
    if (!c.is_named()) return std::nullopt;
    return c.named().name();
}
std::optional<std::string> color_code(const TextColor& c) {
    if (!c.is_named()) return std::nullopt;
    return std::string(1, c.named().code());
}

// One channel of Color.from_rgb, named in the message when out of range.
std::uint8_t channel(std::int64_t v, const char* name) {
    if (v < 0 || v > 255)
        throw kit::ValueError(std::string("Color.from_rgb(): ") + name + " must be between 0 and 255");
    return static_cast<std::uint8_t>(v);
}

TextColor color_from_rgb(std::int64_t r, std::int64_t g, std::int64_t b) {
    return TextColor(rubric::Rgb{channel(r, "r"), channel(g, "g"), channel(b, "b")});
}

PyMethodDef color_methods[] = {
    kit::def<"Color.to_hex($self)", &TextColor::to_hex>(),
    kit::def<"Color.parse(text)", &TextColor::parse>(),
    kit::def<"Color.from_rgb(r, g, b)", &color_from_rgb>(),
    kit::reduce<&color_state, &color_from_state>(),
    kit::kEndMethods,
};

PyGetSetDef color_getset[] = {
    kit::getter<[](const TextColor& c) -> int { return c.rgb().r; }>("r"),
    kit::getter<[](const TextColor& c) -> int { return c.rgb().g; }>("g"),
    kit::getter<[](const TextColor& c) -> int { return c.rgb().b; }>("b"),
    kit::getter<&color_rgb>("rgb"),
    kit::getter<&color_name>("name"),
    kit::getter<&color_code>("code"),
    kit::getter<&TextColor::is_named>("is_named"),
    kit::kEndGetSet,
};

using NamedColorRow = std::tuple<std::string_view, std::string, std::tuple<int, int, int>>;

std::vector<NamedColorRow> named_colors() {
    std::vector<NamedColorRow> rows;
    rows.reserve(NamedColor::kCount);
    for (int i = 0; i < NamedColor::kCount; ++i) {
        const NamedColor c = static_cast<NamedColor::Value>(i);
        const rubric::Rgb v = c.rgb();
        rows.emplace_back(c.name(), std::string(1, c.code()), std::tuple<int, int, int>{v.r, v.g, v.b});
    }
    return rows;
}

bool module_body(PyObject* m) {
    // RUBRIC_VERSION: the version in pyproject.toml, passed by CMakeLists.txt.
    return PyModule_AddStringConstant(m, "__version__", RUBRIC_VERSION) == 0 &&
           kit::add_class<Rubric>(m, {.constructor = kit::constructor<"Rubric()", [] { return Rubric{}; }>(),
                                      .methods = rubric_methods,
                                      .slots = {kit::repr<&rubric_repr>(),
                                                kit::str<&rubric::plain_text>(),
                                                kit::len<&rubric_len>(),
                                                kit::subscript<&span_count, &span_at, &spans_sliced>(),
                                                kit::iter<&Rubric::spans>(),
                                                kit::plus<&rubric::concat>()}}) &&
           kit::add_class<BuilderSlot>(m, {.methods = builder_methods}) &&
           kit::add_class<Span>(m, {.methods = span_methods,
                                    .getset = span_getset,
                                    .slots = {kit::repr<&span_repr>()}}) &&
           kit::add_class<TextColor>(m, {.methods = color_methods,
                                         .getset = color_getset,
                                         .slots = {kit::repr<&color_repr>()}}) &&
           kit::add_class<Style>(m, {.methods = style_methods,
                                     .getset = style_getset,
                                     .slots = {kit::repr<&style_repr>()}}) &&
           kit::add_function<"strip_codes(text)", &rubric::strip_codes>(m) &&
           kit::add_function<"count_visible_chars(text)", &rubric::count_visible_chars>(m) &&
           kit::add_function<"named_colors()", &named_colors>(m) &&
           rubric::bindings::register_rendering(m) && kit::add_rebuild_function(m);
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "rubric",  // m_name
    "",        // m_doc
    0,         // m_size: no per-module state
    nullptr,   // m_methods: the module body adds every function
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_rubric() { return kit::init_module(&module_def, &module_body); }
