// The Discord markdown reader on any bytes, and on what to_markdown writes.
//
// The first byte picks the part (its value modulo 6): 0-2 read the rest of
// the input as a message, with spoilers obfuscated, hovered or plain; 3-5
// build random spans from it and read back what to_markdown writes of them.
//
// - Any bytes: no crash, no hang, and the reader's own count of its steps
//   stays within a fixed multiple of the input's size (linear time, on
//   every input the fuzzer makes). On UTF-8 input: the plain text (with
//   times made text) is the input with characters left out (markers,
//   escapes' backslashes, URLs of masked links...) but for the mentions,
//   shown as `@` or `#` and their names; a span's click is an open_url to an http
//   or https URL and makes it underlined; a hover only in the spoiler modes
//   that have one, a show_text one without hovers inside; no colour but
//   gray; no obfuscation but in the obfuscating mode.
// - Round trip: to_markdown's output reads back to the spans' text (zero-
//   width spaces aside), each character's flags (whitespace aside, which
//   the writer puts outside markers) and links: the URLs in the text, which
//   the writer puts in angle brackets, and open_url clicks once the writer
//   writes links; except where the writer writes what Discord's rules read
//   otherwise (see writer_limit).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "output/markdown_space.hpp"
#include "output/output.hpp"

using namespace rubric;

namespace {

// Every mention's name: a character that the input does not hold, so that
// the checker knows a name wherever it stands, then markdown that must stay
// as it is, then the id.
class Names final : public MentionNames {
public:
    std::string mark;
    std::optional<std::string> find(std::string_view id) const override { return mark + "**<@1>" + std::string(id); }
};

Names names;

// The first private-use character that `text` does not hold.
std::string unused_mark(const std::u32string& text) {
    std::vector<bool> used(text.size() + 1);
    for (char32_t c : text)
        if (c >= 0xE000 && c - 0xE000 < used.size()) used[c - 0xE000] = true;
    std::size_t k = 0;
    while (used[k]) ++k;
    std::string out;
    utf8::append(out, static_cast<char32_t>(0xE000 + k));
    return out;
}

// Whether `out` is `in` with characters left out, and mentions of `in`
// shown as their names (told by the mark after their `@` or `#`).
bool shown_from(const std::u32string& out, const std::u32string& in, char32_t mark) {
    std::size_t i = 0, j = 0;
    while (i < out.size()) {
        if (i + 1 < out.size() && out[i + 1] == mark) {
            // A name: the next mention of `in` that has it.
            bool found = false;
            for (; j < in.size() && !found; ++j) {
                if (in[j] != '<' || j + 2 >= in.size() || (in[j + 1] != '@' && in[j + 1] != '#')) continue;
                std::size_t k = j + 2;
                if (in[j + 1] == '@' && (in[k] == '!' || in[k] == '&')) ++k;
                const std::size_t id = k;
                while (k < in.size() && in[k] >= '0' && in[k] <= '9') ++k;
                if (k == id || k >= in.size() || in[k] != '>') continue;
                std::u32string name{in[j + 1] == '#' ? U'#' : U'@', mark};
                name += U"**<@1>";
                name.append(in, id, k - id);
                if (out.compare(i, name.size(), name) != 0) continue;
                i += name.size();
                j = k;
                found = true;
            }
            if (!found) return false;
            continue;
        }
        if (j >= in.size()) return false;
        if (out[i] == in[j]) ++i;
        ++j;
    }
    return true;
}

bool is_web_url(std::string_view url) {
    std::string head;
    for (char c : url.substr(0, 8)) head.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return head.starts_with("http://") || head.starts_with("https://");
}

void check_message(std::string_view text, Spoilers mode) {
    const std::optional<std::u32string> in = fuzz::decode_strict(text);
    names.mark = in ? unused_mark(*in) : "\xEE\x80\x80";
    std::size_t steps = 0;
    const Rubric r = parse_markdown(text, {.spoilers = mode, .mentions = &names, .steps = &steps});
    FUZZ_CHECK(steps <= 64 * text.size() + 64, "the reader took more steps than its linear bound");
    if (!in) return;
    // The text, read again with times made text (`<t:` as `<x:`): it is
    // the input less characters, with the mentions' names.
    std::string timeless(text);
    for (std::size_t at = timeless.find(":"); at != std::string::npos; at = timeless.find(":", at + 1))
        if (at >= 2 && timeless[at - 2] == '<' && (timeless[at - 1] == 't' || timeless[at - 1] == 'T')) timeless[at - 1] = 'x';
    const Rubric plain = parse_markdown(timeless, {.spoilers = mode, .mentions = &names});
    const std::optional<std::u32string> out = fuzz::decode_strict(to_utf8(plain_text(plain)));
    FUZZ_CHECK(out && shown_from(*out, fuzz::decode_strict(timeless).value(), fuzz::decode_strict(names.mark).value()[0]),
               "the text is not the input's less characters, with the mentions' names");
    FUZZ_CHECK(r.hover_depth() <= 1, "a spoiler's hover holds hovers");
    for (const SpanView s : r) {
        FUZZ_CHECK(!s.text.empty(), "an empty span");
        FUZZ_CHECK(!s.color || *s.color == TextColor(NamedColor::Gray), "a colour but gray");
        FUZZ_CHECK(!s.style.obfuscated || mode == Spoilers::Obfuscate, "obfuscated text without spoilers to obfuscate");
        const SpanAttributes* a = s.attributes;
        if (!a) continue;
        FUZZ_CHECK(!a->font && !a->insertion && !a->shadow_color, "an attribute the reader never sets");
        if (a->click) {
            FUZZ_CHECK(a->click->action == "open_url" && is_web_url(a->click->value), "a click but a web link");
            FUZZ_CHECK(s.style.underlined, "a link not underlined");
        }
        if (a->hover) {
            FUZZ_CHECK(mode != Spoilers::Text && a->hover->action == "show_text", "a hover where spoilers have none");
            FUZZ_CHECK(mode == Spoilers::Obfuscate ? s.style.obfuscated : s.color.has_value(),
                       "a spoiler's hover on text not shown as a spoiler");
        }
    }
}

// --- Round trip ------------------------------------------------------------

// Texts are made of these pieces; the URLs end with a space, so that the
// writer's URL (which ends there) is the piece less its space.
constexpr std::string_view kPieces[] = {
    "a", "b c", " ", "\n", "*", "**", "_", "__", "~", "~~", "|", "||", "`", "```", "\\", "#", "# ", "-#", "-",
    "> ", ">>> ", "<", ">", "[", "]", "(", ")", "1.", ".", "+", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xC2\xA0",
    "x_y", "@everyone", "<@1>", "<t:1>", ":", "\xE2\x80\x8B",
    "\xC2\xAF\\_(\xE3\x83\x84)_/\xC2\xAF",
};
constexpr std::string_view kUrls[] = {"https://ex.org/a-b ", "http://x.y/(z) ", "https://ex.org/a_b "};
constexpr std::string_view kClicks[] = {"https://example.org/vote", "http://a.b/c?d=1"};

bool is_space(const std::string& utf8, std::size_t i) { return space_at(utf8, i) != 0; }

// What Discord's own rules read otherwise in what to_markdown writes today,
// or null: an escaped `~` or `|` just before `~~` or `||` (those rules read
// no escapes), a `~~` closed just before `_` (which keeps it open), a URL in
// angle brackets holding a marker's character inside markers (the closers
// do not stop at the brackets); and a click that markdown cannot hold as a
// link, written beside its text as `text (<url>)` because the text names
// another place.
const char* writer_limit(std::string_view md) {
    for (std::string_view click : kClicks)
        if (md.find(" (<" + std::string(click) + ">)") != std::string_view::npos) return "a click shown beside its text";
    unsigned open = 0;  // bits: spoiler 1, strike 2, underline 4, bold 8, italic 16
    for (std::size_t i = 0; i < md.size();) {
        if (md[i] == '\\') {
            if (i + 3 < md.size() && (md[i + 1] == '~' || md[i + 1] == '|') && md[i + 2] == md[i + 1] &&
                md[i + 3] == md[i + 1])
                return "an escape before ~~ or ||";
            i += 2;
            continue;
        }
        if (md.substr(i).starts_with("<http")) {
            const std::size_t close = md.find_first_of(" <>", i + 1);
            if (close != std::string_view::npos && md[close] == '>') {
                if (open && md.substr(i, close - i).find_first_of("*_~|") != std::string_view::npos)
                    return "a marker's character in a URL";
                i = close + 1;
                continue;
            }
        }
        static constexpr std::pair<std::string_view, unsigned> kMarkers[] = {
            {"||", 1}, {"~~", 2}, {"__", 4}, {"***", 24}, {"**", 8}, {"*", 16}};
        bool marker = false;
        for (const auto& [m, bits] : kMarkers)
            if (md.substr(i).starts_with(m)) {
                if (bits == 2 && (open & 2) && i + 2 < md.size() && md[i + 2] == '_') return "~~ closed before _";
                open ^= bits;
                i += m.size();
                marker = true;
                break;
            }
        if (!marker) ++i;
    }
    return nullptr;
}

struct Char {
    char32_t c;
    Style style;
    std::string url;
    bool space;
};

void check_round_trip(FuzzedDataProvider& in) {
    static const bool writes_links = [] {
        RubricBuilder b;
        auto a = std::make_shared<SpanAttributes>();
        a->click = ClickEvent{"open_url", std::string(kClicks[0])};
        b.append("x", std::nullopt, Style{}, a);
        return to_markdown(std::move(b).build(), false).find("](") != std::string::npos;
    }();
    RubricBuilder b;
    std::vector<Char> want;
    const int spans = in.ConsumeIntegralInRange(1, 7);
    for (int k = 0; k < spans; ++k) {
        std::string text;
        std::vector<std::string> urls;  // per byte of the text
        const int pieces = in.ConsumeIntegralInRange(0, 5);
        for (int p = 0; p < pieces; ++p) {
            const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) + std::size(kUrls) - 1);
            const std::string_view piece = pick < std::size(kPieces) ? kPieces[pick] : kUrls[pick - std::size(kPieces)];
            text += piece;
            urls.resize(text.size());
            if (pick >= std::size(kPieces))
                std::fill(urls.end() - piece.size(), urls.end() - 1, std::string(piece.substr(0, piece.size() - 1)));
        }
        Style style = Style::from_bits(in.ConsumeIntegral<std::uint8_t>());
        SharedAttributes attributes;
        std::string click;
        if (in.ConsumeIntegralInRange(0, 5) == 0) {
            click = kClicks[in.ConsumeBool()];
            auto a = std::make_shared<SpanAttributes>();
            a->click = ClickEvent{"open_url", click};
            attributes = a;
        }
        for (std::size_t i = 0; i < text.size();) {
            std::size_t next = i;
            const char32_t c = utf8::next(text, next);
            Char ch{c, style, writes_links && !click.empty() ? click : urls[i], is_space(text, i)};
            if (!ch.url.empty()) ch.style.underlined = true;
            if (c != 0x200B) want.push_back(std::move(ch));
            i = next;
        }
        b.append(text, std::nullopt, style, attributes);
    }
    const std::string md = to_markdown(std::move(b).build(), false);
    if (writer_limit(md)) return;
    const Rubric back = parse_markdown(md, {});
    std::vector<Char> got;
    for (const SpanView s : back) {
        const std::string text = to_utf8(s.text);
        const std::string url = s.attributes && s.attributes->click ? s.attributes->click->value : std::string();
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = utf8::next(text, i);
            if (c != 0x200B) got.push_back({c, s.style, url, false});
        }
    }
    FUZZ_CHECK(got.size() == want.size(), "to_markdown's output reads back to another text");
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i].c == want[i].c, "to_markdown's output reads back to another text");
        if (want[i].space) continue;
        FUZZ_CHECK(got[i].style == want[i].style, "to_markdown's output reads back to other flags");
        FUZZ_CHECK(got[i].url == want[i].url, "to_markdown's output reads back to other links");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int part = data[0] % 6;
    if (part < 3) {
        check_message(fuzz::as_text(data + 1, size - 1), static_cast<Spoilers>(part));
    } else {
        FuzzedDataProvider in(data + 1, size - 1);
        check_round_trip(in);
    }
    return 0;
}
