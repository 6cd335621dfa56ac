/*
 * Measures, compares and converts text across encodings, and implements TextBuffer, which stores
 * one fixed-width unit per code point. An append first widens the buffer if a new code point would
 * not fit, then grows it, then copies. Widening moves the text to a new block and growing may do
 * so, so a view of the buffer can dangle after an append or reserve.
 */
#include "text/text_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rubric {
namespace {

// The largest code point among the units, for choosing a width.
template <class Units>
char32_t max_code_point(const Units& units) noexcept {
    if constexpr (is_utf8_units<Units>) {
        // The OR of all bytes stays below 0x80 only when each byte is ASCII. It can exceed the
        // true maximum (0x41 | 0x42 is 0x43), but it is still ASCII, so the width chosen is the
        // same.
        unsigned char any = 0;
        for (unsigned char b : units) any |= b;
        if (any < 0x80) return any;
        char32_t m = 0;
        for_each_code_point_in(units, [&](char32_t c) { m = std::max(m, c); });
        return m;
    } else {
        char32_t m = 0;
        for (auto u : units) m = std::max(m, static_cast<char32_t>(u));
        return m;
    }
}

// Copies code points into fixed-width units that hold every one of them.
template <FixedUnit To, class Units>
To* copy_code_points(const Units& units, To* out) noexcept {
    if constexpr (!is_utf8_units<Units>) {
        using From = typename Units::value_type;
        if constexpr (std::is_same_v<From, To>) {
            // The empty case is skipped because memcpy must not be given a null pointer, even for
            // zero bytes.
            if (!units.empty()) std::memcpy(out, units.data(), units.size() * sizeof(To));
            return out + units.size();
        }
    }
    // The cast drops high bits silently, so the caller must already have picked a `To` wide enough
    // for every code point.
    for_each_code_point_in(units, [&](char32_t c) { *out++ = static_cast<To>(c); });
    return out;
}

template <class Units>
std::size_t units_in_code_points(const Units& units) noexcept {
    if constexpr (is_utf8_units<Units>) return utf8::count_code_points(units);
    else return units.size();
}

}  // namespace

char32_t width_bound(TextView t, bool skip_sections) noexcept {
    return visit_units(t, [&](const auto& units) -> char32_t {
        if constexpr (is_utf8_units<decltype(units)>) {
            // UTF-8 is not scanned; it gets the loosest bound.
            return 0x10FFFF;
        } else {
            using U = typename std::remove_cvref_t<decltype(units)>::value_type;
            // Each bound in turn, from the narrowest, until no unit is above it.
            constexpr char32_t kBounds[] = {0x7F, 0xFF, 0xFFFF, 0x10FFFF};
            // No unit of U is above the bound at `top`.
            constexpr std::size_t top = sizeof(U) == 1 ? 1 : sizeof(U) == 2 ? 2 : 3;
            std::size_t level = 0, at = 0;
            while (level < top) {
                const char32_t bound = kBounds[level];
                // The search resumes at the unit that broke the last bound, since those before it
                // already fit. For 16-bit units 41, E9, 4E2D (hex), level 0 stops at index 1 and
                // level 1 at index 2; level 2 is `top`, so the result is 0xFFFF without a further
                // scan.
                at = find_unit_if(units, at, [&](U u) {
                    return static_cast<char32_t>(u) > bound && !(skip_sections && u == U{0xA7});
                });
                if (at == units.size()) break;
                ++level;
            }
            return kBounds[level];
        }
    });
}

std::size_t count_code_points(TextView t) noexcept {
    return visit_units(t, [](const auto& units) { return units_in_code_points(units); });
}

std::string to_utf8(TextView t) {
    if (t.encoding() == Encoding::Utf8) return std::string(t.utf8());
    std::string out;
    out.reserve(t.size());
    for_each_code_point(t, [&](char32_t c) { utf8::append(out, c); });
    return out;
}

bool same_text(TextView a, TextView b) {
    // Within one encoding the bytes decide. The zero-size test keeps null pointers away from
    // memcmp.
    if (a.encoding() == b.encoding())
        return a.size() == b.size() &&
               (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * unit_size(a.encoding())) == 0);
    // Sizes in different encodings say nothing about equality: U+00E9 is two units in UTF-8 but
    // one in Latin1. Both sides are therefore decoded first.
    const auto decoded = [](TextView t) {
        std::u32string out;
        for_each_code_point(t, [&](char32_t c) { out.push_back(c); });
        return out;
    };
    return decoded(a) == decoded(b);
}

#if defined(__linux__)
namespace {
// Gives `advice` for the whole granules (a power of two) inside the block.
void advise_granules(void* data, std::size_t bytes, std::uintptr_t granule, int advice) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end down, so memory outside the block is never advised. With
    // granule 4096, a block of 10000 bytes at 5000 gives 8192 to 12288; a block with no whole
    // granule gives no call.
    const std::uintptr_t first = (begin + granule - 1) & ~(granule - 1);
    const std::uintptr_t last = (begin + bytes) & ~(granule - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}
}  // namespace
#endif

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
    // The granule is 2 MiB, so smaller blocks are left alone.
    advise_granules(data, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void prefault(void* data, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    advise_granules(data, bytes, 4096, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------------------
// TextBuffer.

TextBuffer::TextBuffer(const TextBuffer& other) : encoding_(other.encoding_) {
    grow_to(other.size_);
    if (other.size_) std::memcpy(bytes_, other.bytes_, other.size_ * unit_size(encoding_));
    size_ = other.size_;
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      encoding_(std::exchange(other.encoding_, Encoding::Latin1)) {}

TextBuffer& TextBuffer::operator=(const TextBuffer& other) {
    // The copy is made before anything is released, so a failed allocation leaves this buffer as
    // it was.
    if (this != &other) *this = TextBuffer(other);
    return *this;
}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        std::free(bytes_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        encoding_ = std::exchange(other.encoding_, Encoding::Latin1);
    }
    return *this;
}

TextBuffer::~TextBuffer() { std::free(bytes_); }

void TextBuffer::grow_to(std::size_t units) {
    if (units <= capacity_) return;
    if (units > kMaxUnits) throw std::bad_alloc();
    // Growing by at least half keeps repeated appends cheap: from capacity 100, a request for 101
    // gives 150, and one for 400 gives 400.
    const std::size_t capacity = std::max(units, capacity_ + capacity_ / 2);
    void* grown = std::realloc(bytes_, capacity * unit_size(encoding_));
    // A failed realloc keeps the old block, and the members are not yet changed, so the buffer
    // survives the throw.
    if (!grown) throw std::bad_alloc();
    bytes_ = static_cast<unsigned char*>(grown);
    capacity_ = capacity;
    prefer_huge_pages(bytes_, capacity * unit_size(encoding_));
}

void TextBuffer::widen(Encoding to) {
    // Widths only ever increase; a request for the same or a narrower one does nothing.
    if (unit_size(to) <= unit_size(encoding_)) return;
    TextBuffer wide;
    wide.encoding_ = to;
    // Capacity counts units, so room reserved earlier survives: 100 Latin1 units become 100 Ucs2
    // units in twice the bytes.
    wide.grow_to(std::max(capacity_, size_));
    const TextView old = view();
    visit_units(old, [&](const auto& units) {
        if (to == Encoding::Ucs2) copy_code_points(units, wide.tail<char16_t>());
        else copy_code_points(units, wide.tail<char32_t>());
    });
    // Set after the copy, because `tail` starts at the current size, which must be 0 until then.
    wide.size_ = size_;
    *this = std::move(wide);
}

void TextBuffer::reserve(std::size_t units, Encoding encoding) {
    // Widening comes first because `grow_to` sizes the block by the current encoding. The buffer
    // never holds UTF-8, so that request starts at Latin1 and a later append may still widen it.
    widen(encoding == Encoding::Utf8 ? Encoding::Latin1 : encoding);
    grow_to(size_ + units);
}

template <class Units>
void TextBuffer::append_units(const Units& units) {
    if (units.empty()) return;
    // A fixed width no wider than ours needs no look at its code points.
    bool fits = false;
    if constexpr (!is_utf8_units<Units>)
        fits = sizeof(typename Units::value_type) <= unit_size(encoding_);
    // Wider input does not force a wider buffer: 32-bit units holding only ASCII leave a Latin1
    // buffer as it is.
    if (!fits) widen(narrowest_for(max_code_point(units)));
    // UTF-8 gives at most one code point per byte (bytes that are not UTF-8
    // count one each), which is room enough.
    grow_to(size_ + units.size());
    // The new size comes from where the copy ended, not from `units.size()`, since a two-byte
    // UTF-8 sequence adds just one unit.
    switch (encoding_) {
        case Encoding::Ucs2: size_ = static_cast<std::size_t>(copy_code_points(units, tail<char16_t>()) - reinterpret_cast<char16_t*>(bytes_)); break;
        case Encoding::Ucs4: size_ = static_cast<std::size_t>(copy_code_points(units, tail<char32_t>()) - reinterpret_cast<char32_t*>(bytes_)); break;
        default: size_ = static_cast<std::size_t>(copy_code_points(units, tail<std::uint8_t>()) - bytes_); break;
    }
}

void TextBuffer::append_converted(TextView text) {
    visit_units(text, [&](const auto& units) { append_units(units); });
}

}  // namespace rubric
