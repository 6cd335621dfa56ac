// The font system: a set of four lazily loaded standard fonts, the two
// process-wide family fonts, font choice by style and family, measuring and
// rasterizing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "system/embedded_fonts.hpp"
#include "system/font.hpp"
#include "system/glyph_cache.hpp"
#include "text/text.hpp"

namespace rubric {

// Which of a set's four fonts to use: 1 for bold plus 2 for italic.
enum class FontStyle : std::uint8_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

constexpr FontStyle font_style_of(Style s) noexcept {
    return static_cast<FontStyle>((s.bold ? 1 : 0) | (s.italic ? 2 : 0));
}

enum class FontFamily : std::uint8_t { Minecraft = 0, Enchanting = 1, Illager = 2 };

// The family a span's `font` names: "minecraft:alt" (or "alt") the
// enchanting font, "minecraft:illageralt" (or "illageralt") the illager
// font; "minecraft:default", no font and every other name the system's own
// set (Minecraft). Names are compared exactly, byte for byte.
FontFamily family_of_font(std::string_view name) noexcept;
// The name family_of_font reads as `family`: "minecraft:default",
// "minecraft:alt" or "minecraft:illageralt", the last also for any other
// value, which font_for_family takes as the illager font.
std::string_view font_of_family(FontFamily family) noexcept;
inline FontFamily family_of_span(const SpanAttributes* attributes) noexcept {
    return attributes && attributes->font ? family_of_font(*attributes->font) : FontFamily::Minecraft;
}

// A cell that is empty until its font is first asked for and then holds it.
// One thread loads while the others wait; a failed load leaves the cell empty
// and the next request tries again.
class FontSlot {
public:
    FontSlot() = default;
    FontSlot(const FontSlot&) = delete;
    FontSlot& operator=(const FontSlot&) = delete;
    ~FontSlot() { delete font_.load(std::memory_order_acquire); }

    // The font, loading face `face_index` of `data` on first use; a failed
    // load is a Fault whose message is `failure` + ": \"reason\"".
    const Font& get(std::span<const std::uint8_t> data, int face_index, const char* failure) const {
        if (const Font* f = font_.load(std::memory_order_acquire)) return *f;
        return load(data, face_index, failure);
    }
    bool is_loaded() const noexcept { return font_.load(std::memory_order_acquire) != nullptr; }

private:
    const Font& load(std::span<const std::uint8_t> data, int face_index, const char* failure) const;

    mutable std::atomic<const Font*> font_{nullptr};
    mutable std::mutex loading_;
};

class FontSystem {
public:
    static FontSystem legacy() { return FontSystem(true); }
    static FontSystem modern() { return FontSystem(false); }

    bool is_legacy() const noexcept { return legacy_set_; }

    const Font& font_for_style(FontStyle style) const;
    // Minecraft is this system's regular font; Enchanting and Illager (and any
    // other value) the shared family fonts.
    const Font& font_for_family(FontFamily family) const;
    // The font a span in `family` and `style` is measured and drawn in: the
    // system's font for the style in Minecraft; the family's one font, in
    // every style, in the others (they have no bold or italic faces).
    const Font& font_for(FontFamily family, FontStyle style) const {
        return family == FontFamily::Minecraft ? font_for_style(style) : font_for_family(family);
    }
    bool is_loaded(FontStyle style) const noexcept;

    Pixels measure_char(char32_t ch, FontStyle style, Pixels size) const;
    Pixels measure_char_family(char32_t ch, FontFamily family, Pixels size) const;
    // Section-sign pairs and control characters add nothing.
    Pixels measure_text_styled(TextView text, FontStyle style, Pixels size) const;
    Pixels measure_text(TextView text, Pixels size) const {
        return measure_text_styled(text, FontStyle::Regular, size);
    }
    // The width of each span's text in its style and font (font_for with the
    // family its `font` names), one after another, as layout places it: by
    // the rules of measure_text_styled, but a `§` in a span's text is text,
    // measured as it is drawn.
    Pixels measure_rubric(const Rubric& text, Pixels size) const;
    // Control characters add nothing; the section sign is measured.
    Pixels measure_text_family(TextView text, FontFamily family, Pixels size) const;
    // Ascent ÷ units per em, computed at 16 pixels; 0.8 without line metrics.
    float ascent_ratio(FontStyle style) const;
    GlyphBitmap rasterize(char32_t ch, FontStyle style, Pixels size) const;

    // Glyphs prepared for drawing, kept across renders (no pixel depends on
    // whether a glyph came from here). Safe to use from several threads.
    GlyphCache& glyph_cache() const noexcept { return slots_->glyphs; }

private:
    explicit FontSystem(bool legacy_set) : slots_(std::make_unique<Slots>()), legacy_set_(legacy_set) {}

    struct Slots {
        FontSlot regular, bold, italic, bold_italic;
        mutable GlyphCache glyphs;
    };
    const FontSlot& slot(FontStyle style) const noexcept;
    // Adds the advances of `text` in `family` and `style` to `total`, one at a time.
    Pixels add_advances(Pixels total, TextView text, FontFamily family, FontStyle style, Pixels size) const;

    std::unique_ptr<Slots> slots_;  // stable while the system is moved around
    bool legacy_set_;
};

// Code points that measuring and drawing skip: U+0000–U+001F and U+007F–U+009F.
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One pixel of the game's 8-pixel glyph art at text size `size`.
constexpr Pixels game_pixel(Pixels size) noexcept { return size / 12.0f; }

// Whether a glyph is drawn bold as the game draws it in a font without a
// bold face: again one game pixel to the right, its advance one game pixel
// wider. The family fonts have one face.
constexpr bool draws_bold_copy(FontFamily family, FontStyle style) noexcept {
    return family != FontFamily::Minecraft && (style == FontStyle::Bold || style == FontStyle::BoldItalic);
}

}  // namespace rubric
