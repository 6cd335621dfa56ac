// Tests of the component reader and writer on the core's own types: spans
// with every attribute, which the Python surface reads only through the span
// getters.
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "reference_component.hpp"
#include "text/text.hpp"

namespace rubric::tests {
namespace {

int passed = 0, failed = 0;

void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("component: %s\n", what.c_str());
    }
}

class MapTranslations : public component::Translations {
public:
    explicit MapTranslations(std::map<std::string, std::string, std::less<>> m) : m_(std::move(m)) {}
    std::optional<std::string> find(std::string_view key) const override {
        const auto it = m_.find(key);
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string, std::less<>> m_;
};

std::string describe(const Rubric& r);

// A span as text{colour flags attributes}: flags by letter (b i u s o), then
// font=, ins=, shadow=r,g,b,a, click=action:value, hover=action:(spans) or
// hover=action:json.
std::string describe_span(const SpanView& s) {
    std::string out = to_utf8(s.text) + "{";
    std::vector<std::string> parts;
    if (s.color) parts.push_back(s.color->is_named() ? std::string(s.color->named().name()) : s.color->to_hex());
    std::string flags;
    if (s.style.bold) flags += 'b';
    if (s.style.italic) flags += 'i';
    if (s.style.underlined) flags += 'u';
    if (s.style.strikethrough) flags += 's';
    if (s.style.obfuscated) flags += 'o';
    if (!flags.empty()) parts.push_back(flags);
    if (const SpanAttributes* a = s.attributes) {
        if (a->font) parts.push_back("font=" + *a->font);
        if (a->insertion) parts.push_back("ins=" + *a->insertion);
        if (a->shadow_color) {
            const ShadowColor c = *a->shadow_color;
            parts.push_back("shadow=" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
                            "," + std::to_string(c.a));
        }
        if (a->click) parts.push_back("click=" + a->click->action + ":" + a->click->value);
        if (a->hover) {
            std::string h = "hover=" + a->hover->action + ":";
            if (const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&a->hover->value))
                h += "(" + describe(**text) + ")";
            else
                h += std::get<std::string>(a->hover->value);
            parts.push_back(h);
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out + "}";
}

std::string describe(const Rubric& r) {
    std::string out;
    for (const SpanView s : r) out += (out.empty() ? "" : "|") + describe_span(s);
    return out;
}

std::string read(std::string_view json, const component::Translations* lang = nullptr) {
    auto result = component::parse_component(json, lang);
    if (auto* error = std::get_if<ParseError>(&result)) return "error: " + error->message;
    return describe(std::get<Rubric>(result));
}

struct Case {
    const char* json;
    const char* spans;
};

const MapTranslations kLang({
    {"chat.type.text", "<%s> %s"},
    {"multiplayer.player.joined", "%s joined the game"},
    {"chat.type.announcement", "[%s] %s"},
    {"death.attack.player", "%1$s was slain by %2$s"},
    {"commands.kill.success.single", "Killed %s"},
    {"key.jump", "Jump"},
    {"coded", "\u00a7cred %s\u00a7 back"},
    {"percent", "100%% sure, %s"},
    {"bad.conversion", "%d items"},
    {"stray", "50% off %s"},
    {"out.of.range", "%2$s only"},
    {"zero", "%0$s"},
    {"repeat", "%1$s+%1$s"},
});

void components_read_by_the_game_rules() {
    const Case cases[] = {
        // Status-ping MOTDs: codes inside text format the rest of that string.
        {R"({"text":"\u00a76\u00a7lHypixel \u00a7cNetwork\n\u00a7r\u00a7bSkyBlock"})",
         "Hypixel {gold b}|Network\n{red}|SkyBlock{aqua}"},
        {R"({"text":"","extra":[{"text":"Mine","color":"gold","bold":true},"\u00a7eplex \u00a7rback"]})",
         "Mine{gold b}|plex {yellow}|back{}"},
        {R"({"text":"\u00a7lA","color":"red","extra":["B"]})", "A{red b}|B{red}"},
        {R"({"text":"x\u00a7cy\u00a7lz\u00a7rw\u00a7","italic":true})", "x{i}|y{red}|z{red b}|w{i}"},
        {R"({"text":"\u00a7qa\u00a7Lb\u00a7"})", "a{}|b{b}"},
        // A list's first element is the parent of the others.
        {R"([{"text":"A","color":"red"},"B",{"text":"C","bold":true}])", "A{red}|B{red}|C{red b}"},
        {R"([[{"text":"A","italic":true},"a"],"B"])", "A{i}|a{i}|B{i}"},
        {R"(["",{"text":"x","color":"#0A0B0C"}])", "x{#0A0B0C}"},
        {R"([1,true,null,"s"])", "1{}|true{}|s{}"},
        // Chat: nested translations with events and insertion.
        {R"({"translate":"chat.type.text","with":[{"text":"Steve","insertion":"Steve",)"
         R"("clickEvent":{"action":"suggest_command","value":"/tell Steve "},)"
         R"("hoverEvent":{"action":"show_entity","contents":{"type":"player","id":"0B8E7A8F-1D8D-4B5F-8A7E-1C2D3E4F5A6B","name":{"text":"Steve"}}}},"hi"]})",
         "<{}|Steve{ins=Steve click=suggest_command:/tell Steve  "
         R"(hover=show_entity:{"id":"minecraft:player","uuid":"0b8e7a8f-1d8d-4b5f-8a7e-1c2d3e4f5a6b","name":{"text":"Steve"}}}|> {}|hi{})"},
        {R"({"translate":"multiplayer.player.joined","color":"yellow","with":[{"text":"Alex","bold":true}]})",
         "Alex{yellow b}| joined the game{yellow}"},
        {R"({"translate":"chat.type.announcement","with":["Server",{"translate":"death.attack.player","with":["A",{"text":"B","color":"red"}]}],"italic":true})",
         "[{i}|Server{i}|] {i}|A{i}| was slain by {i}|B{red i}"},
        {R"({"translate":"coded","with":["X"],"underlined":true})", "red {red}|X{u}|back{u}"},
        {R"({"translate":"percent","with":["yes"]})", "100{}|%{}| sure, {}|yes{}"},
        // Malformed patterns are shown as they stand.
        {R"({"translate":"bad.conversion","with":["3"]})", "%d items{}"},
        {R"({"translate":"stray","with":["x"]})", "50% off %s{}"},
        {R"({"translate":"out.of.range","with":["x"]})", "%2$s only{}"},
        {R"({"translate":"zero","with":["x"]})", "%0$s{}"},
        {R"({"translate":"repeat","with":["ab"]})", "ab{}|+{}|ab{}"},
        // Without a translation: the fallback, else the key.
        {R"({"translate":"no.such.key","fallback":"Hello %s","with":["you"]})", "Hello {}|you{}"},
        {R"({"translate":"no.such.key","with":["you"]})", "no.such.key{}"},
        {R"({"translate":"x%"})", "x%{}"},
        // Keybind, score, selector, nbt, and `type`.
        {R"({"keybind":"key.jump"})", "Jump{}"},
        {R"({"keybind":"key.sneak","color":"gray"})", "key.sneak{gray}"},
        {R"({"score":{"name":"@s","objective":"kills","value":"12"}})", "12{}"},
        {R"({"score":{"name":"@s","objective":"kills"},"extra":["!"]})", "!{}"},
        {R"({"selector":"@a[distance=..5]"})", "@a[distance=..5]{}"},
        {R"({"nbt":"Inventory[0]","entity":"@s"})", "Inventory[0]{}"},
        {R"({"type":"keybind","text":"no","keybind":"key.jump"})", "Jump{}"},
        {R"({"type":"text","text":"yes","translate":"key.jump"})", "yes{}"},
        {R"({"type":"s_ore","score":{"name":"@s","objective":"k","value":"11"}})", "11{}"},
        {R"({"text":"t","translate":"key.jump"})", "t{}"},
        // 1.21.5 event shapes, inherited by children.
        {R"({"text":"a","click_event":{"action":"open_url","url":"https://example.com"},)"
         R"("hover_event":{"action":"show_text","value":{"text":"tip","color":"green"}},"extra":["b",{"text":"c","click_event":{"action":"change_page","page":3}}]})",
         "a{click=open_url:https://example.com hover=show_text:(tip{green})}|"
         "b{click=open_url:https://example.com hover=show_text:(tip{green})}|"
         "c{click=change_page:3 hover=show_text:(tip{green})}"},
        {R"({"text":"i","hover_event":{"action":"show_item","id":"diamond_sword","count":1,"components":{"minecraft:damage":5}}})",
         R"(i{hover=show_item:{"id":"minecraft:diamond_sword","components":{"minecraft:damage":5}}})"},
        {R"({"text":"i","hoverEvent":{"action":"show_item","contents":{"id":"minecraft:diamond_sword","components":{"minecraft:damage":5}}}})",
         R"(i{hover=show_item:{"id":"minecraft:diamond_sword","components":{"minecraft:damage":5}}})"},
        {R"({"text":"i","hoverEvent":{"action":"show_item","contents":"stone"}})", R"(i{hover=show_item:{"id":"minecraft:stone"}})"},
        {R"({"text":"i","hoverEvent":{"action":"show_item","value":"{id:\"minecraft:stone\",Count:1b}"}})",
         R"(i{hover=show_item:{"id":"minecraft:stone"}})"},
        {R"({"text":"e","hover_event":{"action":"show_entity","id":"pig","uuid":[1,2,3,-1]}})",
         R"(e{hover=show_entity:{"id":"minecraft:pig","uuid":"00000001-0000-0002-0000-0003ffffffff"}})"},
        {R"({"text":"e","hoverEvent":{"action":"show_entity","contents":{"type":"minecraft:pig","id":[1,2,3,-1]}}})",
         R"(e{hover=show_entity:{"id":"minecraft:pig","uuid":"00000001-0000-0002-0000-0003ffffffff"}})"},
        {R"({"text":"h","hoverEvent":{"action":"show_text","value":"old"},"clickEvent":{"action":"run_command","value":"/help"}})",
         "h{click=run_command:/help hover=show_text:(old{})}"},
        {R"({"text":"h","hoverEvent":{"action":"show_text","contents":["a",{"text":"b","bold":true}]}})",
         "h{hover=show_text:(a{}|b{b})}"},
        {R"({"text":"h","click_event":{"action":"run_command","command":"/a"},"clickEvent":{"action":"run_command","value":"/b"}})",
         "h{click=run_command:/a}"},
        {R"({"text":"h","clickEvent":{"value":"/b"},"hoverEvent":{"action":"show_text"}})", "h{}"},
        // Font, insertion and shadow colour: an ARGB int or four floats.
        {R"({"text":"f","font":"minecraft:alt","extra":[{"text":"g","font":"uniform"}]})",
         "f{font=minecraft:alt}|g{font=uniform}"},
        {R"({"text":"s","shadow_color":-16777216})", "s{shadow=0,0,0,255}"},
        {R"({"text":"s","shadow_color":1157627903})", "s{shadow=255,255,255,68}"},
        {R"({"text":"s","shadow_color":[1.0,0.5,0,0.25]})", "s{shadow=255,127,0,63}"},
        {R"({"text":"s","shadow_color":[1,0.5]})", "s{}"},
        {R"({"text":"s","shadow_color":"red","font":7})", "s{}"},
        // Syntax errors are parse_json's, position included.
        {R"({"text":"a",})", "error: trailing comma at line 1 column 13"},
        {"[\"a\" \"b\"]", "error: expected `,` or `]` at line 1 column 6"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {R"({"text":"\ud800"})", "error: unexpected end of hex escape at line 1 column 16"},
        {"1e999", "error: number out of range at line 1 column 5"},
    };
    for (const Case& c : cases) {
        const std::string got = read(c.json, &kLang);
        check(got == c.spans, std::string(c.json) + "\n  gave     " + got + "\n  expected " + c.spans);
    }
    std::string deep(128, '[');
    check(read(deep).starts_with("error: recursion limit exceeded at line 1 column 128"), "nesting limit");
    check(read(std::string(127, '[') + std::string(127, ']')).empty(), "127 levels read");
}

// `levels` translations, each using its argument twice, around `innermost`.
std::string doubling(int levels, std::string innermost) {
    for (int i = 0; i < levels; ++i) innermost = R"({"translate":"%1$s%1$s","with":[)" + innermost + "]}";
    return innermost;
}

bool refused(const std::string& json) {
    try {
        (void)component::parse_component(json, nullptr);
    } catch (const std::length_error&) {
        return true;
    }
    return false;
}

void expansion_is_bounded() {
    // 2^60 copies of the innermost; with an empty one there is no text, but
    // the work is bounded too.
    check(refused(doubling(60, "\"x\"")), "2^60 expansion refused");
    check(refused(doubling(60, "\"\"")), "2^60 empty expansion refused");
    // Sixteen levels (65536 copies) fit in the limit.
    auto r = component::parse_component(doubling(16, "\"x\""), nullptr);
    check(std::get<Rubric>(r).span_count() == 65536, "2^16 expansion read");
}

bool version_is(std::string_view text, unsigned a, unsigned b, unsigned c) {
    const auto v = component::GameVersion::parse(text);
    return v && v->major == a && v->minor == b && v->patch == c;
}

void game_versions() {
    check(version_is("1.8", 1, 8, 0) && version_is("1.21.5", 1, 21, 5) && version_is("1.08.1", 1, 8, 1), "versions");
    for (const char* bad : {"", "1", "1.", ".1", "1..2", "1.2.3.4", "1.2a", "v1.2", "1.2 ", "-1.2", "1.9999999999"})
        check(!component::GameVersion::parse(bad), std::string("refused version ") + bad);
    check(*component::GameVersion::parse("1.10") > *component::GameVersion::parse("1.9.4"), "numeric order");
}

// Spans with random text, colour, style and attributes.
Rubric random_rubric(std::mt19937& rng, int depth) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const char* texts[] = {"a", "Hello", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80!", "quote\" back\\slash", "tab\tnl\n", "50%", "%s"};
    const char* urls[] = {"https://example.com/?a=1&b=\"2\"", "/help", "7", "07", "x"};
    const char* actions[] = {"open_url", "run_command", "suggest_command", "change_page", "copy_to_clipboard", "open_file", "custom"};
    const char* hovers[] = {R"({"id":"minecraft:stone"})", R"({"id":"minecraft:stone","count":5,"components":{"a":[1,2.5]}})",
                            R"({"id":"minecraft:pig","uuid":"00000001-0000-0002-0000-0003ffffffff","name":{"text":"P"}})",
                            "legacy text, kept", R"("quoted")"};
    RubricBuilder b;
    const std::size_t n = 1 + pick(4);
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<TextColor> color;
        if (pick(3) == 0) color = TextColor(static_cast<NamedColor::Value>(pick(16)));
        else if (pick(2) == 0) color = TextColor(Rgb{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
        const Style style = Style::from_bits(static_cast<std::uint8_t>(pick(32)));
        SpanAttributes a;
        if (pick(2)) a.font = pick(2) ? "minecraft:alt" : "uniform";
        if (pick(3) == 0) a.insertion = texts[pick(8)];
        if (pick(2)) a.shadow_color = ShadowColor{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
        if (pick(2)) a.click = ClickEvent{actions[pick(7)], urls[pick(5)]};
        if (pick(2)) {
            const std::size_t kind = pick(3);
            if (kind == 0 && depth < 3) a.hover = HoverEvent{"show_text", std::make_shared<const Rubric>(random_rubric(rng, depth + 1))};
            else if (kind == 1) a.hover = HoverEvent{"show_item", std::string(hovers[pick(2)])};
            else a.hover = HoverEvent{pick(2) ? "show_entity" : "show_achievement", std::string(hovers[2 + pick(3)])};
        }
        b.append(texts[pick(8)], color, style, a.empty() ? nullptr : std::make_shared<const SpanAttributes>(std::move(a)));
    }
    return std::move(b).build();
}

void written_components_read_back() {
    std::mt19937 rng(15);
    const char* versions[] = {"1.16", "1.20.4", "1.21.4", "1.21.5", "1.21.11"};
    int same = 0, total = 0;
    for (int round = 0; round < 400; ++round) {
        const Rubric r = random_rubric(rng, 0);
        for (const char* v : versions) {
            const component::GameVersion version = *component::GameVersion::parse(v);
            const std::string json = component::to_component(r, version);
            auto back = component::parse_component(json, nullptr);
            const bool ok = std::holds_alternative<Rubric>(back) && std::get<Rubric>(back) == fuzz::expressible(r, version);
            ++total;
            same += ok;
            if (!ok && failed < 20)
                check(false, std::string("round trip at ") + v + ": " + describe(r) + "\n  " + json + "\n  gave " +
                                 (std::holds_alternative<Rubric>(back) ? describe(std::get<Rubric>(back)) : "error"));
        }
    }
    check(same == total, "every round trip from 1.16 on");
    // Version shapes.
    RubricBuilder b;
    SpanAttributes a;
    a.font = "minecraft:alt";
    a.shadow_color = ShadowColor{1, 2, 3, 255};
    a.click = ClickEvent{"change_page", "2"};
    a.hover = HoverEvent{"show_entity", std::string(R"({"id":"minecraft:pig","uuid":"u"})")};
    b.append("x", TextColor(Rgb{250, 80, 80}), Style{}, std::make_shared<const SpanAttributes>(a));
    const Rubric r = std::move(b).build();
    const Case shapes[] = {
        {"1.8", R"({"text":"x","color":"red","clickEvent":{"action":"change_page","value":"2"},"hoverEvent":{"action":"show_entity","value":"{type:\"minecraft:pig\",id:u}"}})"},
        {"1.16", R"({"text":"x","color":"#FA5050","font":"minecraft:alt","clickEvent":{"action":"change_page","value":"2"},"hoverEvent":{"action":"show_entity","contents":{"type":"minecraft:pig","id":"u"}}})"},
        {"1.21.4", R"({"text":"x","color":"#FA5050","font":"minecraft:alt","shadow_color":-16711165,"clickEvent":{"action":"change_page","value":"2"},"hoverEvent":{"action":"show_entity","contents":{"type":"minecraft:pig","id":"u"}}})"},
        {"1.21.5", R"({"text":"x","color":"#FA5050","font":"minecraft:alt","shadow_color":-16711165,"click_event":{"action":"change_page","page":2},"hover_event":{"action":"show_entity","id":"minecraft:pig","uuid":"u"}})"},
    };
    for (const Case& c : shapes) {
        const std::string got = component::to_component(r, *component::GameVersion::parse(c.json));
        check(got == c.spans, std::string(c.json) + " wrote " + got);
    }
    check(component::to_component(Rubric(), {1, 21, 5}) == R"({"text":""})", "no span");
}

}  // namespace

// The game's rules on the value tree, without the common subset's reader.
std::string read_by_the_tree(std::string_view json) {
    component::Tree tree;
    if (!component::read_json(json, tree)) return "error";
    return describe(component::to_rubric(tree.root(), nullptr, component::expansion_limit(json.size())));
}

void the_common_subset_is_told_apart() {
    // parse_json's reader gives these, and the game reads them alike.
    for (const char* json : {R"({"text":"A","color":"gold","bold":true,"extra":["B",{"text":"C","bold":false}]})",
                             R"(["a",{"text":"b","color":"red"},["c",{"text":""}],{"extra":["d"]}])",
                             R"([{"text":"","extra":["x"]},{"text":"y","italic":true}])",
                             R"({"t\u0065xt":"\u00e9","color":"nope","extra":[]})", R"("s")", "[]"}) {
        auto common = try_parse_common_component(json);
        const bool taken = common && std::holds_alternative<Rubric>(*common);
        check(taken && describe(std::get<Rubric>(*common)) == read_by_the_tree(json),
              std::string("common subset: ") + json);
    }
    // The game reads these otherwise, or may; a syntax error after the
    // first sign of that is left to the game's reader too.
    for (const char* json : {R"({"text":"a","insertion":"i"})", R"({"translate":"a"})", R"({"text":5})", R"([{"text":true}])",
                             R"({"text":"a","bold":1})", R"({"text":"a","extra":{"text":"b"}})", "true", "[1]",
                             R"([{"text":"a","color":"red"},"b"])", R"([["a"],"b"])",
                             R"({"extra":["x",{"text":"§ly"}]})", R"({"text":"\u00a7ly"})",
                             R"({"text":"a","bad":1,})"})
        check(!try_parse_common_component(json), std::string("foreign: ") + json);
    // A syntax error before any of that is parse_json's.
    for (const char* json : {R"({"text":"a",})", R"(["a" "b"])", R"({"text":"a" "insertion":1})"}) {
        const auto common = try_parse_common_component(json);
        const auto* error = common ? std::get_if<ParseError>(&*common) : nullptr;
        const auto expected = try_parse_json_component(json);
        check(error && error->message == std::get<ParseError>(expected).message, std::string("error: ") + json);
    }
}

int run_component_tests() {
    components_read_by_the_game_rules();
    the_common_subset_is_told_apart();
    expansion_is_bounded();
    game_versions();
    written_components_read_back();
    std::printf("component: %d passed, %d failed\n", passed, failed);
    return failed;
}

}  // namespace rubric::tests
