// Ready-made pictures drawn the way the game draws them: an item tooltip and
// a server-list entry. All geometry is in game pixels, each `scale` image
// pixels square; text is drawn at size 12 × scale (a game pixel is size ÷ 12).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "render/render.hpp"

namespace rubric {

// The most pixels a preset image may have: beyond it nothing is drawn.
inline constexpr std::uint64_t kMaxPresetPixels = std::uint64_t{1} << 28;

// An item tooltip: the text, lines 10 game pixels apart plus 2 after the
// first, shadows on, measured w × h by measure_layout; a #100010 background
// at alpha 0xF0 over (w + 6) × (h + 6) game pixels, framed by a rim of the
// same colour one game pixel wide on each side (not at the corners), so
// the image is (w + 8) × (h + 8) with its four corner pixels empty; the
// outermost ring of the (w + 6) × (h + 6) rectangle blended over with a
// gradient from #5000FF at its top row to #28007F at its bottom row, at alpha
// 0x50, each row's colour interpolated and rounded to the nearest; the text
// from (4, 4). With `padding` or `background`, that image as frame_image
// puts it inside a margin over a background. Nothing when scale is 0 or the
// image, margin included, would be too large.
std::optional<RenderResult> render_tooltip(const FontSystem& fonts, const Rubric& text, std::uint32_t scale,
                                           std::uint32_t padding = 0, std::optional<Rgba> background = {});

// The bytes of a server icon: 64 × 64 RGBA pixels.
inline constexpr std::size_t kServerIconBytes = 64 * 64 * 4;

struct ServerEntry {
    Rubric name;                                   // in white where spans have no colour
    Rubric motd;                                   // in #808080 where spans have no colour
    std::optional<std::span<const std::uint8_t>> icon;  // kServerIconBytes; absent: our own
    std::optional<std::uint64_t> online, max;      // both or neither
    std::optional<std::uint64_t> ping_ms;          // absent: no signal icon
};

// A server-list entry, 305 × 32 game pixels, no shadows: the icon scaled to
// 32 × 32 at (0, 0); the name at (35, 1); the first two lines of the MOTD,
// wrapped to 271, at (35, 12) and (35, 21); "online/max" ending 17 from the
// right edge, on the name's row; the signal icon (signal_bars) in the 10 × 8
// box at the top right corner. With `padding` or `background`, framed as
// render_tooltip frames. Nothing when scale is 0 or the image, margin
// included, would be too large.
std::optional<RenderResult> render_server_entry(const FontSystem& fonts, const ServerEntry& entry,
                                                std::uint32_t scale, std::uint32_t padding = 0,
                                                std::optional<Rgba> background = {});

// How many of the five signal bars a ping lights.
constexpr int signal_bars(std::uint64_t ping_ms) noexcept {
    return ping_ms < 150 ? 5 : ping_ms < 300 ? 4 : ping_ms < 600 ? 3 : ping_ms < 1000 ? 2 : 1;
}

// Our default server icon, 64 × 64 RGBA.
std::span<const std::uint8_t, kServerIconBytes> default_server_icon() noexcept;

}  // namespace rubric
