// The HTML, terminal and Discord writers on arbitrary span lists: texts
// with markup, entities, escape sequences, control characters, markdown
// characters, backticks, Discord mentions in pieces and raw bytes, every
// colour and flag combination.
//
// Each output is read back by a small reader of its format that accepts only
// what the writer may write, and compared byte by byte with the spans:
// - HTML: only `<span>` elements with a class, a style and a title attribute,
//   `<a>` with an href before them, and `<br>`, one segment per non-empty
//   span, the entities of the five escaped characters and carriage return
//   (and `&#10;` in href and title); no line break characters; the text reads
//   back exactly, the class `mc-obfuscated` marks exactly the obfuscated
//   spans, every formatted span is an element, a link exactly where the
//   click opens an http or https URL, with that URL, the title exactly the
//   show_text hover's plain text, the shadow in the span's shadow colour.
// - SGR: only complete `ESC[...m` sequences; the text reads back with control
//   characters replaced; the colour and flags in effect at each byte are the
//   span's (the nearest palette entry found by a full search, Adventure's
//   nearest named colour for sixteen colours); a final reset
//   exactly when any sequence was written.
// - Markdown: escapes and markers read back to the text, control
//   characters replaced as in SGR, with each flag on exactly over the span's
//   non-space bytes; the `ansi` block as the SGR output with Discord's
//   colour for each named one, with no two backticks in a row. In both, no
//   mention is left in what Discord shows, and a zero-width space breaks
//   exactly the mentions of the spans' texts joined.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common.hpp"
#include "output/output.hpp"
#include "text/utf8.hpp"

using namespace rubric;

namespace {

std::string make_text(FuzzedDataProvider& in) {
    static constexpr std::string_view kPieces[] = {
        "a", " ", "  ", "\n", "\r", "\t", "<", ">", "&", "\"", "'", "&amp;", "<br>", "</span>", "<!--", "\x1b",
        "\x1b[31m", "\x07", "\x7f", "\xC2\x9B", "\xC2\x85", "\xC2\xA0", "*", "**", "_", "__", "~", "|", "||",
        "`", "```", "\\", "#", "-", "+", ".", "1", "12", "[", "]", "(", ")", "\xC3\xA9", "\xF0\x9F\x98\x80",
        "\xE2\x80\x8B", "@", "@every", "one", "here", "@here", "<@", "!", "<#", "80351110224678912",
        "8035111022467891", "x.y", "evil.com", "www.", "://", "\xE3\x80\x82",
    };
    std::string out;
    const int pieces = in.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < pieces; ++i) {
        if (in.ConsumeIntegralInRange(0, 3))
            out += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
        else
            out += in.ConsumeRandomLengthString(6);
    }
    return out;
}

// Click and hover events with hostile values: URLs of web and other schemes
// (in any case, behind spaces and controls), hover texts with markup.
SharedAttributes make_attributes(FuzzedDataProvider& in) {
    static constexpr std::string_view kActions[] = {"open_url", "OPEN_URL", "run_command", "copy_to_clipboard"};
    static constexpr std::string_view kSchemes[] = {
        "http://", "https://", "HTTP://", "hTtPs:", "http:", "https", "http", "javascript:", "JavaScript:",
        " http://", "\thttps://", "\nhttp://", "data:text/html,", "vbscript:", "ftp://", "", "//",
        "https://x.y", "https://evil.com/", "https://x.y@evil.com", "http://[::1]:80/",
    };
    if (in.ConsumeIntegralInRange(0, 2) == 0) return nullptr;
    auto a = std::make_shared<SpanAttributes>();
    if (in.ConsumeBool())
        a->click = ClickEvent{std::string(kActions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kActions) - 1)]),
                              std::string(kSchemes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kSchemes) - 1)]) +
                                  make_text(in)};
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: break;
        case 1: {
            RubricBuilder hover;
            const int spans = in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < spans; ++i) hover.append(make_text(in), std::nullopt, Style{});
            a->hover = HoverEvent{"show_text", std::make_shared<const Rubric>(std::move(hover).build())};
            break;
        }
        case 2: a->hover = HoverEvent{"show_text", std::shared_ptr<const Rubric>()}; break;
        default: a->hover = HoverEvent{"show_item", make_text(in)};
    }
    if (in.ConsumeBool()) {
        const std::uint32_t v = in.ConsumeIntegral<std::uint32_t>();
        a->shadow_color = ShadowColor{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    return a;
}

std::vector<fuzz::Span> make_spans(FuzzedDataProvider& in) {
    std::vector<fuzz::Span> out;
    const int spans = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < spans; ++i) {
        fuzz::Span s;
        s.text = make_text(in);
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0: break;
            case 1: s.color = TextColor(static_cast<NamedColor::Value>(in.ConsumeIntegralInRange(0, 15))); break;
            default:
                s.color = TextColor(Rgb{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                        in.ConsumeIntegral<std::uint8_t>()});
        }
        const auto bits = in.ConsumeIntegral<std::uint8_t>();
        s.style.bold = bits & 1;
        s.style.italic = bits & 2;
        s.style.underlined = bits & 4;
        s.style.strikethrough = bits & 8;
        s.style.obfuscated = bits & 16;
        out.push_back(std::move(s));
    }
    return out;
}

using Spans = std::vector<fuzz::Span>;

bool formatted(const fuzz::Span& s, bool shadow) {
    const Style st = s.style;
    return s.color || st.bold || st.italic || st.underlined || st.strikethrough || st.obfuscated || shadow;
}

// ---------------------------------------------------------------------------
// HTML

// What a span's attributes make of its element: the URL of its link, its
// title, and its own shadow colour.
struct HtmlAttributes {
    std::optional<std::string> href, title;
    std::optional<ShadowColor> shadow_color;
};

HtmlAttributes html_attributes(const SpanAttributes* a) {
    HtmlAttributes out;
    if (!a) return out;
    out.shadow_color = a->shadow_color;
    if (a->click && a->click->action == "open_url") {
        std::string scheme;
        for (char c : a->click->value.substr(0, 6)) scheme.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (scheme.starts_with("http:") || scheme.starts_with("https:")) out.href = a->click->value;
    }
    if (a->hover && a->hover->action == "show_text") {
        const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&a->hover->value);
        if (text && *text && !plain_text(**text).empty()) out.title = to_utf8(plain_text(**text));
    }
    return out;
}

struct HtmlCursor {
    std::string_view html;
    std::size_t pos = 0;

    bool take(std::string_view s) {
        if (html.substr(pos, s.size()) != s) return false;
        pos += s.size();
        return true;
    }
    // One character of text: an entity, `<br>`, or a byte that needs none.
    // The text of the next character or reference: one byte, or the UTF-8
    // of the character a reference names.
    std::optional<std::string_view> text_char() {
        static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
            {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#13;", "\r"},
            {"&#8232;", "\u2028"}, {"&#8233;", "\u2029"}, {"<br>", "\n"},
        };
        for (auto [entity, c] : kEntities)
            if (take(entity)) return c;
        if (pos == html.size()) return std::nullopt;
        const char c = html[pos];
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == '\n' || c == '\r') return std::nullopt;
        return html.substr(pos++, 1);
    }
    // An attribute value up to its closing quote; nothing in it may end the tag.
    std::optional<std::string> attribute(std::string_view name) {
        if (!take(std::string(" ") + std::string(name) + "=\"")) return std::nullopt;
        const std::size_t end = html.find('"', pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(html.substr(pos, end - pos));
        FUZZ_CHECK(value.find_first_of("<>&'\n\r") == std::string::npos, "an attribute holds markup");
        pos = end + 1;
        return value;
    }
    // An escaped attribute value: the text's entities, a line feed as `&#10;`.
    std::optional<std::string> escaped_attribute(std::string_view name) {
        if (!take(std::string(" ") + std::string(name) + "=\"")) return std::nullopt;
        std::string value;
        while (!take("\"")) {
            if (take("&#10;")) {
                value.push_back('\n');
                continue;
            }
            FUZZ_CHECK(html.substr(pos, 4) != "<br>", "an attribute holds markup");
            const std::optional<std::string_view> c = text_char();
            FUZZ_CHECK(c.has_value(), "an attribute holds markup");
            value.append(*c);
        }
        return value;
    }
};

std::string expected_shadow(const fuzz::Span& span, const HtmlAttributes& attributes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "text-shadow:0.125em 0.125em 0 #";
    const auto hex = [&](std::uint8_t v) {
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 15]);
    };
    if (const auto& c = attributes.shadow_color) {
        hex(c->r), hex(c->g), hex(c->b), hex(c->a);
    } else {
        const Rgb rgb = span.color.value_or(TextColor(NamedColor::White)).rgb();
        hex(rgb.r / 4), hex(rgb.g / 4), hex(rgb.b / 4);
    }
    return out;
}

void check_html(const Rubric& r, const Spans& spans, HtmlOptions options) {
    const std::string html = to_html(r, options);
    FUZZ_CHECK(html.find_first_of("\n\r") == std::string::npos && html.find("\u2028") == std::string::npos &&
                   html.find("\u2029") == std::string::npos,
               "HTML holds a line break character");
    HtmlCursor cur{html};
    // Span i's element; `own`: its link and title too, else (inside the
    // element of spans that share them) its colour, flags and shadow alone.
    const auto span_element = [&](std::size_t i, bool own) {
        const fuzz::Span& span = spans[i];
        const HtmlAttributes attributes = html_attributes(r.span(i).attributes);
        const std::optional<std::string> href = own ? attributes.href : std::nullopt;
        const std::optional<std::string> title = own ? attributes.title : std::nullopt;
        const bool element = formatted(span, options.shadow) || href || title;
        const std::string_view tag = href ? "a" : "span";
        if (element) {
            FUZZ_CHECK(cur.take("<") && cur.take(tag), "a formatted span is not its element");
            FUZZ_CHECK(!href || cur.escaped_attribute("href") == href, "a link's href is not its URL");
            const std::optional<std::string> classes = cur.attribute("class");
            const std::optional<std::string> style = cur.attribute("style");
            FUZZ_CHECK(cur.escaped_attribute("title") == title, "the title is not the hover's plain text");
            FUZZ_CHECK(classes || style || title || href, "an element without attributes");
            FUZZ_CHECK(cur.take(">"), "a tag holds something else");
            if (options.shadow)
                FUZZ_CHECK(style && style->ends_with(expected_shadow(span, attributes)), "a shadow of another colour");
            const bool obfuscated = classes && (" " + *classes + " ").find(" mc-obfuscated ") != std::string::npos;
            FUZZ_CHECK(obfuscated == span.style.obfuscated, "mc-obfuscated does not mark the obfuscated spans");
            FUZZ_CHECK(style.has_value() == (options.shadow || (span.color && !(options.classes && span.color->is_named())) ||
                                             (!options.classes && (span.style.bold || span.style.italic ||
                                                                   span.style.underlined || span.style.strikethrough))),
                       "a style attribute where none belongs, or none where one does");
        }
        std::string text;
        while (text.size() < span.text.size()) {
            const std::optional<std::string_view> c = cur.text_char();
            FUZZ_CHECK(c.has_value(), "markup inside a span's text");
            text.append(*c);
        }
        FUZZ_CHECK(text == span.text, "a span's text does not read back");
        if (element) FUZZ_CHECK(cur.take("</") && cur.take(tag) && cur.take(">"), "an element is not closed after its text");
    };
    for (std::size_t i = 0; i < spans.size();) {
        if (spans[i].text.empty()) {
            ++i;
            continue;
        }
        // The non-empty spans after it with the same link and title.
        const HtmlAttributes first = html_attributes(r.span(i).attributes);
        std::size_t end = i + 1, shared = 1;
        for (; (first.href || first.title) && end < spans.size(); ++end) {
            if (spans[end].text.empty()) continue;
            const HtmlAttributes next = html_attributes(r.span(end).attributes);
            if (next.href != first.href || next.title != first.title) break;
            ++shared;
        }
        if (shared == 1) {
            span_element(i++, true);
            continue;
        }
        const std::string_view tag = first.href ? "a" : "span";
        FUZZ_CHECK(cur.take("<") && cur.take(tag), "spans that share a link or title are not in one element");
        FUZZ_CHECK(!first.href || cur.escaped_attribute("href") == first.href, "a link's href is not its URL");
        FUZZ_CHECK(cur.escaped_attribute("title") == first.title, "the title is not the hover's plain text");
        FUZZ_CHECK(cur.take(">"), "a tag holds something else");
        for (; i < end; ++i)
            if (!spans[i].text.empty()) span_element(i, false);
        FUZZ_CHECK(cur.take("</") && cur.take(tag) && cur.take(">"), "an element is not closed after its spans");
    }
    FUZZ_CHECK(cur.pos == html.size(), "HTML holds more than the spans");
}

// ---------------------------------------------------------------------------
// SGR

struct Sgr {
    int fg_kind = 0;  // 0 none, 1 code, 2 palette, 3 rgb
    int fg = 0;
    Rgb rgb;
    Style flags;
    bool operator==(const Sgr& o) const {
        return fg_kind == o.fg_kind && fg == o.fg && (fg_kind != 3 || rgb == o.rgb) && flags == o.flags;
    }
};

// The visible bytes with the state in effect at each; nullopt when an escape
// is not a complete SGR sequence the writers use.
std::optional<std::vector<std::pair<char, Sgr>>> read_sgr(std::string_view s, bool& ends_with_reset) {
    std::vector<std::pair<char, Sgr>> out;
    Sgr state;
    ends_with_reset = false;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '\x1b') {
            out.emplace_back(s[i++], state);
            ends_with_reset = false;
            continue;
        }
        if (s.substr(i, 2) != "\x1b[") return std::nullopt;
        std::size_t end = i + 2;
        std::vector<int> params(1, 0);
        for (; end < s.size() && s[end] != 'm'; ++end) {
            if (s[end] == ';') params.push_back(0);
            else if (s[end] >= '0' && s[end] <= '9' && params.back() < 1000) params.back() = params.back() * 10 + (s[end] - '0');
            else return std::nullopt;
        }
        if (end == s.size()) return std::nullopt;
        for (std::size_t k = 0; k < params.size(); ++k) {
            const int p = params[k];
            if (p == 0) state = Sgr{};
            else if (p == 1) state.flags.bold = true;
            else if (p == 3) state.flags.italic = true;
            else if (p == 4) state.flags.underlined = true;
            else if (p == 9) state.flags.strikethrough = true;
            else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) state.fg_kind = 1, state.fg = p;
            else if (p == 38 && k + 2 < params.size() && params[k + 1] == 5) {
                state.fg_kind = 2, state.fg = params[k + 2];
                k += 2;
            } else if (p == 38 && k + 4 < params.size() && params[k + 1] == 2) {
                if (params[k + 2] > 255 || params[k + 3] > 255 || params[k + 4] > 255) return std::nullopt;
                state.fg_kind = 3;
                state.rgb = Rgb{static_cast<std::uint8_t>(params[k + 2]), static_cast<std::uint8_t>(params[k + 3]),
                                static_cast<std::uint8_t>(params[k + 4])};
                k += 4;
            } else {
                return std::nullopt;
            }
        }
        ends_with_reset = params.size() == 1 && params[0] == 0;
        i = end + 1;
    }
    return out;
}

long distance(Rgb a, Rgb b) {
    const long dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Full searches, lowest index on ties.
int reference_256(Rgb c) {
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    int best = -1;
    long best_d = 0;
    for (int i = 16; i < 256; ++i) {
        Rgb v;
        if (i < 232) {
            v = Rgb{static_cast<std::uint8_t>(kLevels[(i - 16) / 36]), static_cast<std::uint8_t>(kLevels[(i - 16) / 6 % 6]),
                    static_cast<std::uint8_t>(kLevels[(i - 16) % 6])};
        } else {
            const auto g = static_cast<std::uint8_t>(8 + 10 * (i - 232));
            v = Rgb{g, g, g};
        }
        if (best < 0 || distance(c, v) < best_d) best = i, best_d = distance(c, v);
    }
    return best;
}

constexpr int kAnsi16[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
// Discord's colour for each named one: 30 gray, 31 red, 32 green, 33 yellow,
// 34 blue, 35 pink, 36 cyan, 37 white.
constexpr int kDiscord[16] = {30, 34, 32, 36, 31, 35, 33, 37, 30, 34, 32, 36, 31, 35, 33, 37};

Sgr expected_sgr(const fuzz::Span& span, AnsiColors colors, bool discord) {
    Sgr s;
    s.flags.bold = span.style.bold;
    s.flags.underlined = span.style.underlined;
    if (!discord) {
        s.flags.italic = span.style.italic;
        s.flags.strikethrough = span.style.strikethrough;
    }
    if (!span.color || colors == AnsiColors::None) return s;
    const Rgb rgb = span.color->rgb();
    const int named = span.color->is_named() ? span.color->named().index()
                                             : fuzz::reference_nearest_named<double, true>(rgb).first;
    if (discord) {
        s.fg_kind = 1, s.fg = kDiscord[named];
    } else if (colors == AnsiColors::Truecolor) {
        s.fg_kind = 3, s.rgb = rgb;
    } else if (colors == AnsiColors::Palette256) {
        s.fg_kind = 2, s.fg = reference_256(rgb);
    } else {
        s.fg_kind = 1, s.fg = kAnsi16[named];
    }
    return s;
}

// The visible bytes the SGR writers promise for a text: control characters
// (C0 but tab and line feed, DEL, C1 in its UTF-8 form) as U+FFFD.
std::string sanitized(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c1) {
            out += "\xEF\xBF\xBD";
            i += c1;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

constexpr std::string_view kZwsp = "\xE2\x80\x8B";

// Whether s[i] is the `@` or `#` of what Discord reads as a mention:
// @everyone, @here, @ID, @!ID, @&ID (a user's <@ID> and <@!ID>, a role's
// <@&ID>, without the `<` a relay may write before the text), #ID (a
// channel's <#ID>), an ID being 17 digits or more.
bool reference_mention(std::string_view s, std::size_t i) {
    const auto digits = [s](std::size_t k) {
        std::size_t n = 0;
        while (k + n < s.size() && s[k + n] >= '0' && s[k + n] <= '9') ++n;
        return n;
    };
    if (s[i] == '#') return digits(i + 1) >= 17;
    if (s[i] != '@') return false;
    if (s.substr(i + 1, 8) == "everyone" || s.substr(i + 1, 4) == "here") return true;
    return digits(i + 1 + (s.substr(i + 1, 1) == "!" || s.substr(i + 1, 1) == "&")) >= 17;
}

// What the zero-width spaces a writer put after mentions must be: none left
// in `shown` (the text with them), and `breaks` (where they stand in the text
// without them) exactly after each mention's `@` or `#` in `plain`.
void check_mentions(std::string_view shown, std::string_view plain, const std::vector<std::size_t>& breaks) {
    for (std::size_t i = 0; i < shown.size(); ++i) FUZZ_CHECK(!reference_mention(shown, i), "a mention left unbroken");
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < plain.size(); ++i)
        if (reference_mention(plain, i)) expected.push_back(i + 1);
    FUZZ_CHECK(breaks == expected, "a zero-width space where no mention is, or none where one is");
}

void check_sgr(const Spans& spans, std::string_view out, AnsiColors colors, bool discord) {
    bool ends_with_reset = false;
    const auto chars = read_sgr(out, ends_with_reset);
    FUZZ_CHECK(chars.has_value(), "an escape that is not a complete SGR sequence");
    std::vector<std::pair<char, Sgr>> expected;
    std::string plain;
    for (const fuzz::Span& span : spans) {
        plain += sanitized(span.text);
        const Sgr state = expected_sgr(span, colors, discord);
        for (char c : sanitized(span.text)) expected.emplace_back(c, state);
    }
    std::vector<std::pair<char, Sgr>> got = *chars;
    if (discord) {
        if (plain.find(kZwsp) != std::string::npos) return;  // not told from the writer's own
        // The zero-width spaces after backticks and mentions are the writer's own.
        std::string visible;
        for (auto& [c, _] : got) visible.push_back(c);
        FUZZ_CHECK(visible.find("``") == std::string::npos, "two backticks in a row in an ansi block");
        std::vector<std::pair<char, Sgr>> kept;
        std::vector<std::size_t> breaks;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (i > 0 && visible.compare(i, 3, kZwsp) == 0) {
                const char before = got[i - 1].first;
                if (before == '@' || before == '#') breaks.push_back(kept.size());
                if (before == '`' || before == '@' || before == '#') {
                    i += 2;
                    continue;
                }
            }
            kept.push_back(got[i]);
        }
        got = std::move(kept);
        check_mentions(visible, plain, breaks);
    }
    FUZZ_CHECK(got.size() == expected.size(), "the visible text is not the plain text");
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i].first == expected[i].first, "the visible text is not the plain text");
        FUZZ_CHECK(got[i].second == expected[i].second, "a byte shows another colour or flags than its span's");
    }
    FUZZ_CHECK(ends_with_reset == (out.find('\x1b') != std::string_view::npos),
               "no final reset after sequences, or one without any");
}

// ---------------------------------------------------------------------------
// Markdown

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the link `<http(s)://...>` at md[i], brackets included: 0
// for none. Discord shows the URL inside as it stands.
std::size_t link_at(const std::string& md, std::size_t i) {
    if (md[i] != '<') return 0;
    const std::size_t scheme = md.compare(i + 1, 8, "https://") == 0 ? 8 : md.compare(i + 1, 7, "http://") == 0 ? 7 : 0;
    if (scheme == 0) return 0;
    std::size_t end = i + 1 + scheme;
    while (end < md.size() && !is_space(md[end]) && md[end] != '<' && md[end] != '>') ++end;
    return end < md.size() && md[end] == '>' && end > i + 1 + scheme ? end + 1 - i : 0;
}

// The target Discord is to link for a click: an open_url value that starts
// with http:// or https:// (either case) with a host after it, as a target:
// the scheme in lower case; controls, space, non-ASCII, `"<>\\^`{|}()` and
// the `@` of @everyone and @here percent-encoded. Empty for no link.
std::string reference_target(const SpanAttributes* a) {
    if (!a || !a->click || a->click->action != "open_url") return {};
    std::string url = a->click->value;
    std::string lower = url.substr(0, 8);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t scheme = lower.starts_with("https://") ? 5 : lower.starts_with("http://") ? 4 : 0;
    if (scheme == 0 || url.size() == scheme + 3 || std::string_view("/?#\\").find(url[scheme + 3]) != std::string_view::npos)
        return {};
    std::string out = lower.substr(0, scheme);
    for (std::size_t i = scheme; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        const bool mention = c == '@' && (url.compare(i + 1, 8, "everyone") == 0 || url.compare(i + 1, 4, "here") == 0);
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}()").find(static_cast<char>(c)) != std::string_view::npos ||
            mention) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The host of a target, and a word, compared: lower case, no dots at the
// ends, no leading www.
std::string comparable(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!s.empty() && s.back() == '.') s.pop_back();
    while (!s.empty() && s.front() == '.') s.erase(0, 1);
    return s.starts_with("www.") ? s.substr(4) : s;
}

std::string target_host(const std::string& target) {
    std::string a = target.substr(target.find("://") + 3);
    a = a.substr(0, a.find_first_of("/?#\\"));
    if (const std::size_t at = a.rfind('@'); at != std::string::npos) a = a.substr(at + 1);
    a = a.starts_with('[') ? a.substr(0, a.find(']') + 1) : a.substr(0, a.find(':'));
    return comparable(a);
}

// Whether a masked link's text could pass for another place than its
// target: a `://`, or a word of letters, digits, `-`, `.` and non-ASCII
// (the ideographic and full-width dots as `.`) that reads as a domain (dotted
// labels, the last not all digits and two long, or a dotted quad) other
// than the target's host.
bool disguises(std::string_view text, const std::string& target) {
    if (text.find("://") != std::string_view::npos) return true;
    std::string t(text);
    for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"})
        for (std::size_t at; (at = t.find(dot)) != std::string::npos;) t.replace(at, dot.size(), ".");
    const std::string host = target_host(target);
    std::string word;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        const auto c = i < t.size() ? static_cast<unsigned char>(t[i]) : 0;
        if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '.') {
            word += static_cast<char>(c);
            continue;
        }
        const std::string w = comparable(word);
        word.clear();
        std::vector<std::string> labels(1);
        for (char ch : w)
            if (ch == '.') labels.emplace_back();
            else labels.back().push_back(ch);
        bool empty = false, quad = labels.size() == 4;
        for (const auto& l : labels) {
            empty |= l.empty();
            quad &= !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
        }
        const std::string& last = labels.back();
        const bool domain = labels.size() >= 2 && !empty &&
                            ((last.size() >= 2 && last.find_first_not_of("0123456789") != std::string::npos) || quad);
        if (domain && w != host) return true;
    }
    return false;
}

// A link the markdown holds: the range of the read-back text it shows
// (`after`: the target follows the text ending at `begin`) and its target.
struct MdLink {
    std::size_t begin, end;
    std::string target;
    bool masked, after;
};

// Whether text[i] starts whitespace as Discord reads it; its length.
std::size_t discord_space_at(std::string_view text, std::size_t i) {
    static constexpr std::u32string_view kSpace =
        U"\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
        U"\u2028\u2029\u202f\u205f\u3000\ufeff";
    std::size_t next = i;
    const char32_t c = rubric::utf8::next(text, next);
    return kSpace.find(c) == std::u32string_view::npos ? 0 : next - i;
}

// Each run of spans that open one web URL (empty spans within it, and no
// other span with text) that shows any text is linked exactly once, by its
// target: a masked link over exactly its text less the whitespace at its
// ends, the target just after that text, or the text itself as the URL in
// angle brackets. No other masked or following target is written, and no
// masked link shows a different URL or domain.
void check_links(const Rubric& r, const Spans& spans, const std::vector<MdLink>& links, std::string_view text) {
    // A run's spans open the same URL, byte for byte.
    const auto url_of = [&](std::size_t i) {
        return reference_target(r.span(i).attributes).empty() ? std::string() : r.span(i).attributes->click->value;
    };
    std::size_t offset = 0, used = 0;
    for (std::size_t i = 0; i < spans.size();) {
        const std::string target = reference_target(r.span(i).attributes), url = url_of(i);
        std::size_t j = i, end = offset;
        while (j < spans.size() && (j == i || (!url.empty() && (spans[j].text.empty() || url_of(j) == url))))
            end += sanitized(spans[j++].text).size();
        if (!target.empty()) {
            std::size_t begin = offset, stop = end;
            while (begin < stop)
                if (const std::size_t n = discord_space_at(text, begin)) begin += n;
                else break;
            while (stop > begin) {
                std::size_t back = stop - 1;
                while (back > begin && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
                if (discord_space_at(text, back) != stop - back) break;
                stop = back;
            }
            if (begin < stop) {
                bool found = false;
                for (const MdLink& l : links) {
                    if (l.target != target) continue;
                    if (l.masked && l.begin == begin && l.end == stop) found = true, ++used;
                    else if (l.after && l.begin == stop) found = true, ++used;
                    else if (!l.masked && !l.after && l.begin == begin && l.end == stop) found = true;
                    if (found) break;
                }
                FUZZ_CHECK(found, "a click's URL is not linked over its text");
            }
        }
        offset = end;
        i = j;
    }
    std::size_t written = 0;
    for (const MdLink& l : links) {
        written += l.masked || l.after;
        if (l.masked)
            FUZZ_CHECK(!disguises(text.substr(l.begin, l.end - l.begin), l.target),
                       "a masked link whose text names another place");
    }
    FUZZ_CHECK(written == used, "a link target that no click asked for");
}

void check_markdown(const Rubric& r, const Spans& spans) {
    const std::string md = to_markdown(r, false);
    std::string plain;
    std::vector<Style> want;
    for (const fuzz::Span& span : spans)
        for (char c : sanitized(span.text)) {
            plain.push_back(c);
            want.push_back(span.style);
        }
    if (plain.find(kZwsp) != std::string::npos) return;  // the reader could not tell them from the writer's
    Style on;
    std::string text, shown;  // shown: the text with the zero-width spaces
    std::vector<Style> got;
    std::vector<std::size_t> breaks;
    std::vector<MdLink> links;
    std::optional<std::size_t> masked;  // where the text of an open `[` starts
    bool after_marker = false;
    // The target of `(<...>)` at md[i] (with `lead` bytes before the `(`),
    // moving i past it; nothing when there is none.
    const auto target_at = [&](std::size_t& i, std::string_view lead) -> std::optional<std::string> {
        if (md.compare(i, lead.size() + 2, std::string(lead) + "(<") != 0) return std::nullopt;
        const std::size_t end = md.find(">)", i);
        FUZZ_CHECK(end != std::string::npos, "a link target without its end");
        std::string target = md.substr(i + lead.size() + 2, end - i - lead.size() - 2);
        i = end + 2;
        return target;
    };
    const auto put = [&](char c) {
        text.push_back(c);
        shown.push_back(c);
        got.push_back(on);
        after_marker = false;
    };
    for (std::size_t i = 0; i < md.size();) {
        const char c = md[i];
        if (md.compare(i, 3, kZwsp) == 0) {
            // Between markers, or after a mention's `@` or `#`.
            if (!after_marker) {
                FUZZ_CHECK(!text.empty() && (text.back() == '@' || text.back() == '#'), "a stray zero-width space");
                breaks.push_back(text.size());
            }
            shown.append(kZwsp);
            i += 3;
            continue;
        }
        if (masked && c == ']') {
            const std::size_t start = *masked;
            masked.reset();
            const auto target = target_at(++i, "");
            FUZZ_CHECK(target.has_value(), "a `]` that closes no link");
            FUZZ_CHECK(text.size() > start, "a link without text");
            FUZZ_CHECK(on == Style{}, "a marker open across a link's end");
            links.push_back({start, text.size(), *target, true, false});
            after_marker = false;
            continue;
        }
        if (c == '[') {
            FUZZ_CHECK(!masked, "a link inside a link");
            FUZZ_CHECK(on == Style{}, "a marker open across a link's start");
            masked = text.size();
            after_marker = false;
            ++i;
            continue;
        }
        if (c == ' ') {
            const std::size_t at = text.size();
            if (const auto target = target_at(i, " ")) {
                FUZZ_CHECK(on == Style{}, "a marker open across a link's end");
                links.push_back({at, at, *target, false, true});
                continue;
            }
        }
        if (const std::size_t link = link_at(md, i)) {
            links.push_back({text.size(), 0, md.substr(i + 1, link - 2), false, false});
            for (std::size_t k = i + 1; k + 1 < i + link; ++k) {
                if (md.compare(k, 3, kZwsp) == 0 && (md[k - 1] == '@' || md[k - 1] == '#')) {
                    breaks.push_back(text.size());
                    shown.append(kZwsp);
                    k += 2;
                    continue;
                }
                put(md[k]);
            }
            links.back().end = text.size();
            i += link;
            continue;
        }
        if (c == '\\') {
            FUZZ_CHECK(i + 1 < md.size() && std::string_view("\\*_~`|<>#-+[]().").find(md[i + 1]) != std::string_view::npos,
                       "a backslash before a character that needs none");
            put(md[i + 1]);
            i += 2;
            continue;
        }
        std::size_t n = 0;
        while (i + n < md.size() && md[i + n] == c) ++n;
        Style flip;
        if (c == '*') {
            FUZZ_CHECK(n <= 3, "a run of more than three asterisks");
            flip.italic = n % 2;
            flip.bold = n >= 2;
        } else if (c == '_' || c == '~' || c == '|') {
            FUZZ_CHECK(n == 2, "a lone or doubled marker character");
            flip.underlined = c == '_';
            flip.strikethrough = c == '~';
            flip.obfuscated = c == '|';
        } else {
            FUZZ_CHECK(std::string_view("`<>#-+[]()").find(c) == std::string_view::npos, "an unescaped markdown character");
            put(c);
            ++i;
            continue;
        }
        const bool opens = (flip.bold && !on.bold) || (flip.italic && !on.italic) || (flip.underlined && !on.underlined) ||
                           (flip.strikethrough && !on.strikethrough) || (flip.obfuscated && !on.obfuscated);
        const bool closes = (flip.bold && on.bold) || (flip.italic && on.italic) || (flip.underlined && on.underlined) ||
                            (flip.strikethrough && on.strikethrough) || (flip.obfuscated && on.obfuscated);
        if (opens) FUZZ_CHECK(i + n < md.size() && !is_space(md[i + n]), "an opening marker before a space");
        if (closes) FUZZ_CHECK(i > 0 && !is_space(md[i - 1]), "a closing marker after a space");
        on.bold ^= flip.bold;
        on.italic ^= flip.italic;
        on.underlined ^= flip.underlined;
        on.strikethrough ^= flip.strikethrough;
        on.obfuscated ^= flip.obfuscated;
        after_marker = true;
        i += n;
    }
    FUZZ_CHECK(on == Style{}, "a marker left open");
    FUZZ_CHECK(!masked, "a link left open");
    FUZZ_CHECK(text == plain, "the markdown does not read back to the plain text");
    check_links(r, spans, links, text);
    check_mentions(shown, plain, breaks);
    // Whitespace (as Discord reads it) may lie outside the markers around it.
    const std::u32string_view discord_space =
        U"\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
        U"\u2028\u2029\u202f\u205f\u3000\ufeff";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        const char32_t c = rubric::utf8::next(text, next);
        if (discord_space.find(c) == std::u32string_view::npos)
            for (std::size_t k = i; k < next; ++k)
                FUZZ_CHECK(got[k] == want[k], "a byte of the markdown has other flags than its span");
        i = next;
    }

    const std::string block = to_markdown(r, true);
    if (is_empty(r)) {
        FUZZ_CHECK(block.empty(), "an ansi block for an empty text");
        return;
    }
    constexpr std::string_view kOpen = "```ansi\n", kClose = "\n```";
    FUZZ_CHECK(block.starts_with(kOpen) && block.ends_with(kClose), "an ansi block without its fences");
    check_sgr(spans, std::string_view(block).substr(kOpen.size(), block.size() - kOpen.size() - kClose.size()),
              AnsiColors::Truecolor, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The texts as the Rubric keeps them: code points, a byte that is not
    // UTF-8 read as one of its own.
    // Neighbours may share attributes, as the spans of one component do.
    RubricBuilder builder;
    SharedAttributes attributes;
    for (const fuzz::Span& s : make_spans(in)) {
        if (!attributes || in.ConsumeIntegralInRange(0, 2)) attributes = make_attributes(in);
        builder.append(s.text, s.color, s.style, attributes);
    }
    const Rubric r = std::move(builder).build();
    const Spans spans = fuzz::spans_of(r);
    for (bool classes : {false, true})
        for (bool shadow : {false, true}) check_html(r, spans, {.classes = classes, .shadow = shadow});
    for (AnsiColors colors : {AnsiColors::Truecolor, AnsiColors::Palette256, AnsiColors::Sixteen, AnsiColors::None})
        check_sgr(spans, to_ansi(r, colors), colors, false);
    check_markdown(r, spans);
    return 0;
}
