// The game-rules component reader on any bytes.
//
// It must accept exactly what parse_json accepts, fail with parse_json's
// message, and give the spans of a plain recursive reference of the rules
// (written over the reference JSON reader's value tree, with Java's own
// pattern for translations): text, colour, flags, font, insertion, click
// events, shadow colours, and the hover's action and kind (a show_text
// hover's spans compared in full). An expansion past the limit may only be
// refused, never crash, and what the reader allocates stays in proportion
// to the text.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <stdexcept>

#include "component/component.hpp"
#include "json/json.hpp"
#include "peak_bytes.hpp"
#include "reference_json.hpp"

using namespace rubric;

namespace {

class Lang : public component::Translations {
public:
    std::optional<std::string> find(std::string_view key) const override {
        static const std::map<std::string, std::string, std::less<>> m = {
            {"a", "<%s> %s"}, {"b", "%2$s %1$s%%"}, {"c", "\u00a7c%s\u00a7"}, {"d", "%d"}, {"e", "50%"},
            {"f", "%1$s%1$s"}, {"g", "%s%s%s"}, {"key.jump", "Jump"}, {"h", "%3$s"}, {"i", "%"},
        };
        const auto it = m.find(key);
        if (it == m.end()) return std::nullopt;
        return it->second;
    }
};

struct RefSpan {
    std::string text;
    std::optional<TextColor> color;
    Style style;
    SpanAttributes attrs;
};

struct Fmt {
    std::optional<TextColor> color;
    Style style;
    SpanAttributes attrs;
};

using fuzz::JsonValue;
using fuzz::last_member;

const JsonValue* member_of_kind(const JsonValue& o, std::string_view key, JsonValue::Kind kind) {
    const JsonValue* v = last_member(o, key);
    return v && v->kind == kind ? v : nullptr;
}

// A string, number or boolean as text.
std::optional<std::string> plain(const JsonValue* v) {
    if (!v) return std::nullopt;
    if (v->kind == JsonValue::String || v->kind == JsonValue::Number) return v->text;
    if (v->kind == JsonValue::Bool) return std::string(v->boolean ? "true" : "false");
    return std::nullopt;
}

// A flag's value: a boolean; a number by its byte value (an integer written
// so and fitting 64 bits, its low byte; any other, as Java casts a double to
// int, then its low byte); "true" or "false" in any case.
std::optional<bool> flag_of(const JsonValue* v) {
    if (!v) return std::nullopt;
    if (v->kind == JsonValue::Bool) return v->boolean;
    if (v->kind == JsonValue::Number) {
        const std::string& t = v->text;
        if (t.find_first_of(".eE") == std::string::npos) {
            errno = 0;
            const long long i = std::strtoll(t.c_str(), nullptr, 10);
            if (errno != ERANGE) return (i & 0xFF) != 0;
        }
        const double d = std::strtod(t.c_str(), nullptr);
        long long i = 0;
        if (std::isnan(d)) i = 0;
        else if (d >= 2147483647.0) i = 2147483647;
        else if (d <= -2147483648.0) i = -2147483648LL;
        else i = static_cast<long long>(std::trunc(d));
        return (i & 0xFF) != 0;
    }
    if (v->kind == JsonValue::String) {
        std::string lower;
        for (char c : v->text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        if (lower == "true") return true;
        if (lower == "false") return false;
    }
    return std::nullopt;
}

class Reference {
public:
    explicit Reference(const Lang& lang) : lang_(lang) {}
    std::vector<RefSpan> out;

    void component(const JsonValue& v, const Fmt& parent, Fmt* head = nullptr) {
        if (head) *head = parent;
        switch (v.kind) {
            case JsonValue::Array: {
                if (v.items.empty()) return;
                Fmt first = parent;
                component(v.items[0], parent, &first);
                for (std::size_t i = 1; i < v.items.size(); ++i) component(v.items[i], first);
                if (head) *head = first;
                return;
            }
            case JsonValue::Object: {
                const Fmt f = own(v, parent);
                content(v, f);
                if (const JsonValue* e = member_of_kind(v, "extra", JsonValue::Array))
                    for (const JsonValue& child : e->items) component(child, f);
                if (head) *head = f;
                return;
            }
            default:
                if (auto t = plain(&v)) piece(*t, parent);
        }
    }

private:
    Fmt own(const JsonValue& v, const Fmt& parent) {
        Fmt f = parent;
        if (const JsonValue* c = member_of_kind(v, "color", JsonValue::String))
            if (auto parsed = TextColor::parse(c->text)) f.color = parsed;
        const auto flag = [&](const char* key, bool inherited) { return flag_of(last_member(v, key)).value_or(inherited); };
        f.style.bold = flag("bold", f.style.bold);
        f.style.italic = flag("italic", f.style.italic);
        f.style.underlined = flag("underlined", f.style.underlined);
        f.style.strikethrough = flag("strikethrough", f.style.strikethrough);
        f.style.obfuscated = flag("obfuscated", f.style.obfuscated);
        if (const JsonValue* s = member_of_kind(v, "font", JsonValue::String)) f.attrs.font = s->text;
        if (const JsonValue* s = member_of_kind(v, "insertion", JsonValue::String)) f.attrs.insertion = s->text;
        if (auto s = shadow(last_member(v, "shadow_color"))) f.attrs.shadow_color = s;
        std::optional<ClickEvent> c;
        if (const JsonValue* e = member_of_kind(v, "click_event", JsonValue::Object)) c = click(*e);
        if (!c)
            if (const JsonValue* e = member_of_kind(v, "clickEvent", JsonValue::Object)) c = click(*e);
        if (c) f.attrs.click = c;
        std::optional<HoverEvent> h;
        if (const JsonValue* e = member_of_kind(v, "hover_event", JsonValue::Object)) h = hover(*e, true);
        if (!h)
            if (const JsonValue* e = member_of_kind(v, "hoverEvent", JsonValue::Object)) h = hover(*e, false);
        if (h) f.attrs.hover = h;
        return f;
    }

    static std::optional<ShadowColor> shadow(const JsonValue* v) {
        if (!v) return std::nullopt;
        if (v->kind == JsonValue::Number) {
            const double d = std::strtod(v->text.c_str(), nullptr);
            if (d != std::floor(d) || d < -2147483648.0 || d > 4294967295.0) return std::nullopt;
            const auto argb = static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
            return ShadowColor{static_cast<std::uint8_t>(argb >> 16 & 255), static_cast<std::uint8_t>(argb >> 8 & 255),
                               static_cast<std::uint8_t>(argb & 255), static_cast<std::uint8_t>(argb >> 24)};
        }
        if (v->kind != JsonValue::Array || v->items.size() != 4) return std::nullopt;
        std::uint8_t c[4];
        for (int i = 0; i < 4; ++i) {
            if (v->items[i].kind != JsonValue::Number) return std::nullopt;
            const float f = static_cast<float>(std::strtod(v->items[i].text.c_str(), nullptr)) * 255.0f;
            double d = std::floor(static_cast<double>(f));
            d = std::fmax(-2147483648.0, std::fmin(2147483647.0, d));
            c[i] = static_cast<std::uint8_t>(static_cast<std::int64_t>(d) & 255);
        }
        return ShadowColor{c[0], c[1], c[2], c[3]};
    }

    static std::optional<ClickEvent> click(const JsonValue& e) {
        const JsonValue* a = member_of_kind(e, "action", JsonValue::String);
        if (!a || a->text.empty()) return std::nullopt;
        const std::string& action = a->text;
        const char* field = action == "open_url"                                     ? "url"
                            : action == "run_command" || action == "suggest_command" ? "command"
                            : action == "change_page"                                ? "page"
                            : action == "open_file"                                  ? "path"
                                                                                     : "value";
        const JsonValue* v = last_member(e, field);
        if (!v) v = last_member(e, "value");
        auto text = plain(v);
        if (!text) return std::nullopt;
        return ClickEvent{action, *text};
    }

    // The action and kind of value; show_text's spans in full.
    std::optional<HoverEvent> hover(const JsonValue& e, bool snake) {
        const JsonValue* a = member_of_kind(e, "action", JsonValue::String);
        if (!a || a->text.empty()) return std::nullopt;
        if (a->text == "show_text") {
            const JsonValue* t = snake ? nullptr : last_member(e, "contents");
            if (!t) t = last_member(e, "value");
            if (!t) return std::nullopt;
            Reference inner(lang_);
            inner.component(*t, Fmt{});
            RubricBuilder b;
            for (const RefSpan& s : inner.out)
                b.append(s.text, s.color, s.style,
                         s.attrs.empty() ? nullptr : std::make_shared<const SpanAttributes>(s.attrs));
            return HoverEvent{a->text, std::make_shared<const Rubric>(std::move(b).build())};
        }
        const bool normal = snake && (a->text == "show_item" || a->text == "show_entity");
        if (!normal && !last_member(e, "contents") && !last_member(e, "value")) return std::nullopt;
        return HoverEvent{a->text, std::string()};
    }

    void content(const JsonValue& v, const Fmt& f) {
        std::string type;
        if (const JsonValue* t = member_of_kind(v, "type", JsonValue::String)) type = t->text;
        if (type != "text" && type != "translatable" && type != "score" && type != "selector" && type != "keybind" &&
            type != "nbt") {
            if (auto t = plain(last_member(v, "text"))) return piece(*t, f);
            if (member_of_kind(v, "translate", JsonValue::String)) type = "translatable";
            else if (member_of_kind(v, "score", JsonValue::Object)) type = "score";
            else if (member_of_kind(v, "selector", JsonValue::String)) type = "selector";
            else if (member_of_kind(v, "keybind", JsonValue::String)) type = "keybind";
            else if (member_of_kind(v, "nbt", JsonValue::String)) type = "nbt";
            else return;
        }
        if (type == "text") {
            if (auto t = plain(last_member(v, "text"))) piece(*t, f);
        } else if (type == "translatable") {
            if (const JsonValue* k = member_of_kind(v, "translate", JsonValue::String))
                translate(k->text, member_of_kind(v, "fallback", JsonValue::String),
                          member_of_kind(v, "with", JsonValue::Array), f);
        } else if (type == "score") {
            if (const JsonValue* s = member_of_kind(v, "score", JsonValue::Object))
                if (auto t = plain(last_member(*s, "value"))) piece(*t, f);
        } else if (type == "keybind") {
            if (const JsonValue* k = member_of_kind(v, "keybind", JsonValue::String)) translate(k->text, nullptr, nullptr, f);
        } else if (const JsonValue* p = member_of_kind(v, type, JsonValue::String)) {
            piece(p->text, f);
        }
    }

    // TranslatableContents' decomposition, with its own regular expression.
    void translate(const std::string& key, const JsonValue* fallback, const JsonValue* with, const Fmt& f) {
        const std::optional<std::string> found = lang_.find(key);
        const std::string pattern = found ? *found : fallback ? fallback->text : key;
        const std::size_t args = with ? with->items.size() : 0;
        static const std::regex format("%(?:(\\d+)\\$)?([A-Za-z%]|$)");
        struct Part {
            bool argument;
            std::string text;
            std::size_t index;
        };
        std::vector<Part> parts;
        bool ok = true;
        std::size_t next = 0, j = 0;
        std::smatch m;
        auto begin = pattern.cbegin();
        while (ok && j <= pattern.size() && std::regex_search(begin + static_cast<std::ptrdiff_t>(j), pattern.cend(), m, format,
                                                              j ? std::regex_constants::match_prev_avail
                                                                : std::regex_constants::match_default)) {
            const std::size_t k = j + static_cast<std::size_t>(m.position(0)), l = k + static_cast<std::size_t>(m.length(0));
            if (k > j) {
                const std::string literal = pattern.substr(j, k - j);
                if (literal.find('%') != std::string::npos) ok = false;
                parts.push_back({false, literal, 0});
            }
            const std::string conversion = m[2].str(), whole = pattern.substr(k, l - k);
            if (conversion == "%" && whole == "%%") {
                parts.push_back({false, "%", 0});
            } else if (conversion != "s") {
                ok = false;
            } else {
                std::size_t index = next;
                if (m[1].matched) {
                    std::string digits = m[1].str();
                    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
                    if (digits.size() > 10 || std::stoll(digits) > 2147483647 || std::stoll(digits) == 0) {
                        ok = false;
                        break;
                    }
                    index = static_cast<std::size_t>(std::stoll(digits) - 1);
                } else {
                    ++next;
                }
                if (index >= args) ok = false;
                parts.push_back({true, "", index});
            }
            j = l;
            if (l == pattern.size()) break;
        }
        if (ok && j < pattern.size()) {
            const std::string rest = pattern.substr(j);
            if (rest.find('%') != std::string::npos) ok = false;
            parts.push_back({false, rest, 0});
        }
        if (!ok) return piece(pattern, f);
        for (const Part& p : parts) {
            if (p.argument) component(with->items[p.index], f);
            else piece(p.text, f);
        }
    }

    void piece(const std::string& text, const Fmt& f) {
        std::optional<TextColor> color = f.color;
        Style style = f.style;
        std::string run;
        const auto flush = [&] {
            if (!run.empty()) out.push_back({fuzz::normalized(run), color, style, f.attrs});
            run.clear();
        };
        for (std::size_t i = 0; i < text.size();) {
            if (text.compare(i, 2, "\xc2\xa7") != 0) {
                run.push_back(text[i++]);
                continue;
            }
            flush();
            i += 2;
            if (i == text.size()) break;
            const char32_t c = utf8::next(text, i);
            const char32_t lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
            if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) {
                color = *NamedColor::from_code(lower);
                style = Style{};
            } else if (lower == 'k') style.obfuscated = true;
            else if (lower == 'l') style.bold = true;
            else if (lower == 'm') style.strikethrough = true;
            else if (lower == 'n') style.underlined = true;
            else if (lower == 'o') style.italic = true;
            else if (lower == 'r') {
                color = f.color;
                style = f.style;
            }
        }
        flush();
    }

    const Lang& lang_;
};

// Hovers compare by action and kind of value, show_text's spans in full.
bool same_attributes(const SpanAttributes* got, const SpanAttributes& want);

bool same_spans(const Rubric& got, const Rubric& want) {
    if (got.span_count() != want.span_count()) return false;
    for (std::size_t i = 0; i < got.span_count(); ++i) {
        const SpanView a = got.span(i), b = want.span(i);
        if (to_utf8(a.text) != to_utf8(b.text) || a.color != b.color || !(a.style == b.style)) return false;
        if (!same_attributes(a.attributes, b.attributes ? *b.attributes : SpanAttributes{})) return false;
    }
    return true;
}

bool same_attributes(const SpanAttributes* got, const SpanAttributes& want) {
    const SpanAttributes none;
    const SpanAttributes& g = got ? *got : none;
    if (g.font != want.font || g.insertion != want.insertion || g.click != want.click ||
        g.shadow_color != want.shadow_color || g.hover.has_value() != want.hover.has_value())
        return false;
    if (!g.hover) return true;
    if (g.hover->action != want.hover->action || g.hover->value.index() != want.hover->value.index()) return false;
    if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&g.hover->value))
        return same_spans(**text, *std::get<std::shared_ptr<const Rubric>>(want.hover->value));
    return true;
}

// parse_component of the same code points in units U: the same spans, the
// same error, or the same refusal of an expansion (`utf8_result` null) as of
// their UTF-8 form.
template <FixedUnit U>
void check_fixed_width(std::u32string_view cps, const Lang& lang,
                       const std::variant<Rubric, ParseError>* utf8_result) {
    const auto units = fuzz::narrowed<U>(cps);
    if (!units) return;
    std::variant<Rubric, ParseError> result;
    try {
        result = component::parse_component(TextView(std::span<const U>(*units)), &lang);
    } catch (const std::length_error&) {
        FUZZ_CHECK(!utf8_result, "the fixed-width reader refused an expansion the UTF-8 reader took");
        return;
    }
    FUZZ_CHECK(utf8_result, "the fixed-width reader took an expansion the UTF-8 reader refused");
    if (const auto* error = std::get_if<ParseError>(utf8_result)) {
        const auto* same = std::get_if<ParseError>(&result);
        FUZZ_CHECK(same && same->message == error->message, "the fixed-width reader's error differs");
        return;
    }
    FUZZ_CHECK(std::holds_alternative<Rubric>(result) &&
                   same_spans(std::get<Rubric>(result), std::get<Rubric>(*utf8_result)),
               "the fixed-width reader's spans differ");
}

void check_fixed_widths(std::string_view text, const Lang& lang,
                        const std::variant<Rubric, ParseError>* utf8_result) {
    if (const auto cps = fuzz::decode_strict(text)) {
        check_fixed_width<std::uint8_t>(*cps, lang, utf8_result);
        check_fixed_width<char16_t>(*cps, lang, utf8_result);
        check_fixed_width<char32_t>(*cps, lang, utf8_result);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const Lang lang;
    component::Tree tree;
    const bool read = component::read_json(text, tree);
    const auto checked = try_parse_json_component(text);
    FUZZ_CHECK(read == std::holds_alternative<Rubric>(checked), "the readers accept different texts");

    // What the reader allocates stays in proportion to the text, refused
    // or not: twice the limit (a buffer growing, with the one it leaves) and
    // the value tree's nodes.
    std::variant<Rubric, ParseError> result;
    bool refused = false;
    const std::size_t peak = fuzz::peak_bytes([&] {
        try {
            result = component::parse_component(text, &lang);
        } catch (const std::length_error&) {
            refused = true;
        }
    });
    FUZZ_CHECK(peak <= 2 * component::expansion_limit(text.size()) + 64 * text.size() + (std::size_t{1} << 20),
               "the reader allocated out of proportion to the text");
    if (refused) {
        FUZZ_CHECK(read, "a syntax error was taken for an expansion");
        check_fixed_widths(text, lang, nullptr);
        return 0;
    }
    check_fixed_widths(text, lang, &result);
    if (!read) {
        FUZZ_CHECK(std::holds_alternative<ParseError>(result), "a syntax error read as a component");
        FUZZ_CHECK(std::get<ParseError>(result).message == std::get<ParseError>(checked).message,
                   "the error differs from parse_json's");
        return 0;
    }
    FUZZ_CHECK(std::holds_alternative<Rubric>(result), "a valid text failed");
    fuzz::JsonValue root;
    FUZZ_CHECK(fuzz::ReferenceJson(text).read(root), "the reference JSON reader refused a valid text");
    Reference reference(lang);
    reference.component(root, Fmt{});
    RubricBuilder b;
    for (const RefSpan& s : reference.out)
        b.append(s.text, s.color, s.style, s.attrs.empty() ? nullptr : std::make_shared<const SpanAttributes>(s.attrs));
    FUZZ_CHECK(same_spans(std::get<Rubric>(result), std::move(b).build()), "spans differ from the reference");
    return 0;
}
