#include "render/presets.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace rubric {

namespace {

// One game pixel of text is size ÷ 12.
constexpr Pixels kSizePerGamePixel = 12.0f;

// Text at the size a game pixel of `scale` image pixels gives, `pitch` game
// pixels from baseline to baseline.
LayoutParams game_text(std::uint32_t scale, float pitch, bool shadow) {
    LayoutParams p;
    p.size = kSizePerGamePixel * static_cast<Pixels>(scale);
    p.line_spacing = (pitch - kSizePerGamePixel) * static_cast<Pixels>(scale);
    p.shadow = shadow;
    return p;
}

// A zeroed image of w × h, or nothing when it would have too many pixels
// inside a margin `padding` wide.
std::optional<RenderResult> allocate_bounded(std::uint64_t w, std::uint64_t h, std::uint64_t padding) {
    if (!fits_framed(w, h, padding, kMaxPresetPixels)) return std::nullopt;
    return RenderResult::allocate(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

// A drawn preset inside its margin, over its background.
std::optional<RenderResult> framed(std::optional<RenderResult> image, std::uint32_t padding,
                                   std::optional<Rgba> background) {
    if (!image) return image;
    return frame_image(std::move(*image), padding, background, kMaxPresetPixels);
}

// Writes `color` over every pixel of [left, right) × [top, bottom).
void fill(RenderResult& image, std::uint64_t left, std::uint64_t top, std::uint64_t right, std::uint64_t bottom,
          Rgba color) {
    const std::span<std::uint8_t> px = image.pixels();
    for (std::uint64_t y = top; y < bottom; ++y)
        for (std::uint64_t x = left; x < right; ++x) std::memcpy(px.data() + (y * image.width() + x) * 4, &color, 4);
}

// Blends `color` over one pixel.
void blend_at(RenderResult& image, std::uint64_t x, std::uint64_t y, Rgba color) {
    blend_pixel(image.pixels().data() + (y * image.width() + x) * 4, color, 255);
}

// The index of the first line feed in `t`, or its size. A line feed is one
// unit in every encoding.
std::size_t find_line_feed(TextView t) noexcept {
    return visit_units(t, [](const auto& units) -> std::size_t {
        for (std::size_t i = 0; i < units.size(); ++i)
            if (units[i] == '\n') return i;
        return units.size();
    });
}

// `text` cut at its first line feed: the spans before it, and those after.
struct FirstLine {
    Rubric first, rest;
    bool has_rest = false;
};
FirstLine split_first_line(const Rubric& text) {
    RubricBuilder first, rest;
    bool has_rest = false;
    for (std::size_t i = 0; i < text.span_count(); ++i) {
        const TextView t = text.span(i).text;
        if (has_rest) {
            rest.append_span(text, i);
            continue;
        }
        const std::size_t lf = find_line_feed(t);
        if (lf == t.size()) {
            first.append_span(text, i);
            continue;
        }
        first.append_span(text, i, t.substr(0, lf));
        rest.append_span(text, i, t.substr(lf + 1, t.size() - lf - 1));
        has_rest = true;
    }
    return {std::move(first).build(), std::move(rest).build(), has_rest};
}

// One channel of the tooltip border on row r of `rows`: from `top` on the
// first row to `bottom` on the last, rounded to the nearest.
std::uint8_t gradient_channel(std::uint8_t top, std::uint8_t bottom, std::uint64_t r, std::uint64_t rows) {
    if (rows < 2) return top;
    const std::uint64_t span = rows - 1;
    return static_cast<std::uint8_t>((top * (span - r) * 2 + bottom * r * 2 + span) / (span * 2));
}

void draw_text(const FontSystem& fonts, RenderResult& image, const Rubric& text, const LayoutParams& params,
               Pixels x, Pixels y) {
    SoftwareRenderer renderer(fonts, image.pixels(), image.width(), image.height());
    TextRenderContext(fonts).render(renderer, text, params, x, y);
}

}  // namespace

namespace {

std::optional<RenderResult> draw_tooltip(const FontSystem& fonts, const Rubric& text, std::uint32_t scale,
                                         std::uint32_t padding) {
    if (scale == 0) return std::nullopt;
    const std::uint64_t s = scale;
    const LayoutParams params = game_text(scale, 10.0f, true);
    const FirstLine lines = split_first_line(text);
    // The first line, then the rest 2 game pixels lower than a line's pitch.
    const std::uint64_t rest_top = 12 * s;
    const InkSize first = measure_layout(fonts, lines.first, params);
    InkSize ink = first;
    if (lines.has_rest) {
        const InkSize rest = measure_layout(fonts, lines.rest, params);
        ink.width = std::max(ink.width, rest.width);
        if (rest.height > 0) ink.height = std::max(ink.height, rest_top + rest.height);
    }
    if (ink.width > UINT32_MAX || ink.height > UINT32_MAX) return std::nullopt;
    std::optional<RenderResult> out = allocate_bounded(ink.width + 8 * s, ink.height + 8 * s, padding);
    if (!out) return out;
    RenderResult& image = *out;
    const std::uint64_t w = image.width(), h = image.height();

    constexpr Rgba kBackground{0x10, 0x00, 0x10, 0xF0};
    fill(image, s, s, w - s, h - s, kBackground);   // the (w + 6) × (h + 6) rectangle
    fill(image, 0, s, s, h - s, kBackground);       // left rim
    fill(image, w - s, s, w, h - s, kBackground);   // right rim
    fill(image, s, 0, w - s, s, kBackground);       // top rim
    fill(image, s, h - s, w - s, h, kBackground);   // bottom rim

    // The border: the outermost ring, one game pixel wide, of the rectangle.
    constexpr Rgba kTop{0x50, 0x00, 0xFF, 0x50}, kBottom{0x28, 0x00, 0x7F, 0x50};
    const std::uint64_t rows = h - 2 * s;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const Rgba c{gradient_channel(kTop.r, kBottom.r, r, rows), gradient_channel(kTop.g, kBottom.g, r, rows),
                     gradient_channel(kTop.b, kBottom.b, r, rows), 0x50};
        const std::uint64_t y = s + r;
        if (r < s || r >= rows - s) {
            for (std::uint64_t x = s; x < w - s; ++x) blend_at(image, x, y, c);
        } else {
            for (std::uint64_t x = s; x < 2 * s; ++x) blend_at(image, x, y, c);
            for (std::uint64_t x = w - 2 * s; x < w - s; ++x) blend_at(image, x, y, c);
        }
    }

    const auto origin = static_cast<Pixels>(4 * s);
    draw_text(fonts, image, lines.first, params, origin, origin);
    if (lines.has_rest) draw_text(fonts, image, lines.rest, params, origin, origin + static_cast<Pixels>(rest_top));
    return out;
}

}  // namespace

std::optional<RenderResult> render_tooltip(const FontSystem& fonts, const Rubric& text, std::uint32_t scale,
                                           std::uint32_t padding, std::optional<Rgba> background) {
    return framed(draw_tooltip(fonts, text, scale, padding), padding, background);
}

namespace {

// `text` with `color` wherever a span has none.
Rubric colored_by_default(const Rubric& text, TextColor color) {
    RubricBuilder out;
    for (std::size_t i = 0; i < text.span_count(); ++i) {
        const SpanView s = text.span(i);
        out.append(s.text, s.color ? *s.color : color, s.style, text.shared_attributes(i));
    }
    return std::move(out).build();
}

// Passes on the glyphs of the first `lines` lines only.
class FirstLines final : public GlyphSink {
public:
    FirstLines(TextRenderer& renderer, int lines) noexcept : renderer_(renderer), left_(lines) {}
    bool place(const PlacedGlyph& g) override {
        if (!seen_ || g.y != baseline_) {
            seen_ = true;
            baseline_ = g.y;
            --left_;
        }
        return left_ < 0 || draw_placed(renderer_, g);
    }

private:
    TextRenderer& renderer_;
    int left_;
    bool seen_ = false;
    Pixels baseline_ = 0.0f;
};

// The icon's 64 × 64 pixels drawn into the (32 × scale)-square box at the
// top-left corner: each image pixel the straight-alpha average of the
// icon pixels it covers when the box is smaller, the nearest when larger.
void draw_icon(RenderResult& image, std::span<const std::uint8_t> icon, std::uint64_t scale) {
    const std::uint64_t side = 32 * scale;
    const std::span<std::uint8_t> px = image.pixels();
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x) {
            std::uint8_t* p = px.data() + (y * image.width() + x) * 4;
            if (side >= 64) {
                std::memcpy(p, icon.data() + ((y * 64 / side) * 64 + x * 64 / side) * 4, 4);
                continue;
            }
            // Only scale 1 is smaller: each pixel covers 2 × 2 of the icon.
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (std::uint64_t dy = 0; dy < 2; ++dy)
                for (std::uint64_t dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* q = icon.data() + ((2 * y + dy) * 64 + 2 * x + dx) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += q[c] * q[3];
                    sum[3] += q[3];
                }
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(sum[3] ? (sum[c] + sum[3] / 2) / sum[3] : 0);
            p[3] = static_cast<std::uint8_t>((sum[3] + 2) / 4);
        }
}

// The signal icon in the 10 × 8 box at (left, 0), in game pixels: five bars,
// each a lit or unlit column one game pixel wide beside a darker one, 4 to 8
// high from left to right, standing on the box's bottom.
void draw_signal(RenderResult& image, std::uint64_t left, std::uint64_t scale, int lit) {
    constexpr Rgba kLit{0x4C, 0xE0, 0x3C, 0xFF}, kLitShade{0x26, 0x70, 0x1E, 0xFF};
    constexpr Rgba kUnlit{0x50, 0x50, 0x50, 0xFF}, kUnlitShade{0x28, 0x28, 0x28, 0xFF};
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t x = left + 2 * static_cast<std::uint64_t>(i) * scale;
        const std::uint64_t top = (8 - 4 - static_cast<std::uint64_t>(i)) * scale, bottom = 8 * scale;
        fill(image, x, top, x + scale, bottom, i < lit ? kLit : kUnlit);
        fill(image, x + scale, top, x + 2 * scale, bottom, i < lit ? kLitShade : kUnlitShade);
    }
}

std::optional<RenderResult> draw_server_entry(const FontSystem& fonts, const ServerEntry& entry,
                                              std::uint32_t scale, std::uint32_t padding) {
    if (scale == 0) return std::nullopt;
    const std::uint64_t s = scale;
    std::optional<RenderResult> out = allocate_bounded(305 * s, 32 * s, padding);
    if (!out) return out;
    RenderResult& image = *out;
    const auto at = [s](int game) { return static_cast<Pixels>(static_cast<std::uint64_t>(game) * s); };

    draw_icon(image, entry.icon ? *entry.icon : std::span<const std::uint8_t>(default_server_icon()), s);

    const LayoutParams line = game_text(scale, 9.0f, false);
    draw_text(fonts, image, entry.name, line, at(35), at(1));

    LayoutParams motd = line;
    motd.max_width = at(305 - 34);
    {
        SoftwareRenderer renderer(fonts, image.pixels(), image.width(), image.height());
        FirstLines two(renderer, 2);
        LayoutEngine(fonts).place_at(colored_by_default(entry.motd, TextColor(Rgb{0x80, 0x80, 0x80})), motd,
                                     at(35), at(12), two);
    }

    if (entry.online && entry.max) {
        const std::string online = std::to_string(*entry.online), max = std::to_string(*entry.max);
        RubricBuilder numbers;
        numbers.append(online, TextColor(NamedColor::Gray), {});
        numbers.append("/", TextColor(NamedColor::DarkGray), {});
        numbers.append(max, TextColor(NamedColor::Gray), {});
        const Rubric count = std::move(numbers).build();
        const Pixels width = fonts.measure_rubric(count, line.size);
        draw_text(fonts, image, count, line, at(305 - 17) - width, at(1));
    }

    if (entry.ping_ms) draw_signal(image, 295 * s, s, signal_bars(*entry.ping_ms));
    return out;
}

}  // namespace

std::optional<RenderResult> render_server_entry(const FontSystem& fonts, const ServerEntry& entry,
                                                std::uint32_t scale, std::uint32_t padding,
                                                std::optional<Rgba> background) {
    return framed(draw_server_entry(fonts, entry, scale, padding), padding, background);
}

namespace {

// Our default server icon, 16 × 16 art drawn at 4 × 4 image pixels each: a
// hill under a sun and a cloud, framed.
constexpr std::array<std::string_view, 16> kIconArt = {
    ".kkkkkkkkkkkkkk.",
    "kssssssssssssssk",
    "kssssssssssyyssk",
    "ksswwwssssyyyysk",
    "kswwwwwsssyyyysk",
    "kssssssssssyyssk",
    "kssssssssssssssk",
    "ksssssgggssssssk",
    "ksssggggggsssggk",
    "ksgggggggggggggk",
    "kgGgggGgggggGggk",
    "kddddddddddddddk",
    "kdDddddDdddDdddk",
    "kddddDddddddddDk",
    "kdddddddDddddddk",
    ".kkkkkkkkkkkkkk.",
};

constexpr Rgba icon_color(char c) noexcept {
    switch (c) {
        case 'k': return {0x1E, 0x2A, 0x38, 0xFF};  // frame
        case 's': return {0x5A, 0xA9, 0xE6, 0xFF};  // sky
        case 'y': return {0xFF, 0xD2, 0x3F, 0xFF};  // sun
        case 'w': return {0xF5, 0xF7, 0xFA, 0xFF};  // cloud
        case 'g': return {0x4C, 0xAF, 0x50, 0xFF};  // grass
        case 'G': return {0x2E, 0x7D, 0x32, 0xFF};  // dark grass
        case 'd': return {0x8D, 0x6E, 0x63, 0xFF};  // earth
        case 'D': return {0x5D, 0x40, 0x37, 0xFF};  // dark earth
        default: return {};                         // '.': transparent
    }
}

constexpr std::array<std::uint8_t, kServerIconBytes> make_icon() noexcept {
    std::array<std::uint8_t, kServerIconBytes> out{};
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            const Rgba c = icon_color(kIconArt[y / 4][x / 4]);
            const std::size_t i = (y * 64 + x) * 4;
            out[i] = c.r;
            out[i + 1] = c.g;
            out[i + 2] = c.b;
            out[i + 3] = c.a;
        }
    return out;
}

constexpr std::array<std::uint8_t, kServerIconBytes> kDefaultIcon = make_icon();

}  // namespace

std::span<const std::uint8_t, kServerIconBytes> default_server_icon() noexcept { return kDefaultIcon; }

}  // namespace rubric
