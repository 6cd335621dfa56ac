// A tiny zip writer and a plain reference reader for one entry, for the zip
// fuzz target and the core tests. The writer makes the forms real archives
// use: stored and deflated entries, data descriptors, comments, and ZIP64
// (sizes and offsets in the extra field, the ZIP64 end records). The reader
// takes an entry as the central directory lists it and gives its contents in
// one zlib call, or nothing, by the rules stated in src/pack/zip.hpp.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/zip.hpp"

namespace fuzz::zip {

struct Entry {
    std::string name;
    std::string data;
    bool deflate = false;
};

struct Options {
    bool zip64 = false;       // every size and offset in ZIP64 form
    bool descriptor = false;  // sizes and CRC after the data, zero in the local header
    std::string comment;
};

inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw deflate (no zlib header), as zips hold it.
inline std::string deflated(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string write(const std::vector<Entry>& entries, const Options& options = {}) {
    constexpr std::uint32_t kSaturated = 0xFFFFFFFF;
    std::string out, directory;
    for (const Entry& e : entries) {
        const std::uint64_t offset = out.size();
        const std::string body = e.deflate ? deflated(e.data) : e.data;
        const std::uint32_t crc = crc_of(e.data);
        const std::uint16_t flags = options.descriptor ? 0x0008 : 0;
        const std::uint16_t method = e.deflate ? 8 : 0;
        // Local header.
        put32(out, 0x04034b50);
        put16(out, options.zip64 ? 45 : 20);
        put16(out, flags);
        put16(out, method);
        put32(out, 0);  // time and date
        put32(out, options.descriptor ? 0 : crc);
        const bool local_sizes = !options.descriptor;
        put32(out, options.zip64 ? kSaturated : local_sizes ? static_cast<std::uint32_t>(body.size()) : 0);
        put32(out, options.zip64 ? kSaturated : local_sizes ? static_cast<std::uint32_t>(e.data.size()) : 0);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, options.zip64 ? 20 : 0);
        out += e.name;
        if (options.zip64) {
            put16(out, 0x0001);
            put16(out, 16);
            put64(out, local_sizes ? e.data.size() : 0);
            put64(out, local_sizes ? body.size() : 0);
        }
        out += body;
        if (options.descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            if (options.zip64) {
                put64(out, body.size());
                put64(out, e.data.size());
            } else {
                put32(out, static_cast<std::uint32_t>(body.size()));
                put32(out, static_cast<std::uint32_t>(e.data.size()));
            }
        }
        // Its central directory entry.
        put32(directory, 0x02014b50);
        put16(directory, options.zip64 ? 45 : 20);
        put16(directory, options.zip64 ? 45 : 20);
        put16(directory, flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, options.zip64 ? kSaturated : static_cast<std::uint32_t>(body.size()));
        put32(directory, options.zip64 ? kSaturated : static_cast<std::uint32_t>(e.data.size()));
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, options.zip64 ? 28 : 0);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, options.zip64 ? kSaturated : static_cast<std::uint32_t>(offset));
        directory += e.name;
        if (options.zip64) {
            put16(directory, 0x0001);
            put16(directory, 24);
            put64(directory, e.data.size());
            put64(directory, body.size());
            put64(directory, offset);
        }
    }
    const std::uint64_t directory_offset = out.size();
    out += directory;
    if (options.zip64) {
        const std::uint64_t end64 = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, directory_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put32(out, options.zip64 ? kSaturated : static_cast<std::uint32_t>(directory.size()));
    put32(out, options.zip64 ? kSaturated : static_cast<std::uint32_t>(directory_offset));
    put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

// The contents of `e`, an entry of the archive `data` whose central
// directory starts at `directory_offset`, when the rules let it be read
// within `limits` and `budget` bytes left of the total; else nothing.
inline std::optional<std::string> reference_read(std::span<const std::uint8_t> data, std::uint64_t directory_offset,
                                                  const rubric::pack::ZipEntry& e,
                                                  const rubric::pack::ZipLimits& limits, std::uint64_t budget) {
    if ((e.flags & 1) || (e.method != 0 && e.method != 8)) return std::nullopt;
    if (e.size > limits.entry_size || e.size > budget) return std::nullopt;
    if (limits.ratio && e.size > limits.ratio_floor && e.size / limits.ratio > e.compressed_size) return std::nullopt;
    // The local header, its name, then the data, all before the directory.
    const auto at = [&](std::uint64_t i) { return static_cast<std::uint32_t>(data[i]); };
    if (e.local_offset > directory_offset || directory_offset - e.local_offset < 30) return std::nullopt;
    const std::uint64_t l = e.local_offset;
    if ((at(l) | at(l + 1) << 8 | at(l + 2) << 16 | at(l + 3) << 24) != 0x04034b50) return std::nullopt;
    const std::uint64_t name_size = at(l + 26) | at(l + 27) << 8, extra_size = at(l + 28) | at(l + 29) << 8;
    const std::uint64_t start = l + 30 + name_size + extra_size;
    if (start > directory_offset || e.compressed_size > directory_offset - start) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(data.data() + l + 30), name_size) != e.name) return std::nullopt;
    const auto* in = data.data() + start;
    std::string out;
    if (e.method == 0) {
        if (e.compressed_size != e.size) return std::nullopt;
        out.assign(reinterpret_cast<const char*>(in), e.size);
    } else {
        out.assign(e.size, '\0');
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(e.compressed_size);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&z, Z_FINISH);
        const std::uint64_t produced = z.total_out;
        inflateEnd(&z);
        if (status != Z_STREAM_END || produced != e.size) return std::nullopt;
    }
    if (crc_of(out) != e.crc) return std::nullopt;
    return out;
}

}  // namespace fuzz::zip
