// The component writer for every game version, on random spans with every
// attribute (show_text hovers nested a few deep, neighbours sharing
// attributes or equal ones), and on what parse_component reads from random
// components whose parents hold attributes over many children.
//
// Its output is always JSON that parse_json and parse_component accept. For
// every version from 1.16 it reads back to the spans, less what the version
// cannot hold (shadow colours before 1.21.4), whenever no text is empty or
// holds a `§` (the game reads codes in every string) and hover contents are
// in the reader's normal form; from 1.20.3 so does its SNBT. Attributes that
// spans share are written once for them, so what a component was read from
// bounds what it is written as: at most 4 x the input, plus 2 x its text's
// UTF-8 bytes, plus 1 KiB. Colours and flags are stated on every span, so
// where children inherit them (or `§` codes give them) each span may take
// 128 bytes more.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <unordered_set>

#include "component/component.hpp"
#include "json/json.hpp"
#include "reference_component.hpp"
#include "reference_json.hpp"

using namespace rubric;

namespace {

// One generated rubric together with the answer to whether the final comparison may demand an
// exact read-back. The flag covers the rubrics nested in hovers as well as the spans at the top.
struct Made {
    Rubric rubric;
    bool exact = true;  // no empty text, no section sign
};

// Joins up to six pieces, each from the fixed list or up to six random bytes; zero pieces gives an
// empty text. `exact` is only ever cleared here, so one flag can be passed for span after span and
// remembers any earlier failure.
std::string make_text(FuzzedDataProvider& in, bool& exact) {
    // The section sign and `c` are separate literals because a hex escape swallows every hex digit
    // after it, so `\xA7c` would be read as one escape.
    static constexpr std::string_view kPieces[] = {
        "a", " ", "\"", "\\", "\n", "\t", "\x01", "\x7f", "\xC2\xA7", "\xC2\xA7" "c", "%s", "%1$s", "%%", "%",
        "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80", "{", "}", "[", "minecraft:alt",
    };
    std::string out;
    const int pieces = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < pieces; ++i) {
        if (in.ConsumeBool()) out += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
        else out += in.ConsumeRandomLengthString(6);
    }
    // The test looks at the normalized form, but the raw bytes are returned, so the writer still
    // meets invalid UTF-8.
    const std::string kept = fuzz::normalized(out);
    if (kept.empty() || kept.find("\xC2\xA7") != std::string::npos) exact = false;
    return out;
}

// Hover contents as the reader gives them, by action.
constexpr std::string_view kItems[] = {
    R"({"id":"minecraft:stone"})", R"({"id":"minecraft:stone","count":5,"components":{"a":[1,-2.5e3,null,true]}})",
    R"({"id":"minecraft:stick","tag":"{Damage:3}"})", "plain text",
};
constexpr std::string_view kEntities[] = {
    R"({"id":"minecraft:pig","uuid":"00000001-0000-0002-0000-0003ffffffff","name":{"text":"P"}})",
    R"({"id":"minecraft:pig"})", R"({"uuid":"x","name":["a",{"text":"b","bold":true}]})",
};
constexpr std::string_view kOthers[] = {R"({"x":[1,{"y":"z"}]})", "5", "achievement.openInventory", R"("q")"};

Made make_rubric(FuzzedDataProvider& in, int depth) {
    static constexpr std::string_view kActions[] = {"open_url", "run_command", "suggest_command", "change_page",
                                                    "open_file", "copy_to_clipboard", "custom", ""};
    Made made;
    RubricBuilder b;
    SharedAttributes previous;
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        const std::string text = make_text(in, made.exact);
        std::optional<TextColor> color;
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 1: color = TextColor(static_cast<NamedColor::Value>(in.ConsumeIntegralInRange(0, 15))); break;
            case 2:
                color = TextColor(Rgb{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                      in.ConsumeIntegral<std::uint8_t>()});
                break;
            default: break;
        }
        const Style style = Style::from_bits(in.ConsumeIntegral<std::uint8_t>());
        SpanAttributes a;
        bool unused = true;
        if (in.ConsumeBool()) a.font = make_text(in, unused);
        if (in.ConsumeBool()) a.insertion = make_text(in, unused);
        if (in.ConsumeBool())
            a.shadow_color = ShadowColor{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                         in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
        if (in.ConsumeBool()) {
            std::string action(kActions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kActions) - 1)]);
            // An event without an action is not read back: keep one.
            if (action.empty()) action = "custom";
            std::string value = in.ConsumeBool() ? std::to_string(in.ConsumeIntegral<std::int32_t>()) : make_text(in, unused);
            a.click = ClickEvent{action, value};
        }
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 1:
                if (depth < 3) {
                    Made inner = make_rubric(in, depth + 1);
                    made.exact = made.exact && inner.exact;
                    a.hover = HoverEvent{"show_text", std::make_shared<const Rubric>(std::move(inner.rubric))};
                }
                break;
            case 2: a.hover = HoverEvent{"show_item", std::string(kItems[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kItems) - 1)])}; break;
            case 3: a.hover = HoverEvent{"show_entity", std::string(kEntities[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEntities) - 1)])}; break;
            case 4: a.hover = HoverEvent{"show_achievement", std::string(kOthers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kOthers) - 1)])}; break;
            default: break;
        }
        // Neighbours share attributes (as the spans of one component do),
        // or hold equal ones.
        SharedAttributes shared = a.empty() ? nullptr : std::make_shared<const SpanAttributes>(std::move(a));
        if (i > 0 && in.ConsumeIntegralInRange(0, 3) == 0)
            shared = in.ConsumeBool() || !previous ? previous : std::make_shared<const SpanAttributes>(*previous);
        previous = shared;
        b.append(text, color, style, shared);
    }
    made.rubric = std::move(b).build();
    return made;
}

// A component as JSON text: objects that hold attributes over children
// (repeated many times over), children that override them, lists whose
// head is the parent, values from small pools so that children meet their
// parents' values again, and long ones. `plain`: colours and flags only on
// components that pass them to no other, no `§` and no bare numbers, the
// components whose every span's colour and flags the input states.
class ComponentMaker {
public:
    ComponentMaker(FuzzedDataProvider& in, bool plain) : in_(in), plain_(plain) {
        long_ = std::string(in.ConsumeIntegralInRange<std::size_t>(0, 3000), 'y');
    }

    std::string make() {
        component(0);
        return std::move(out_);
    }

private:
    void string(std::string_view s) {
        out_ += '"';
        append_json_escaped(out_, s);
        out_ += '"';
    }
    void key(std::string_view k) {
        if (out_.back() != '{') out_ += ',';
        string(k);
        out_ += ':';
    }
    std::string_view pick(std::initializer_list<std::string_view> pool) {
        const std::size_t i = in_.ConsumeIntegralInRange<std::size_t>(0, pool.size());
        return i == pool.size() ? std::string_view(long_) : pool.begin()[i];
    }
    std::string text() {
        static constexpr std::string_view kPieces[] = {"a", "bc", " ", "\"", "\\", "\xC3\xA9", "\xE2\x98\x83", "%s",
                                                       "\xC2\xA7" "c", "\xC2\xA7" "l", "\xC2\xA7" "r"};
        std::string t;
        for (int i = in_.ConsumeIntegralInRange(0, 3); i > 0; --i)
            t += kPieces[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - (plain_ ? 4 : 1))];
        return t;
    }
    void format() {
        if (in_.ConsumeBool()) {
            key("color");
            string(pick({"red", "dark_purple", "#12AB34"}));
        }
        static constexpr std::string_view kFlags[] = {"bold", "italic", "underlined", "strikethrough", "obfuscated"};
        const auto bits = in_.ConsumeIntegral<std::uint8_t>();
        for (std::size_t f = 0; f < std::size(kFlags); ++f) {
            if (!(bits >> f & 1)) continue;
            key(kFlags[f]);
            out_ += bits >> (f + 3) & 1 ? "true" : "false";
        }
    }
    void attributes(int depth) {
        if (in_.ConsumeIntegralInRange(0, 3) == 0) return;
        if (in_.ConsumeBool()) {
            key("font");
            string(pick({"minecraft:alt", "uniform"}));
        }
        if (in_.ConsumeBool()) {
            key("insertion");
            string(pick({"a", "b", ""}));
        }
        if (in_.ConsumeIntegralInRange(0, 3) == 0) {
            key("shadow_color");
            out_ += std::to_string(in_.ConsumeIntegralInRange(-3, 3));
        }
        if (in_.ConsumeBool()) {
            key("clickEvent");
            out_ += '{';
            key("action");
            string(pick({"open_url", "run_command"}));
            key("value");
            string(pick({"https://a.b", "/x"}));
            out_ += '}';
        }
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 1:
                key("hoverEvent");
                out_ += '{';
                key("action");
                string("show_text");
                key("contents");
                if (depth < 3 && in_.ConsumeBool()) component(depth + 2);
                else string(pick({"tip", "other"}));
                out_ += '}';
                break;
            case 2:
                key("hoverEvent");
                out_ += R"({"action":"show_item","contents":{"id":"minecraft:stone"}})";
                break;
            default: break;
        }
    }
    void children(int depth) {
        const std::size_t count = in_.ConsumeIntegralInRange(0, 5);
        for (std::size_t i = 0; i < count; ++i) {
            if (out_.back() != '[') out_ += ',';
            const std::size_t at = out_.size();
            component(depth + 1);
            static constexpr int kCopies[] = {1, 1, 2, 20, 100};
            const std::string child = out_.substr(at);
            for (int k = kCopies[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kCopies) - 1)];
                 k > 1 && out_.size() < kMaxSize; --k)
                out_ += ',' + child;
        }
    }
    void component(int depth) {
        switch (depth >= 5 ? 0 : in_.ConsumeIntegralInRange(0, 3)) {
            case 0:
                if (!plain_ && in_.ConsumeIntegralInRange(0, 7) == 0) out_ += std::to_string(in_.ConsumeIntegralInRange(0, 9));
                else string(text());
                return;
            case 1:  // a leaf object
            case 2: {  // an object with children
                const bool parent = in_.ConsumeBool();
                out_ += '{';
                key("text");
                string(text());
                if (!plain_ || !parent) format();
                attributes(depth);
                if (parent) {
                    key("extra");
                    out_ += '[';
                    children(depth);
                    out_ += ']';
                }
                out_ += '}';
                return;
            }
            default:  // a list: the first element is the parent of the others
                out_ += '[';
                out_ += '{';
                key("text");
                string(text());
                if (!plain_) format();
                attributes(depth);
                out_ += '}';
                children(depth);
                out_ += ']';
                return;
        }
    }

    static constexpr std::size_t kMaxSize = 32 * 1024;  // past it, no more copies
    FuzzedDataProvider& in_;
    bool plain_;
    std::string long_;
    std::string out_;
};

// The spans, and those of each show_text hover's text once.
std::size_t count_spans(const Rubric& r, std::unordered_set<const Rubric*>& seen) {
    std::size_t n = r.span_count();
    for (const SpanView s : r)
        if (s.attributes && s.attributes->hover)
            if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&s.attributes->hover->value))
                if (*text && seen.insert(text->get()).second) n += count_spans(**text, seen);
    return n;
}

// Rubric equality that compares each pair of attribute sets once: spans
// share them, hovers inside hovers too, and comparing them afresh for each
// span of each hover's text grows with the product of their counts.
class SameSpans {
public:
    bool operator()(const Rubric& a, const Rubric& b) {
        if (a.span_count() != b.span_count()) return false;
        for (std::size_t i = 0; i < a.span_count(); ++i) {
            const SpanView x = a.span(i), y = b.span(i);
            if (x.color != y.color || !(x.style == y.style) || !same_text(x.text, y.text)) return false;
            if (!attributes(x.attributes, y.attributes)) return false;
        }
        return true;
    }

private:
    bool attributes(const SpanAttributes* x, const SpanAttributes* y) {
        if (x == y) return true;
        if (!x || !y) return false;
        const auto [at, fresh] = known_.try_emplace({x, y}, true);
        if (!fresh) return at->second;
        bool same = x->font == y->font && x->insertion == y->insertion && x->shadow_color == y->shadow_color &&
                    x->click == y->click && !x->hover == !y->hover;
        if (same && x->hover) {
            const auto* p = std::get_if<std::shared_ptr<const Rubric>>(&x->hover->value);
            const auto* q = std::get_if<std::shared_ptr<const Rubric>>(&y->hover->value);
            same = x->hover->action == y->hover->action && !p == !q &&
                   (p ? *p == *q || (*p && *q && (*this)(**p, **q)) : x->hover->value == y->hover->value);
        }
        known_[{x, y}] = same;
        return same;
    }
    std::map<std::pair<const SpanAttributes*, const SpanAttributes*>, bool> known_;
};

constexpr component::GameVersion kVersions[] = {
    {1, 8, 0}, {1, 12, 2}, {1, 15, 2}, {1, 16, 0}, {1, 20, 4}, {1, 21, 4}, {1, 21, 5}, {1, 21, 11}};

void check_built(FuzzedDataProvider& in, component::GameVersion version) {
    const Made made = make_rubric(in, 0);
    const std::string json = component::to_component(made.rubric, version);

    fuzz::JsonValue value;
    FUZZ_CHECK(fuzz::ReferenceJson(json).read(value), "the output is not JSON");
    FUZZ_CHECK(std::holds_alternative<Rubric>(try_parse_json_component(json)), "parse_json refuses the output");
    const auto back = component::parse_component(json, nullptr);
    FUZZ_CHECK(std::holds_alternative<Rubric>(back), "parse_component refuses the output");
    if (version >= component::GameVersion{1, 16, 0} && made.exact)
        FUZZ_CHECK(std::get<Rubric>(back) == fuzz::expressible(made.rubric, version), "the output does not read back");
}

void check_read(FuzzedDataProvider& in, component::GameVersion version) {
    const bool plain = in.ConsumeBool();
    const std::string input = ComponentMaker(in, plain).make();
    const std::variant<Rubric, ParseError> read = component::parse_component(input, nullptr);
    FUZZ_CHECK(std::holds_alternative<Rubric>(read), "parse_component refuses a made component");
    const Rubric& r = std::get<Rubric>(read);
    std::unordered_set<const Rubric*> seen;
    const std::size_t bound = 4 * input.size() + 2 * to_utf8(plain_text(r)).size() + 1024 +
                              (plain ? 0 : 128 * count_spans(r, seen));
    const std::string json = component::to_component(r, version);
    FUZZ_CHECK(json.size() <= bound, "the output passes its bound");
    const auto back = component::parse_component(json, nullptr);
    FUZZ_CHECK(std::holds_alternative<Rubric>(back), "parse_component refuses the output");
    if (version < component::GameVersion{1, 16, 0}) return;
    const Rubric kept = fuzz::expressible(r, version);
    SameSpans same;
    FUZZ_CHECK(same(std::get<Rubric>(back), kept), "the output does not read back");
    if (version >= component::kOldestSnbtVersion) {
        const std::string snbt = component::to_snbt(r, version);
        FUZZ_CHECK(snbt.size() <= bound, "the SNBT passes its bound");
        const auto from_snbt = component::parse_snbt(snbt, nullptr);
        FUZZ_CHECK(std::holds_alternative<Rubric>(from_snbt), "parse_snbt refuses the output");
        FUZZ_CHECK(same(std::get<Rubric>(from_snbt), kept), "the SNBT does not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const component::GameVersion version = kVersions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kVersions) - 1)];
    if (in.ConsumeBool()) check_built(in, version);
    else check_read(in, version);
    return 0;
}
