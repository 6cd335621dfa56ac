// Spans as a component tree for a game version, and trees as compact JSON.
//
// The tree is `{"text":""}` for no span, the span's object for one, and for
// more a list whose first element is an empty component (the parent of the
// others, with no formatting to pass on) followed by one object per span.
// Spans that share an attribute sit in a group (groups.hpp): an object with
// empty text that states it, its spans in its `extra`; a group of every span
// is the whole tree. A group has no colour or flags to pass on, so each span
// states its own as it would at the top. Each object holds what its span
// holds, less what a group gives it, in the shapes the version reads:
// before 1.16 named colours only (an RGB colour becomes the nearest) and no
// font; from 1.16 hex colours and hover contents; from 1.21.4 the shadow
// colour; from 1.21.5 click_event and hover_event.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "color/color.hpp"
#include "component/component.hpp"
#include "component/groups.hpp"
#include "json/scan.hpp"

namespace rubric::component {

std::optional<GameVersion> GameVersion::parse(std::string_view text) noexcept {
    unsigned parts[3] = {0, 0, 0};
    std::size_t count = 0, at = 0;
    for (;;) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (count == 3 || end == at || end - at > 9) return std::nullopt;
        std::from_chars(text.data() + at, text.data() + end, parts[count++]);
        if (end == text.size()) break;
        if (text[end] != '.') return std::nullopt;
        at = end + 1;
    }
    if (count < 2) return std::nullopt;
    return GameVersion{parts[0], parts[1], parts[2]};
}

// ---------------------------------------------------------------------------
// Compact JSON.

namespace {

void append_number(std::string& out, Value v) {
    if (const std::string_view text = v.number_text(); !text.empty()) {
        out += text;
        return;
    }
    char buffer[32];
    std::to_chars_result r;
    if (v.kind() == Kind::Float || v.kind() == Kind::Double) {
        const double d = v.number();
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        r = v.kind() == Kind::Float ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d))
                                    : std::to_chars(buffer, buffer + sizeof buffer, d);
    } else {
        r = std::to_chars(buffer, buffer + sizeof buffer, v.integer());
    }
    out.append(buffer, r.ptr);
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    append_json_escaped(out, s);
    out += '"';
}

}  // namespace

// Iterative, so that no nesting can exhaust the native stack.
std::string write_json(Value root) {
    std::string out;
    if (!root) return out;
    struct Open {
        Value container;
        std::size_t next;
    };
    std::vector<Open> open;
    Value v = root;
    for (;;) {
        switch (v.kind()) {
            case Kind::Null: out += "null"; break;
            case Kind::Bool: out += v.boolean() ? "true" : "false"; break;
            case Kind::String: append_string(out, v.string()); break;
            case Kind::List:
            case Kind::Object:
                out += v.kind() == Kind::List ? '[' : '{';
                open.push_back({v, 0});
                break;
            default: append_number(out, v); break;
        }
        // The next value to write, closing every container that is done.
        for (;;) {
            if (open.empty()) return out;
            Open& top = open.back();
            const bool object = top.container.kind() == Kind::Object;
            if (top.next == top.container.size()) {
                out += object ? '}' : ']';
                open.pop_back();
                continue;
            }
            if (top.next > 0) out += ',';
            if (object) {
                append_string(out, top.container.key(top.next));
                out += ':';
            }
            v = top.container.item(top.next++);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

constexpr GameVersion kHexColors{1, 16, 0};
constexpr GameVersion kShadowColor{1, 21, 4};
constexpr GameVersion kSnakeEvents{1, 21, 5};

// A click event's value as a 1.21.5 page number when it is one written plainly.
std::optional<std::int64_t> page_number(std::string_view value) {
    std::int32_t n = 0;
    if (value.empty() || (value.size() > 1 && value[0] == '0') || value[0] == '-') return std::nullopt;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return std::nullopt;
    return n;
}

// The SNBT that games before 1.16 read in a show_item or show_entity
// `value`, from contents in the normal form: {id, Count, tag} (Count always:
// those games take a missing one for none) and {type, id, name}, the name as
// JSON text. Null when the contents are no JSON object.
std::optional<std::string> legacy_value(std::string_view contents, bool item) {
    Tree parsed, tag;
    if (!read_json(contents, parsed) || !parsed.root().is(Kind::Object)) return std::nullopt;
    const Value c = parsed.root();
    std::string name;
    Tree nbt;
    nbt.open_object();
    if (item) {
        if (const Value id = c.get("id"); id.is(Kind::String)) {
            nbt.key("id");
            nbt.string(id.string());
        }
        const Value count = c.get("count");
        nbt.key("Count");
        nbt.integer(Kind::Byte, count && is_number(count.kind()) ? count.integer() : 1);
        if (const Value t = c.get("tag"); t.is(Kind::String) && !read_snbt(t.string(), tag)) {
            nbt.key("tag");
            nbt.copy(tag.root());
        }
    } else {
        if (const Value id = c.get("id"); id.is(Kind::String)) {
            nbt.key("type");
            nbt.string(id.string());
        }
        if (const Value uuid = c.get("uuid"); uuid.is(Kind::String)) {
            nbt.key("id");
            nbt.string(uuid.string());
        }
        if (const Value n = c.get("name")) {
            name = write_json(n);
            nbt.key("name");
            nbt.string(name);
        }
    }
    nbt.close();
    return write_snbt(nbt.root(), false, false);
}

class TreeWriter {
public:
    TreeWriter(Tree& out, GameVersion version) noexcept : out_(out), version_(version) {
        if (version < kHexColors) written_ &= static_cast<FieldMask>(~field_bit(Field::Font));
        if (version < kShadowColor) written_ &= static_cast<FieldMask>(~field_bit(Field::ShadowColor));
    }

    // One item (a span, or a group of every span) is the component itself;
    // more follow an empty parent in a list. A show_text hover's text
    // inherits nothing from the span.
    void rubric(const Rubric& r) {
        const std::size_t n = r.span_count();
        const std::vector<AttributeGroup> groups = attribute_groups(r, written_);
        std::size_t items = n, covered = 0;
        for (const AttributeGroup& g : groups) {
            if (g.start < covered) continue;
            items -= g.end - g.start - 1;
            covered = g.end;
        }
        if (items == 1 && n > 1) {
            // The group stays open around every span only when each fits in it.
            std::size_t deepest = 1;
            for (const SpanView s : r) deepest = std::max(deepest, kept_flat_depth(s.attributes));
            if (out_.depth() + 2 + deepest > json::kMaxDepth) items = 2;
        }
        if (items == 1) return spans(r, groups);
        if (n > 1) out_.open_list();
        out_.open_object();
        out_.key("text");
        out_.string("");
        out_.close();
        if (n == 0) return;
        spans(r, groups);
        out_.close();
    }

private:
    // The innermost group's value of each field, null where none sets it.
    using Inherited = std::array<const SpanAttributes*, kFields>;

    void member(std::string_view key, std::string_view text) {
        out_.key(key);
        out_.string(out_.own(text));
    }

    // The spans, each group an object with no text of its own whose `extra`
    // holds its spans. A span sits in as many of the groups that hold it,
    // from the outermost, as keep it within the depth the readers take (it
    // states what the others would give it), so near that depth a group may
    // close before a span and open again after it.
    void spans(const Rubric& r, const std::vector<AttributeGroup>& groups) {
        const std::size_t base = out_.depth();
        std::vector<std::size_t> holding;       // the groups holding the span, outermost first
        std::vector<Inherited> inherited{{}};  // what the first k of them pass on, for each k
        std::size_t fitting = 0;                // how many of them fit, by their own events
        std::size_t opened = 0;                 // how many of them are open
        std::size_t next = 0;
        for (std::size_t i = 0, n = r.span_count(); i < n; ++i) {
            for (; !holding.empty() && groups[holding.back()].end <= i; holding.pop_back()) {
                inherited.pop_back();
                fitting = std::min(fitting, holding.size() - 1);
                if (opened < holding.size()) continue;
                close_group();
                --opened;
            }
            for (; next < groups.size() && groups[next].start == i; ++next) {
                const AttributeGroup& g = groups[next];
                if (fitting == holding.size() && base + 2 * holding.size() + 1 + events_depth(g) <= json::kMaxDepth)
                    ++fitting;
                holding.push_back(next);
                Inherited passed = inherited.back();
                for (std::size_t f = 0; f < kFields; ++f)
                    if (g.fields & field_bit(static_cast<Field>(f))) passed[f] = g.values[f];
                inherited.push_back(passed);
            }
            const SpanView s = r.span(i);
            std::size_t k = fitting;
            if (k > 0 && base + 2 * k + kept_flat_depth(s.attributes) > json::kMaxDepth)
                while (k > 0 && base + 2 * k + own_depth(s.attributes, inherited[k]) > json::kMaxDepth) --k;
            for (; opened > k; --opened) close_group();
            for (; opened < k; ++opened) open_group(groups[holding[opened]]);
            span(s, inherited[k]);
        }
        for (; opened > 0; --opened) close_group();
    }

    void open_group(const AttributeGroup& g) {
        out_.open_object();
        member("text", "");
        for (std::size_t f = 0; f < kFields; ++f)
            if (g.fields & field_bit(static_cast<Field>(f))) field(*g.values[f], static_cast<Field>(f));
        out_.key("extra");
        out_.open_list();
    }
    void close_group() {
        out_.close();
        out_.close();
    }

    // The depth of a span's object written without groups, and of a
    // Rubric's tree. Only events nest.
    std::size_t flat_depth(const SpanAttributes* a) { return own_depth(a, Inherited{}); }
    // The same, the last answer kept for the spans that share attributes.
    std::size_t kept_flat_depth(const SpanAttributes* a) {
        if (a != last_.first) last_ = {a, flat_depth(a)};
        return last_.second;
    }
    std::size_t flat_depth(const Rubric& r) {
        const auto [at, fresh] = flat_depths_.try_emplace(&r, 1);
        if (!fresh) return at->second;
        std::size_t deepest = 1;
        for (const SpanView s : r) deepest = std::max(deepest, flat_depth(s.attributes));
        const std::size_t depth = r.span_count() > 1 ? 1 + deepest : deepest;
        flat_depths_[&r] = depth;
        return depth;
    }
    // The same for a span under groups that pass on `inherited`: only the
    // events it states count.
    std::size_t own_depth(const SpanAttributes* a, const Inherited& inherited) {
        std::size_t depth = 1;
        for (const Field f : {Field::Click, Field::Hover})
            if (has_field(a, f) && !same_field(inherited[static_cast<std::size_t>(f)], a, f))
                depth = std::max(depth, 1 + event_depth(*a, f));
        return depth;
    }
    // The depth of the events a group states, in its object.
    std::size_t events_depth(const AttributeGroup& g) {
        std::size_t depth = 0;
        for (const Field f : {Field::Click, Field::Hover})
            if (g.fields & field_bit(f)) depth = std::max(depth, event_depth(*g.values[static_cast<std::size_t>(f)], f));
        return depth;
    }
    // The depth of an event's object: itself and what it holds (a show_text
    // hover's text written without groups; other contents at most as deep
    // as their brackets nest).
    std::size_t event_depth(const SpanAttributes& a, Field f) {
        if (f != Field::Hover) return 1;
        if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&a.hover->value))
            return 1 + (*text ? flat_depth(**text) : 1);
        std::size_t open = 0, deepest = 0;
        bool quoted = false, escaped = false;
        for (const char c : std::get<std::string>(a.hover->value)) {
            if (escaped) {
                escaped = false;
            } else if (quoted) {
                escaped = c == '\\';
                quoted = c != '"';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '[' || c == '{') {
                deepest = std::max(deepest, ++open);
            } else if ((c == ']' || c == '}') && open) {
                --open;
            }
        }
        return 1 + deepest;
    }

    void span(const SpanView& s, const Inherited& inherited) {
        out_.open_object();
        member("text", to_utf8(s.text));
        if (s.color) {
            TextColor c = *s.color;
            if (!c.is_named() && version_ < kHexColors) c = nearest_named_color(c.rgb());
            if (c.is_named()) member("color", c.named().name());
            else member("color", c.to_hex());
        }
        const std::uint8_t bits = s.style.bits();
        for (std::size_t i = 0; i < kFlagNames.size(); ++i) {
            if (!(bits >> i & 1)) continue;
            out_.key(kFlagNames[i]);
            out_.boolean(true);
        }
        // The attributes that the version reads and no group gives it.
        for (std::size_t f = 0; f < kFields; ++f) {
            const auto k = static_cast<Field>(f);
            if ((written_ & field_bit(k)) && has_field(s.attributes, k) && !same_field(inherited[f], s.attributes, k))
                field(*s.attributes, k);
        }
        out_.close();
    }

    void field(const SpanAttributes& a, Field f) {
        switch (f) {
            case Field::Font: return member("font", *a.font);
            case Field::Insertion: return member("insertion", *a.insertion);
            case Field::ShadowColor: {
                const ShadowColor c = *a.shadow_color;
                const auto argb = static_cast<std::uint32_t>(c.a) << 24 | static_cast<std::uint32_t>(c.r) << 16 |
                                  static_cast<std::uint32_t>(c.g) << 8 | c.b;
                out_.key("shadow_color");
                out_.integer(Kind::Int, static_cast<std::int32_t>(argb));
                return;
            }
            case Field::Click: return click(*a.click);
            case Field::Hover: return hover(*a.hover);
        }
    }

    void click(const ClickEvent& c) {
        const bool snake = version_ >= kSnakeEvents;
        out_.key(snake ? "click_event" : "clickEvent");
        out_.open_object();
        member("action", c.action);
        const std::optional<std::int64_t> page = snake && c.action == "change_page" ? page_number(c.value) : std::nullopt;
        if (page) {
            out_.key("page");
            out_.integer(Kind::Int, *page);
        } else {
            member(snake ? click_field(c.action) : "value", c.value);
        }
        out_.close();
    }

    // show_text writes its text as a component. Before 1.16 an item's or
    // entity's contents go in `value` as the SNBT those games read; the
    // other actions' JSON contents go where the version reads them, and
    // contents that are no JSON (or a JSON string) go in the legacy
    // `value`, which every version reads.
    void hover(const HoverEvent& h) {
        const bool snake = version_ >= kSnakeEvents;
        if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&h.value)) {
            out_.key(snake ? "hover_event" : "hoverEvent");
            out_.open_object();
            member("action", h.action);
            out_.key(snake || version_ < kHexColors ? "value" : "contents");
            if (*text) rubric(**text);
            else rubric(Rubric());
            out_.close();
            return;
        }
        const std::string& value = std::get<std::string>(h.value);
        if (version_ < kHexColors && (h.action == "show_item" || h.action == "show_entity"))
            if (const auto legacy = legacy_value(value, h.action == "show_item")) {
                out_.key("hoverEvent");
                out_.open_object();
                member("action", h.action);
                member("value", *legacy);
                out_.close();
                return;
            }
        Tree parsed;
        const bool json = version_ >= kHexColors && read_json(value, parsed) && !parsed.root().is(Kind::String);
        const Value v = json ? parsed.root() : Value();
        out_.key(json && snake ? "hover_event" : "hoverEvent");
        out_.open_object();
        member("action", h.action);
        const bool spread = h.action == "show_item" || h.action == "show_entity";
        if (!json) {
            member("value", value);
        } else if (snake && spread && v.is(Kind::Object)) {
            for (std::size_t i = 0, n = v.size(); i < n; ++i) {
                if (v.key(i) == "action") continue;
                out_.key(out_.own(v.key(i)));
                out_.copy(v.item(i));
            }
        } else if (snake) {
            out_.key("value");
            out_.copy(v);
        } else if (h.action == "show_entity" && v.is(Kind::Object)) {
            // Before 1.21.5 the entity type is "type" and its UUID "id".
            out_.key("contents");
            out_.open_object();
            for (std::size_t i = 0, n = v.size(); i < n; ++i) {
                const std::string_view k = v.key(i);
                out_.key(k == "id" ? "type" : k == "uuid" ? "id" : out_.own(k));
                out_.copy(v.item(i));
            }
            out_.close();
        } else {
            out_.key("contents");
            out_.copy(v);
        }
        out_.close();
    }

    Tree& out_;
    GameVersion version_;
    FieldMask written_ = kAllFields;  // the fields the version reads
    std::unordered_map<const Rubric*, std::size_t> flat_depths_;
    std::pair<const SpanAttributes*, std::size_t> last_{nullptr, 1};
};

}  // namespace

Tree to_tree(const Rubric& rubric, GameVersion version) {
    Tree tree;
    TreeWriter(tree, version).rubric(rubric);
    return tree;
}

std::string to_component(const Rubric& rubric, GameVersion version) {
    const Tree tree = to_tree(rubric, version);
    return write_json(tree.root());
}

}  // namespace rubric::component
