// The game's rules for a component tree, whatever syntax it was read from.
//
// A component is a string (or another plain value: its text), a list whose
// first element is the parent of the others, or an object: its own style
// (colour, the five flags, font, insertion, click and hover events, shadow
// colour) over the inherited one, its content (text, translate, score,
// selector, keybind or nbt, chosen by `type` or by which key is present), then
// its `extra` children, which inherit its style. Every string that reaches
// the output is read for legacy codes on its own: a code formats the rest of
// that string only, a colour code clears the five flags, `§r` returns to the
// string's own style, and a `§` that ends the string is dropped.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "component/component.hpp"
#include "json/color_memo.hpp"
#include "text/dialects.hpp"
#include "text/text_view.hpp"
#include "text/utf8.hpp"

namespace rubric::component {
namespace {

// The keys the rules read, and the last member of each in one object.
enum class Key : std::uint8_t {
    Text, Translate, Fallback, With, Color, Bold, Italic, Underlined, Strikethrough, Obfuscated, Extra,
    Font, Insertion, ClickEvent, ClickEventSnake, HoverEvent, HoverEventSnake, ShadowColor,
    Keybind, Score, Selector, Nbt, Type, Count,
};
constexpr std::size_t kKeys = static_cast<std::size_t>(Key::Count);


// The key named `k`, or Count: by length and first byte, then one
// comparison with a literal of that length.
Key key_of(std::string_view k) noexcept {
    if (k.size() < 3) return Key::Count;
    const auto is = [&](std::string_view name, Key key) { return k == name ? key : Key::Count; };
    switch (k[0]) {
        case 't':
            if (k.size() == 4) return k[1] == 'e' ? is("text", Key::Text) : is("type", Key::Type);
            return is("translate", Key::Translate);
        case 'c':
            if (k.size() == 5) return is("color", Key::Color);
            return is("clickEvent", Key::ClickEvent) != Key::Count ? Key::ClickEvent : is("click_event", Key::ClickEventSnake);
        case 'b': return is(kFlagNames[0], Key::Bold);
        case 'i': return k.size() == 6 ? is(kFlagNames[1], Key::Italic) : is("insertion", Key::Insertion);
        case 'e': return is("extra", Key::Extra);
        case 'u': return is(kFlagNames[2], Key::Underlined);
        case 's':
            switch (k.size()) {
                case 5: return is("score", Key::Score);
                case 8: return is("selector", Key::Selector);
                case 12: return is("shadow_color", Key::ShadowColor);
                default: return is(kFlagNames[3], Key::Strikethrough);
            }
        case 'o': return is(kFlagNames[4], Key::Obfuscated);
        case 'f': return k.size() == 4 ? is("font", Key::Font) : is("fallback", Key::Fallback);
        case 'w': return is("with", Key::With);
        case 'h': return is("hoverEvent", Key::HoverEvent) != Key::Count ? Key::HoverEvent : is("hover_event", Key::HoverEventSnake);
        case 'k': return is("keybind", Key::Keybind);
        case 'n': return is("nbt", Key::Nbt);
        default: return Key::Count;
    }
}

// An object's last member of each key. Only the entries whose bit is set in
// `present_` are written, so nothing is cleared per object.
class Members {
public:
    explicit Members(Value object) noexcept : object_(object) {
        for (std::size_t i = 0, n = object.size(); i < n; ++i) {
            const Key k = key_of(object.key(i));
            if (k == Key::Count) continue;
            at_[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(i);
            present_ |= std::uint32_t{1} << static_cast<unsigned>(k);
        }
    }
    // Whether any of `keys` is present.
    bool any(std::initializer_list<Key> keys) const noexcept {
        std::uint32_t mask = 0;
        for (Key k : keys) mask |= std::uint32_t{1} << static_cast<unsigned>(k);
        return present_ & mask;
    }
    Value operator[](Key k) const noexcept {
        if (!(present_ >> static_cast<unsigned>(k) & 1)) return Value();
        return object_.item(at_[static_cast<std::size_t>(k)]);
    }

private:
    static_assert(kKeys <= 32);
    Value object_;
    std::uint32_t present_ = 0;
    std::array<std::uint32_t, kKeys> at_;  // NOLINT: read only where present_ says
};

// A float or double as Java's Float.toString and Double.toString write it:
// the shortest digits that read back as the value, but of two digits the
// closest when one would do (so 4.9E-324, not 5.0E-324: Java picks among
// decimals of at least two digits), as a decimal with at least one fraction
// digit from 10^-3 up to 10^7 ("2.0", "0.001"), else as d.dddE±n ("1.0E10",
// "1.0E-4"); "Infinity", "-Infinity", "NaN".
std::string java_number_text(double v, bool single) {
    if (v != v) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    const auto write = [&](auto... precision) {
        const auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific,
                                              precision...)
                              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision...);
        return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));  // [-]d[.ddd]e±xx
    };
    std::string_view sci = write();
    if (sci.find('.') == std::string_view::npos) sci = write(1);
    const std::size_t e = sci.find('e');
    std::string sign, digits;
    for (char c : sci.substr(0, e)) {
        if (c == '-') sign = "-";
        else if (c != '.') digits.push_back(c);
    }
    if (digits.size() == 2 && digits[1] == '0') digits.pop_back();
    int exponent = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    if (digits == "0") return sign + "0.0";
    if (exponent >= -3 && exponent < 7) {
        std::string out = sign;
        if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < whole + 1) digits.resize(whole + 1, '0');
        return out + digits.substr(0, whole) + "." + digits.substr(whole);
    }
    return sign + digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "E" +
           std::to_string(exponent);
}

// A string, number or boolean as text: what the game shows for one where it
// takes text. Numbers read from JSON keep their source text; floats and
// doubles from SNBT are written as Java writes them.
bool plain_text(Value v, std::string& scratch, std::string_view& out) {
    if (!v) return false;
    switch (v.kind()) {
        case Kind::String: out = v.string(); return true;
        case Kind::Bool: out = v.boolean() ? "true" : "false"; return true;
        case Kind::Null:
        case Kind::List:
        case Kind::Object: return false;
        default:
            out = v.number_text();
            if (out.empty()) {
                scratch = v.kind() == Kind::Float || v.kind() == Kind::Double
                              ? java_number_text(v.number(), v.kind() == Kind::Float)
                              : write_json(v);
                out = scratch;
            }
            return true;
    }
}

std::string_view string_of(Value v) noexcept { return v.is(Kind::String) ? v.string() : std::string_view(); }

// A style flag as the game reads one: a boolean; a number, true when its
// byte value is not zero, as 1.20.3's codecs read it (`number.byteValue()`:
// the low eight bits of an integer, of a float or double cast to int as Java
// casts, toward zero and saturating); or, as earlier versions read it, the
// string "true" or "false" in any case. Nothing for anything else.
std::optional<bool> flag_value(Value v) noexcept {
    if (!v) return std::nullopt;
    const Kind k = v.kind();
    if (k == Kind::Bool) return v.boolean();
    if (k == Kind::Float || k == Kind::Double) {
        const double d = v.number();
        const std::int64_t i = d != d ? 0 : d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? -2147483648 : static_cast<std::int64_t>(d);
        return (i & 0xFF) != 0;
    }
    if (is_number(k)) return (v.integer() & 0xFF) != 0;
    if (k == Kind::String) {
        const std::string_view t = v.string();
        const auto is = [&](std::string_view word) {
            return t.size() == word.size() &&
                   std::equal(t.begin(), t.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
        };
        if (is("true")) return true;
        if (is("false")) return false;
    }
    return std::nullopt;
}

// A resource name with its namespace: "stone" is "minecraft:stone".
std::string namespaced(std::string_view id) {
    if (id.find(':') != std::string_view::npos) return std::string(id);
    return "minecraft:" + std::string(id);
}

// A UUID as the game writes it: four ints become the hyphenated lower-case
// form, and that form is lower-cased; anything else stays as written.
std::string uuid_json(Value u) {
    if (u.is(Kind::List) && u.size() == 4) {
        std::string text;
        for (std::size_t i = 0; i < 4; ++i) {
            const Value part = u.item(i);
            if (!part || !is_number(part.kind()) || part.kind() >= Kind::Float) return write_json(u);
            const auto bits = static_cast<std::uint32_t>(part.integer());
            for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kLowerHexDigits[(bits >> shift) & 15]);
        }
        for (std::size_t at : {20, 16, 12, 8}) text.insert(at, 1, '-');
        std::string out = "\"";
        out += text;
        out += '"';
        return out;
    }
    std::string text(string_of(u));
    bool canonical = u.is(Kind::String) && text.size() == 36;
    for (std::size_t i = 0; canonical && i < text.size(); ++i)
        canonical = (i == 8 || i == 13 || i == 18 || i == 23) ? text[i] == '-' : kHexValues[static_cast<unsigned char>(text[i])] != kNotHex;
    if (!canonical) return write_json(u);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return "\"" + text + "\"";
}

void append_member(std::string& out, std::string_view name, std::string_view json) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
    out += json;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    append_json_escaped(out, text);
    out += '"';
    return out;
}

// An item's or entity type's id, when `id` is a string, as the member "id"
// with its namespace.
void append_id(std::string& out, Value id) {
    if (id.is(Kind::String)) append_member(out, "id", quoted(namespaced(id.string())));
}

// The contents of a show_item hover in one form for every shape that means
// the same item: {"id", "count" (unless 1), "components", "tag"}, members
// the game does not read left out, the id with its namespace.
std::string item_json(Value c) {
    if (c.is(Kind::String)) return "{\"id\":" + quoted(namespaced(c.string())) + "}";
    if (!c.is(Kind::Object)) return write_json(c);
    std::string out = "{";
    append_id(out, c.get("id"));
    if (const Value count = c.get("count"); count && is_number(count.kind()) && count.number() != 1)
        append_member(out, "count", write_json(count));
    if (const Value components = c.get("components")) append_member(out, "components", write_json(components));
    if (const Value tag = c.get("tag")) append_member(out, "tag", write_json(tag));
    return out + "}";
}

// The same for show_entity: {"id" (the entity type), "uuid", "name"}. The
// 1.21.5 event names them so; the older contents call the type "type" and
// the UUID "id".
std::string entity_json(Value c, bool snake) {
    if (!c.is(Kind::Object)) return write_json(c);
    std::string out = "{";
    append_id(out, c.get(snake ? "id" : "type"));
    if (const Value uuid = c.get(snake ? "uuid" : "id")) append_member(out, "uuid", uuid_json(uuid));
    if (const Value name = c.get("name")) append_member(out, "name", write_json(name));
    return out + "}";
}

// A channel of a shadow colour given as a float 0-1: floor(f * 255) in
// single precision, low eight bits, as the game computes it.
std::uint8_t float_channel(double f) noexcept {
    if (!(f == f)) return 0;
    const float scaled = static_cast<float>(f) * 255.0f;
    const double floored = std::floor(static_cast<double>(scaled));
    const double clamped = floored < -2147483648.0 ? -2147483648.0 : floored > 2147483647.0 ? 2147483647.0 : floored;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(clamped) & 0xFF);
}

std::optional<ShadowColor> read_shadow(Value v) {
    if (!v) return std::nullopt;
    if (is_number(v.kind())) {
        const double d = v.number();
        // A signed 32-bit ARGB value; the unsigned form is taken as well.
        if (!(d >= -2147483648.0 && d <= 4294967295.0) || d != std::floor(d)) return std::nullopt;
        const auto argb = static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
        return ShadowColor{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                           static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
    }
    if (!v.is(Kind::List) || v.size() != 4) return std::nullopt;
    std::array<std::uint8_t, 4> c{};
    for (std::size_t i = 0; i < 4; ++i) {
        const Value f = v.item(i);
        if (!is_number(f.kind())) return std::nullopt;
        c[i] = float_channel(f.number());
    }
    return ShadowColor{c[0], c[1], c[2], c[3]};
}

std::optional<ClickEvent> read_click(Value e) {
    const std::string_view action = string_of(e.get("action"));
    if (action.empty()) return std::nullopt;
    Value v = e.get(click_field(action));
    if (!v) v = e.get("value");
    std::string scratch;
    std::string_view text;
    if (!plain_text(v, scratch, text)) return std::nullopt;
    return ClickEvent{std::string(action), std::string(text)};
}

// The formatting that a component passes on: colour, style and attributes.
struct Format {
    std::optional<TextColor> color;
    Style style;
    SharedAttributes attributes;
    std::size_t weight = 0;  // the bytes counted for its attributes, their hover's text included

    // The same formatting: attributes compare by identity, as a cache needs.
    bool same_as(const Format& o) const noexcept {
        return color == o.color && style == o.style && attributes == o.attributes;
    }
};

// What reading an object gives, kept while translation arguments are read: an
// argument that a pattern uses again then costs what it writes, not what it
// holds (its unread members, its hover's contents, its translation).
struct Reading {
    explicit Reading(const Members& m) noexcept : members(m) {}
    Members members;
    Format parent, own;  // its own formatting, over the parent it was read under
    bool read = false;
    std::optional<std::optional<std::string>> pattern;  // lang's entry for its key, once looked up
};

// What the walks of one component share: the translations, what is left
// before the limit of the bytes it may allocate and of the steps it may take
// (values visited, strings read), and the readings of objects met in
// translation arguments.
struct Walk {
    const Translations* lang;
    std::size_t bytes, steps;
    std::unordered_map<std::uint32_t, Reading> readings;
    unsigned arguments = 0;  // translation arguments being read
};

// What the spans cost: each record, its entry in the attribute table, and
// an attribute set with its own values beside the shared ones.
constexpr std::size_t kSpanBytes = sizeof(SpanRecord);
constexpr std::size_t kAttachedBytes = sizeof(std::size_t) + sizeof(SharedAttributes);
constexpr std::size_t kAttributesBytes = sizeof(SpanAttributes) + 2 * sizeof(void*);
constexpr std::size_t kValueBytes = 2 * sizeof(void*);
// A kept reading, with its entry in the table.
constexpr std::size_t kReadingBytes = sizeof(Reading) + 4 * sizeof(void*);
// Objects with no more members than this are read again rather than kept.
constexpr std::size_t kFewMembers = 8;

class Flattener {
public:
    explicit Flattener(Walk& walk) noexcept : walk_(walk) {}

    // The component's spans; `head`, when given, receives the formatting
    // that the component passes on to siblings that take it as their parent.
    void component(Value v, const Format& parent, Format* head = nullptr) {
        step();
        switch (v.kind()) {
            case Kind::List: return list(v, parent, head);
            case Kind::Object: return object(v, parent, head);
            default: {
                if (head) *head = parent;
                std::string scratch;
                std::string_view text;
                if (plain_text(v, scratch, text)) piece(text, parent);
            }
        }
    }

    // Room in the narrowest width: the text widens as wider characters come,
    // so that what it costs depends on the text alone, not on the input's storage.
    void reserve(std::size_t units) { out_.reserve(units / 32, units, Encoding::Latin1); }
    Rubric build() && { return std::move(out_).build(); }

private:
    static void spend(std::size_t n, std::size_t& left) {
        if (n > left) throw std::length_error("component expands past its limit");
        left -= n;
    }
    void allocate(std::size_t bytes) { spend(bytes, walk_.bytes); }
    void step(std::size_t steps = 1) { spend(steps, walk_.steps); }

    // A list's first element is the parent of the others: they inherit its
    // formatting (that of its own first element, when it is a list itself).
    void list(Value v, const Format& parent, Format* head) {
        const std::size_t n = v.size();
        if (n == 0) {
            if (head) *head = parent;
            return;
        }
        Format inherited;
        component(v.item(0), parent, &inherited);
        for (std::size_t i = 1; i < n; ++i) component(v.item(i), inherited);
        if (head) *head = std::move(inherited);
    }

    void object(Value v, const Format& parent, Format* head) {
        if (walk_.arguments)
            if (const auto it = walk_.readings.find(v.id()); it != walk_.readings.end())
                return reread(it->second, parent, head);
        const Members m(v);
        // In an argument, an object is kept when reading it again would cost
        // more than a few members: many members, attributes or a translation.
        if (walk_.arguments && (v.size() > kFewMembers ||
                                m.any({Key::Font, Key::Insertion, Key::ShadowColor, Key::ClickEvent, Key::ClickEventSnake,
                                       Key::HoverEvent, Key::HoverEventSnake, Key::Translate, Key::Keybind}))) {
            allocate(kReadingBytes);
            return reread(walk_.readings.try_emplace(v.id(), m).first->second, parent, head);  // stays put
        }
        const Format f = own_format(m, parent);
        content(m, f, nullptr);
        children(m, f, head);
    }

    // A kept object, read under `parent`: its own formatting is read again
    // only under another parent.
    void reread(Reading& r, const Format& parent, Format* head) {
        if (!r.read || !r.parent.same_as(parent)) {
            r.own = own_format(r.members, parent);
            r.parent = parent;
            r.read = true;
        }
        const Format f = r.own;
        content(r.members, f, &r);
        children(r.members, f, head);
    }

    void children(const Members& m, Format f, Format* head) {
        if (const Value extra = m[Key::Extra]; extra.is(Kind::List))
            for (std::size_t i = 0, n = extra.size(); i < n; ++i) component(extra.item(i), f);
        if (head) *head = std::move(f);
    }

    Format own_format(const Members& m, const Format& parent) {
        Format f = parent;
        if (const Value c = m[Key::Color]; c.is(Kind::String))
            if (auto parsed = colors_.get(c.string())) f.color = parsed;
        if (m.any({Key::Bold, Key::Italic, Key::Underlined, Key::Strikethrough, Key::Obfuscated})) {
            const auto flag = [&](Key k, bool inherited) { return flag_value(m[k]).value_or(inherited); };
            f.style.bold = flag(Key::Bold, f.style.bold);
            f.style.italic = flag(Key::Italic, f.style.italic);
            f.style.underlined = flag(Key::Underlined, f.style.underlined);
            f.style.strikethrough = flag(Key::Strikethrough, f.style.strikethrough);
            f.style.obfuscated = flag(Key::Obfuscated, f.style.obfuscated);
        }
        if (!m.any({Key::Font, Key::Insertion, Key::ShadowColor, Key::ClickEvent, Key::ClickEventSnake, Key::HoverEvent,
                    Key::HoverEventSnake}))
            return f;

        // The set shares the parent's values and holds its own; both are
        // counted, the shared ones once.
        const std::size_t left = walk_.bytes;
        const Value font = m[Key::Font], insertion = m[Key::Insertion], shadow = m[Key::ShadowColor];
        SpanAttributes a = parent.attributes ? *parent.attributes : SpanAttributes{};
        std::size_t bytes = kAttributesBytes;
        if (font.is(Kind::String)) {
            a.font = std::string(font.string());
            bytes += kValueBytes + font.string().size();
        }
        if (insertion.is(Kind::String)) {
            a.insertion = std::string(insertion.string());
            bytes += kValueBytes + insertion.string().size();
        }
        if (auto s = read_shadow(shadow)) a.shadow_color = s;
        std::optional<ClickEvent> c;
        if (m[Key::ClickEventSnake].is(Kind::Object)) c = read_click(m[Key::ClickEventSnake]);
        if (!c && m[Key::ClickEvent].is(Kind::Object)) c = read_click(m[Key::ClickEvent]);
        if (c) {
            bytes += kValueBytes + sizeof(ClickEvent) + c->action.size() + c->value.size();
            a.click = std::move(*c);
        }
        std::optional<HoverEvent> h;
        if (m[Key::HoverEventSnake].is(Kind::Object)) h = read_hover(m[Key::HoverEventSnake], true);
        if (!h && m[Key::HoverEvent].is(Kind::Object)) h = read_hover(m[Key::HoverEvent], false);
        if (h) {
            const auto* contents = std::get_if<std::string>(&h->value);
            bytes += kValueBytes + sizeof(HoverEvent) + h->action.size() + (contents ? contents->size() : 0);
            a.hover = std::move(*h);
        }
        allocate(bytes);
        f.attributes = std::make_shared<const SpanAttributes>(std::move(a));
        f.weight = parent.weight + (left - walk_.bytes);
        return f;
    }

    // show_text gives its text, read with the same translations and budget
    // but none of the hovered component's formatting; show_item and
    // show_entity give their contents in one normal form; any other action,
    // its contents (or legacy value) as compact JSON. A string under `value`
    // (the legacy form, SNBT text) is kept as it is written.
    std::optional<HoverEvent> read_hover(Value e, bool snake) {
        const std::string action(string_of(e.get("action")));
        if (action.empty()) return std::nullopt;
        if (action == "show_text") {
            Value text = snake ? Value() : e.get("contents");
            if (!text) text = e.get("value");
            if (!text) return std::nullopt;
            Flattener inner(walk_);
            inner.component(text, Format{});
            return HoverEvent{action, std::make_shared<const Rubric>(std::move(inner).build())};
        }
        const bool item = action == "show_item", entity = action == "show_entity";
        if (snake && (item || entity)) return HoverEvent{action, item ? item_json(e) : entity_json(e, true)};
        if (const Value c = e.get("contents"))
            return HoverEvent{action, item ? item_json(c) : entity ? entity_json(c, false) : write_json(c)};
        const Value v = e.get("value");
        if (!v) return std::nullopt;
        if (item || entity)
            if (auto contents = legacy_contents(v, item)) return HoverEvent{action, std::move(*contents)};
        return HoverEvent{action, v.is(Kind::String) ? std::string(v.string()) : write_json(v)};
    }
    // The contents in the normal form of a `value` as games before 1.16
    // write it: a component whose text is SNBT, {id, Count, tag} for an
    // item and {type, id, name} for an entity, its name JSON text (the game
    // makes contents of it so). Null when the text is no such SNBT.
    std::optional<std::string> legacy_contents(Value v, bool item) {
        std::string text;
        if (v.is(Kind::String)) {
            text = v.string();
        } else {
            Flattener inner(walk_);
            inner.component(v, Format{});
            text = to_utf8(plain_text(std::move(inner).build()));
        }
        Tree nbt;
        if (read_snbt(text, nbt) || !nbt.root().is(Kind::Object)) return std::nullopt;
        const Value c = nbt.root();
        std::string out = "{";
        if (item) {
            append_id(out, c.get("id"));
            if (const Value count = c.get("Count"); count && is_number(count.kind()) && count.number() != 1)
                append_member(out, "count", write_json(count));
            if (const Value tag = c.get("tag")) append_member(out, "tag", quoted(write_snbt(tag)));
        } else {
            append_id(out, c.get("type"));
            if (const Value uuid = c.get("id")) append_member(out, "uuid", uuid_json(uuid));
            if (const Value name = c.get("name"); name.is(Kind::String)) {
                Tree json;
                append_member(out, "name", read_json(name.string(), json) ? write_json(json.root()) : quoted(name.string()));
            }
        }
        return out + "}";
    }

    // The content by `type` when it names one, else by the first of its
    // keys that is present, in the game's order.
    // `reading`: where the object's translation is kept, when it is kept.
    void content(const Members& m, const Format& f, Reading* reading) {
        std::string_view type = string_of(m[Key::Type]);
        if (type != "text" && type != "translatable" && type != "score" && type != "selector" && type != "keybind" &&
            type != "nbt") {
            std::string scratch;
            std::string_view text;
            if (plain_text(m[Key::Text], scratch, text)) return piece(text, f);
            if (m[Key::Translate].is(Kind::String)) type = "translatable";
            else if (m[Key::Score].is(Kind::Object)) type = "score";
            else if (m[Key::Selector].is(Kind::String)) type = "selector";
            else if (m[Key::Keybind].is(Kind::String)) type = "keybind";
            else if (m[Key::Nbt].is(Kind::String)) type = "nbt";
            else return;
        }
        std::string scratch;
        std::string_view text;
        if (type == "text") {
            if (plain_text(m[Key::Text], scratch, text)) piece(text, f);
        } else if (type == "translatable") {
            if (m[Key::Translate].is(Kind::String))
                translate(m[Key::Translate].string(), m[Key::Fallback], m[Key::With], f, reading);
        } else if (type == "score") {
            if (m[Key::Score].is(Kind::Object) && plain_text(m[Key::Score].get("value"), scratch, text)) piece(text, f);
        } else if (type == "selector" || type == "nbt") {
            if (const Value p = m[type == "nbt" ? Key::Nbt : Key::Selector]; p.is(Kind::String)) piece(p.string(), f);
        } else if (type == "keybind") {
            if (m[Key::Keybind].is(Kind::String)) translate(m[Key::Keybind].string(), Value(), Value(), f, reading);
        }
    }

    // The pattern is lang[key], else the fallback, else the key. `%s` and
    // `%n$s` stand for the arguments, `%%` for a percent sign; a pattern
    // with any other conversion, a stray `%` or an argument out of range is
    // shown whole. Each literal piece of the pattern is a string of its own.
    void translate(std::string_view key, Value fallback, Value with, const Format& f, Reading* reading) {
        std::optional<std::string> own;
        const std::optional<std::string>* found = &own;
        if (reading) {
            if (!reading->pattern) reading->pattern = walk_.lang ? walk_.lang->find(key) : std::nullopt;
            found = &*reading->pattern;
        } else if (walk_.lang) {
            own = walk_.lang->find(key);
        }
        const std::string_view pattern =
            *found ? std::string_view(**found) : fallback.is(Kind::String) ? fallback.string() : key;
        const std::size_t args = with.is(Kind::List) ? with.size() : 0;
        const auto ignore = [](std::string_view) {};
        const auto no_arg = [](std::size_t) {};
        if (!decompose(pattern, args, ignore, no_arg)) return piece(pattern, f);
        decompose(pattern, args, [&](std::string_view literal) { piece(literal, f); },
                  [&](std::size_t i) {
                      ++walk_.arguments;
                      component(with.item(i), f);
                      --walk_.arguments;
                  });
    }

    template <class Literal, class Argument>
    static bool decompose(std::string_view p, std::size_t args, Literal&& literal, Argument&& argument) {
        std::size_t next = 0, from = 0;
        for (std::size_t at = p.find('%'); at != std::string_view::npos; at = p.find('%', from)) {
            if (at > from) literal(p.substr(from, at - from));
            std::size_t q = at + 1, digits = 0;
            while (q + digits < p.size() && p[q + digits] >= '0' && p[q + digits] <= '9') ++digits;
            const bool positional = digits > 0 && q + digits < p.size() && p[q + digits] == '$';
            if (positional) q += digits + 1;
            if (q == p.size()) return false;  // a conversion cut off by the end
            const char c = p[q];
            if (c == '%' && !positional) {
                literal("%");
            } else if (c == 's') {
                std::size_t index = next;
                if (positional) {
                    std::uint64_t n = 0;
                    for (std::size_t k = at + 1; k < at + 1 + digits; ++k) {
                        n = n * 10 + static_cast<std::uint64_t>(p[k] - '0');
                        if (n > 2147483647) return false;
                    }
                    if (n == 0) return false;
                    index = static_cast<std::size_t>(n - 1);
                } else {
                    ++next;
                }
                if (index >= args) return false;
                argument(index);
            } else {
                return false;  // another conversion, or a `%` that starts none
            }
            from = q + 1;
        }
        if (from < p.size()) literal(p.substr(from));
        return true;
    }

    // One string, read for legacy codes from its inherited format: a code
    // formats the rest of the string only, `§r` returns to that format, and
    // a final lone `§` is dropped.
    void piece(std::string_view text, const Format& f) {
        step();
        if (text.empty()) return;
        restate(f);
        if (!std::memchr(text.data(), utf8::kSectionLead, text.size())) return emit(text, f.color, f.style, f);
        step(text.size());  // the codes are read byte by byte, whatever they leave of the text
        const std::size_t bytes = out_.text_bytes(), spans = out_.span_count();
        read_codes(text, CodeReading{kGameDialect, SpanFormat::of(f.color, f.style), f.attributes, false}, out_);
        allocate(out_.text_bytes() - bytes + (out_.span_count() - spans) * (kSpanBytes + (f.attributes ? kAttachedBytes : 0)));
    }

    // Spans of an argument used again carry its attributes again after
    // spans without them, where a writer must state them again: such a
    // return counts their weight once more, so that what is written of a
    // component stays within its limit too.
    void restate(const Format& f) {
        const SpanAttributes* a = f.attributes.get();
        if (a == last_) return;
        last_ = a;
        if (a && walk_.arguments && !emitted_.insert(a).second) allocate(f.weight);
    }

    // One span; what it adds to the text is counted in the text's width,
    // which grows when a wider character arrives.
    void emit(std::string_view text, const std::optional<TextColor>& color, Style style, const Format& f) {
        const std::size_t before = out_.text_bytes();
        if (f.attributes) out_.append(text, color, style, f.attributes);
        else out_.append(text, color, style);
        allocate(out_.text_bytes() - before + kSpanBytes + (f.attributes ? kAttachedBytes : 0));
    }

    Walk& walk_;
    RubricBuilder out_;
    const SpanAttributes* last_ = nullptr;               // the last span's attributes
    std::unordered_set<const SpanAttributes*> emitted_;  // those of spans in arguments so far
    json::ColorMemo& colors_ = json::ColorMemo::for_this_thread();
};

}  // namespace

std::string_view click_field(std::string_view action) noexcept {
    if (action == "open_url") return "url";
    if (action == "run_command" || action == "suggest_command") return "command";
    if (action == "change_page") return "page";
    if (action == "open_file") return "path";
    return "value";
}

Rubric to_rubric(Value root, const Translations* lang, std::size_t limit, std::size_t text_hint) {
    if (!root) return Rubric();
    Walk walk{lang, limit, limit, {}};
    Flattener flat(walk);
    flat.reserve(text_hint);
    flat.component(root, Format{});
    return std::move(flat).build();
}

}  // namespace rubric::component
