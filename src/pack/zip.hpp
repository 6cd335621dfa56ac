// Zip archives read from memory: the central directory, and each entry's
// contents, stored or deflated, checked against the directory's size and
// CRC. Jars and resource packs are zips from strangers, so everything an
// archive can make a reader do is bounded: how much one entry and all of
// them may inflate to, and by what ratio; names that are absolute or climb
// out with `..` are refused with the archive.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rubric::pack {

// A file (or an entry of an archive) that cannot be read as what it should
// be: a malformed or refused archive, a broken language file. The message
// starts with the file's name.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name (a path, an entry's name) as messages write it: valid UTF-8 as it
// stands, every other byte and every control character as `\xNN`.
std::string printable(std::string_view name);

// What reading an archive may cost.
struct ZipLimits {
    std::uint64_t entry_size = std::uint64_t{256} << 20;  // one entry, inflated
    std::uint64_t total_size = std::uint64_t{1} << 30;    // every entry read from one archive
    // Inflated size over compressed size, for entries past `ratio_floor`
    // (0: no such limit): deflate reaches about 1000 only on data made to be
    // compressed.
    std::uint64_t ratio = 200;
    std::uint64_t ratio_floor = std::uint64_t{1} << 20;
};

struct ZipEntry {
    std::string name;
    std::uint64_t size = 0;             // inflated, as the directory says
    std::uint64_t compressed_size = 0;
    std::uint64_t local_offset = 0;     // of its local header
    std::uint32_t crc = 0;
    std::uint16_t method = 0;           // 0 stored, 8 deflated; others are refused when read
    std::uint16_t flags = 0;

    bool is_directory() const noexcept { return name.ends_with('/'); }
};

class ZipArchive {
public:
    // Reads the central directory of `data`, which must outlive the archive
    // (ZIP64 included). `name` (printable) starts every error message. Throws Error for
    // a malformed directory, an entry name that is empty, absolute, climbs
    // with `..` or holds a NUL, and a name given twice.
    ZipArchive(std::span<const std::uint8_t> data, std::string name, ZipLimits limits = {});

    const std::string& name() const noexcept { return name_; }
    // In the directory's order.
    const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
    // The entry of that exact name, or null.
    const ZipEntry* find(std::string_view name) const noexcept;
    // How messages name an entry: "<archive>!/<entry>", as Java names a file in a jar.
    std::string name_of(const ZipEntry& entry) const { return name_ + "!/" + printable(entry.name); }

    // The contents of one of this archive's entries. Throws Error for an
    // encrypted entry, a method other than stored or deflated, a size or
    // ratio past the limits (before inflating), data outside the archive or
    // a local header that does not match, a corrupt stream, or contents
    // whose size or CRC is not the directory's.
    std::string read(const ZipEntry& entry);
    // What the total limit leaves for further reads.
    std::uint64_t budget_left() const noexcept { return budget_; }
    // Where the central directory starts: every entry's data lies before it.
    std::uint64_t directory_offset() const noexcept { return directory_offset_; }

private:
    // Where an entry's compressed data lies, after its local header.
    std::span<const std::uint8_t> compressed_data(const ZipEntry& entry) const;
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void fail(const ZipEntry& entry, const std::string& what) const;
    void read_directory();

    std::span<const std::uint8_t> data_;
    std::string name_;
    ZipLimits limits_;
    std::uint64_t budget_;
    std::uint64_t directory_offset_ = 0;
    std::vector<ZipEntry> entries_;
    std::vector<std::uint32_t> by_name_;  // indices of entries_, sorted by name
};

}  // namespace rubric::pack
