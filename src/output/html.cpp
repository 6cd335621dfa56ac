// The HTML writer: one `<span>` per formatted span, escaped text; consecutive
// spans with one link and title share one element that carries them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "output/output.hpp"

namespace rubric {
namespace {

// What each byte of a text is written as; empty for the bytes written as
// themselves. The line feed is the caller's.
constexpr std::array<std::string_view, 256> make_entities() {
    std::array<std::string_view, 256> t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['"'] = "&quot;";
    t['\''] = "&#39;";
    t['\r'] = "&#13;";
    return t;
}
constexpr auto kEntities = make_entities();

constexpr char kLowerHex[] = "0123456789abcdef";

void append_hex_color(std::string& out, Rgb c) {
    const char hex[] = {'#', kLowerHex[c.r >> 4], kLowerHex[c.r & 15], kLowerHex[c.g >> 4],
                        kLowerHex[c.g & 15],      kLowerHex[c.b >> 4], kLowerHex[c.b & 15]};
    out.append(hex, sizeof hex);
}

// Whether `url` starts with the scheme http or https, in any case. Browsers
// drop leading spaces and controls and ignore tabs and line feeds inside a
// scheme, so the scheme must be the URL's very first bytes.
bool is_web_url(std::string_view url) noexcept {
    const auto starts_with = [url](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) != scheme[i]) return false;
        }
        return true;
    };
    return starts_with("http:") || starts_with("https:");
}

// The attributes of a span's element, gathered before it is opened: each is
// a list of items, joined by `separator` when written. The items are class
// names and style declarations made here of letters, digits and `#:;. -`,
// which need no escaping; a value taken from the text would.
struct Attribute {
    std::string_view name;
    char separator;
    std::string value;

    void add(std::string_view item) {
        if (!value.empty()) value.push_back(separator);
        value.append(item);
    }
    void write(std::string& out) const {
        if (value.empty()) return;
        out.push_back(' ');
        out.append(name);
        out.append("=\"");
        out.append(value);
        out.push_back('"');
    }
};

constexpr Rgb kWhite{255, 255, 255};

// What a span's attributes make of its element: the URL of its link (an
// open_url click with a web URL; null for none) and its title (the plain
// text of a show_text hover; empty for none).
struct Element {
    std::optional<std::string_view> href;
    std::string_view title;

    bool any() const noexcept { return href || !title.empty(); }
    friend bool operator==(const Element&, const Element&) = default;
};

// Writes spans one after another; its buffers are kept from span to span.
class SpanWriter {
public:
    explicit SpanWriter(HtmlOptions options) : options_(options) {}

    // The element of span attributes, its title kept in `storage`.
    static Element element_of(const SpanAttributes* attributes, std::string& storage) {
        Element e;
        if (attributes && attributes->click && attributes->click->action == "open_url" &&
            is_web_url(attributes->click->value))
            e.href = std::string_view(attributes->click->value);
        if (const Rubric* hover = hover_text(attributes)) e.title = utf8_of(plain_text(*hover), storage);
        return e;
    }

    // Spans sharing one link and title: one element holds them, and each
    // span inside is an element for its colour, flags and shadow alone.
    void open(std::string& out, const Element& e) {
        classes_.value.clear();
        style_.value.clear();
        start_tag(out, e);
    }
    static void close(std::string& out, const Element& e) { out.append(e.href ? "</a>" : "</span>"); }

    // A span in its own element: for `e`, its link and title, and for its
    // colour, flags and shadow (none of them: bare text).
    void write(std::string& out, const SpanView& span, const Element& e) {
        classes_.value.clear();
        style_.value.clear();
        add_color(span);
        add_flags(span.style);
        if (options_.shadow) add_shadow(span);
        const bool element = e.any() || !classes_.value.empty() || !style_.value.empty();
        if (element) start_tag(out, e);
        append_html_escaped(out, utf8_of(span.text, text_), "<br>");
        if (element) close(out, e);
    }

private:
    void start_tag(std::string& out, const Element& e) {
        out.push_back('<');
        out.append(e.href ? "a" : "span");
        if (e.href) write_escaped_attribute(out, "href", *e.href);
        classes_.write(out);
        style_.write(out);
        if (!e.title.empty()) write_escaped_attribute(out, "title", e.title);
        out.push_back('>');
    }

    // The span's own shadow colour (its alpha as two more digits), or the
    // game's from its colour.
    void add_shadow(const SpanView& span) {
        item_.assign("text-shadow:0.125em 0.125em 0 ");
        if (span.attributes && span.attributes->shadow_color) {
            const ShadowColor c = *span.attributes->shadow_color;
            append_hex_color(item_, Rgb{c.r, c.g, c.b});
            item_.push_back(kLowerHex[c.a >> 4]);
            item_.push_back(kLowerHex[c.a & 15]);
        } else {
            append_hex_color(item_, span.color ? span.color->shadow_rgb() : TextColor(kWhite).shadow_rgb());
        }
        style_.add(item_);
    }

    // The text a `show_text` hover shows; null for other hovers and none.
    static const Rubric* hover_text(const SpanAttributes* attributes) noexcept {
        if (!attributes || !attributes->hover || attributes->hover->action != "show_text") return nullptr;
        const auto* text = std::get_if<std::shared_ptr<const Rubric>>(&attributes->hover->value);
        return text ? text->get() : nullptr;
    }

    // ` name="value"` with the value escaped; a line feed in it as `&#10;`.
    static void write_escaped_attribute(std::string& out, std::string_view name, std::string_view value) {
        out.push_back(' ');
        out.append(name);
        out.append("=\"");
        append_html_escaped(out, value, "&#10;");
        out.push_back('"');
    }

    void add_color(const SpanView& span) {
        if (!span.color) return;
        if (options_.classes && span.color->is_named()) {
            item_.assign("mc-");
            for (char c : span.color->named().name()) item_.push_back(c == '_' ? '-' : c);
            classes_.add(item_);
        } else {
            item_.assign("color:");
            append_hex_color(item_, span.color->rgb());
            style_.add(item_);
        }
    }

    void add_flags(Style st) {
        if (options_.classes) {
            if (st.bold) classes_.add("mc-bold");
            if (st.italic) classes_.add("mc-italic");
            if (st.underlined) classes_.add("mc-underlined");
            if (st.strikethrough) classes_.add("mc-strikethrough");
        } else {
            if (st.bold) style_.add("font-weight:bold");
            if (st.italic) style_.add("font-style:italic");
            if (st.underlined && st.strikethrough) style_.add("text-decoration:underline line-through");
            else if (st.underlined) style_.add("text-decoration:underline");
            else if (st.strikethrough) style_.add("text-decoration:line-through");
        }
        if (st.obfuscated) classes_.add("mc-obfuscated");
    }

    HtmlOptions options_;
    Attribute classes_{"class", ' ', {}};
    Attribute style_{"style", ';', {}};
    std::string item_;
    std::string text_;
};

}  // namespace

void append_html_escaped(std::string& out, std::string_view text, std::string_view line_feed) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view entity = c == '\n' ? line_feed : kEntities[c];
        std::size_t length = 1;
        // U+2028 and U+2029 (E2 80 A8, E2 80 A9) break lines too: as
        // references, so the output stays one line wherever it is pasted.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) | 1) == 0xA9) {
            entity = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "&#8232;" : "&#8233;";
            length = 3;
        }
        if (entity.empty()) continue;
        out.append(text.data() + run, i - run);
        out.append(entity);
        run = i + length;
        i += length - 1;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string_view utf8_of(TextView text, std::string& storage) {
    if (text.encoding() == Encoding::Utf8) return text.utf8();
    storage = to_utf8(text);
    return storage;
}

std::string to_html(const Rubric& rubric, HtmlOptions options) {
    std::string out;
    out.reserve(rubric.text().size() + 64 * rubric.span_count());
    SpanWriter writer(options);
    std::string title, other_title;
    const std::size_t n = rubric.span_count();
    for (std::size_t i = 0; i < n;) {
        const SpanView first = rubric.span(i);
        if (first.text.empty()) {
            ++i;
            continue;
        }
        // The spans after it with the same link and title (empty ones
        // between them left out): written in one element when there are any.
        const Element e = SpanWriter::element_of(first.attributes, title);
        std::size_t end = i + 1, shared = 1;
        for (; e.any() && end < n; ++end) {
            const SpanView s = rubric.span(end);
            if (s.text.empty()) continue;
            if (s.attributes != first.attributes && SpanWriter::element_of(s.attributes, other_title) != e) break;
            ++shared;
        }
        if (shared == 1) {
            writer.write(out, first, e);
            ++i;
            continue;
        }
        writer.open(out, e);
        for (; i < end; ++i)
            if (const SpanView s = rubric.span(i); !s.text.empty()) writer.write(out, s, Element{});
        SpanWriter::close(out, e);
    }
    return out;
}

}  // namespace rubric
