#include "render/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "fault.hpp"

namespace rubric {
namespace {

constexpr std::size_t kBytesPerPixel = 4;  // RGBA, 8 bits a channel
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// zlib counts its buffers in 32-bit sizes: longer rows and outputs go in pieces.
constexpr std::size_t kZlibPiece = std::size_t{1} << 30;
// The most a chunk may hold.
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
constexpr int kFilterCount = 5;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = start; at < out.size(); at += kZlibPiece) {
        const std::size_t n = std::min(kZlibPiece, out.size() - at);
        crc = crc32(crc, out.data() + at, static_cast<uInt>(n));
    }
    put_u32(out, static_cast<std::uint32_t>(crc));
}

constexpr std::uint8_t paeth_predictor(int a, int b, int c) noexcept {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Writes row `cur` through `filter` into out (the same length); `prev` is the
// row above, all zero for the first row. Returns the sum of the output bytes
// read as signed magnitudes.
template <Filter filter>
std::uint64_t filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out) noexcept {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        [[maybe_unused]] const int a = i >= kBytesPerPixel ? cur[i - kBytesPerPixel] : 0;  // left
        [[maybe_unused]] const int b = prev[i];                                             // above
        [[maybe_unused]] const int c = i >= kBytesPerPixel ? prev[i - kBytesPerPixel] : 0;  // above left
        int predicted = 0;
        if constexpr (filter == Sub) predicted = a;
        if constexpr (filter == Up) predicted = b;
        if constexpr (filter == Average) predicted = (a + b) / 2;
        if constexpr (filter == Paeth) predicted = paeth_predictor(a, b, c);
        const auto v = static_cast<std::uint8_t>(cur[i] - predicted);
        out[i] = v;
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

using FilterFn = std::uint64_t (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;
constexpr FilterFn kFilters[kFilterCount] = {&filter_row<None>, &filter_row<Sub>, &filter_row<Up>,
                                             &filter_row<Average>, &filter_row<Paeth>};

// A zlib stream being written into a growing buffer.
class Deflater {
public:
    explicit Deflater(int level) {
        const int rc = deflateInit(&z_, level);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (rc != Z_OK) throw Fault("zlib could not start a stream");
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&z_); }

    void write(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            const std::size_t piece = std::min(n, kZlibPiece);
            z_.next_in = const_cast<Bytef*>(data);
            z_.avail_in = static_cast<uInt>(piece);
            run(Z_NO_FLUSH);
            data += piece;
            n -= piece;
        }
    }
    std::vector<std::uint8_t> finish() {
        run(Z_FINISH);
        out_.resize(used_);
        return std::move(out_);
    }

private:
    // Deflates until zlib has taken all its input (and, for Z_FINISH, ended
    // the stream), growing the output as it fills.
    void run(int flush) {
        for (;;) {
            if (used_ == out_.size()) out_.resize(std::max<std::size_t>(out_.size() * 2, 1 << 16));
            const std::size_t room = std::min(out_.size() - used_, kZlibPiece);
            z_.next_out = out_.data() + used_;
            z_.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&z_, flush);
            used_ += room - z_.avail_out;
            if (rc == Z_STREAM_END) return;
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw Fault("zlib failed while compressing");
            if (flush == Z_NO_FLUSH && z_.avail_in == 0 && z_.avail_out != 0) return;
        }
    }

    z_stream z_{};
    std::vector<std::uint8_t> out_;
    std::size_t used_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, int level) {
    if (!png_can_hold(width, height)) throw Fault("a PNG cannot hold an image of this size");
    if (level < 0 || level > 9) throw Fault("zlib compression level out of range");
    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    if (pixels.size() / row_bytes != height || pixels.size() % row_bytes != 0)
        throw Fault("pixel buffer does not match the image size");

    // The rows as PNG stores them: a filter byte, then the filtered row.
    Deflater z(level);
    std::vector<std::uint8_t> zero_row(row_bytes, 0);
    std::vector<std::uint8_t> candidates[kFilterCount];
    for (auto& c : candidates) c.resize(row_bytes);
    const std::uint8_t* prev = zero_row.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* cur = pixels.data() + std::size_t{y} * row_bytes;
        Filter best = None;
        if (level == 0) {
            std::memcpy(candidates[None].data(), cur, row_bytes);
        } else {
            std::uint64_t best_sum = UINT64_MAX;
            for (int f = 0; f < kFilterCount; ++f) {
                const std::uint64_t sum = kFilters[f](cur, prev, row_bytes, candidates[f].data());
                if (sum < best_sum) {
                    best_sum = sum;
                    best = static_cast<Filter>(f);
                }
            }
        }
        const std::uint8_t tag = best;
        z.write(&tag, 1);
        z.write(candidates[best].data(), row_bytes);
        prev = cur;
    }
    const std::vector<std::uint8_t> stream = z.finish();

    std::vector<std::uint8_t> out;
    out.reserve(kSignature.size() + 25 + stream.size() + 12 * (stream.size() / kMaxChunk + 1) + 12);
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    // Bit depth 8, colour type 6 (truecolour with alpha), deflate, adaptive
    // filtering, no interlace.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    const std::span<const std::uint8_t> data(stream);
    for (std::size_t at = 0; at < data.size() || at == 0; at += kMaxChunk)
        put_chunk(out, "IDAT", data.subspan(at, std::min(kMaxChunk, data.size() - at)));
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace rubric
