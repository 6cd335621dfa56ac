#include "system/game_fonts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "fault.hpp"
#include "system/embedded_fonts.hpp"

namespace rubric {
namespace {

// The space provider every built-in font but minecraft:uniform starts with.
constexpr GameProvider::SpaceAdvance kSpaces[] = {{U' ', 4}, {U'\u200C', 0}};

// The bitmap providers' cells: 8 texels drawn 8 game pixels tall, 7 of them
// above the baseline (rubric's art lets accents stand above the cell).
constexpr std::uint8_t kBitmapHeight = 8, kBitmapAscent = 7;

// The sections of game-fonts.bin (fonts/bitmaps.py writes it).
struct Blob {
    std::span<const std::uint8_t> unifont, modern_coverage, legacy_coverage;
    std::array<std::span<const std::uint8_t>, 4> bitmaps;  // modern, legacy, enchanting, illager
};

Blob read_blob() {
    const auto data = embedded_font(FontFile::GameFonts);
    Blob b;
    std::size_t at = 4;
    auto take = [&](std::size_t n) {
        if (data.size() < at + n) throw Fault("Failed to load the game fonts: truncated data");
        const auto part = data.subspan(at, n);
        at += n;
        return part;
    };
    if (data.size() < 4 || std::memcmp(data.data(), "RGF1", 4) != 0)
        throw Fault("Failed to load the game fonts: not game font data");
    b.unifont = take(0x10000);
    b.modern_coverage = take(0x2000);
    b.legacy_coverage = take(0x2000);
    for (auto& table : b.bitmaps) {
        const std::size_t count = read_le32(take(4).data());
        table = take(count * 4);
    }
    return b;
}

const Blob& blob() {
    static const Blob b = read_blob();
    return b;
}

}  // namespace

GameProvider GameProvider::space(std::span<const SpaceAdvance> advances) noexcept {
    GameProvider p;
    p.kind_ = Kind::Space;
    p.spaces_ = advances;
    return p;
}

GameProvider GameProvider::bitmap(std::uint8_t height, std::uint8_t ascent,
                                  std::span<const std::uint8_t> glyphs) noexcept {
    GameProvider p;
    p.kind_ = Kind::Bitmap;
    p.height_ = height;
    p.ascent_ = ascent;
    p.data_ = glyphs;
    return p;
}

GameProvider GameProvider::hex(std::span<const std::uint8_t> advances, std::span<const std::uint8_t> coverage) noexcept {
    GameProvider p;
    p.kind_ = Kind::Hex;
    p.height_ = 8;  // 16 rows at half scale
    p.ascent_ = 7;
    p.data_ = advances;
    p.coverage_ = coverage;
    return p;
}

std::optional<GameGlyph> GameProvider::glyph(char32_t c) const noexcept {
    switch (kind_) {
        case Kind::Space:
            for (const SpaceAdvance& s : spaces_)
                if (s.c == c) return space_glyph(s);
            return std::nullopt;
        case Kind::Bitmap: {
            // Binary search over the packed glyphs, by code point.
            std::size_t lo = 0, hi = data_.size() / 4;
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                const std::uint32_t packed = packed_at(4 * mid);
                const char32_t at = packed & 0xFFFFFF;
                if (at == c) return bitmap_glyph(packed);
                if (at < c) lo = mid + 1;
                else hi = mid;
            }
            return std::nullopt;
        }
        case Kind::Hex:
            if (c >= 0x10000 || !has_hex(c)) return std::nullopt;
            return GameGlyph{data_[c], 1};
    }
    return std::nullopt;
}

GameFont::GameFont(std::vector<GameProvider> providers)
    : providers_(std::move(providers)), plane0_(0x10000, kGameMissingGlyph) {
    // The last provider first, each earlier one over it: every provider's
    // glyphs are visited once, not searched for each code point.
    for (auto p = providers_.rbegin(); p != providers_.rend(); ++p) p->each_glyph([&](char32_t c, GameGlyph g) {
        if (c < 0x10000) plane0_[c] = g;
    });
}

GameGlyph GameFont::lookup(char32_t c) const noexcept {
    for (const GameProvider& p : providers_)
        if (const auto g = p.glyph(c)) return *g;
    return kGameMissingGlyph;
}

GameFontId game_font_id(std::string_view name) noexcept {
    if (name.find(':') == std::string_view::npos) {
        // "alt" is "minecraft:alt"
    } else if (name.starts_with("minecraft:")) {
        name.remove_prefix(10);
    } else {
        return GameFontId::Unknown;
    }
    if (name == "default") return GameFontId::Default;
    if (name == "alt") return GameFontId::Alt;
    if (name == "illageralt") return GameFontId::IllagerAlt;
    if (name == "uniform") return GameFontId::Uniform;
    return GameFontId::Unknown;
}

// One set's fonts, each built on first use.
struct GameFonts::Set {
    bool legacy;
    mutable std::array<std::once_flag, kGameFontIds> once;
    mutable std::array<std::optional<GameFont>, kGameFontIds> fonts;

    std::vector<GameProvider> providers(GameFontId id) const {
        const Blob& b = blob();
        const GameProvider unifont = GameProvider::hex(b.unifont, legacy ? b.legacy_coverage : b.modern_coverage);
        auto art = [&](std::size_t table) {
            return GameProvider::bitmap(kBitmapHeight, kBitmapAscent, b.bitmaps[table]);
        };
        switch (id) {
            case GameFontId::Default: return {GameProvider::space(kSpaces), art(legacy ? 1 : 0), unifont};
            case GameFontId::Alt: return {GameProvider::space(kSpaces), art(2)};
            case GameFontId::IllagerAlt: return {GameProvider::space(kSpaces), art(3)};
            case GameFontId::Uniform: return {unifont};
            case GameFontId::Unknown: break;
        }
        return {};
    }
};

GameFonts GameFonts::modern() noexcept {
    static const Set set{false, {}, {}};
    return GameFonts(&set);
}

GameFonts GameFonts::legacy() noexcept {
    static const Set set{true, {}, {}};
    return GameFonts(&set);
}

bool GameFonts::is_legacy() const noexcept { return set_->legacy; }

const GameFont& GameFonts::font(GameFontId id) const {
    const auto i = static_cast<std::size_t>(id);
    std::call_once(set_->once[i], [&] { set_->fonts[i].emplace(set_->providers(id)); });
    return *set_->fonts[i];
}

namespace {

GameFontId font_id_of(const SpanView& span) noexcept {
    return span.attributes && span.attributes->font ? game_font_id(*span.attributes->font) : GameFontId::Default;
}

// One character of a text being split: its code point, its advance (bold
// included) and where it stands.
struct Cell {
    char32_t c;
    std::uint8_t advance;
    std::uint32_t span;
    std::size_t unit;  // in the span's text
};

std::vector<Cell> cells_of(const GameFonts& fonts, const Rubric& text) {
    std::vector<Cell> cells;
    cells.reserve(text.text().size());
    for (std::size_t i = 0; i < text.span_count(); ++i) {
        const SpanView span = text.span(i);
        const GameFont& font = fonts.font(font_id_of(span));
        const bool bold = span.style.bold;
        visit_units(span.text, [&](const auto& units) {
            for (std::size_t at = 0; at < units.size();) {
                const std::size_t start = at;
                char32_t c;
                if constexpr (is_utf8_units<decltype(units)>) c = utf8::next(units, at);
                else c = static_cast<char32_t>(units[at++]);
                const GameGlyph g = font.glyph(c);
                cells.push_back({c, static_cast<std::uint8_t>(g.advance + (bold ? g.bold : 0)),
                                 static_cast<std::uint32_t>(i), start});
            }
        });
    }
    return cells;
}

// The spans' pieces that cells [from, to) cover.
Rubric line_of(const Rubric& text, const std::vector<Cell>& cells, std::size_t from, std::size_t to) {
    RubricBuilder out;
    for (std::size_t i = from; i < to;) {
        const std::uint32_t span = cells[i].span;
        std::size_t j = i;
        while (j < to && cells[j].span == span) ++j;
        const TextView whole = text.span(span).text;
        const std::size_t end = j < cells.size() && cells[j].span == span ? cells[j].unit : whole.size();
        out.append_span(text, span, whole.substr(cells[i].unit, end - cells[i].unit));
        i = j;
    }
    return std::move(out).build();
}

// Spaces of 4 and bold spaces of 5 that fill as much of `room` pixels as
// they can without exceeding it, the fewest bold ones among equals.
struct Spaces {
    std::uint32_t plain = 0, bold = 0;
    std::uint64_t pixels() const noexcept { return 4ull * plain + 5ull * bold; }
};

Spaces spaces_for(std::uint64_t room) noexcept {
    Spaces best;
    // Four bold spaces are five plain ones: more is never needed.
    for (std::uint32_t bold = 0; bold < 4 && 5ull * bold <= room; ++bold) {
        const Spaces s{static_cast<std::uint32_t>((room - 5ull * bold) / 4), bold};
        if (s.pixels() > best.pixels()) best = s;
    }
    return best;
}

void add_spaces(RubricBuilder& out, Spaces s) {
    static constexpr std::string_view kRun = "                                ";
    Style bold;
    bold.bold = true;
    auto run = [&](std::uint32_t n, Style style) {
        if (!n) return;
        for (; n > kRun.size(); n -= kRun.size()) out.add_text(kRun);
        out.add_text(kRun.substr(0, n));
        out.end_span(std::nullopt, style);
    };
    run(s.plain, {});
    run(s.bold, bold);
}

}  // namespace

std::uint64_t GameFonts::half_width(const Rubric& text) const {
    std::uint64_t total = 0;
    for (const SpanView span : text) {
        const GameFont& f = font(font_id_of(span));
        const unsigned bold = span.style.bold;
        // Unsigned sums of small terms: the compiler keeps them branch-free.
        for_each_code_point(span.text, [&](char32_t c) {
            const GameGlyph g = f.glyph(c);
            total += g.advance + (g.bold & -bold);
        });
    }
    return total;
}

std::vector<Rubric> GameFonts::wrap(const Rubric& text, std::uint32_t width) const {
    const std::vector<Cell> cells = cells_of(*this, text);
    const std::uint64_t limit = 2ull * width;
    const std::size_t n = cells.size();
    std::vector<Rubric> lines;
    std::size_t start = 0;
    for (;;) {
        std::uint64_t w = 0;
        std::size_t last_space = n;
        bool inked = false;  // a character of nonzero advance is on the line
        std::size_t end = n, next = n;
        for (std::size_t j = start; j < n; ++j) {
            const Cell& cell = cells[j];
            if (cell.c == U'\n') {
                end = j;
                next = j + 1;
                break;
            }
            if (cell.c == U' ') last_space = j;
            w += cell.advance;
            if (inked && w > limit) {
                end = last_space < n ? last_space : j;
                next = last_space < n ? last_space + 1 : j;
                break;
            }
            inked |= cell.advance != 0;
        }
        lines.push_back(line_of(text, cells, start, end));
        if (end == n) return lines;
        start = next;
    }
}

Rubric GameFonts::pad(const Rubric& text, std::uint32_t width, GameAlign align) const {
    width = std::min(width, kMaxPadWidth);
    const std::uint64_t used = this->width(text);
    const std::uint64_t room = used < width ? width - used : 0;
    Spaces before, after;
    switch (align) {
        case GameAlign::Left: after = spaces_for(room); break;
        case GameAlign::Right: before = spaces_for(room); break;
        case GameAlign::Center:
            // Where the game draws a centred text: half the free room, rounded down.
            before = spaces_for(room / 2);
            after = spaces_for(room - before.pixels());
            break;
    }
    RubricBuilder out;
    add_spaces(out, before);
    out.append(text);
    add_spaces(out, after);
    return std::move(out).build();
}

}  // namespace rubric
