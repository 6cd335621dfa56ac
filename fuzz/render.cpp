// Rendering random texts with random parameters into small images, huge and
// odd sizes included (a glyph far larger than the image is drawn in parts),
// by the text renderer and by the family renderer.
//
// The buffer holds exactly width × height × 4 bytes; a pixel nothing drew on
// stays (0, 0, 0, 0), so a pixel with alpha 0 has no colour; a text with
// nothing to draw leaves the whole image zero; drawing never writes outside
// the buffer (ASan) and never takes longer than the fuzzer's time limit.
// Decorations and obfuscated frames are drawn too, spans carry fonts and
// shadow colours (transparent ones included), and a render from the origin
// inks nothing outside what measure_layout gives.
#include <algorithm>

#include "layout_input.hpp"
#include "render/render.hpp"

using namespace rubric;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const FontSystem& fonts = fuzz::pick_fonts(in);
    const auto width = in.ConsumeIntegralInRange<std::uint32_t>(0, 48);
    const auto height = in.ConsumeIntegralInRange<std::uint32_t>(0, 48);
    LayoutParams params = fuzz::make_params(in);
    params.decorations = in.ConsumeBool();
    if (in.ConsumeBool()) params.obfuscation = in.ConsumeIntegral<std::uint64_t>();
    const float x = fuzz::special_or_ranged(in, -40.0f, 40.0f);
    const float y = fuzz::special_or_ranged(in, -40.0f, 40.0f);
    const Rubric text = fuzz::make_text(in);

    RenderResult image = RenderResult::allocate(width, height);
    FUZZ_CHECK(image.width() == width && image.height() == height, "the image has another size");
    const std::span<std::uint8_t> pixels = image.pixels();
    FUZZ_CHECK(pixels.size() == std::size_t{width} * height * 4, "the buffer is not width * height * 4 bytes");
    FUZZ_CHECK(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; }),
               "a new image is not all zero");

    SoftwareRenderer renderer(fonts, pixels, width, height);
    const TextRenderContext context(fonts);
    FUZZ_CHECK(context.render(renderer, text, params, x, y), "the software renderer failed");

    bool drawable = params.size > 0.0f && std::isfinite(params.size);
    if (drawable) {
        drawable = false;
        for (const PlacedGlyph& g : context.layout_at(text, params, x, y).glyphs)
            drawable |= (g.ch > 0x20 && !(g.ch >= 0x7F && g.ch <= 0x9F)) || g.underlined || g.strikethrough;
    }
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::uint8_t* p = pixels.data() + i;
        if (p[3] == 0) FUZZ_CHECK(p[0] == 0 && p[1] == 0 && p[2] == 0, "a pixel with alpha 0 has a colour");
        if (!drawable) FUZZ_CHECK(p[3] == 0, "a pixel was drawn for a text with nothing to draw");
    }

    // Drawn from the origin, nothing is inked outside the measured size.
    const InkSize ink = measure_layout(fonts, text, params);
    RenderResult at_origin = RenderResult::allocate(width, height);
    SoftwareRenderer origin_renderer(fonts, at_origin.pixels(), width, height);
    FUZZ_CHECK(context.render(origin_renderer, text, params, 0.0f, 0.0f), "the software renderer failed");
    for (std::uint64_t row = 0; row < height; ++row)
        for (std::uint64_t col = 0; col < width; ++col)
            if (at_origin.pixels()[(row * width + col) * 4 + 3] != 0)
                FUZZ_CHECK(col < ink.width && row < ink.height, "a pixel was inked outside the measured size");

    // The family renderer, over the plain text of the same spans: coverage
    // written as white, nothing else.
    const auto family = static_cast<FontFamily>(in.ConsumeIntegralInRange<int>(0, 3));
    const RenderResult plain = render_family(fonts, plain_text(text), width, height, params.size, family);
    FUZZ_CHECK(plain.pixels().size() == std::size_t{width} * height * 4, "the family image has another size");
    const bool sized = params.size > 0.0f && std::isfinite(params.size);
    for (std::size_t i = 0; i < plain.pixels().size(); i += 4) {
        const std::uint8_t* p = plain.pixels().data() + i;
        if (p[3] == 0) FUZZ_CHECK(p[0] == 0 && p[1] == 0 && p[2] == 0, "a family pixel with alpha 0 has a colour");
        else FUZZ_CHECK(sized && p[0] == 255 && p[1] == 255 && p[2] == 255, "a family pixel that is not white");
    }
    return 0;
}
