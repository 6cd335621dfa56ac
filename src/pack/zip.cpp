// The zip reader: the end of central directory record (and ZIP64's), the
// directory's entries, and an entry's data behind its local header. Every
// offset and size comes from the archive, so each is checked against what
// holds it before it is used, in 64-bit arithmetic that cannot wrap.
#include "pack/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "color/color.hpp"
#include "text/utf8.hpp"

namespace rubric::pack {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kEnd64Size = 56, kLocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kStored = 0, kDeflated = 8;

// Little-endian fields, at offsets the caller has checked.
std::uint16_t u16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) noexcept { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const std::uint8_t* p) noexcept { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Whether extracting the name could write outside the folder it goes to:
// an absolute path, a drive, a `..` component (`\` counts as a separator,
// as it does on Windows), or a NUL that would cut it short.
bool safe_name(std::string_view name) noexcept {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end - start) == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string quoted(std::string_view name) { return "'" + printable(name) + "'"; }

std::string bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

}  // namespace

std::string printable(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        const std::size_t n = utf8::valid_sequence(name, i);
        if (n == 0 || b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kLowerHexDigits[b >> 4];
            out += kLowerHexDigits[b & 15];
            ++i;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    return out;
}

ZipArchive::ZipArchive(std::span<const std::uint8_t> data, std::string name, ZipLimits limits)
    : data_(data), name_(std::move(name)), limits_(limits), budget_(limits.total_size) {
    read_directory();
}

void ZipArchive::fail(const std::string& what) const { throw Error(name_ + ": " + what); }

void ZipArchive::fail(const ZipEntry& entry, const std::string& what) const {
    throw Error(name_of(entry) + ": " + what);
}

void ZipArchive::read_directory() {
    const std::uint8_t* p = data_.data();
    const std::size_t n = data_.size();
    // The end record is the last one whose comment ends inside the data.
    std::size_t end = SIZE_MAX;
    if (n >= kEndSize) {
        const std::size_t lowest = n - kEndSize > kMaxComment ? n - kEndSize - kMaxComment : 0;
        for (std::size_t at = n - kEndSize + 1; at-- > lowest;) {
            if (u32(p + at) == kEndSignature && u16(p + at + 20) <= n - kEndSize - at) {
                end = at;
                break;
            }
        }
    }
    if (end == SIZE_MAX) fail("not a zip archive (no end of central directory record)");
    const std::uint8_t* e = p + end;
    std::uint64_t disk = u16(e + 4), directory_disk = u16(e + 6), disk_count = u16(e + 8), count = u16(e + 10);
    std::uint64_t directory_size = u32(e + 12), directory_offset = u32(e + 16);
    std::uint64_t directory_limit = end;  // the directory lies before the end records
    if (count == 0xFFFF || disk_count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
        // ZIP64: a locator right before the record points at the ZIP64 end record.
        if (end < kLocatorSize || u32(e - kLocatorSize) != kLocatorSignature)
            fail("ZIP64 end of central directory locator missing");
        const std::uint64_t at = u64(e - kLocatorSize + 8);
        const std::uint64_t before = end - kLocatorSize;
        if (at > before || before - at < kEnd64Size || u32(p + at) != kEnd64Signature)
            fail("ZIP64 end of central directory record missing");
        const std::uint8_t* z = p + at;
        disk = u32(z + 16);
        directory_disk = u32(z + 20);
        disk_count = u64(z + 24);
        count = u64(z + 32);
        directory_size = u64(z + 40);
        directory_offset = u64(z + 48);
        directory_limit = at;
    }
    if (disk != 0 || directory_disk != 0 || disk_count != count) fail("archive spans several disks");
    if (directory_offset > directory_limit || directory_size > directory_limit - directory_offset)
        fail("central directory lies outside the archive");
    if (count > directory_size / kCentralSize) fail("central directory is too small for its " + std::to_string(count) + " entries");
    directory_offset_ = directory_offset;

    entries_.reserve(static_cast<std::size_t>(count));
    std::uint64_t q = directory_offset;
    const std::uint64_t stop = directory_offset + directory_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string which = "central directory entry " + std::to_string(i);
        if (stop - q < kCentralSize || u32(p + q) != kCentralSignature) fail(which + " is malformed");
        const std::uint8_t* c = p + q;
        const std::size_t name_size = u16(c + 28), extra_size = u16(c + 30), comment_size = u16(c + 32);
        if (stop - q - kCentralSize < name_size + extra_size + comment_size) fail(which + " runs past the directory");
        ZipEntry entry;
        entry.flags = u16(c + 8);
        entry.method = u16(c + 10);
        entry.crc = u32(c + 16);
        entry.compressed_size = u32(c + 20);
        entry.size = u32(c + 24);
        entry.local_offset = u32(c + 42);
        std::uint32_t start_disk = u16(c + 34);
        entry.name.assign(reinterpret_cast<const char*>(c + kCentralSize), name_size);
        // ZIP64's extra field holds, in this order, each of the four fields
        // that is saturated here.
        const bool wide = entry.size == 0xFFFFFFFF || entry.compressed_size == 0xFFFFFFFF ||
                          entry.local_offset == 0xFFFFFFFF || start_disk == 0xFFFF;
        if (wide) {
            const std::uint8_t* x = c + kCentralSize + name_size;
            const std::uint8_t* x_end = x + extra_size;
            bool found = false;
            while (!found && x_end - x >= 4) {
                const std::uint16_t id = u16(x), size = u16(x + 2);
                if (static_cast<std::size_t>(x_end - x - 4) < size) break;
                if (id == kZip64Extra) {
                    found = true;
                    const std::uint8_t* f = x + 4;
                    const std::uint8_t* f_end = f + size;
                    const auto wide_field = [&](std::uint64_t& field, std::size_t width) {
                        if (static_cast<std::size_t>(f_end - f) < width) fail(which + " has a short ZIP64 extra field");
                        field = width == 8 ? u64(f) : u32(f);
                        f += width;
                    };
                    if (entry.size == 0xFFFFFFFF) wide_field(entry.size, 8);
                    if (entry.compressed_size == 0xFFFFFFFF) wide_field(entry.compressed_size, 8);
                    if (entry.local_offset == 0xFFFFFFFF) wide_field(entry.local_offset, 8);
                    if (start_disk == 0xFFFF) {
                        std::uint64_t d = 0;
                        wide_field(d, 4);
                        start_disk = static_cast<std::uint32_t>(d);
                    }
                }
                x += 4 + size;
            }
            if (!found) fail(which + " lacks its ZIP64 extra field");
        }
        if (start_disk != 0) fail("archive spans several disks");
        if (!safe_name(entry.name)) fail("entry name " + quoted(entry.name) + " is empty, absolute or climbs out with '..'");
        entries_.push_back(std::move(entry));
        q += kCentralSize + name_size + extra_size + comment_size;
    }

    by_name_.resize(entries_.size());
    for (std::uint32_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
    std::sort(by_name_.begin(), by_name_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return entries_[a].name < entries_[b].name; });
    for (std::size_t i = 1; i < by_name_.size(); ++i)
        if (entries_[by_name_[i]].name == entries_[by_name_[i - 1]].name)
            fail("entry " + quoted(entries_[by_name_[i]].name) + " appears twice");
}

const ZipEntry* ZipArchive::find(std::string_view name) const noexcept {
    const auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                     [&](std::uint32_t i, std::string_view n) { return entries_[i].name < n; });
    return it != by_name_.end() && entries_[*it].name == name ? &entries_[*it] : nullptr;
}

std::span<const std::uint8_t> ZipArchive::compressed_data(const ZipEntry& entry) const {
    // Entries' data lies between the start of the archive and its directory.
    const std::uint64_t at = entry.local_offset, limit = directory_offset_;
    if (at > limit || limit - at < kLocalSize || u32(data_.data() + at) != kLocalSignature)
        fail(entry, "no local header where the directory says");
    const std::uint8_t* l = data_.data() + at;
    const std::size_t name_size = u16(l + 26), extra_size = u16(l + 28);
    const std::uint64_t start = at + kLocalSize + name_size + extra_size;
    if (start > limit || limit - start < entry.compressed_size) fail(entry, "data runs into the central directory");
    if (std::string_view(reinterpret_cast<const char*>(l + kLocalSize), name_size) != entry.name)
        fail(entry, "its local header names another entry");
    return data_.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(entry.compressed_size));
}

namespace {

// Raw deflate data inflated into `out`, which ends up holding `size` bytes
// or the call fails: the output grows with what the stream gives, so a
// size that lies costs only what the stream really holds, and one byte past
// `size` is all a longer stream gets.
bool inflate_exactly(std::span<const std::uint8_t> in, std::uint64_t size, std::string& out, std::string& why) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    constexpr std::size_t kStep = std::size_t{1} << 16;
    constexpr std::size_t kMaxCall = std::size_t{1} << 30;  // zlib counts in 32 bits
    const std::size_t room = static_cast<std::size_t>(size) + 1;
    out.resize(std::min(room, kStep));
    std::size_t produced = 0, consumed = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() == room) break;  // past `size`
            out.resize(std::min(room, out.size() * 2));
        }
        z.next_in = const_cast<Bytef*>(in.data() + consumed);
        z.avail_in = static_cast<uInt>(std::min(in.size() - consumed, kMaxCall));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxCall));
        const uInt had_in = z.avail_in, had_out = z.avail_out;
        const int status = inflate(&z, Z_NO_FLUSH);
        consumed += had_in - z.avail_in;
        produced += had_out - z.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
            why = "is not a valid deflate stream";
            return false;
        }
        if (status == Z_BUF_ERROR && consumed == in.size()) {
            why = "deflate stream is cut short";
            return false;
        }
    }
    if (produced != size) {
        why = produced > size ? "inflates past the " + bytes(size) + " its directory gives"
                              : "inflates to " + bytes(produced) + ", not the " + bytes(size) + " its directory gives";
        return false;
    }
    out.resize(produced);
    return true;
}

}  // namespace

std::string ZipArchive::read(const ZipEntry& entry) {
    if (entry.flags & kEncrypted) fail(entry, "is encrypted");
    if (entry.method != kStored && entry.method != kDeflated)
        fail(entry, "uses compression method " + std::to_string(entry.method) +
                        ", which is not supported (stored and deflated are)");
    if (entry.size > limits_.entry_size)
        fail(entry, "inflates to " + bytes(entry.size) + ", more than the limit of " + bytes(limits_.entry_size));
    if (limits_.ratio && entry.size > limits_.ratio_floor && entry.size / limits_.ratio > entry.compressed_size)
        fail(entry, "inflates to more than " + std::to_string(limits_.ratio) + " times its compressed size");
    if (entry.size > budget_)
        fail(entry, "inflates past what the archive may inflate to in all (" + bytes(limits_.total_size) + ")");
    const std::span<const std::uint8_t> in = compressed_data(entry);
    std::string out;
    if (entry.method == kStored) {
        if (entry.compressed_size != entry.size) fail(entry, "is stored, but its compressed size is not its size");
        out.assign(reinterpret_cast<const char*>(in.data()), in.size());
    } else if (std::string why; !inflate_exactly(in, entry.size, out, why)) {
        fail(entry, why);
    }
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t n = std::min<std::size_t>(out.size() - at, UINT_MAX);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(n));
        at += n;
    }
    if (crc != entry.crc) fail(entry, "contents fail their CRC check");
    budget_ -= entry.size;
    return out;
}

}  // namespace rubric::pack
