// The ready-made pictures (an item tooltip, a server-list entry) and
// render_family_fit on random texts, scales, icons, player counts, pings,
// sizes, margins and backgrounds.
//
// Each picture is there exactly when it fits the pixel limit, at the size the
// rules give: the tooltip its text's measured lines plus 8 game pixels each
// way, the entry 305 × 32 game pixels, the family line its measured ink.
// Inside a margin over a background it is its bare self with every pixel
// blended over the background and the margin the background's. The bare
// entry without texts is its icon box, scaled, and its signal bars, lit as
// the ping says, on nothing; its texts only ever add alpha. The bare
// tooltip's background (and its rim) is never less opaque than its own
// colour. The family line inks nothing outside its measured size. Nothing
// writes outside a buffer (ASan) or takes longer than the time limit.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "layout_input.hpp"
#include "render/presets.hpp"
#include "render/render.hpp"

using namespace rubric;

namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel pixel_at(const RenderResult& image, std::uint64_t x, std::uint64_t y) {
    Pixel p;
    std::memcpy(p.data(), image.pixels().data() + (y * image.width() + x) * 4, 4);
    return p;
}

// Straight-alpha source-over of `src` onto `dst`, in integers with every
// division rounding down; a clear source leaves `dst`.
Pixel over(Pixel dst, Pixel src) {
    const std::uint32_t sa = src[3];
    if (sa == 0) return dst;
    const std::uint32_t k = (255 - sa) * dst[3];
    const std::uint32_t oa = sa + k / 255;
    Pixel out;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (sa * src[c] + dst[c] * k / 255) / oa));
    out[3] = static_cast<std::uint8_t>(oa);
    return out;
}

// Whether a picture of w × h inside a margin `padding` wide is within the presets' limit.
bool fits(std::uint64_t w, std::uint64_t h, std::uint64_t padding) {
    const std::uint64_t fw = w + 2 * padding, fh = h + 2 * padding;
    return w <= UINT32_MAX && h <= UINT32_MAX && fw <= UINT32_MAX && fh <= UINT32_MAX &&
           static_cast<unsigned __int128>(fw) * fh <= kMaxPresetPixels;
}

// `framed` is `bare` inside a margin `padding` wide over `background`.
void check_framed(const RenderResult& bare, const RenderResult& framed, std::uint32_t padding,
                  std::optional<Rgba> background) {
    FUZZ_CHECK(framed.width() == bare.width() + 2ull * padding && framed.height() == bare.height() + 2ull * padding,
               "a framed picture is not its picture and the margin");
    const Pixel ground = background ? Pixel{background->r, background->g, background->b, background->a} : Pixel{};
    for (std::uint64_t y = 0; y < framed.height(); ++y)
        for (std::uint64_t x = 0; x < framed.width(); ++x) {
            const bool inside = x >= padding && y >= padding && x < padding + bare.width() &&
                                y < padding + bare.height();
            Pixel want = ground;
            if (inside) {
                const Pixel p = pixel_at(bare, x - padding, y - padding);
                want = background ? over(ground, p) : p;
            }
            FUZZ_CHECK(pixel_at(framed, x, y) == want, "a framed pixel is not its picture's over the background");
        }
}

// No pixel of `with` is less opaque than the same pixel of `without`.
void check_only_adds_alpha(const RenderResult& without, const RenderResult& with) {
    FUZZ_CHECK(without.width() == with.width() && without.height() == with.height(), "the sizes differ");
    for (std::size_t i = 3; i < with.pixels().size(); i += 4)
        FUZZ_CHECK(with.pixels()[i] >= without.pixels()[i], "drawing text made a pixel more transparent");
}

struct Margin {
    std::uint32_t padding = 0;
    std::optional<Rgba> background;
};

Margin make_margin(FuzzedDataProvider& in) {
    Margin m;
    m.padding = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 6)
                                 : (in.ConsumeBool() ? UINT32_MAX : 1u << 14);
    if (in.ConsumeBool()) {
        const auto v = in.ConsumeIntegral<std::uint32_t>();
        m.background = Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    return m;
}

// Mostly 1 to 3; else 0 or one of `odd`, scales too large for a picture.
template <std::size_t N>
std::uint32_t make_scale(FuzzedDataProvider& in, const std::uint32_t (&odd)[N]) {
    if (in.ConsumeIntegralInRange(0, 15) != 0) return in.ConsumeIntegralInRange<std::uint32_t>(1, 3);
    const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, N);
    return i == N ? 0 : odd[i];
}

// The tooltip's text cut at its first line feed, each span's text taken as
// UTF-8 and its attributes kept.
std::pair<Rubric, std::optional<Rubric>> first_line_and_rest(const Rubric& text) {
    RubricBuilder first, rest;
    bool cut = false;
    for (std::size_t i = 0; i < text.span_count(); ++i) {
        const std::string utf8 = to_utf8(text.span(i).text);
        const std::size_t lf = cut ? std::string::npos : utf8.find('\n');
        if (cut) {
            rest.append_span(text, i);
        } else if (lf == std::string::npos) {
            first.append_span(text, i);
        } else {
            cut = true;
            first.append_span(text, i, std::string_view(utf8).substr(0, lf));
            rest.append_span(text, i, std::string_view(utf8).substr(lf + 1));
        }
    }
    if (!cut) return {std::move(first).build(), std::nullopt};
    return {std::move(first).build(), std::move(rest).build()};
}

void tooltip(FuzzedDataProvider& in, const FontSystem& fonts) {
    static constexpr std::uint32_t kTooLarge[] = {1u << 20, UINT32_MAX};  // measured, never drawn
    const std::uint32_t scale = make_scale(in, kTooLarge);
    const Margin margin = make_margin(in);
    const Rubric text = fuzz::make_text(in);
    const std::optional<RenderResult> bare = render_tooltip(fonts, text, scale);
    const std::optional<RenderResult> framed = render_tooltip(fonts, text, scale, margin.padding, margin.background);
    if (scale == 0) {
        FUZZ_CHECK(!bare && !framed, "a tooltip of scale 0");
        return;
    }
    // The size by the rules: the first line, then the rest 12 game pixels lower.
    const std::uint64_t s = scale;
    LayoutParams params;
    params.size = 12.0f * static_cast<float>(scale);
    params.line_spacing = -2.0f * static_cast<float>(scale);
    params.shadow = true;
    const auto [first, rest] = first_line_and_rest(text);
    InkSize ink = measure_layout(fonts, first, params);
    if (rest) {
        const InkSize more = measure_layout(fonts, *rest, params);
        ink.width = std::max(ink.width, more.width);
        if (more.height > 0) ink.height = std::max(ink.height, 12 * s + more.height);
    }
    const bool sized = ink.width <= UINT32_MAX && ink.height <= UINT32_MAX;
    const std::uint64_t w = ink.width + 8 * s, h = ink.height + 8 * s;
    FUZZ_CHECK(bare.has_value() == (sized && fits(w, h, 0)), "a tooltip is missing, or there beyond the limit");
    FUZZ_CHECK(framed.has_value() == (sized && fits(w, h, margin.padding)),
               "a framed tooltip is missing, or there beyond the limit");
    if (!bare) return;
    FUZZ_CHECK(bare->width() == w && bare->height() == h, "a tooltip is not its text's measured size");
    // The background and its rim: #100010 at alpha 0xF0, which blending never lowers.
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const bool corner = (x < s || x >= w - s) && (y < s || y >= h - s);
            if (!corner) FUZZ_CHECK(pixel_at(*bare, x, y)[3] >= 0xF0, "a tooltip pixel lost its background");
        }
    if (framed) check_framed(*bare, *framed, margin.padding, margin.background);
}

// An icon: zero, opaque, or noise from a seed.
std::vector<std::uint8_t> make_icon(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> icon(kServerIconBytes);
    std::uint64_t state = in.ConsumeIntegral<std::uint64_t>() | 1;
    const int kind = in.ConsumeIntegralInRange(0, 2);
    for (std::uint8_t& b : icon) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        b = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(state);
    }
    return icon;
}

void server_entry(FuzzedDataProvider& in, const FontSystem& fonts) {
    static constexpr std::uint32_t kTooLarge[] = {166, 1u << 20, UINT32_MAX};  // 166: just past the limit
    const std::uint32_t scale = make_scale(in, kTooLarge);
    const Margin margin = make_margin(in);
    const bool own_icon = in.ConsumeBool();
    const std::vector<std::uint8_t> icon = own_icon ? make_icon(in) : std::vector<std::uint8_t>();
    ServerEntry entry;
    if (own_icon) entry.icon = std::span<const std::uint8_t>(icon);
    if (in.ConsumeBool()) {
        entry.online = in.ConsumeIntegral<std::uint64_t>();
        entry.max = in.ConsumeIntegral<std::uint64_t>();
    }
    if (in.ConsumeBool()) entry.ping_ms = in.ConsumeIntegral<std::uint64_t>();
    ServerEntry bare_entry = entry;  // the entry without name, MOTD or count
    bare_entry.online.reset();
    bare_entry.max.reset();
    entry.name = fuzz::make_text(in);
    entry.motd = fuzz::make_text(in);

    const std::optional<RenderResult> bare = render_server_entry(fonts, bare_entry, scale);
    const std::optional<RenderResult> image = render_server_entry(fonts, entry, scale);
    const std::optional<RenderResult> framed =
        render_server_entry(fonts, entry, scale, margin.padding, margin.background);
    const std::uint64_t s = scale, w = 305 * s, h = 32 * s;
    FUZZ_CHECK(bare.has_value() == (s > 0 && fits(w, h, 0)) && image.has_value() == bare.has_value(),
               "an entry is missing, or there beyond the limit");
    FUZZ_CHECK(framed.has_value() == (s > 0 && fits(w, h, margin.padding)),
               "a framed entry is missing, or there beyond the limit");
    if (!bare) return;
    FUZZ_CHECK(bare->width() == w && bare->height() == h && image->width() == w && image->height() == h,
               "an entry is not 305 x 32 game pixels");

    // The bare entry: the icon in its box, the signal bars in theirs, nothing elsewhere.
    const std::span<const std::uint8_t> pixels =
        entry.icon ? *entry.icon : std::span<const std::uint8_t>(default_server_icon());
    const auto icon_pixel = [&](std::uint64_t x, std::uint64_t y) {
        Pixel p;
        std::memcpy(p.data(), pixels.data() + (y * 64 + x) * 4, 4);
        return p;
    };
    const int lit = entry.ping_ms ? signal_bars(*entry.ping_ms) : 0;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const Pixel p = pixel_at(*bare, x, y);
            if (x < 32 * s && y < 32 * s) {
                if (s >= 2) FUZZ_CHECK(p == icon_pixel(x * 64 / (32 * s), y * 64 / (32 * s)), "an icon pixel");
                else {
                    std::uint32_t alpha = 0;
                    for (int d = 0; d < 4; ++d) alpha += icon_pixel(2 * x + d % 2, 2 * y + d / 2)[3];
                    FUZZ_CHECK(p[3] == (alpha + 2) / 4, "an icon pixel at scale 1 is not the mean alpha");
                }
            } else if (entry.ping_ms && x >= 295 * s && y < 8 * s) {
                const std::uint64_t bar = (x - 295 * s) / (2 * s);
                const bool top_of_bar = y >= (4 - bar) * s;
                FUZZ_CHECK(p[3] == (top_of_bar ? 255 : 0), "a signal bar has another height");
                if (top_of_bar) {
                    const bool green = p[1] > p[0] && p[1] > p[2];
                    FUZZ_CHECK(green == (static_cast<int>(bar) < lit), "a signal bar lit for another ping");
                }
            } else {
                FUZZ_CHECK(p == Pixel{}, "a bare entry drew outside its icon and signal boxes");
            }
        }
    check_only_adds_alpha(*bare, *image);
    if (framed) check_framed(*image, *framed, margin.padding, margin.background);
}

void family_fit(FuzzedDataProvider& in, const FontSystem& fonts) {
    const auto family = static_cast<FontFamily>(in.ConsumeIntegralInRange<int>(0, 2));
    const float size = fuzz::special_or_ranged(in, -4.0f, 64.0f);
    const Margin margin = make_margin(in);
    const std::string text = in.ConsumeRandomLengthString(256);
    const InkSize ink = measure_family(fonts, text, size, family);
    const std::optional<RenderResult> bare =
        render_family_fit(fonts, text, size, family, 0, std::nullopt, kMaxPresetPixels);
    const std::optional<RenderResult> framed =
        render_family_fit(fonts, text, size, family, margin.padding, margin.background, kMaxPresetPixels);
    FUZZ_CHECK(bare.has_value() == fits(ink.width, ink.height, 0),
               "a family line is missing, or there beyond the limit");
    FUZZ_CHECK(framed.has_value() == fits(ink.width, ink.height, margin.padding),
               "a framed family line is missing, or there beyond the limit");
    if (!bare) return;
    FUZZ_CHECK(bare->width() == ink.width && bare->height() == ink.height, "a family line is not its measured size");
    // A larger image shows the same line and nothing past the measured size.
    if (ink.width <= 4096 && ink.height <= 4096 && ink.width * ink.height <= (1u << 16)) {
        const RenderResult wide = render_family(fonts, text, static_cast<std::uint32_t>(ink.width) + 3,
                                                static_cast<std::uint32_t>(ink.height) + 3, size, family);
        for (std::uint64_t y = 0; y < wide.height(); ++y)
            for (std::uint64_t x = 0; x < wide.width(); ++x) {
                const Pixel p = pixel_at(wide, x, y);
                if (x < ink.width && y < ink.height) FUZZ_CHECK(p == pixel_at(*bare, x, y), "a family pixel differs");
                else FUZZ_CHECK(p == Pixel{}, "a family line inked outside its measured size");
            }
    }
    if (framed) check_framed(*bare, *framed, margin.padding, margin.background);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const FontSystem& fonts = fuzz::pick_fonts(in);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: tooltip(in, fonts); break;
        case 1: server_entry(in, fonts); break;
        default: family_fit(in, fonts); break;
    }
    return 0;
}
