// The module `rubric`: its entry, the formatted-text classes and the code
// utilities. The rendering classes are added by rendering.cpp.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "color/color.hpp"
#include "component/component.hpp"
#include "json/json.hpp"
#include "kit.hpp"
#include "output/output.hpp"
#include "game_fonts.hpp"
#include "pack/files.hpp"
#include "pack/lang.hpp"
#include "rendering.hpp"
#include "text_classes.hpp"
#include "text/dialects.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace {

using rubric::ClickEvent;
using rubric::HoverEvent;
using rubric::NamedColor;
using rubric::Rubric;
using rubric::ShadowColor;
using rubric::SpanAttributes;
using rubric::SpanView;
using rubric::Style;
using rubric::TextColor;

// A Python SpanBuilder holds a builder, or nothing once a step has taken it.
struct BuilderSlot {
    std::optional<rubric::SpanBuilder> builder;
};

// A Python Span reads its Rubric's storage: it keeps the Rubric alive and
// makes its text's str on the first read, then returns that same str.
struct SpanHandle {
    PyObject* owner = nullptr;  // the Rubric instance
    std::size_t index = 0;
    mutable PyObject* text = nullptr;

    SpanHandle(PyObject* rubric, std::size_t i) noexcept : owner(Py_NewRef(rubric)), index(i) {}
    SpanHandle(SpanHandle&& o) noexcept
        : owner(std::exchange(o.owner, nullptr)), index(o.index), text(std::exchange(o.text, nullptr)) {}
    SpanHandle(const SpanHandle&) = delete;
    SpanHandle& operator=(const SpanHandle&) = delete;
    ~SpanHandle() {
        Py_XDECREF(text);
        Py_XDECREF(owner);
    }
};

}  // namespace

KIT_CLASS(BuilderSlot, "SpanBuilder");
KIT_CLASS(SpanHandle, "Span");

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
                    if (c >= 0x10) out += rubric::kLowerHexDigits[c >> 4];
                    out += rubric::kLowerHexDigits[c & 15];
                    out += "}";
                } else {
                    out += ch;
                }
        }
    }
    out += "\"";
    return out;
}

SpanView view_of(const SpanHandle& s) noexcept {
    return kit::instance_of<Rubric>(s.owner)->value.span(s.index);
}

std::string rubric_repr(const Rubric& r) { return "Rubric('" + rubric::to_utf8(rubric::plain_text(r)) + "')"; }

// A text in single quotes, unescaped, as the Span and Rubric reprs write theirs.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string click_repr(const ClickEvent& c) {
    return "ClickEvent(action=" + quoted(c.action) + ", value=" + quoted(c.value) + ")";
}

std::string hover_repr(const HoverEvent& h) {
    std::string out = "HoverEvent(action=" + quoted(h.action) + ", value=";
    if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&h.value))
        out += rubric_repr(**text);
    else
        out += quoted(std::get<std::string>(h.value));
    return out + ")";
}

std::tuple<int, int, int, int> rgba_of(ShadowColor c) { return {c.r, c.g, c.b, c.a}; }

// The attributes a span carries, as fields after its style: only those set,
// in the order of the Span's getters.
void append_attributes(std::string& out, const SpanAttributes* a) {
    if (!a) return;
    if (a->font) out += ", font=" + quoted(*a->font);
    if (a->insertion) out += ", insertion=" + quoted(*a->insertion);
    if (a->click) out += ", click=" + click_repr(*a->click);
    if (a->hover) out += ", hover=" + hover_repr(*a->hover);
    if (const auto& c = a->shadow_color)
        out += ", shadow_color=(" + std::to_string(c->r) + ", " + std::to_string(c->g) + ", " +
               std::to_string(c->b) + ", " + std::to_string(c->a) + ")";
}

std::string span_repr(const SpanHandle& handle) {
    const SpanView s = view_of(handle);
    std::string out = "Span(text='";
    out += rubric::to_utf8(s.text);
    out += "', color=";
    out += s.color ? "Some(" + debug_quoted(color_repr(*s.color)) + ")" : "None";
    out += ", style=";
    out += debug_quoted(style_repr(s.style));
    append_attributes(out, s.attributes);
    out += ")";
    return out;
}

std::uint64_t rubric_len(const Rubric& r) { return rubric::count_code_points(rubric::plain_text(r)); }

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

BuilderSlot rubric_span(const Rubric& r, rubric::TextView text) {
    return BuilderSlot{rubric::SpanBuilder(r, text)};
}

// ---------------------------------------------------------------------------
// Events. Any action is taken as given; the value of a "show_text" hover is
// a Rubric (a str becomes one unformatted span holding it), that of any other
// hover is a str holding the contents as JSON text.

constexpr std::string_view kShowText = "show_text";

ClickEvent make_click(std::string action, std::string value) { return {std::move(action), std::move(value)}; }

HoverEvent make_hover(std::string action, RubricOrStr value) {
    HoverEvent h{std::move(action), {}};
    const bool show_text = h.action == kShowText;
    if (const auto* text = std::get_if<std::reference_wrapper<const Rubric>>(&value)) {
        if (!show_text)
            throw kit::TypeError("argument 'value': a '" + h.action + "' event holds JSON text (a str), not a Rubric");
        if (text->get().hover_depth() >= rubric::kMaxHoverDepth)
            throw kit::ValueError("show_text hovers nest deeper than " + std::to_string(rubric::kMaxHoverDepth) +
                                  " levels");
        h.value = std::make_shared<const Rubric>(text->get());
    } else if (show_text) {
        h.value = std::make_shared<const Rubric>(plain_rubric(std::get<rubric::TextView>(value)));
    } else {
        h.value = rubric::to_utf8(std::get<rubric::TextView>(value));
    }
    return h;
}

// The value as Python sees it: a copy of the Rubric, or the JSON text.
std::variant<Rubric, std::string_view> hover_value(const HoverEvent& h) {
    if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&h.value)) return **text;
    return std::get<std::string>(h.value);
}

std::tuple<std::string_view, std::string_view> click_state(const ClickEvent& c) { return {c.action, c.value}; }
std::tuple<std::string_view, std::variant<Rubric, std::string_view>> hover_state(const HoverEvent& h) {
    return {h.action, hover_value(h)};
}

// ---------------------------------------------------------------------------
// Class and function tables.

// rubric.ParseError: ValueError with json.JSONDecodeError's attributes.
PyTypeObject* parse_error_type = nullptr;

constexpr const char* kParseErrorDoc =
    "A syntax error in a component's text (JSON or SNBT): a ValueError whose text is the reader's\n"
    "message (\"invalid JSON: expected value at line 1 column 1\"; its column counts UTF-8 bytes),\n"
    "with the attributes of json.JSONDecodeError, positions in characters: msg (the description),\n"
    "doc (the text read), pos (the index of the character the error names, or len(doc) where the\n"
    "text ran out), lineno and colno (1-based, as json.JSONDecodeError counts them).";

// Raises rubric.ParseError for `error` in `text`, the text as read (its
// units, or UTF-8 bytes), which is `doc` when given. `syntax` names the
// format in the message.
[[noreturn]] void raise_parse_error(std::string_view syntax, const rubric::ParseError& error, rubric::TextView text,
                                    PyObject* doc = nullptr) {
    // The position in characters, and its line and column as
    // json.JSONDecodeError counts them.
    std::size_t pos = 0, lineno = 1, line_start = 0;
    rubric::visit_units(text, [&](const auto& units) {
        const std::size_t n = std::min(error.at, units.size());
        const auto before = [&] {
            if constexpr (rubric::is_utf8_units<decltype(units)>) return units.substr(0, n);
            else return units.first(n);
        }();
        rubric::for_each_code_point_in(before, [&](char32_t c) {
            ++pos;
            if (c == U'\n') {
                ++lineno;
                line_start = pos;
            }
        });
    });
    const std::string message = "invalid " + std::string(syntax) + ": " + error.message;
    PyObject* exc = PyObject_CallFunction(reinterpret_cast<PyObject*>(parse_error_type), "s#", message.data(),
                                          static_cast<Py_ssize_t>(message.size()));
    if (!exc) throw kit::PythonErrorSet{};
    PyObject* values[] = {
        PyUnicode_FromStringAndSize(error.reason.data(), static_cast<Py_ssize_t>(error.reason.size())),
        doc ? Py_NewRef(doc) : kit::text_to_python(text),
        PyLong_FromSize_t(pos),
        PyLong_FromSize_t(lineno),
        PyLong_FromSize_t(pos - line_start + 1),
    };
    const char* names[] = {"msg", "doc", "pos", "lineno", "colno"};
    bool ok = true;
    for (std::size_t k = 0; k < std::size(values); ++k) {
        ok = ok && values[k] && PyObject_SetAttrString(exc, names[k], values[k]) == 0;
        Py_XDECREF(values[k]);
    }
    if (ok) PyErr_SetObject(reinterpret_cast<PyObject*>(parse_error_type), exc);
    Py_DECREF(exc);
    throw kit::PythonErrorSet{};
}

Rubric rubric_parse_json(rubric::TextView json) {
    auto result = rubric::try_parse_json_component(json);
    if (auto* error = std::get_if<rubric::ParseError>(&result)) raise_parse_error("JSON", *error, json);
    return std::move(std::get<Rubric>(result));
}

// The str that a Python mapping holds at `key`, looked up one key at a time
// as a reader asks (a language file of thousands of keys is never copied);
// `what` names the mapping in the error for a value that is not a str.
std::optional<std::string> mapping_str(PyObject* mapping, std::string_view key, std::string_view what) {
    PyObject* k = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
    if (!k) throw kit::PythonErrorSet{};
    PyObject* v = nullptr;
    if (PyDict_CheckExact(mapping)) {
        v = Py_XNewRef(PyDict_GetItemWithError(mapping, k));
    } else {
        v = PyObject_GetItem(mapping, k);
        if (!v && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    }
    Py_DECREF(k);
    if (!v) {
        if (PyErr_Occurred()) throw kit::PythonErrorSet{};
        return std::nullopt;
    }
    if (!PyUnicode_Check(v)) {
        const std::string type = Py_TYPE(v)->tp_name;
        Py_DECREF(v);
        throw kit::TypeError(std::string(what) + " values must be str, not '" + type + "'");
    }
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(v, &n);
    std::optional<std::string> text;
    if (utf8) text.emplace(utf8, static_cast<std::size_t>(n));
    Py_DECREF(v);
    if (!text) throw kit::PythonErrorSet{};
    return text;
}

// Translations looked up in a Python mapping.
class MappingTranslations final : public rubric::component::Translations {
public:
    explicit MappingTranslations(PyObject* mapping) noexcept : mapping_(mapping) {}
    std::optional<std::string> find(std::string_view key) const override { return mapping_str(mapping_, key, "lang"); }

private:
    PyObject* mapping_;
};

// A component reader (parse_component, parse_snbt) with `lang` looked up in
// a mapping; its syntax errors are ValueError after "invalid <syntax>: ".
template <auto Read, class Text>
Rubric read_component(Text text, std::optional<kit::Mapping> lang, std::string_view syntax) {
    std::optional<MappingTranslations> translations;
    if (lang) translations.emplace(lang->object);
    std::variant<Rubric, rubric::ParseError> result;
    try {
        result = Read(text, translations ? &*translations : nullptr);
    } catch (const std::length_error&) {
        throw kit::ValueError("component expands to more than " +
                              std::to_string(rubric::component::expansion_limit(text)) + " bytes or spans");
    }
    if (auto* error = std::get_if<rubric::ParseError>(&result)) raise_parse_error(syntax, *error, text);
    return std::move(std::get<Rubric>(result));
}

Rubric rubric_parse_component(rubric::TextView text, std::optional<kit::Mapping> lang) {
    return read_component<&rubric::component::parse_component>(text, std::move(lang), "JSON");
}

Rubric rubric_parse_snbt(std::string_view text, std::optional<kit::Mapping> lang) {
    return read_component<&rubric::component::parse_snbt>(text, std::move(lang), "SNBT");
}

// Rubric.parse_markdown: the names of mentions from a mapping of ids.
class MappingNames final : public rubric::MentionNames {
public:
    explicit MappingNames(PyObject* mapping) noexcept : mapping_(mapping) {}
    std::optional<std::string> find(std::string_view id) const override { return mapping_str(mapping_, id, "mentions"); }

private:
    PyObject* mapping_;
};

Rubric rubric_parse_markdown(std::string_view text, std::string_view spoilers, std::optional<kit::Mapping> mentions) {
    rubric::MarkdownReadOptions options;
    if (spoilers == "obfuscate") options.spoilers = rubric::Spoilers::Obfuscate;
    else if (spoilers == "hover") options.spoilers = rubric::Spoilers::Hover;
    else if (spoilers == "text") options.spoilers = rubric::Spoilers::Text;
    else throw kit::ValueError("spoilers must be 'obfuscate', 'hover' or 'text'");
    std::optional<MappingNames> names;
    if (mentions) names.emplace(mentions->object);
    options.mentions = names ? &*names : nullptr;
    return rubric::parse_markdown(text, options);
}

constexpr char kParseMarkdownDoc[] =
    "Reads Discord's markdown as Discord shows it: bold, italics, underline,\n"
    "strikethrough and spoilers (as `spoilers` says: 'obfuscate', 'hover' or\n"
    "'text'), code as its text, links with open_url clicks, headings, quotes,\n"
    "custom emoji, times in UTC and mentions named from `mentions` (id to name).";

// A method row whose docstring goes on after its signature block.
template <kit::Literal S, auto F, const char* Body>
PyMethodDef documented() {
    static const std::string doc = std::string(kit::def<S, F>().ml_doc) + Body;
    PyMethodDef row = kit::def<S, F>();
    row.ml_doc = doc.c_str();
    return row;
}

// A version from `oldest` to the newest the writers know, or ValueError.
rubric::component::GameVersion game_version(std::string_view text, rubric::component::GameVersion oldest) {
    using rubric::component::GameVersion;
    const std::optional<GameVersion> v = GameVersion::parse(text);
    if (v && *v >= oldest && *v <= rubric::component::kNewestVersion) return *v;
    const auto name = [](GameVersion g) {
        return std::to_string(g.major) + "." + std::to_string(g.minor) + (g.patch ? "." + std::to_string(g.patch) : "");
    };
    throw kit::ValueError("version must be a game version from " + name(oldest) + " to " +
                          name(rubric::component::kNewestVersion) + ", not '" + std::string(text) + "'");
}

std::string rubric_to_component(const Rubric& r, std::string_view version) {
    return rubric::component::to_component(r, game_version(version, rubric::component::kOldestVersion));
}

std::string rubric_to_snbt(const Rubric& r, std::string_view version) {
    return rubric::component::to_snbt(r, game_version(version, rubric::component::kOldestSnbtVersion));
}

// Spans that share the Rubric's storage.
PyObject* rubric_spans(const Rubric& r) {
    PyObject* owner = kit::object_of(r);
    const std::size_t n = r.span_count();
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* span = kit::new_instance<SpanHandle>(SpanHandle(owner, i));
        if (!span) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), span);
    }
    return list;
}

// ---------------------------------------------------------------------------
// Rubric as a sequence of its spans. (len() counts code points, as it always
// has; indexing counts spans.) Items are the same handles that spans() gives.

std::size_t span_count(const Rubric& r) { return r.span_count(); }
PyObject* span_at(const Rubric& r, std::size_t i) {
    return kit::new_instance<SpanHandle>(SpanHandle(kit::object_of(r), i));
}
Rubric spans_sliced(const Rubric& r, kit::Slice slice) {
    rubric::RubricBuilder b;
    for (std::size_t k = 0; k < slice.length; ++k) b.append_span(r, slice.at(k));
    return std::move(b).build();
}

// ---------------------------------------------------------------------------
// Pickled states. A Rubric travels as its plain text and one record of
// eleven bytes per span: the span's length in code points (six bytes,
// little-endian), its colour as four bytes (the kind: 0 none, 1 named, 2 RGB;
// then the named colour's index or the three channels) and its style flags
// as bits (bold 1, italic 2, underlined 4, strikethrough 8, obfuscated 16).
// When some spans carry attributes, a third item lists them, one tuple per
// such span in span order:
//
//     (span index, font, insertion, click, hover, shadow_color)
//
// each None when unset; click is (action, value), hover (action, value)
// with a Rubric or str value, shadow_color (r, g, b, a). A Rubric without
// attributes keeps the two-item state.

constexpr std::size_t kLengthBytes = 6;
constexpr std::size_t kColorRecord = 4;
constexpr std::size_t kSpanRecord = kLengthBytes + kColorRecord + 1;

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

// The units of `t` from `at` on that hold `n` code points; npos when fewer
// are left.
std::size_t units_of_code_points(rubric::TextView t, std::size_t at, std::uint64_t n) noexcept {
    if (t.encoding() != rubric::Encoding::Utf8) return n <= t.size() - at ? static_cast<std::size_t>(n) : std::string_view::npos;
    std::size_t i = at;
    for (; n > 0 && i < t.size(); --n) rubric::next_code_point(t, i);
    return n == 0 ? i - at : std::string_view::npos;
}

void put_span(std::vector<std::uint8_t>& records, const SpanView& s) {
    const std::uint64_t n = rubric::count_code_points(s.text);
    for (std::size_t k = 0; k < kLengthBytes; ++k) records.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    put_color(records, s.color);
    records.push_back(s.style.bits());
}

// One span's attributes in a state, as written and as read.
template <class Optional, class F>
auto mapped(const Optional& o, F f) -> std::optional<decltype(f(*o))> {
    if (!o) return std::nullopt;
    return f(*o);
}

using AttributesOut = std::tuple<std::size_t, std::optional<std::string_view>, std::optional<std::string_view>,
                                 std::optional<std::tuple<std::string_view, std::string_view>>,
                                 std::optional<std::tuple<std::string_view, std::variant<Rubric, std::string_view>>>,
                                 std::optional<std::tuple<int, int, int, int>>>;
using AttributesIn = std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::tuple<std::string, std::string>>,
                                std::optional<std::tuple<std::string, RubricOrStr>>,
                                std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>>>;
using AttributeList = std::optional<std::vector<AttributesOut>>;

void put_attributes(AttributeList& out, std::size_t index, const SpanAttributes* a) {
    if (!a) return;
    auto view = [](const std::string& s) { return std::string_view(s); };
    if (!out) out.emplace();
    out->emplace_back(index, mapped(a->font, view), mapped(a->insertion, view), mapped(a->click, click_state),
                      mapped(a->hover, hover_state), mapped(a->shadow_color, rgba_of));
}

std::uint8_t channel_of_state(std::int64_t v) {
    if (v < 0 || v > 255) throw kit::ValueError("invalid Rubric state");
    return static_cast<std::uint8_t>(v);
}

rubric::SharedAttributes attributes_of_state(const AttributesIn& e) {
    SpanAttributes a;
    a.font = std::get<1>(e);
    a.insertion = std::get<2>(e);
    if (const auto& c = std::get<3>(e)) a.click = std::apply(make_click, *c);
    if (const auto& h = std::get<4>(e)) a.hover = std::apply(make_hover, *h);
    if (const auto& c = std::get<5>(e))
        a.shadow_color = std::apply([](auto... v) { return ShadowColor{channel_of_state(v)...}; }, *c);
    if (a.empty()) throw kit::ValueError("invalid Rubric state");
    return std::make_shared<const SpanAttributes>(std::move(a));
}

// (plain text, span records[, attributes]): the state of a Rubric, and of a
// Span as a Rubric of one span. The text is read in place; it becomes a str
// before the borrow of the instance ends.
using RubricState = std::tuple<rubric::TextView, kit::Bytes, AttributeList>;

RubricState rubric_state(const Rubric& r) {
    RubricState state{rubric::plain_text(r), {}, {}};
    std::vector<std::uint8_t>& records = std::get<1>(state).data;
    records.reserve(r.span_count() * kSpanRecord);
    for (std::size_t i = 0; i < r.span_count(); ++i) {
        const SpanView s = r.span(i);
        put_span(records, s);
        put_attributes(std::get<2>(state), i, s.attributes);
    }
    return state;
}

Rubric rubric_from_state(rubric::TextView text, std::span<const std::uint8_t> records,
                         std::optional<std::vector<AttributesIn>> attributes) {
    if (records.size() % kSpanRecord != 0) throw kit::ValueError("invalid Rubric state");
    const std::span<const AttributesIn> entries = attributes ? std::span(*attributes) : std::span<const AttributesIn>();
    rubric::RubricBuilder b;
    std::size_t at = 0, entry = 0;
    for (std::size_t r = 0; r < records.size(); r += kSpanRecord) {
        const std::uint8_t* p = records.data() + r;
        std::uint64_t n = 0;
        for (std::size_t k = 0; k < kLengthBytes; ++k) n |= std::uint64_t{p[k]} << (8 * k);
        const std::size_t units = units_of_code_points(text, at, n);
        if (units == std::string_view::npos) throw kit::ValueError("invalid Rubric state");
        // Entries name their spans in increasing order, so each is met in turn.
        rubric::SharedAttributes attached;
        if (entry < entries.size() && std::get<0>(entries[entry]) == static_cast<std::int64_t>(r / kSpanRecord))
            attached = attributes_of_state(entries[entry++]);
        b.append(text.substr(at, units), color_of_record(p + kLengthBytes), style_of_bits(p[kSpanRecord - 1]),
                 std::move(attached));
        at += units;
    }
    if (at != text.size() || entry != entries.size()) throw kit::ValueError("invalid Rubric state");
    return std::move(b).build();
}

// A Span pickles as the Rubric of its one span, and comes back as the only
// span of a new Rubric of its own.
RubricState span_state(const SpanHandle& s) {
    const SpanView v = view_of(s);
    RubricState state{v.text, {}, {}};
    put_span(std::get<1>(state).data, v);
    put_attributes(std::get<2>(state), 0, v.attributes);
    return state;
}
PyObject* span_from_state(rubric::TextView text, std::span<const std::uint8_t> record,
                          std::optional<std::vector<AttributesIn>> attributes) {
    Rubric r = rubric_from_state(text, record, std::move(attributes));
    if (r.span_count() != 1) throw kit::ValueError("invalid Span state");
    PyObject* owner = kit::new_instance<Rubric>(std::move(r));
    if (!owner) return nullptr;
    PyObject* span = kit::new_instance<SpanHandle>(SpanHandle(owner, 0));
    Py_DECREF(owner);
    return span;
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

// The `char` option of the dialect rows: exactly one code point.
char32_t code_character(std::string_view text) {
    std::size_t i = 0;
    const char32_t c = text.empty() ? 0 : rubric::utf8::next(text, i);
    if (text.empty() || i != text.size())
        throw kit::ValueError("char must be a single character, not a string of length " +
                              std::to_string(rubric::utf8::count_code_points(text)));
    return c;
}

Rubric rubric_parse_legacy(rubric::TextView text, std::string_view code_char, bool hex, bool bedrock) {
    return rubric::parse_legacy(text, {.code_char = code_character(code_char), .hex = hex, .bedrock = bedrock});
}

rubric::TextBuffer rubric_to_legacy_lossless(const Rubric& r, std::string_view code_char, std::string_view hex) {
    const char32_t c = code_character(code_char);
    rubric::HexStyle style;
    if (hex == "bungee") style = rubric::HexStyle::Bungee;
    else if (hex == "hash") style = rubric::HexStyle::Hash;
    else if (hex == "nearest") style = rubric::HexStyle::Nearest;
    else throw kit::ValueError("hex must be 'bungee', 'hash' or 'nearest'");
    return rubric::to_legacy_lossless(r, c, style);
}

std::string rubric_to_html(const Rubric& r, bool classes, bool shadow) {
    return rubric::to_html(r, {.classes = classes, .shadow = shadow});
}

std::string rubric_to_ansi(const Rubric& r, std::string_view colors) {
    using rubric::AnsiColors;
    AnsiColors mode;
    if (colors == "truecolor") mode = AnsiColors::Truecolor;
    else if (colors == "256") mode = AnsiColors::Palette256;
    else if (colors == "16") mode = AnsiColors::Sixteen;
    else if (colors == "none") mode = AnsiColors::None;
    else throw kit::ValueError("colors must be 'truecolor', '256', '16' or 'none'");
    return rubric::to_ansi(r, mode);
}

PyMethodDef rubric_methods[] = {
    kit::def<"Rubric.parse(text)", &rubric::parse>(),
    kit::def<"Rubric.parse_json(json)", &rubric_parse_json>(),
    kit::def<"Rubric.plain_text($self)", &rubric::plain_text>(),
    kit::def<"Rubric.to_legacy($self)", &rubric::to_legacy>(),
    kit::def<"Rubric.to_json($self)", &rubric::to_json>(),
    kit::def<"Rubric.spans($self)", &rubric_spans>(),
    kit::def<"Rubric.is_empty($self)", &rubric::is_empty>(),
    kit::def<"Rubric.concat($self, other)", &rubric::concat>(),
    kit::def<"Rubric.span($self, text)", &rubric_span>(),
    kit::def<"Rubric.parse_legacy(text, *, char='§', hex=True, bedrock=False)", &rubric_parse_legacy>(),
    kit::def<"Rubric.to_legacy_lossless($self, *, char='§', hex='bungee')", &rubric_to_legacy_lossless>(),
    kit::def<"Rubric.to_html($self, *, classes=False, shadow=False)", &rubric_to_html>(),
    kit::def<"Rubric.to_ansi($self, *, colors='truecolor')", &rubric_to_ansi>(),
    kit::def<"Rubric.to_markdown($self, *, ansi=False)", &rubric::to_markdown>(),
    documented<"Rubric.parse_markdown(text, *, spoilers='obfuscate', mentions=None)", &rubric_parse_markdown,
               kParseMarkdownDoc>(),
    kit::def<"Rubric.parse_component(text, *, lang=None)", &rubric_parse_component>(),
    kit::def<"Rubric.to_component($self, *, version='1.21.5')", &rubric_to_component>(),
    kit::def<"Rubric.parse_snbt(text, *, lang=None)", &rubric_parse_snbt>(),
    kit::def<"Rubric.to_snbt($self, *, version='1.21.5')", &rubric_to_snbt>(),
    kit::reduce<&rubric_state, &rubric_from_state>(),
    kit::kEndMethods,
};

using rubric::SpanBuilder;

BuilderSlot builder_shadow_color(BuilderSlot& slot, RgbaTuple color) {
    return builder_step<&SpanBuilder::shadow_color>(slot, std::make_from_tuple<ShadowColor>(color));
}

PyMethodDef builder_methods[] = {
    kit::def<"SpanBuilder.color($self, color)", &builder_step<&SpanBuilder::color, std::string_view>>(),
    kit::def<"SpanBuilder.bold($self)", &builder_step<&SpanBuilder::bold>>(),
    kit::def<"SpanBuilder.italic($self)", &builder_step<&SpanBuilder::italic>>(),
    kit::def<"SpanBuilder.underlined($self)", &builder_step<&SpanBuilder::underlined>>(),
    kit::def<"SpanBuilder.strikethrough($self)", &builder_step<&SpanBuilder::strikethrough>>(),
    kit::def<"SpanBuilder.obfuscated($self)", &builder_step<&SpanBuilder::obfuscated>>(),
    kit::def<"SpanBuilder.then($self, text)", &builder_step<&SpanBuilder::then, rubric::TextView>>(),
    kit::def<"SpanBuilder.font($self, name)", &builder_step<&SpanBuilder::font, std::string>>(),
    kit::def<"SpanBuilder.insertion($self, text)", &builder_step<&SpanBuilder::insertion, std::string>>(),
    kit::def<"SpanBuilder.click($self, event)", &builder_step<&SpanBuilder::click, const ClickEvent&>>(),
    kit::def<"SpanBuilder.hover($self, event)", &builder_step<&SpanBuilder::hover, const HoverEvent&>>(),
    kit::def<"SpanBuilder.shadow_color($self, color)", &builder_shadow_color>(),
    kit::def<"SpanBuilder.build($self)", &builder_step<&SpanBuilder::build>>(),
    kit::kEndMethods,
};

PyMethodDef span_methods[] = {
    kit::reduce<&span_state, &span_from_state>(),
    kit::kEndMethods,
};

// One attribute of the span (a copy), or nothing.
template <auto Member>
auto span_attribute(const SpanHandle& s) {
    const SpanAttributes* a = view_of(s).attributes;
    using Value = std::remove_cvref_t<decltype(*(a->*Member))>;
    if (!a || !(a->*Member)) return std::optional<Value>();
    return std::optional<Value>(*(a->*Member));
}

PyObject* span_text(const SpanHandle& s) {
    if (!s.text) s.text = kit::text_to_python(view_of(s).text);
    return Py_XNewRef(s.text);
}

PyGetSetDef span_getset[] = {
    kit::getter<&span_text>("text"),
    kit::getter<[](const SpanHandle& s) { return view_of(s).color; }>("color"),
    kit::getter<[](const SpanHandle& s) { return view_of(s).style; }>("style"),
    kit::getter<&span_attribute<&SpanAttributes::font>>("font"),
    kit::getter<&span_attribute<&SpanAttributes::insertion>>("insertion"),
    kit::getter<&span_attribute<&SpanAttributes::click>>("click"),
    kit::getter<&span_attribute<&SpanAttributes::hover>>("hover"),
    kit::getter<[](const SpanHandle& s) { return mapped(span_attribute<&SpanAttributes::shadow_color>(s), rgba_of); }>(
        "shadow_color"),
    kit::kEndGetSet,
};

PyMethodDef click_methods[] = {
    kit::reduce<&click_state, &make_click>(),
    kit::kEndMethods,
};

PyGetSetDef click_getset[] = {
    kit::getter<&ClickEvent::action>("action"),
    kit::getter<&ClickEvent::value>("value"),
    kit::kEndGetSet,
};

PyMethodDef hover_methods[] = {
    kit::reduce<&hover_state, &make_hover>(),
    kit::kEndMethods,
};

PyGetSetDef hover_getset[] = {
    kit::getter<&HoverEvent::action>("action"),
    kit::getter<&hover_value>("value"),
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

// Returns its argument when it is an exact str without codes. Otherwise the
// kept units are written straight into a str of the argument's width, or of
// ASCII when every unit but `§` is ASCII; should the kept units turn out to
// fit a narrower width (the wider code points were all codes), they are
// copied into a str of that width.
constexpr std::size_t kPrefaultUnits = std::size_t{1} << 18;
constexpr std::size_t kSparseSpacing = 64;

PyObject* strip_codes(kit::Str text) {
    const rubric::TextView in = text.text;
    if (PyUnicode_CheckExact(text.object) && !rubric::has_section_sign(in)) return Py_NewRef(text.object);
    const auto n = static_cast<Py_ssize_t>(in.size());
    Py_UCS4 guess = PyUnicode_MAX_CHAR_VALUE(text.object);
    bool proven = false;
    if (in.encoding() == rubric::Encoding::Latin1 && rubric::width_bound(in, true) == 0x7F) {
        // Only a final lone `§` could be kept of the non-ASCII units.
        const auto* units = static_cast<const unsigned char*>(in.data());
        proven = units[n - 1] != 0xA7;
        if (proven) guess = 0x7F;
    }
    // With few codes, counting what is kept first costs little and gives the
    // exact size; with many, the input's size is the bound and the result
    // shrinks after.
    const auto size = rubric::count_section_signs(in) * kSparseSpacing <= in.size()
                          ? static_cast<Py_ssize_t>(rubric::count_visible_chars(in))
                          : n;
    PyObject* out = PyUnicode_New(size, guess);
    if (!out) return nullptr;
    if (in.size() >= kPrefaultUnits) rubric::prefault(PyUnicode_DATA(out), static_cast<std::size_t>(size) * PyUnicode_KIND(out));
    const auto kept = rubric::strip_codes_into(in, PyUnicode_DATA(out));
    const rubric::TextView result(PyUnicode_DATA(out), kept, in.encoding());
    if (!proven && rubric::width_bound(result) < guess) {
        PyObject* narrow = kit::text_to_python(result);
        Py_DECREF(out);
        return narrow;
    }
    if (static_cast<Py_ssize_t>(kept) != size && PyUnicode_Resize(&out, static_cast<Py_ssize_t>(kept)) < 0)
        return nullptr;  // the failed resize released `out`
    return out;
}

// ---------------------------------------------------------------------------
// load_lang(*sources, language='en_us'). The kit's rows bind a fixed list of
// parameters, so this function binds its own: each positional argument is a
// source (bytes: a zip archive; else a path, taken as open() takes one), and
// `language` the one keyword. The core's errors become ValueError, and what
// the system refuses the OSError that open() would raise.

PyObject* load_lang(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    try {
        const auto count = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
        std::string_view language = "en_us";
        const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, k);
            if (PyUnicode_CompareWithASCIIString(name, "language") != 0)
                return PyErr_Format(PyExc_TypeError, "load_lang() got an unexpected keyword argument '%U'", name);
            if (!kit::load_text(args[count + static_cast<std::size_t>(k)], language)) {
                kit::wrap_argument_error("language");
                return nullptr;
            }
        }
        std::vector<rubric::pack::LangSource> sources(count);
        for (std::size_t i = 0; i < count; ++i) {
            rubric::pack::LangSource& s = sources[i];
            if (PyBytes_Check(args[i])) {
                s.name = "bytes of sources[" + std::to_string(i) + "]";
                if (!kit::load_bytes(args[i], s.data)) return nullptr;
                continue;
            }
            PyObject* path = nullptr;  // bytes in the file system's encoding
            if (!PyUnicode_FSConverter(args[i], &path)) {
                kit::wrap_argument_error("sources");
                return nullptr;
            }
            s.path.emplace(PyBytes_AS_STRING(path), static_cast<std::size_t>(PyBytes_GET_SIZE(path)));
            Py_DECREF(path);
            s.name = rubric::pack::printable(*s.path);
        }
        const rubric::pack::LangTable table = rubric::pack::load_lang(sources, language);
        PyObject* dict = PyDict_New();
        for (std::size_t i = 0; dict && i < table.size(); ++i) {
            const auto& [key, value] = table[i];
            PyObject* k = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
            PyObject* v = k ? PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())) : nullptr;
            if (!v || PyDict_SetItem(dict, k, v) < 0) Py_CLEAR(dict);
            Py_XDECREF(k);
            Py_XDECREF(v);
        }
        return dict;
    } catch (const rubric::pack::FileError& e) {
        PyObject* name = PyUnicode_DecodeFSDefaultAndSize(e.path().data(), static_cast<Py_ssize_t>(e.path().size()));
        if (!name) return nullptr;
        errno = e.error();
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        Py_DECREF(name);
        return nullptr;
    } catch (const rubric::pack::Error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
        return nullptr;
    } catch (...) {
        return kit::trap();
    }
}

PyMethodDef load_lang_def = {
    "load_lang", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load_lang)), METH_FASTCALL | METH_KEYWORDS,
    "load_lang(*sources, language='en_us')\n--\n\n"
    "The translations of a language, as the game loads them, from each source\n"
    "(the first to give a key wins): a game jar (the server jar's nested jar\n"
    "included), a resource pack (zip or folder), the launcher's assets folder\n"
    "(through its indexes) or one of its index files, each a path; or the\n"
    "bytes of a zip. Raises ValueError for a malformed or refused file, naming\n"
    "it, or when no source holds the language; OSError as open() does."};

bool module_body(PyObject* m) {
    // RUBRIC_VERSION: the version in pyproject.toml, passed by CMakeLists.txt.
    return PyModule_AddStringConstant(m, "__version__", RUBRIC_VERSION) == 0 &&
           kit::add_class<Rubric>(m, {.constructor = kit::constructor<"Rubric()", [] { return Rubric{}; }>(),
                                      .methods = rubric_methods,
                                      .slots = {kit::repr<&rubric_repr>(),
                                                kit::str<&rubric::plain_text>(),
                                                kit::len<&rubric_len>(),
                                                kit::subscript<&span_count, &span_at, &spans_sliced>(),
                                                kit::iter<&rubric_spans>(),
                                                kit::plus<&rubric::concat>()}}) &&
           kit::add_class<BuilderSlot>(m, {.methods = builder_methods}) &&
           kit::add_class<SpanHandle>(m, {.methods = span_methods,
                                          .getset = span_getset,
                                          .slots = {kit::repr<&span_repr>()}}) &&
           kit::add_class<TextColor>(m, {.methods = color_methods,
                                         .getset = color_getset,
                                         .slots = {kit::repr<&color_repr>()}}) &&
           kit::add_class<Style>(m, {.methods = style_methods,
                                     .getset = style_getset,
                                     .slots = {kit::repr<&style_repr>()}}) &&
           kit::add_function<"strip_codes(text)", &strip_codes>(m) &&
           kit::add_function<"count_visible_chars(text)", &rubric::count_visible_chars>(m) &&
           kit::add_function<"named_colors()", &named_colors>(m) &&
           rubric::bindings::register_rendering(m) &&
           kit::add_class<ClickEvent>(m, {.constructor = kit::constructor<"ClickEvent(action, value)", &make_click>(),
                                          .methods = click_methods,
                                          .getset = click_getset,
                                          .slots = {kit::repr<&click_repr>()}}) &&
           kit::add_class<HoverEvent>(m, {.constructor = kit::constructor<"HoverEvent(action, value)", &make_hover>(),
                                          .methods = hover_methods,
                                          .getset = hover_getset,
                                          .slots = {kit::repr<&hover_repr>()}}) &&
           rubric::bindings::register_later_rendering(m) &&
           kit::add_exception(m, "rubric.ParseError", kParseErrorDoc, PyExc_ValueError, &parse_error_type) &&
           rubric::bindings::register_game_fonts(m) &&
           kit::add_function(m, &load_lang_def) &&
           kit::add_rebuild_function(m);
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
