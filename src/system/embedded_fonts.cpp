// Embeds the generated font files with the assembler's .incbin, in one
// translation unit whose object depends on the files (the compiler's
// dependency output does not see .incbin inputs; the build declares them).
//
// RUBRIC_FONT_DIR is the absolute directory the build generated them into:
// .incbin resolves relative paths against the assembler's working directory.
#include "system/embedded_fonts.hpp"

#ifndef RUBRIC_FONT_DIR
#error "RUBRIC_FONT_DIR must name the directory of the generated fonts"
#endif

#define RUBRIC_EMBED(symbol, file)                                   \
    asm(".section .rodata.rubric_fonts,\"a\",@progbits\n"            \
        ".balign 16\n"                                               \
        ".globl " #symbol "_begin\n"                                 \
        ".hidden " #symbol "_begin\n" #symbol "_begin:\n"            \
        ".incbin \"" RUBRIC_FONT_DIR "/" file "\"\n"                 \
        ".globl " #symbol "_end\n"                                   \
        ".hidden " #symbol "_end\n" #symbol "_end:\n"                \
        ".previous\n");                                              \
    extern "C" const std::uint8_t symbol##_begin[];                  \
    extern "C" const std::uint8_t symbol##_end[]

RUBRIC_EMBED(rubric_font_regular, "rubric-regular.ttc");
RUBRIC_EMBED(rubric_font_bold, "rubric-bold.ttc");
RUBRIC_EMBED(rubric_font_italic, "rubric-italic.ttc");
RUBRIC_EMBED(rubric_font_bold_italic, "rubric-bold-italic.ttc");
RUBRIC_EMBED(rubric_font_enchanting, "enchanting.ttf");
RUBRIC_EMBED(rubric_font_illager, "illager.ttf");
RUBRIC_EMBED(rubric_game_fonts, "game-fonts.bin");

namespace rubric {
namespace {

std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const std::uint8_t> embedded_font(FontFile file) noexcept {
    switch (file) {
        case FontFile::Regular: return between(rubric_font_regular_begin, rubric_font_regular_end);
        case FontFile::Bold: return between(rubric_font_bold_begin, rubric_font_bold_end);
        case FontFile::Italic: return between(rubric_font_italic_begin, rubric_font_italic_end);
        case FontFile::BoldItalic:
            return between(rubric_font_bold_italic_begin, rubric_font_bold_italic_end);
        case FontFile::Enchanting:
            return between(rubric_font_enchanting_begin, rubric_font_enchanting_end);
        case FontFile::Illager: return between(rubric_font_illager_begin, rubric_font_illager_end);
        case FontFile::GameFonts: return between(rubric_game_fonts_begin, rubric_game_fonts_end);
    }
    return {};
}

}  // namespace rubric
