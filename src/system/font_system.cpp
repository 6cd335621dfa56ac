#include "system/font_system.hpp"

#include <string>

#include "fault.hpp"
#include "text/code_walk.hpp"
#include "text/utf8.hpp"

namespace rubric {
namespace {

// The pen advance of a space: a fixed fraction of the size, whatever the font.
constexpr float kSpaceAdvance = 0.4f;

// The face of a standard collection that holds each set.
constexpr int kLegacyFace = 0;
constexpr int kModernFace = 1;

// The shared family fonts, loaded once per process and kept until exit.
const FontSlot& enchanting_font() {
    static const FontSlot* slot = new FontSlot();
    return *slot;
}
const FontSlot& illager_font() {
    static const FontSlot* slot = new FontSlot();
    return *slot;
}

}  // namespace

const Font& FontSlot::load(std::span<const std::uint8_t> data, int face_index, const char* failure) const {
    std::lock_guard<std::mutex> lock(loading_);
    if (const Font* f = font_.load(std::memory_order_acquire)) return *f;  // loaded while we waited
    std::string why;
    std::unique_ptr<Font> font = Font::load(data, face_index, why);
    if (!font) throw Fault(std::string(failure) + ": \"" + why + "\"");
    const Font* loaded = font.release();
    font_.store(loaded, std::memory_order_release);
    return *loaded;
}

FontFamily family_of_font(std::string_view name) noexcept {
    if (name.starts_with("minecraft:")) name.remove_prefix(10);
    if (name == "alt") return FontFamily::Enchanting;
    if (name == "illageralt") return FontFamily::Illager;
    return FontFamily::Minecraft;
}

std::string_view font_of_family(FontFamily family) noexcept {
    switch (family) {
        case FontFamily::Minecraft: return "minecraft:default";
        case FontFamily::Enchanting: return "minecraft:alt";
        default: return "minecraft:illageralt";
    }
}

const FontSlot& FontSystem::slot(FontStyle style) const noexcept {
    switch (style) {
        case FontStyle::Bold: return slots_->bold;
        case FontStyle::Italic: return slots_->italic;
        case FontStyle::BoldItalic: return slots_->bold_italic;
        case FontStyle::Regular: break;
    }
    return slots_->regular;
}

const Font& FontSystem::font_for_style(FontStyle style) const {
    static constexpr FontFile kFiles[] = {FontFile::Regular, FontFile::Bold, FontFile::Italic,
                                          FontFile::BoldItalic};
    const auto index = static_cast<std::uint8_t>(style) & 3;
    return slot(style).get(embedded_font(kFiles[index]), legacy_set_ ? kLegacyFace : kModernFace,
                           "Failed to load font");
}

bool FontSystem::is_loaded(FontStyle style) const noexcept { return slot(style).is_loaded(); }

const Font& FontSystem::font_for_family(FontFamily family) const {
    switch (family) {
        case FontFamily::Minecraft: return font_for_style(FontStyle::Regular);
        case FontFamily::Enchanting:
            return enchanting_font().get(embedded_font(FontFile::Enchanting), 0, "Failed to load enchanting font");
        default: return illager_font().get(embedded_font(FontFile::Illager), 0, "Failed to load illager font");
    }
}

Pixels FontSystem::measure_char(char32_t ch, FontStyle style, Pixels size) const {
    if (ch == U' ') return size * kSpaceAdvance;
    const Font& font = font_for_style(style);
    return font.advance(font.glyph_index(ch), size);
}

Pixels FontSystem::measure_char_family(char32_t ch, FontFamily family, Pixels size) const {
    if (ch == U' ') return size * kSpaceAdvance;
    const Font& font = font_for_family(family);
    return font.advance(font.glyph_index(ch), size);
}

Pixels FontSystem::measure_text_styled(TextView text, FontStyle style, Pixels size) const {
    // A `§` and the code point after it add nothing: the codes' own walk.
    Pixels total = 0.0f;
    visit_units(text, [&](const auto& units) {
        walk_codes(
            units,
            [&](std::size_t start, std::size_t n) {
                total = add_advances(total, text.substr(start, n), FontFamily::Minecraft, style, size);
            },
            [](char32_t) {}, [] {});
    });
    return total;
}

Pixels FontSystem::measure_rubric(const Rubric& text, Pixels size) const {
    Pixels total = 0.0f;
    for (const SpanView span : text)
        total = add_advances(total, span.text, family_of_span(span.attributes), font_style_of(span.style), size);
    return total;
}

Pixels FontSystem::add_advances(Pixels total, TextView text, FontFamily family, FontStyle style,
                                Pixels size) const {
    const Font* font = nullptr;  // looked up once, when a character first needs it
    const bool bold_copy = draws_bold_copy(family, style);
    for_each_code_point(text, [&](char32_t c) {
        if (c == U' ') {
            total += size * kSpaceAdvance;
        } else if (!is_control(c)) {
            if (!font) font = &font_for(family, style);
            Pixels advance = font->advance(font->glyph_index(c), size);
            if (bold_copy) advance += game_pixel(size);
            total += advance;
        }
    });
    return total;
}

Pixels FontSystem::measure_text_family(TextView text, FontFamily family, Pixels size) const {
    Pixels total = 0.0f;
    for_each_code_point(text, [&](char32_t c) {
        if (!is_control(c)) total += measure_char_family(c, family, size);
    });
    return total;
}

float FontSystem::ascent_ratio(FontStyle style) const {
    const Font& font = font_for_style(style);
    const auto ascent = font.ascent();
    if (!ascent) return 0.8f;
    return ((16.0f / font.units_per_em()) * *ascent) * 0.0625f;
}

GlyphBitmap FontSystem::rasterize(char32_t ch, FontStyle style, Pixels size) const {
    const Font& font = font_for_style(style);
    return font.rasterize(font.glyph_index(ch), size);
}

}  // namespace rubric
