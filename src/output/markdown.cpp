// Discord's markdown: emphasis markers around the spans, or an `ansi` block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "output/markdown_space.hpp"
#include "output/output.hpp"
#include "output/sgr.hpp"
#include "output/shown_text.hpp"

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

constexpr char kUpperHex[] = "0123456789ABCDEF";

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

// Where the text lies between the whitespace at its ends: [first, second).
std::pair<std::size_t, std::size_t> unspaced(std::string_view text) noexcept {
    std::size_t begin = 0, end = text.size();
    while (begin < end)
        if (const std::size_t n = space_at(text, begin)) begin += n;
        else break;
    while (end > begin)
        if (const std::size_t n = space_before(text, end)) end -= n;
        else break;
    return {begin, end};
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

// The URL a span's click opens when Discord can link it: an `open_url`
// value that starts with `http://` or `https://` (the scheme in any case)
// and names a host; empty otherwise.
std::string_view link_url(const SpanView& span) noexcept {
    const SpanAttributes* a = span.attributes;
    if (!a || !a->click || a->click->action != "open_url") return {};
    const std::string_view url = a->click->value;
    const std::size_t colon = url.find("://");
    if (colon != 4 && colon != 5) return {};
    for (std::size_t i = 0; i < colon; ++i)
        if ((url[i] | 0x20) != "https"[i]) return {};
    const std::size_t host = colon + 3;
    if (host == url.size() || std::string_view("/?#\\").find(url[host]) != std::string_view::npos) return {};
    return url;
}

// ASCII letters in lower case.
void lower_ascii(std::string& s) noexcept {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

// A host or a word for comparing with one: in lower case, without the dots
// at its ends and a leading `www.`.
std::string comparable_host(std::string s) {
    lower_ascii(s);
    while (!s.empty() && s.back() == '.') s.pop_back();
    while (!s.empty() && s.front() == '.') s.erase(0, 1);
    if (s.starts_with("www.")) s.erase(0, 4);
    return s;
}

// The host of a link_url: the authority less what an `@` puts before it and
// a port.
std::string host_of(std::string_view url) {
    std::string_view authority = url.substr(url.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) authority = authority.substr(0, authority.find(']') + 1);
    else authority = authority.substr(0, authority.find(':'));
    return comparable_host(std::string(authority));
}

// Whether a word (a run of ASCII letters, digits, `-` and `.`, and non-ASCII
// characters, with the ideographic and full-width dots taken as `.`) reads
// as a domain: two labels or more, the last of two characters or more and
// not all digits, or four labels of digits (an IPv4 address).
bool is_domain(std::string_view word) noexcept {
    if (word.size() < 3) return false;
    std::size_t labels = 1, last = 0;
    bool digits_only = true, all_digits = true;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '.') {
            if (i == 0 || word[i - 1] == '.') return false;
            ++labels;
            last = i + 1;
            digits_only = true;
        } else if (word[i] < '0' || word[i] > '9') {
            digits_only = all_digits = false;
        }
    }
    if (labels < 2 || last == word.size()) return false;
    return (word.size() - last >= 2 && !digits_only) || (labels == 4 && all_digits);
}

// Whether the text holds a word that reads as a domain other than `host`.
bool names_another_host(std::string_view text, const std::string& host) {
    static constexpr std::string_view kDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string word;
    const auto ends_word = [&] {
        const std::string w = comparable_host(word);
        word.clear();
        return is_domain(w) && w != host;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        bool dot = false;
        for (std::string_view d : kDots)
            if (text.compare(i, d.size(), d) == 0) dot = true, i += d.size() - 1;
        if (dot) word.push_back('.');
        else if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '.')
            word.push_back(static_cast<char>(c));
        else if (!word.empty() && ends_word())
            return true;
    }
    return !word.empty() && ends_word();
}

// The bytes a link target percent-encodes: those no URL holds as they are
// (controls, space, non-ASCII, `" < > \ ^ ` { | }`) and the parentheses,
// which would end the target of a masked link.
constexpr std::array<bool, 256> make_encoded() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c <= ' ' || c >= 0x7F;
    for (char c : std::string_view("\"<>\\^`{|}()")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr auto kEncoded = make_encoded();

// A link_url as a target inside `<` and `>`: the scheme in lower case, the
// bytes of kEncoded percent-encoded, and the `@` of `@everyone` and `@here`
// too, so that the target pings no one.
void append_target(std::string& out, std::string_view url) {
    const std::size_t scheme = url.find("://");
    out.append(scheme == 5 ? "https" : "http");
    for (std::size_t i = scheme; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        const bool mention = c == '@' && (url.compare(i + 1, 8, "everyone") == 0 || url.compare(i + 1, 4, "here") == 0);
        if (kEncoded[c] || mention) {
            out.push_back('%');
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

// How a run of spans that open one URL is written.
enum class LinkForm : std::uint8_t {
    kMasked,  // [text](<url>)
    kAfter,   // text (<url>): the text names another URL or host, or holds
              // what a masked link's text cannot (brackets, a line break)
    kSelf,    // the text is the URL, and links itself
};

LinkForm link_form(std::string_view text, std::string_view url, bool one_span) {
    if (one_span && text == url && url_length(text, 0) == text.size()) {
        std::string target;
        append_target(target, url);
        if (target == url) return LinkForm::kSelf;
    }
    if (text.find("://") != std::string_view::npos || text.find_first_of("[]\n") != std::string_view::npos)
        return LinkForm::kAfter;
    return names_another_host(text, host_of(url)) ? LinkForm::kAfter : LinkForm::kMasked;
}

class MarkdownWriter {
public:
    explicit MarkdownWriter(std::string& out) : out_(out) {}

    // A span and its text as ShownText has it.
    void write(const SpanView& span, std::string_view text) {
        const auto [begin, end] = unspaced(text);
        if (begin == end) {  // only whitespace: it changes no marker
            pending_.append(text);
            return;
        }
        // Close from the innermost marker down to the outermost one this span
        // does not want, then open what it wants that is not open.
        std::size_t keep = 0;
        while (keep < open_.size() && wants(span.style, open_[keep])) ++keep;
        close_to(keep);
        append_plain(pending_);
        pending_.clear();
        append_plain(text.substr(0, begin));
        if (link_ == kLinkWaiting) {  // the link's first text: its `[` goes outside the whitespace
            link_ = kLinkWritten;
            if (link_form_ == LinkForm::kMasked) {
                out_.push_back('[');
                line_ = kOther;
            }
        }
        for (int m = 0; m < kMarkerCount; ++m) {
            const auto marker = static_cast<Marker>(m);
            if (!wants(span.style, marker) || is_open(marker)) continue;
            // Right after a closing marker of the same character, an opening
            // one would read as part of it.
            if (closed_ == kMarkers[marker].front() && out_.size() == closed_end_) out_.append(kZeroWidthSpace);
            out_.append(kMarkers[marker]);
            open_.push_back(marker);
            line_ = kOther;
        }
        append_escaped(text.substr(begin, end - begin));
        pending_.assign(text.substr(end));
    }

    // The spans from here to end_link open `url`, to be written in `form`.
    // No marker stays open across the link's ends.
    void begin_link(std::string_view url, LinkForm form) {
        close_to(0);
        link_ = kLinkWaiting;
        link_form_ = form;
        target_.clear();
        append_target(target_, url);
    }

    // After the link's last span: its target, unless it showed no text.
    void end_link() {
        const bool written = link_ == kLinkWritten;
        link_ = kNoLink;
        if (!written || link_form_ == LinkForm::kSelf) return;
        close_to(0);
        out_.append(link_form_ == LinkForm::kMasked ? "](<" : " (<");
        out_.append(target_);
        out_.append(">)");
        line_ = kOther;
    }

    void finish() {
        end_link();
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

    // Closes the markers above the first `keep`, noting the first character
    // of the last one closed and where it ends.
    void close_to(std::size_t keep) {
        while (open_.size() > keep) {
            out_.append(kMarkers[open_.back()]);
            closed_ = kMarkers[open_.back()].front();
            closed_end_ = out_.size();
            open_.pop_back();
            line_ = kOther;
        }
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

    enum Link : std::uint8_t { kNoLink, kLinkWaiting, kLinkWritten };

    std::string& out_;
    std::vector<Marker> open_;
    std::string pending_;
    Line line_ = kBlank;
    char closed_ = 0;
    std::size_t closed_end_ = 0;
    Link link_ = kNoLink;
    LinkForm link_form_ = LinkForm::kMasked;
    std::string target_;
};

// The form of the link that starts at span `first`: its spans are those up
// to the first with text and another URL.
LinkForm run_form(const Rubric& rubric, const ShownText& shown, std::size_t first, std::string_view url) {
    std::string text;
    std::size_t spans = 0;
    for (std::size_t i = first; i < rubric.span_count(); ++i) {
        const SpanView span = rubric.span(i);
        if (span.text.empty()) continue;
        if (link_url(span) != url) break;
        text.append(shown.span(i));
        ++spans;
    }
    const auto [begin, end] = unspaced(text);
    return link_form(std::string_view(text).substr(begin, end - begin), url, spans == 1);
}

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
    const ShownText shown(rubric, true);
    MarkdownWriter writer(out);
    std::string_view link;
    for (std::size_t i = 0; i < rubric.span_count(); ++i) {
        const SpanView span = rubric.span(i);
        if (span.text.empty()) continue;
        if (const std::string_view url = link_url(span); url != link) {
            writer.end_link();
            link = url;
            if (!url.empty()) writer.begin_link(url, run_form(rubric, shown, i, url));
        }
        writer.write(span, shown.span(i));
    }
    writer.finish();
    return out;
}

}  // namespace rubric
