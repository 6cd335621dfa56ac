// Discord's markdown read into spans, as Discord's client shows a message.
//
// Discord's rules are simple-markdown's: at each position the first rule
// that matches takes the text, a delimited rule's content runs to the first
// closer its pattern accepts (lazily), and the content is read again by the
// same rules. Read literally, each opener scans ahead for its closer, and a
// text of openers without closers (100,000 `*`) costs the square of its
// length. Here one pass over the text first lists, for each kind of closer,
// the places where one may stand, and an opener finds its closer by moving a
// cursor forward in that list. The reader only moves forward, so every
// cursor does too, and the whole read is linear in the text. What the lists
// cannot know is what a region's end cuts (a run of `*` that goes on past
// the end of a bold's content closes inside it): those few checks look at
// the bytes beside the end.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/markdown_space.hpp"
#include "output/output.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

using Pos = std::size_t;
constexpr Pos kNone = static_cast<Pos>(-1);

constexpr bool is_alnum(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// JavaScript's \w: what `_` italics need on their outer side.
constexpr bool is_word(char c) noexcept { return is_alnum(c) || c == '_'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `text` holds `word` at `at`, ASCII letters in any case.
bool has_at(std::string_view text, Pos at, std::string_view word, bool any_case) noexcept {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char c = text[at + k];
        if ((any_case ? lower(c) : c) != word[k]) return false;
    }
    return true;
}

// The length of the http:// or https:// at `at`, or 0.
std::size_t web_scheme_at(std::string_view text, Pos at, bool any_case) noexcept {
    return has_at(text, at, "https://", any_case) ? 8 : has_at(text, at, "http://", any_case) ? 7 : 0;
}

// The bytes the reader stops at: where a rule may start.
constexpr std::array<bool, 256> make_special() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("\n\\|`<h[*_~")) t[static_cast<unsigned char>(c)] = true;
    t[0xC2] = true;  // the first byte of the shrug's U+00AF
    return t;
}
constexpr auto kSpecial = make_special();

// The bytes the index pass stops at: markers and backslashes.
constexpr std::array<bool, 256> make_indexed() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("*_~|`\\")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr auto kIndexed = make_indexed();

constexpr std::string_view kShrug = "\xC2\xAF\\_(\xE3\x83\x84)_/\xC2\xAF";

// Sorted, disjoint ranges [lo, hi] of the places where one kind of closer
// may stand. A cursor answers "the first place at or after x": the reader
// asks with x that only grow, so the cursor walks the list once; an x below
// the last one is found by binary search, in case.
class Places {
public:
    struct Range {
        Pos lo, hi;
    };

    void add(Pos lo, Pos hi) {
        if (lo <= hi) ranges_.push_back({lo, hi});
    }

    Pos first(Pos x, std::size_t& steps) noexcept {
        if (x < last_)
            cursor_ = static_cast<std::size_t>(
                std::partition_point(ranges_.begin(), ranges_.end(), [x](const Range& r) { return r.hi < x; }) -
                ranges_.begin());
        last_ = x;
        while (cursor_ < ranges_.size() && ranges_[cursor_].hi < x) {
            ++cursor_;
            ++steps;
        }
        return cursor_ < ranges_.size() ? std::max(ranges_[cursor_].lo, x) : kNone;
    }

    // The place after `at`, which first() has just returned.
    Pos after(Pos at) const noexcept {
        if (cursor_ >= ranges_.size()) return kNone;
        if (at < ranges_[cursor_].hi) return at + 1;
        return cursor_ + 1 < ranges_.size() ? ranges_[cursor_ + 1].lo : kNone;
    }

    // The range that holds x, or null.
    const Range* holding(Pos x, std::size_t& steps) noexcept {
        const Pos at = first(x, steps);
        return at == x ? &ranges_[cursor_] : nullptr;
    }

private:
    std::vector<Range> ranges_;
    std::size_t cursor_ = 0;
    Pos last_ = 0;
};

// A run of one character that a region's end cuts or ends, seen from
// inside the region: where it starts, and whether its first character is
// escaped or follows whitespace that the `*` italic reads as a unit.
struct Tail {
    Pos start = kNone;
    bool escaped = false;
    bool after_space = false;
};

// What spans are made of: the flags, colour and attributes in effect.
struct Format {
    Style style;
    std::optional<TextColor> color;
    SharedAttributes attributes;

    friend bool operator==(const Format& a, const Format& b) noexcept {
        return a.style == b.style && a.color == b.color && a.attributes == b.attributes;
    }
};

// Collects text into spans, one span for each run of one format.
class Sink {
public:
    void add(TextView text, const Format& f) {
        if (text.empty()) return;
        if (open_ && !(f == format_)) close();
        if (!open_) {
            format_ = f;
            open_ = true;
        }
        builder_.add_text(text);
    }

    Rubric take() && {
        if (open_) close();
        return std::move(builder_).build();
    }

private:
    void close() {
        builder_.end_span(SpanFormat::of(format_.color, format_.style), format_.attributes);
        open_ = false;
    }

    RubricBuilder builder_;
    Format format_;
    bool open_ = false;
};

struct Settings {
    Spoilers spoilers;
    const MentionNames* mentions;
    std::size_t steps = 0;
};

// Where a region of the text ends and what may be read in it. Block rules
// (headings, quotes) only at the start of the message's (or a quote's)
// lines; no link inside a link's text.
struct Region {
    Pos start, end;
    std::size_t depth;
    bool block;
    bool in_quote;
    bool in_link;
    // The runs this region's end cuts, found on first need.
    mutable std::array<std::optional<Tail>, 3> tails{};
};

// What a rule read at a position.
struct Match {
    enum Kind : std::uint8_t {
        None,      // no rule: the byte is text
        Plain,     // text up to `end`
        Newline,   // a line feed, which starts a line
        Text,      // `text` shown for the bytes: an escape, a mention, an emoji, a time
        Code,      // the bytes from..to, as they are
        Emphasis,  // `flag` over the content from..to
        Spoiler,   // a spoiler over the content from..to
        Link,      // the content from..to as a link to `text`
        Url,       // from..to shown as a link to `text`
        Heading,   // bold content from..to, then a line feed when `newline`
        Subtext,   // gray content from..to, then a line feed when `newline`
        Quote,     // `text` read as the quote's own message
    };
    Kind kind = None;
    Pos end = 0;
    Pos from = 0, to = 0;
    Style flag;
    bool newline = false;
    std::string text;
};

// The flag of each marker, as Style's bits: bold 1, italic 2, underlined 4,
// strikethrough 8.
constexpr Style kBold = Style::from_bits(1), kItalic = Style::from_bits(2), kUnderline = Style::from_bits(4),
                kStrike = Style::from_bits(8);

// "YYYY-MM-DD HH:MM:SS UTC" for seconds since 1970 (proleptic Gregorian).
std::string utc_time(std::int64_t seconds) {
    const auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); };
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t in_day = seconds - days * 86400;
    // Days to a civil date: eras of 400 years from March 1st, year 0.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    std::string out;
    const auto put = [&out](std::int64_t v, int width) {
        std::string digits = std::to_string(v);
        if (digits.size() < static_cast<std::size_t>(width)) out.append(width - digits.size(), '0');
        out += digits;
    };
    if (year < 0) out.push_back('-');
    put(year < 0 ? -year : year, 4);
    out.push_back('-');
    put(month, 2);
    out.push_back('-');
    put(day, 2);
    out.push_back(' ');
    put(in_day / 3600, 2);
    out.push_back(':');
    put(in_day / 60 % 60, 2);
    out.push_back(':');
    put(in_day % 60, 2);
    out += " UTC";
    return out;
}

// The seconds JavaScript's dates reach on either side of 1970.
constexpr std::int64_t kMaxSeconds = 8'640'000'000'000;

class Reader {
public:
    Reader(std::string_view text, Settings& settings) : text_(text), settings_(settings) { index(); }

    // Reads the whole text as a message (or as a quote's content) into `out`.
    void read_message(Sink& out, const Format& f, std::size_t depth, bool in_quote) {
        const Region r{0, text_.size(), depth, true, in_quote, false};
        read(0, r, out, f);
    }

private:
    // --- The places of closers, in one pass -------------------------------

    void index() {
        const Pos n = text_.size();
        settings_.steps += n;
        escaped_.assign(n + 1, false);
        std::vector<std::pair<Pos, Pos>> code_runs;  // (length, start) of each run of backticks
        Pos max_code_run = 0;
        Pos i = 0;
        while (i < n) {
            const char c = text_[i];
            if (!kIndexed[static_cast<unsigned char>(c)]) {
                ++i;
                continue;
            }
            if (c == '\\') {
                Pos b = i;
                while (b < n && text_[b] == '\\') ++b;
                if ((b - i) % 2 && b < n) escaped_[b] = true;
                i = b;
                continue;
            }
            // A run of one marker character, [i, b).
            Pos b = i;
            while (b < n && text_[b] == c) ++b;
            const bool esc = escaped_[i];
            const Pos eff = b - i - esc;  // the run less an escaped first character
            switch (c) {
                case '*':
                    star_runs_.add(i, b - 1);
                    if (eff >= 2) strong_.add(b - 2, b - 2);
                    if (eff % 2) {
                        if (eff == 1 && !esc && follows_space(i, 0)) em_dead_.add(i, i);
                        else em_close_.add(b - 1, b - 1);
                    }
                    break;
                case '_':
                    under_runs_.add(i, b - 1);
                    if (eff >= 2) u_.add(b - 2, b - 2);
                    if (eff % 2) {
                        if (b == n || !is_word(text_[b])) em_u_close_.add(b - 1, b - 1);
                        else em_u_dead_.add(b - 1, b - 1);
                    }
                    break;
                case '~': {
                    const Pos before_underscore = b < n && text_[b] == '_';
                    if (b - i >= 2 + before_underscore) strike_.add(i, b - 2 - before_underscore);
                    break;
                }
                case '|':
                    if (b - i >= 2) spoiler_.add(i, b - 2);
                    break;
                default:
                    if (b - i >= 3) fence_.add(i, b - 3);
                    code_runs.push_back({b - i, i});
                    max_code_run = std::max(max_code_run, b - i);
                    break;
            }
            i = b;
        }
        // Runs of backticks by length, for inline code: a closer is a run of
        // exactly the opener's length.
        code_group_.assign(max_code_run + 1, kNone);
        for (const auto& [length, start] : code_runs) {
            if (code_group_[length] == kNone) {
                code_group_[length] = code_lengths_.size();
                code_lengths_.emplace_back();
            }
            code_lengths_[code_group_[length]].add(start, start);
        }
    }

    // --- Reading ----------------------------------------------------------

    void read(Pos i, const Region& r, Sink& out, const Format& f) {
        Pos run = i;
        bool line_start = r.block;
        while (i < r.end) {
            Match m;
            if (line_start) {
                line_start = false;
                m = line_rule(i, r);
            }
            if (m.kind == Match::None) {
                const Pos from = i;
                while (i < r.end && !kSpecial[static_cast<unsigned char>(text_[i])]) ++i;
                settings_.steps += i - from + 1;
                if (i == r.end) break;
                m = rule(i, r);
            }
            if (m.kind == Match::None) {
                ++i;
                continue;
            }
            if (m.kind == Match::Plain) {
                i = m.end;
                continue;
            }
            out.add(text_.substr(run, i - run), f);
            emit(m, r, out, f);
            line_start = r.block && (m.kind == Match::Newline || m.kind == Match::Quote || m.newline);
            i = run = m.end;
        }
        out.add(text_.substr(run, r.end - run), f);
    }

    Region inner(const Region& r, Pos from, Pos to, bool in_link) const {
        return Region{from, to, r.depth + 1, false, r.in_quote, r.in_link || in_link};
    }

    void emit(const Match& m, const Region& r, Sink& out, const Format& f) {
        switch (m.kind) {
            case Match::Newline: out.add(std::string_view("\n"), f); break;
            case Match::Text: out.add(m.text, f); break;
            case Match::Code: out.add(text_.substr(m.from, m.to - m.from), f); break;
            case Match::Emphasis: {
                Format g = f;
                g.style = g.style.merged_with(m.flag);
                read(m.from, inner(r, m.from, m.to, false), out, g);
                break;
            }
            case Match::Spoiler: spoiler(m, r, out, f); break;
            case Match::Link:
            case Match::Url: {
                Format g = f;
                g.style.underlined = true;
                SpanAttributes a = f.attributes ? *f.attributes : SpanAttributes{};
                a.click = ClickEvent{"open_url", m.text};
                g.attributes = std::make_shared<const SpanAttributes>(std::move(a));
                if (m.kind == Match::Url) out.add(text_.substr(m.from, m.to - m.from), g);
                else read(m.from, inner(r, m.from, m.to, true), out, g);
                break;
            }
            case Match::Heading:
            case Match::Subtext: {
                Format g = f;
                if (m.kind == Match::Heading) g.style.bold = true;
                else g.color = TextColor(NamedColor::Gray);
                read(m.from, inner(r, m.from, m.to, false), out, g);
                if (m.newline) out.add(std::string_view("\n"), f);
                break;
            }
            case Match::Quote: {
                Reader quote(m.text, settings_);
                quote.read_message(out, f, r.depth + 1, true);
                break;
            }
            default: break;
        }
    }

    // A spoiler's spans, read apart, then shown as `spoilers` says with a
    // hover that holds them (their text and flags).
    void spoiler(const Match& m, const Region& r, Sink& out, const Format& f) {
        const Region content = inner(r, m.from, m.to, false);
        if (settings_.spoilers == Spoilers::Text) {
            read(m.from, content, out, f);
            return;
        }
        Sink hidden;
        read(m.from, content, hidden, f);
        const Rubric spans = std::move(hidden).take();
        Sink tip;
        for (const SpanView s : spans) tip.add(s.text, Format{s.style, s.color, nullptr});
        const Shared<HoverEvent> hover =
            HoverEvent{"show_text", std::make_shared<const Rubric>(std::move(tip).take())};
        SharedAttributes last_in, last_out;
        for (std::size_t k = 0; k < spans.span_count(); ++k) {
            const SpanView s = spans.span(k);
            const SharedAttributes& own = spans.shared_attributes(k);
            if (!last_out || own != last_in) {
                SpanAttributes a = own ? *own : SpanAttributes{};
                a.hover = hover;
                last_out = std::make_shared<const SpanAttributes>(std::move(a));
                last_in = own;
            }
            Format g{s.style, s.color, last_out};
            if (settings_.spoilers == Spoilers::Obfuscate) g.style.obfuscated = true;
            else g.color = TextColor(NamedColor::Gray);
            out.add(s.text, g);
        }
    }

    // --- Rules at the start of a line -------------------------------------

    Pos line_end(Pos from, Pos end) {
        const std::size_t at = text_.substr(0, end).find('\n', from);
        const Pos le = at == std::string_view::npos ? end : at;
        settings_.steps += le - from;
        return le;
    }

    Match line_rule(Pos i, const Region& r) {
        const Pos e = r.end;
        const char c = text_[i];
        if (c == '#' || (c == '-' && i + 1 < e && text_[i + 1] == '#')) {
            // `#{1,3} +` or `-# +`, then the rest of the line (one of the
            // spaces when only spaces are left).
            Pos k = c == '-' ? i + 2 : i;
            if (c == '#')
                while (k < e && text_[k] == '#' && k - i < 4) ++k;
            if (k - i > 3 || k >= e || text_[k] != ' ') return {};
            Pos from = k;
            while (from < e && text_[from] == ' ') ++from;
            const Pos le = line_end(from, e);
            if (le == from) {
                if (from - k < 2) return {};
                --from;
            }
            Match m;
            m.kind = c == '#' ? Match::Heading : Match::Subtext;
            m.from = from;
            m.to = le;
            m.newline = le < e;
            m.end = le < e ? le + 1 : e;
            return m;
        }
        if ((c == ' ' || c == '>') && !r.in_quote && r.depth + 1 < kMaxMarkdownDepth) return quote(i, r);
        return {};
    }

    // ` *>>> ` and the rest of the message, or lines of ` *> ` and their
    // text; the quote's content is that text without the markers.
    Match quote(Pos i, const Region& r) {
        const Pos e = r.end;
        Pos k = i;
        while (k < e && text_[k] == ' ') ++k;
        settings_.steps += k - i;
        Match m;
        m.kind = Match::Quote;
        if (has_at(text_, k, ">>> ", false) && k + 4 <= e) {
            m.text.assign(text_.substr(k + 4, e - k - 4));
            settings_.steps += e - k;
            m.end = e;
            return m;
        }
        if (!(k + 1 < e && text_[k] == '>' && text_[k + 1] == ' ')) return {};
        for (;;) {
            const Pos le = line_end(k + 2, e);
            m.text.append(text_.substr(k + 2, le - k - 2));
            if (le == e) {
                m.end = e;
                return m;
            }
            m.text.push_back('\n');
            Pos next = le + 1;
            while (next < e && text_[next] == ' ') ++next;
            settings_.steps += next - le;
            if (!(next + 1 < e && text_[next] == '>' && text_[next + 1] == ' ')) {
                m.end = le + 1;
                return m;
            }
            k = next;
        }
    }

    // --- Rules anywhere ---------------------------------------------------

    bool nests(const Region& r) const noexcept { return r.depth + 1 < kMaxMarkdownDepth; }

    Match rule(Pos i, const Region& r) {
        switch (text_[i]) {
            case '\n': {
                if (!r.block) return {};
                Match m;
                m.kind = Match::Newline;
                m.end = i + 1;
                return m;
            }
            case '\\': return escape(i, r);
            case '|': return nests(r) ? delimited(i, r, spoiler_, '|', Match::Spoiler, Style{}) : Match{};
            case '`': return code(i, r);
            case '<': return angle(i, r);
            case 'h': return r.in_link ? Match{} : bare_url(i, r);
            case '[': return nests(r) && !r.in_link ? link(i, r) : Match{};
            case '*': return nests(r) ? star(i, r) : Match{};
            case '_': return nests(r) ? underscore(i, r) : Match{};
            case '~': return nests(r) ? delimited(i, r, strike_, '~', Match::Emphasis, kStrike) : Match{};
            default: break;
        }
        if (has_at(text_, i, kShrug, false) && i + kShrug.size() <= r.end) {
            Match m;
            m.kind = Match::Plain;  // its backslash and underscores are its own
            m.end = i + kShrug.size();
            return m;
        }
        return {};
    }

    // A backslash before anything but a letter, a digit or whitespace.
    Match escape(Pos i, const Region& r) {
        const Pos at = i + 1;
        if (at >= r.end || is_alnum(text_[at]) || space_at(text_, at)) return {};
        const Pos next = std::min<Pos>(at + utf8::sequence_length(static_cast<unsigned char>(text_[at])), r.end);
        Match m;
        m.kind = Match::Text;
        m.text.assign(text_.substr(at, next - at));
        m.end = next;
        return m;
    }

    // `||` and `~~`: the content runs to the first closer of two; `~~`
    // does not close before `_`, which the list of places knows but for a
    // closer at the region's end.
    Match delimited(Pos p, const Region& r, Places& closers, char c, Match::Kind kind, Style flag) {
        const Pos e = r.end, s = p + 2;
        if (s + 3 > e || text_[p + 1] != c) return {};
        Pos j = closers.first(s + 1, settings_.steps);
        if (j == kNone || j + 2 > e) {
            if (text_[e - 1] != c || text_[e - 2] != c) return {};
            j = e - 2;
        }
        Match m;
        m.kind = kind;
        m.flag = flag;
        m.from = s;
        m.to = j;
        m.end = j + 2;
        return m;
    }

    // `**` bold or `*` italic, whichever reads the longer text (the
    // italic on ties).
    Match star(Pos p, const Region& r) {
        const Pos em = em_star(p, r);
        const Pos strong = p + 1 < r.end && text_[p + 1] == '*' ? double_closer(p, r, strong_, 0) : kNone;
        return emphasis(p, em, strong, kBold);
    }

    // `__` underline or `_` italic, the same way.
    Match underscore(Pos p, const Region& r) {
        const Pos em = em_under(p, r);
        const Pos u = p + 1 < r.end && text_[p + 1] == '_' ? double_closer(p, r, u_, 1) : kNone;
        return emphasis(p, em, u, kUnderline);
    }

    static Match emphasis(Pos p, Pos em, Pos twofold, Style twofold_flag) {
        Match m;
        if (em == kNone && twofold == kNone) return m;
        m.kind = Match::Emphasis;
        if (em != kNone && (twofold == kNone || em >= twofold)) {
            m.flag = kItalic;
            m.from = p + 1;
            m.to = em - 1;
            m.end = em;
        } else {
            m.flag = twofold_flag;
            m.from = p + 2;
            m.to = twofold - 2;
            m.end = twofold;
        }
        return m;
    }

    // The run of `c` that the region's end cuts or ends, seen from inside
    // (tail 0 for `*`, 1 for `_`, 2 for backticks); start kNone when the
    // region does not end in `c`.
    const Tail& tail(const Region& r, int kind, char c) {
        std::optional<Tail>& slot = r.tails[kind];
        if (slot) return *slot;
        Tail t;
        Pos a = r.end;
        while (a > r.start && text_[a - 1] == c) --a;
        settings_.steps += r.end - a;
        if (a < r.end) {
            t.start = a;
            t.escaped = escaped_[a];
            t.after_space = follows_space(a, r.start);
        }
        slot = t;
        return *slot;
    }

    // Whether whitespace that the `*` italic reads as a unit (not all of it
    // one escaped character) ends at `at`, looking no further back than
    // `floor`. Each run of whitespace is looked at from the one run of `*`
    // after it.
    bool follows_space(Pos at, Pos floor) {
        Pos w = at;
        while (w > floor)
            if (const std::size_t n = space_before(w)) w -= n;
            else break;
        settings_.steps += at - w;
        return w < at && at - w > (escaped_[w] ? space_at(text_, w) : 0);
    }

    std::size_t space_before(Pos end) const noexcept {
        for (std::size_t n = 1; n <= 3 && n <= end; ++n)
            if (space_at(text_, end - n) == n) return n;
        return 0;
    }

    // The end of `**...**` or `__...__` (kNone without one): the first two
    // of the character that no third follows, and not escaped.
    Pos double_closer(Pos p, const Region& r, Places& closers, int tail_kind) {
        const char c = text_[p];
        const Pos e = r.end, s = p + 2;
        if (s + 3 > e) return kNone;
        const Pos j = closers.first(s + 1, settings_.steps);
        if (j != kNone && j + 2 <= e) return j + 2;
        // A run cut by the region's end closes there.
        if (e < text_.size() && text_[e] == c) {
            const Tail& t = tail(r, tail_kind, c);
            if (t.start != kNone && e - 2 >= s + 1 && e - 2 >= t.start + t.escaped) return e;
        }
        return kNone;
    }

    // The end of a `*` italic, or kNone. Its content is made of `**`, an
    // escaped character, whitespace before anything but a lone `*`, and any
    // other character but `*` and `\`; it closes at a `*` that no `*`
    // follows. In a run of `*` the pairs go first, so an odd run closes at
    // its last `*`, an even one is content, and a lone `*` after whitespace
    // ends the italic's chances.
    Pos em_star(Pos p, const Region& r) {
        const Pos e = r.end, s = p + 1;
        if (s >= e || space_at(text_, s)) return kNone;
        Pos x = s + 1;
        if (text_[s] == '*') {
            const Places::Range* run = star_runs_.holding(s, settings_.steps);
            const Pos b = std::min(run->hi + 1, e);
            if ((b - s) % 2) return b - s >= 3 ? b : kNone;
            x = b;
        }
        if (x >= e) return kNone;
        const Pos close = em_close_.first(x, settings_.steps), dead = em_dead_.first(x, settings_.steps);
        if (std::min(close, dead) < e) return close < dead ? close + 1 : kNone;
        if (e < text_.size() && text_[e] == '*') {
            const Tail& t = tail(r, 0, '*');
            if (t.start == kNone || t.start < x) return kNone;
            const Pos length = e - t.start - t.escaped;
            if (length % 2 && !(length == 1 && t.after_space)) return e;
        }
        return kNone;
    }

    // The end of a `_` italic, or kNone: it opens after a character that is
    // not a letter, digit or `_`, holds `__`, escaped characters and any
    // other character but `_` and `\`, and closes at a `_` before a
    // character that is not one (or the region's end).
    Pos em_under(Pos p, const Region& r) {
        const Pos e = r.end, s = p + 1;
        if (s >= e || (p > r.start && is_word(text_[p - 1]))) return kNone;
        const auto closes_before = [&](Pos b) { return b == e || !is_word(text_[b]); };
        Pos x = s + 1;
        if (text_[s] == '_') {
            const Places::Range* run = under_runs_.holding(s, settings_.steps);
            const Pos b = std::min(run->hi + 1, e);
            if ((b - s) % 2) return b - s >= 3 && closes_before(b) ? b : kNone;
            x = b;
        }
        if (x >= e) return kNone;
        const Pos close = em_u_close_.first(x, settings_.steps), dead = em_u_dead_.first(x, settings_.steps);
        const Pos first = std::min(close, dead);
        if (first != kNone && first + 1 < e) return close < dead ? close + 1 : kNone;
        if (first != kNone && first + 1 == e) return e;  // a run that ends with the region closes there
        if (e < text_.size() && text_[e] == '_') {
            const Tail& t = tail(r, 1, '_');
            if (t.start != kNone && t.start >= x && (e - t.start - t.escaped) % 2) return e;
        }
        return kNone;
    }

    // ```` ```lang\n...``` ```` code blocks, then inline code: a run of
    // backticks closed by the first later run of the same length, the
    // longest length that has one.
    Match code(Pos p, const Region& r) {
        const Pos e = r.end;
        Match m;
        if (p + 3 <= e && text_[p + 1] == '`' && text_[p + 2] == '`') {
            Pos j = fence_.first(p + 4, settings_.steps);
            if (j != kNone && j + 3 <= e) {
                Pos from = p + 3;
                Pos k = from;
                while (k < j && (is_alnum(text_[k]) || std::string_view("_+-.#").find(text_[k]) != std::string_view::npos))
                    ++k;
                settings_.steps += k - from;
                if (k > from && k < j && text_[k] == '\n') {
                    // After a language word the content needs a character
                    // of its own, so a closer right after the line feed
                    // gives way to the next one when there is one.
                    if (j >= k + 2) {
                        from = k + 1;
                    } else if (const Pos later = fence_.after(j); later != kNone && later + 3 <= e) {
                        from = k + 1;
                        j = later;
                    }
                }
                Pos to = j;
                while (to - from > 1 && text_[from] == '\n') ++from;
                while (to - from > 1 && text_[to - 1] == '\n') --to;
                settings_.steps += j - from;
                m.kind = Match::Code;
                m.from = from;
                m.to = to;
                m.end = j + 3;
                return m;
            }
        }
        Pos b = p;
        while (b < e && text_[b] == '`') ++b;
        settings_.steps += b - p;
        m.end = b;
        if (b == e) {
            m.kind = Match::Plain;
            return m;
        }
        const Tail& t = e < text_.size() && text_[e] == '`' ? tail(r, 2, '`') : Tail{};
        for (Pos n = b - p; n >= 1; --n) {
            ++settings_.steps;
            Pos close = kNone;
            if (n < code_group_.size() && code_group_[n] != kNone) {
                const Pos at = code_lengths_[code_group_[n]].first(b + 1, settings_.steps);
                if (at != kNone && at + n <= e) close = at;
            }
            if (close == kNone && t.start != kNone && e - t.start == n && t.start > b) close = t.start;
            if (close == kNone) continue;
            // One space goes on each side of a backtick at the content's edge.
            Pos from = p + n, to = close;
            Pos k = from + 1;
            while (k < to && text_[k] == ' ') ++k;
            if (text_[from] == ' ' && k < to && text_[k] == '`') ++from;
            k = to - 1;
            while (k > from && text_[k - 1] == ' ') --k;
            if (to - from >= 2 && text_[to - 1] == ' ' && k > from && text_[k - 1] == '`') --to;
            settings_.steps += close - p;
            m.kind = Match::Code;
            m.from = from;
            m.to = to;
            m.end = close + n;
            return m;
        }
        m.kind = Match::Plain;  // no later run closes it, nor any shorter part of it
        return m;
    }

    // `<url>`, then mentions, custom emoji and times.
    Match angle(Pos p, const Region& r) {
        const Pos e = r.end;
        Match m;
        if (!r.in_link)
            if (const std::size_t scheme = web_scheme_at(text_, p + 1, true)) {
                Pos k = p + 1 + scheme;
                while (k < e && text_[k] != '>' && text_[k] != '<' && text_[k] != ' ') ++k;
                settings_.steps += k - p;
                if (k < e && text_[k] == '>' && k > p + 1 + scheme) {
                    m.kind = Match::Url;
                    m.from = p + 1;
                    m.to = k;
                    m.text.assign(text_.substr(p + 1, k - p - 1));
                    m.end = k + 1;
                    return m;
                }
            }
        const auto digits_from = [&](Pos k) {
            const Pos from = k;
            while (k < e && is_digit(text_[k])) ++k;
            settings_.steps += k - from;
            return k;
        };
        const auto closed = [&](Pos k) { return k < e && text_[k] == '>'; };
        Pos k = p + 1;
        if (k + 1 < e && (text_[k] == '@' || text_[k] == '#')) {
            const bool channel = text_[k] == '#';
            ++k;
            if (!channel && k < e && (text_[k] == '!' || text_[k] == '&')) ++k;
            const Pos end = digits_from(k);
            if (end == k || !closed(end)) return {};
            std::optional<std::string> name;
            if (settings_.mentions) name = settings_.mentions->find(text_.substr(k, end - k));
            m.text = channel ? "#" : "@";
            m.text += name ? *name : std::string("unknown");
            m.kind = Match::Text;
            m.end = end + 1;
            return m;
        }
        if (k < e && (text_[k] == ':' || (text_[k] == 'a' && k + 1 < e && text_[k + 1] == ':'))) {
            k += text_[k] == 'a' ? 2 : 1;
            const Pos name = k;
            while (k < e && is_word(text_[k])) ++k;
            settings_.steps += k - name;
            if (k == name || k >= e || text_[k] != ':') return {};
            const Pos end = digits_from(k + 1);
            if (end == k + 1 || !closed(end)) return {};
            m.kind = Match::Text;
            m.text = ":";
            m.text += text_.substr(name, k - name);
            m.text += ":";
            m.end = end + 1;
            return m;
        }
        if (has_at(text_, k, "t:", true)) {
            k += 2;
            const bool negative = k < e && text_[k] == '-';
            const Pos from = k + negative;
            Pos end = digits_from(from);
            if (end == from) return {};
            if (end + 1 < e && text_[end] == ':' &&
                std::string_view("tdfr").find(lower(text_[end + 1])) != std::string_view::npos)
                end += 2;
            if (!closed(end)) return {};
            std::int64_t seconds = 0;
            for (Pos d = from; d < end && is_digit(text_[d]); ++d) {
                seconds = seconds * 10 + (text_[d] - '0');
                if (seconds > kMaxSeconds) return {};
            }
            m.kind = Match::Text;
            m.text = utc_time(negative ? -seconds : seconds);
            m.end = end + 1;
            return m;
        }
        return {};
    }

    // An http:// or https:// URL in the text, up to whitespace or `<`, less
    // the punctuation that ends a sentence after it (`.,:;"'`, and a `)` or
    // `]` that closes nothing in it); at least two characters after `//`.
    Match bare_url(Pos p, const Region& r) {
        const std::size_t scheme = web_scheme_at(text_, p, false);
        if (!scheme) return {};
        const Pos e = r.end, u = p + scheme;
        Pos k = u;
        std::array<std::size_t, 4> count{};  // ( ) [ ]
        while (k < e && text_[k] != '<' && !space_at(text_, k)) {
            const std::size_t at = std::string_view("()[]").find(text_[k]);
            if (at != std::string_view::npos) ++count[at];
            ++k;
        }
        settings_.steps += k - p;
        while (k > u + 1) {
            const char c = text_[k - 1];
            if (std::string_view(".,:;\"'").find(c) != std::string_view::npos) {
            } else if (c == ')' && count[0] < count[1]) {
                --count[1];
            } else if (c == ']' && count[2] < count[3]) {
                --count[3];
            } else {
                break;
            }
            --k;
        }
        if (k < u + 2) return {};
        Match m;
        m.kind = Match::Url;
        m.from = p;
        m.to = k;
        m.text.assign(text_.substr(p, k - p));
        m.end = k;
        return m;
    }

    // `[text](url)`, `[text](<url>)`: the text may hold escapes and bracket
    // pairs and runs to a `]` that a `(` follows; the URL holds no
    // whitespace, brackets or angle brackets (a pair of parentheses in it
    // stays), backslashes before punctuation are dropped from it.
    Match link(Pos p, const Region& r) {
        const Pos e = r.end;
        Pos i = p + 1, close = kNone;
        bool group = false;
        while (i < e) {
            ++settings_.steps;
            const char c = text_[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[') {
                if (group) return {};
                group = true;
            } else if (c == ']') {
                if (!group) {
                    if (i + 1 < e && text_[i + 1] == '(') close = i;
                    break;
                }
                group = false;
            }
            ++i;
        }
        if (close == kNone || close == p + 1) return {};
        Pos k = close + 2;
        const auto skip_spaces = [&] {
            while (k < e)
                if (const std::size_t w = space_at(text_, k)) k += w, ++settings_.steps;
                else break;
        };
        const auto stops = [&](char c) { return c == '[' || c == ']' || c == '<' || c == '>' || space_at(text_, k); };
        std::string url;
        skip_spaces();
        if (k < e && text_[k] == '<') {
            for (++k; k < e && text_[k] != '>'; ++k) {
                ++settings_.steps;
                if (stops(text_[k])) return {};
                if (text_[k] == '\\' && k + 1 < e && !is_alnum(text_[k + 1]) && !space_at(text_, k + 1)) ++k;
                url.push_back(text_[k]);
            }
            if (k >= e) return {};
            ++k;
        } else {
            bool paren = false;
            for (; k < e && (paren || text_[k] != ')'); ++k) {
                ++settings_.steps;
                const char c = text_[k];
                if (stops(c)) {
                    if (paren || !space_at(text_, k)) return {};
                    break;
                }
                if (c == '(') {
                    if (paren) return {};
                    paren = true;
                } else if (c == ')') {
                    paren = false;
                } else if (c == '\\' && k + 1 < e && !is_alnum(text_[k + 1]) && !space_at(text_, k + 1)) {
                    ++k;
                }
                url.push_back(text_[k]);
            }
        }
        skip_spaces();
        const std::size_t scheme = web_scheme_at(url, 0, true);
        if (k >= e || text_[k] != ')' || !scheme || scheme == url.size()) return {};
        Match m;
        m.kind = Match::Link;
        m.from = p + 1;
        m.to = close;
        m.text = std::move(url);
        m.end = k + 1;
        return m;
    }

    std::string_view text_;
    Settings& settings_;
    std::vector<bool> escaped_;  // a character after an odd run of backslashes
    Places star_runs_, under_runs_;
    Places strong_, em_close_, em_dead_;
    Places u_, em_u_close_, em_u_dead_;
    Places strike_, spoiler_, fence_;
    std::vector<Pos> code_group_;       // by run length: its group in code_lengths_, or kNone
    std::vector<Places> code_lengths_;  // the runs of backticks of each length
};

}  // namespace

Rubric parse_markdown(std::string_view text, const MarkdownReadOptions& options) {
    Settings settings{options.spoilers, options.mentions};
    Sink out;
    Reader(text, settings).read_message(out, Format{}, 0, false);
    if (options.steps) *options.steps = settings.steps;
    return std::move(out).take();
}

}  // namespace rubric
