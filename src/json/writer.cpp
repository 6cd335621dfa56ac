// The JSON component writer: one compact object per span.
#include <array>
#include <cstdint>

#include "json/json.hpp"

namespace rubric {
namespace {

// How each byte of a span's text is written: as itself, or escaped. Every
// byte from 0x20 up (all of UTF-8's multi-byte forms, and 0x7F) is written
// unchanged except `"` and `\`.
enum Escape : std::uint8_t {
    kVerbatim = 0,
    kBackslashed,  // `\` then the byte itself: `\\`, `\"`
    kLineFeed,     // `\n`
    kUnicode,      // `\u00XX`, lower-case hex digits
};

constexpr std::array<std::uint8_t, 256> make_escapes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kUnicode;
    t['\n'] = kLineFeed;
    t['"'] = kBackslashed;
    t['\\'] = kBackslashed;
    return t;
}
constexpr auto kEscapes = make_escapes();

constexpr std::uint8_t escape_of(unsigned char c) noexcept { return kEscapes[c]; }

// Appends `text` as the contents of a JSON string. Doubling backslashes
// before anything else adds its own backslashes gives the same text as
// escaping each byte once, which is what this does.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::uint8_t how = escape_of(c);
        if (how == kVerbatim) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (how) {
            case kBackslashed:
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
                break;
            case kLineFeed: out.append("\\n"); break;
            default: {
                const char u[] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 15]};
                out.append(u, sizeof u);
                break;
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

void append_color(std::string& out, const TextColor& color) {
    out.append(",\"color\":\"");
    if (color.is_named()) {
        out.append(color.named().name());
    } else {
        const Rgb c = color.rgb();
        const char hex[] = {'#', kLowerHexDigits[c.r >> 4], kLowerHexDigits[c.r & 15], kLowerHexDigits[c.g >> 4],
                            kLowerHexDigits[c.g & 15],      kLowerHexDigits[c.b >> 4], kLowerHexDigits[c.b & 15]};
        out.append(hex, sizeof hex);
    }
    out.push_back('"');
}

void append_span(std::string& out, const SpanView& span) {
    out.append("{\"text\":\"");
    if (span.text.encoding() == Encoding::Utf8) append_escaped(out, span.text.utf8());
    else append_escaped(out, to_utf8(span.text));
    out.push_back('"');
    if (span.color) append_color(out, *span.color);
    const std::uint8_t bits = span.style.bits();
    for (std::size_t i = 0; i < kFlagNames.size(); ++i) {
        if (!(bits >> i & 1)) continue;
        out.append(",\"");
        out.append(kFlagNames[i]);
        out.append("\":true");
    }
    out.push_back('}');
}

constexpr std::string_view kEmptyComponent = "{\"text\":\"\"}";

// Room for a span's object without its escapes: the members' punctuation,
// the longest colour name and all five flags.
constexpr std::size_t kSpanOverhead = 128;

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) { append_escaped(out, text); }

std::string span_to_json(const SpanView& span) {
    std::string out;
    out.reserve(span.text.size() + kSpanOverhead);
    append_span(out, span);
    return out;
}

std::string to_json(const Rubric& rubric) {
    const std::size_t count = rubric.span_count();
    if (count == 0) return std::string(kEmptyComponent);
    if (count == 1) return span_to_json(rubric.span(0));
    std::size_t size = kEmptyComponent.size() + 2 + rubric.text().size() + count * kSpanOverhead;
    std::string out;
    out.reserve(size);
    out.push_back('[');
    out.append(kEmptyComponent);
    for (const SpanView span : rubric) {
        out.push_back(',');
        append_span(out, span);
    }
    out.push_back(']');
    return out;
}

}  // namespace rubric
