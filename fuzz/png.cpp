// PNG files of random images at every compression level, read back by the
// reference reader: the file is well formed (signature, chunk order, CRCs,
// header), holds the image's size and exactly its pixels, and at level 0
// every row is stored unfiltered.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "common.hpp"
#include "reference_png.hpp"
#include "render/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto width = in.ConsumeIntegralInRange<std::uint32_t>(1, 64);
    const auto height = in.ConsumeIntegralInRange<std::uint32_t>(1, 64);
    const int level = in.ConsumeIntegralInRange<int>(0, 9);
    // Runs of repeated pixels and of fresh bytes, so that every filter has
    // something to win on.
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t at = 0; at < pixels.size();) {
        const std::size_t run = std::min<std::size_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64) * 4,
                                                      pixels.size() - at);
        if (in.ConsumeBool()) {
            const std::uint8_t px[4] = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                                        in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
            for (std::size_t i = 0; i < run; ++i) pixels[at + i] = px[i % 4];
        } else {
            for (std::size_t i = 0; i < run; ++i) pixels[at + i] = in.ConsumeIntegral<std::uint8_t>();
        }
        at += run;
    }

    const fuzz::DecodedPng png = fuzz::decode_png(rubric::encode_png(pixels, width, height, level));
    FUZZ_CHECK(png.ok, "the reference reader refuses the file");
    FUZZ_CHECK(png.width == width && png.height == height, "the header states another size");
    FUZZ_CHECK(png.pixels == pixels, "the file holds other pixels");
    FUZZ_CHECK(level > 0 || std::all_of(png.filters.begin(), png.filters.end(), [](auto f) { return f == 0; }),
               "a row is filtered at level 0");
    return 0;
}
