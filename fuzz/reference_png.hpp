// A PNG reader written from the format's rules, for the core tests and the
// png fuzz target to read encode_png's files back with: it checks the
// signature, the chunk order, every chunk's CRC and the header (8-bit RGBA,
// not interlaced), inflates the IDAT data and undoes the row filters.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

struct DecodedPng {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> filters;  // one per row
    std::vector<std::uint8_t> pixels;
};

inline std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline DecodedPng decode_png(const std::vector<std::uint8_t>& file) {
    DecodedPng out;
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) return out;
    std::vector<std::uint8_t> stream;
    std::vector<std::string> order;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t n = read_u32(&file[at]);
        if (at + 12 + n > file.size()) return out;
        const std::uint8_t* type = &file[at + 4];
        if (read_u32(type + 4 + n) != crc32(0, type, 4 + n)) return out;
        order.emplace_back(reinterpret_cast<const char*>(type), 4);
        if (order.back() == "IHDR") {
            if (n != 13) return out;
            out.width = read_u32(type + 4);
            out.height = read_u32(type + 8);
            const std::uint8_t rest[5] = {8, 6, 0, 0, 0};
            if (!std::equal(rest, rest + 5, type + 12)) return out;
        } else if (order.back() == "IDAT") {
            stream.insert(stream.end(), type + 4, type + 4 + n);
        }
        at += 12 + n;
    }
    if (at != file.size() || order.size() < 3 || order.front() != "IHDR" || order.back() != "IEND") return out;
    const std::size_t row = std::size_t{out.width} * 4;
    std::vector<std::uint8_t> raw(out.height * (row + 1));
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, stream.data(), stream.size()) != Z_OK || raw_size != raw.size()) return out;
    out.pixels.resize(out.height * row);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t filter = raw[y * (row + 1)];
        out.filters.push_back(filter);
        const std::uint8_t* in = &raw[y * (row + 1) + 1];
        std::uint8_t* cur = &out.pixels[y * row];
        const std::uint8_t* up = y > 0 ? cur - row : nullptr;
        for (std::size_t i = 0; i < row; ++i) {
            const int a = i >= 4 ? cur[i - 4] : 0, b = up ? up[i] : 0, c = up && i >= 4 ? up[i - 4] : 0;
            int predicted;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: return out;
            }
            cur[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    out.ok = true;
    return out;
}

}  // namespace fuzz
