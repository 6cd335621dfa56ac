// The zip reader (src/pack/zip.hpp) on any bytes. The first byte picks the
// mode (bit 0) and the limits (bits 1-2: the defaults, or small ones that
// inputs reach).
//
// Bit 0 clear: the rest is an archive. Opening it fails with pack::Error or
// gives entries whose names are distinct, relative and free of `..`; reading
// each entry in turn fails with pack::Error exactly when the reference
// (fuzz/reference_zip.hpp, one zlib call) gives nothing, and otherwise gives
// what the reference gives, of the directory's size and CRC, within the entry
// limit, and all of them within the total.
//
// Bit 0 set: the rest describes entries (contents, stored or deflated) and
// the writer's options (ZIP64, data descriptors, a comment); the archive the
// tiny writer makes reads back to exactly those entries, by index and by name.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common.hpp"
#include "pack/zip.hpp"
#include "reference_zip.hpp"

namespace {

using rubric::pack::ZipArchive;
using rubric::pack::ZipLimits;

ZipLimits limits_for(unsigned choice) {
    switch (choice) {
        case 1: return {.entry_size = 64, .total_size = 256, .ratio = 0, .ratio_floor = 0};
        case 2: return {.entry_size = 4096, .total_size = 1 << 16, .ratio = 4, .ratio_floor = 16};
        case 3: return {.entry_size = 1 << 20, .total_size = 1 << 20, .ratio = 200, .ratio_floor = 0};
        default: return {};
    }
}

bool safe(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
    if (name.find('\0') != std::string::npos) return false;
    std::string part;
    for (char c : name + "/") {
        if (c == '/' || c == '\\') {
            if (part == "..") return false;
            part.clear();
        } else {
            part += c;
        }
    }
    return true;
}

void any_archive(std::span<const std::uint8_t> data, const ZipLimits& limits) {
    std::optional<ZipArchive> zip;
    try {
        zip.emplace(data, "fuzz", limits);
    } catch (const rubric::pack::Error&) {
        return;
    }
    const auto& entries = zip->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(safe(entries[i].name), "an unsafe name was taken");
        FUZZ_CHECK(zip->find(entries[i].name) == &entries[i], "find does not give the entry of its name");
    }
    std::uint64_t total = 0;
    for (const auto& e : entries) {
        const std::uint64_t before = zip->budget_left();
        const std::optional<std::string> expected =
            fuzz::zip::reference_read(data, zip->directory_offset(), e, limits, before);
        std::optional<std::string> got;
        try {
            got = zip->read(e);
        } catch (const rubric::pack::Error&) {
        }
        FUZZ_CHECK(got.has_value() == expected.has_value(), "the reader and the reference disagree on an entry");
        if (!got) {
            FUZZ_CHECK(zip->budget_left() == before, "a failed read used the budget");
            continue;
        }
        FUZZ_CHECK(*got == *expected, "an entry's contents differ from the reference's");
        FUZZ_CHECK(got->size() == e.size && got->size() <= limits.entry_size, "an entry's size");
        total += got->size();
        FUZZ_CHECK(total <= limits.total_size && zip->budget_left() == limits.total_size - total, "the total limit");
    }
}

void round_trip(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    const auto next = [&]() -> unsigned { return at < data.size() ? data[at++] : 0; };
    const unsigned flags = next();
    const fuzz::zip::Options options{
        .zip64 = (flags & 1) != 0, .descriptor = (flags & 2) != 0, .comment = std::string(flags >> 2 & 3, 'c')};
    std::vector<fuzz::zip::Entry> entries;
    while (at < data.size() && entries.size() < 6) {
        const unsigned head = next();
        fuzz::zip::Entry e;
        e.name = "e" + std::to_string(entries.size()) + (head & 1 ? "/dir/" : "") + std::string(head >> 5, 'x');
        e.deflate = (head & 2) != 0;
        const std::size_t n = std::min<std::size_t>(next(), data.size() - at);
        e.data.assign(reinterpret_cast<const char*>(data.data() + at), n);
        at += n;
        if (head & 4) e.data = std::string(e.data.size() * 64, e.data.empty() ? 'z' : e.data[0]);  // compresses well
        entries.push_back(std::move(e));
    }
    const std::string bytes = fuzz::zip::write(entries, options);
    ZipArchive zip({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, "written");
    FUZZ_CHECK(zip.entries().size() == entries.size(), "the written archive's entry count");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = zip.entries()[i];
        FUZZ_CHECK(e.name == entries[i].name && zip.find(e.name) == &e, "a written name");
        FUZZ_CHECK(zip.read(e) == entries[i].data, "written contents do not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1) round_trip(rest);
    else any_archive(rest, limits_for(data[0] >> 1 & 3));
    return 0;
}
