// SGR escape sequences for terminals and for Discord's `ansi` code blocks.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "output/output.hpp"
#include "output/sgr.hpp"
#include "output/shown_text.hpp"

namespace rubric {
namespace {

// The six levels of each channel of the 256-colour palette's cube.
constexpr std::array<int, 6> kCubeLevels{0, 95, 135, 175, 215, 255};

// Index (0-5) of the cube level nearest to `v`; a tie goes to the lower.
int nearest_cube_level(int v) noexcept {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
    return best;
}

long squared_distance(Rgb a, Rgb b) noexcept {
    const long dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Terminal foreground codes of the named colours, in table order.
constexpr std::array<std::uint8_t, NamedColor::kCount> kAnsi16{
    30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97,
};

// The code of Discord's eight (30 gray #4f545c, 31 red #dc322f, 32 green
// #859900, 33 yellow #b58900, 34 blue #268bd2, 35 pink #d33682, 36 cyan
// #2aa198, 37 white) that looks like each named colour, in table order. Its
// palette is far from the game's: by RGB distance gray would be pink and
// green cyan, so the colours go by name. Light gray is white, so that it
// stays apart from dark gray and black.
constexpr std::array<std::uint8_t, NamedColor::kCount> kDiscordCodes{
    30, 34, 32, 36, 31, 35, 33, 37, 30, 34, 32, 36, 31, 35, 33, 37,
};

NamedColor named_of(TextColor c) noexcept { return c.is_named() ? c.named() : nearest_named_color(c.rgb()); }

}  // namespace

int ansi16_code(NamedColor color) noexcept { return kAnsi16[color.index()]; }

Rgb ansi256_rgb(int index) noexcept {
    if (index >= 232) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {v, v, v};
    }
    const int i = index - 16;
    return {static_cast<std::uint8_t>(kCubeLevels[i / 36]), static_cast<std::uint8_t>(kCubeLevels[i / 6 % 6]),
            static_cast<std::uint8_t>(kCubeLevels[i % 6])};
}

int ansi256_index(Rgb c) noexcept {
    // The squared distance is a sum over the channels, so the nearest cube
    // entry takes the nearest level in each; the nearest gray is the one
    // nearest to the channels' mean. Lower levels win ties, and so do lower
    // indices: the cube (16-231) comes before the grays (232-255).
    const int cube = 16 + 36 * nearest_cube_level(c.r) + 6 * nearest_cube_level(c.g) + nearest_cube_level(c.b);
    const int sum = c.r + c.g + c.b;
    int gray = 0;
    for (int i = 1; i < 24; ++i)
        if (std::abs(3 * (8 + 10 * i) - sum) < std::abs(3 * (8 + 10 * gray) - sum)) gray = i;
    const int gray_index = 232 + gray;
    return squared_distance(c, ansi256_rgb(gray_index)) < squared_distance(c, ansi256_rgb(cube)) ? gray_index
                                                                                                 : cube;
}

int discord_ansi_code(NamedColor color) noexcept { return kDiscordCodes[color.index()]; }

namespace sgr {
namespace {

// The formatting a sequence sets: the flags it writes and its colour
// parameters (`kind` 0 for none).
struct State {
    Style flags;
    std::uint8_t kind = 0;  // 0 none, 1 a code (30-37, 90-97), 2 palette entry, 3 RGB
    std::uint8_t code = 0;
    Rgb rgb;

    friend bool operator==(const State&, const State&) = default;
};

State state_of(const SpanView& span, Dialect dialect, AnsiColors colors) {
    State s;
    const Style st = span.style;
    s.flags.bold = st.bold;
    s.flags.underlined = st.underlined;
    if (dialect == Dialect::Terminal) {
        s.flags.italic = st.italic;
        s.flags.strikethrough = st.strikethrough;
    }
    if (!span.color || colors == AnsiColors::None) return s;
    const TextColor c = *span.color;
    if (dialect == Dialect::Discord) {
        s.kind = 1;
        s.code = static_cast<std::uint8_t>(discord_ansi_code(named_of(c)));
        return s;
    }
    switch (colors) {
        case AnsiColors::Truecolor:
            s.kind = 3;
            s.rgb = c.rgb();
            break;
        case AnsiColors::Palette256:
            s.kind = 2;
            s.code = static_cast<std::uint8_t>(ansi256_index(c.rgb()));
            break;
        default:
            s.kind = 1;
            s.code = static_cast<std::uint8_t>(ansi16_code(named_of(c)));
            break;
    }
    return s;
}

void append_number(std::string& out, int v) {
    char digits[3];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.push_back(digits[--n]);
}

void append_sequence(std::string& out, const State& s) {
    out.append("\x1b[0");
    const auto param = [&out](int v) {
        out.push_back(';');
        append_number(out, v);
    };
    if (s.flags.bold) param(1);
    if (s.flags.italic) param(3);
    if (s.flags.underlined) param(4);
    if (s.flags.strikethrough) param(9);
    if (s.kind == 1) {
        param(s.code);
    } else if (s.kind == 2) {
        out.append(";38;5");
        param(s.code);
    } else if (s.kind == 3) {
        out.append(";38;2");
        param(s.rgb.r);
        param(s.rgb.g);
        param(s.rgb.b);
    }
    out.push_back('m');
}

// Appends a span's text; for Discord, with a zero-width space after each
// backtick that follows a backtick, `backtick` being whether the last
// character written was one.
void append_text(std::string& out, std::string_view text, Dialect dialect, bool& backtick) {
    if (dialect != Dialect::Discord || text.empty()) {
        out.append(text);
        return;
    }
    std::size_t run = 0;
    for (std::size_t i = text.find('`'); i != std::string_view::npos; i = text.find('`', i + 1))
        if (i ? text[i - 1] == '`' : backtick) {
            out.append(text.data() + run, i - run);
            out.append(kZeroWidthSpace);
            run = i;
        }
    out.append(text.data() + run, text.size() - run);
    backtick = text.back() == '`';
}

}  // namespace

bool append_spans(std::string& out, const Rubric& rubric, Dialect dialect, AnsiColors colors) {
    State current;
    bool wrote = false, backtick = false;
    const ShownText shown(rubric, dialect == Dialect::Discord);
    for (std::size_t i = 0; i < rubric.span_count(); ++i) {
        const SpanView span = rubric.span(i);
        if (span.text.empty()) continue;
        const State next = state_of(span, dialect, colors);
        if (next != current) {
            if (next == State{}) out.append("\x1b[0m");
            else append_sequence(out, next);
            current = next;
            wrote = true;
        }
        append_text(out, shown.span(i), dialect, backtick);
    }
    if (wrote) out.append("\x1b[0m");
    return wrote;
}

}  // namespace sgr

std::string to_ansi(const Rubric& rubric, AnsiColors colors) {
    std::string out;
    out.reserve(rubric.text().size() + 24 * rubric.span_count() + 4);
    sgr::append_spans(out, rubric, sgr::Dialect::Terminal, colors);
    return out;
}

}  // namespace rubric
