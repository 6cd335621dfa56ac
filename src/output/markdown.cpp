// Discord's markdown: emphasis markers around the spans, or an `ansi` block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "output/markdown_space.hpp"
#include "output/output.hpp"
#include "output/sgr.hpp"

namespace rubric {
namespace {

// The markers, outermost first: the order they are opened in when several
// start on the same span.
enum Marker : std::uint8_t { kSpoiler, kStrike, kUnderline, kBold, kItalic, kMarkerCount };

constexpr std::array<std::string_view, kMarkerCount> kMarkers{"||", "~~", "__", "**", "*"};

bool wants(Style st, Marker m) noexcept {
    switch (m) {
        case kSpoiler: return st.obfuscated;
        case kStrike: return st.strikethrough;
        case kUnderline: return st.underlined;
        case kBold: return st.bold;
        default: return st.italic;
    }
}

constexpr std::array<bool, 256> make_escaped() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("\\*_~`|<>#-+[]()")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr auto kEscaped = make_escaped();

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Whitespace as Discord's markdown reads it (JavaScript's \s): tab to
// carriage return, space, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000, U+FEFF. The length in UTF-8 bytes of the one at
// text[i], or 0.
std::size_t space_at(std::string_view text, std::size_t i) noexcept {
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned a = at(0), b = at(1), c = at(2);
    if ((a >= '\t' && a <= '\r') || a == ' ') return 1;
    if (a == 0xC2 && b == 0xA0) return 2;
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF) && c >= 0x80) return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
    if (a == 0xEF && b == 0xBB && c == 0xBF) return 3;
    return 0;
}

namespace {

// The length of the whitespace that ends at text[end - 1], or 0.
std::size_t space_before(std::string_view text, std::size_t end) noexcept {
    for (std::size_t n = 1; n <= 3 && n <= end; ++n)
        if (space_at(text, end - n) == n) return n;
    return 0;
}

// The length of the http(s) URL that starts at text[i], 0 when none does:
// `http://` or `https://` and what follows up to a space, `<` or `>`, less
// trailing punctuation (`.,:;!?"'` and a `)` or `]` that closes nothing in
// the URL), which ends the sentence around it.
std::size_t url_length(std::string_view text, std::size_t i) noexcept {
    const std::string_view rest = text.substr(i);
    const std::size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
    if (scheme == 0) return 0;
    std::size_t n = scheme;
    while (n < rest.size() && !is_space(rest[n]) && rest[n] != '<' && rest[n] != '>') ++n;
    while (n > scheme) {
        const char last = rest[n - 1];
        if (last == ')' || last == ']') {
            const std::string_view url = rest.substr(0, n);
            const char open = last == ')' ? '(' : '[';
            if (std::count(url.begin(), url.end(), open) >= std::count(url.begin(), url.end(), last)) break;
        } else if (std::string_view(".,:;!?\"'").find(last) == std::string_view::npos) {
            break;
        }
        --n;
    }
    return n > scheme ? n : 0;
}

class MarkdownWriter {
public:
    explicit MarkdownWriter(std::string& out) : out_(out) {}

    void write(const SpanView& span) {
        const std::string_view text = utf8_of(span.text, text_);
        std::size_t begin = 0, end = text.size();
        while (begin < end)
            if (const std::size_t n = space_at(text, begin)) begin += n;
            else break;
        while (end > begin)
            if (const std::size_t n = space_before(text, end)) end -= n;
            else break;
        if (begin == end) {  // only whitespace: it changes no marker
            pending_.append(text);
            return;
        }
        // Close from the innermost marker down to the outermost one this span
        // does not want, then open what it wants that is not open.
        std::size_t keep = 0;
        while (keep < open_.size() && wants(span.style, open_[keep])) ++keep;
        const char closed = close_to(keep);
        const std::size_t closed_end = out_.size();
        append_plain(pending_);
        pending_.clear();
        append_plain(text.substr(0, begin));
        for (int m = 0; m < kMarkerCount; ++m) {
            const auto marker = static_cast<Marker>(m);
            if (!wants(span.style, marker) || is_open(marker)) continue;
            // Right after a closing marker of the same character, an opening
            // one would read as part of it.
            if (closed == kMarkers[marker].front() && out_.size() == closed_end) out_.append("\xE2\x80\x8B");
            out_.append(kMarkers[marker]);
            open_.push_back(marker);
            line_ = kOther;
        }
        append_escaped(text.substr(begin, end - begin));
        pending_.assign(text.substr(end));
    }

    void finish() {
        close_to(0);
        append_plain(pending_);
    }

private:
    // What the current line holds so far, for the `.` of an ordered list.
    enum Line : std::uint8_t { kBlank, kDigits, kOther };

    bool is_open(Marker m) const noexcept {
        for (Marker o : open_)
            if (o == m) return true;
        return false;
    }

    // Closes the markers above the first `keep`; the first character of the
    // last one closed, or 0 when none was.
    char close_to(std::size_t keep) {
        char last = 0;
        while (open_.size() > keep) {
            out_.append(kMarkers[open_.back()]);
            last = kMarkers[open_.back()].front();
            open_.pop_back();
            line_ = kOther;
        }
        return last;
    }

    void track(char c) noexcept {
        if (c == '\n') line_ = kBlank;
        else if (c >= '0' && c <= '9') line_ = line_ == kOther ? kOther : kDigits;
        else if (c != ' ' || line_ != kBlank) line_ = kOther;
    }

    void append_plain(std::string_view text) {
        for (char c : text) track(c);
        out_.append(text);
    }

    // The text with markdown characters escaped. A URL goes in angle
    // brackets, as it stands: Discord links a bare URL before it reads
    // escapes, and would take backslashes and the markers after it into the
    // link; in brackets the link is exactly the URL (shown without them,
    // and without a preview).
    void append_escaped(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == 'h')
                if (const std::size_t n = url_length(text, i)) {
                    out_.push_back('<');
                    append_plain(text.substr(i, n));
                    out_.push_back('>');
                    i += n - 1;
                    continue;
                }
            if (kEscaped[static_cast<unsigned char>(c)] || (c == '.' && line_ == kDigits)) out_.push_back('\\');
            out_.push_back(c);
            track(c);
        }
    }

    std::string& out_;
    std::vector<Marker> open_;
    std::string pending_;
    std::string text_;
    Line line_ = kBlank;
};

}  // namespace

std::string to_markdown(const Rubric& rubric, bool ansi) {
    std::string out;
    if (ansi) {
        if (is_empty(rubric)) return out;
        out.append("```ansi\n");
        sgr::append_spans(out, rubric, sgr::Dialect::Discord, AnsiColors::Truecolor);
        out.append("\n```");
        return out;
    }
    MarkdownWriter writer(out);
    for (const SpanView span : rubric)
        if (!span.text.empty()) writer.write(span);
    writer.finish();
    return out;
}

}  // namespace rubric
