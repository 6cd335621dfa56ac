// Views of text in the four encodings the library reads: UTF-8, and the three
// fixed widths that hold one code point per unit (Latin-1 bytes, UCS-2 and
// UCS-4, the forms CPython stores its strings in), and an owned buffer of
// fixed-width text that widens as wider code points arrive.
//
// Algorithms over text are written once, as templates over the unit type:
// `std::string_view` for UTF-8, `std::span<const U>` for a fixed width U.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/utf8.hpp"

namespace rubric {

enum class Encoding : std::uint8_t { Utf8, Latin1, Ucs2, Ucs4 };

// The fixed-width unit types: a Latin-1 byte, a UCS-2 unit, a UCS-4 unit.
template <class U>
concept FixedUnit = std::same_as<U, std::uint8_t> || std::same_as<U, char16_t> || std::same_as<U, char32_t>;

template <FixedUnit U>
constexpr Encoding encoding_of() noexcept {
    if constexpr (sizeof(U) == 1) return Encoding::Latin1;
    else if constexpr (sizeof(U) == 2) return Encoding::Ucs2;
    else return Encoding::Ucs4;
}

constexpr std::size_t unit_size(Encoding e) noexcept {
    return e == Encoding::Ucs4 ? 4 : e == Encoding::Ucs2 ? 2 : 1;
}

// The narrowest fixed width that holds `c`.
constexpr Encoding narrowest_for(char32_t c) noexcept {
    return c < 0x100 ? Encoding::Latin1 : c < 0x10000 ? Encoding::Ucs2 : Encoding::Ucs4;
}

// A borrowed run of text: `size()` units of `encoding()` at `data()`.
class TextView {
public:
    constexpr TextView() noexcept = default;
    // UTF-8 text: anything that converts to std::string_view.
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    constexpr TextView(const S& utf8) noexcept {  // NOLINT: implicit by design
        const std::string_view v = utf8;
        data_ = v.data();
        size_ = v.size();
    }
    template <FixedUnit U>
    constexpr TextView(std::span<const U> units) noexcept  // NOLINT: implicit by design
        : data_(units.data()), size_(units.size()), encoding_(encoding_of<U>()) {}
    constexpr TextView(const void* data, std::size_t size, Encoding encoding) noexcept
        : data_(data), size_(size), encoding_(encoding) {}

    constexpr Encoding encoding() const noexcept { return encoding_; }
    constexpr const void* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }  // in units
    constexpr bool empty() const noexcept { return size_ == 0; }

    // Valid only for the matching encoding.
    std::string_view utf8() const noexcept { return {static_cast<const char*>(data_), size_}; }
    template <FixedUnit U>
    std::span<const U> units() const noexcept {
        return {static_cast<const U*>(data_), size_};
    }
    // `n` units from unit `start`.
    TextView substr(std::size_t start, std::size_t n) const noexcept {
        return {static_cast<const char*>(data_) + start * unit_size(encoding_), n, encoding_};
    }

private:
    const void* data_ = "";
    std::size_t size_ = 0;
    Encoding encoding_ = Encoding::Utf8;
};

// Calls `f` with the view's units: a std::string_view for UTF-8, else a
// std::span<const U>.
template <class F>
decltype(auto) visit_units(TextView t, F&& f) {
    switch (t.encoding()) {
        case Encoding::Latin1: return f(t.units<std::uint8_t>());
        case Encoding::Ucs2: return f(t.units<char16_t>());
        case Encoding::Ucs4: return f(t.units<char32_t>());
        case Encoding::Utf8: break;
    }
    return f(t.utf8());
}

template <class Units>
inline constexpr bool is_utf8_units = std::is_same_v<std::remove_cvref_t<Units>, std::string_view>;

// Calls `f(c)` for each code point of the units, in order.
template <class Units, class F>
inline void for_each_code_point_in(const Units& units, F&& f) {
    if constexpr (is_utf8_units<Units>) {
        for (std::size_t i = 0; i < units.size();) f(utf8::next(units, i));
    } else {
        for (auto u : units) f(static_cast<char32_t>(u));
    }
}

template <class F>
inline void for_each_code_point(TextView t, F&& f) {
    visit_units(t, [&](const auto& units) { for_each_code_point_in(units, f); });
}

// Index of the first unit at or after `from` for which `match(unit)` holds,
// or `s.size()`. Units are tested in blocks with no branch per unit and the
// matches counted in a counter as wide as a unit, so the compiler can test
// many units at once; the hit is then found within its block.
template <FixedUnit U, class Match>
std::size_t find_unit_if(std::span<const U> s, std::size_t from, Match match) noexcept {
    constexpr std::size_t kBlock = 64;
    const U* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = from;
    for (; i + kBlock <= n; i += kBlock) {
        U hits = 0;
        for (std::size_t k = 0; k < kBlock; ++k) hits += match(p[i + k]);
        if (hits) break;
    }
    for (; i < n; ++i)
        if (match(p[i])) return i;
    return n;
}

// The number of units for which `match(unit)` holds, counted the same way.
template <FixedUnit U, class Match>
std::size_t count_units_if(std::span<const U> s, Match match) noexcept {
    constexpr std::size_t kBlock = 255;  // a one-byte counter cannot overflow
    const U* p = s.data();
    const std::size_t n = s.size();
    std::size_t total = 0, i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        U hits = 0;
        for (std::size_t k = 0; k < kBlock; ++k) hits += match(p[i + k]);
        total += hits;
    }
    for (; i < n; ++i) total += match(p[i]);
    return total;
}

// The least of 0x7F, 0xFF, 0xFFFF and 0x10FFFF that is at least every code
// point of fixed-width text (skipping `§` when `skip_sections`): the width
// class a string of them belongs to. 0x10FFFF for UTF-8.
char32_t width_bound(TextView t, bool skip_sections = false) noexcept;

// The code point at unit `i`, advancing `i` past it.
inline char32_t next_code_point(TextView t, std::size_t& i) noexcept {
    switch (t.encoding()) {
        case Encoding::Latin1: return t.units<std::uint8_t>()[i++];
        case Encoding::Ucs2: return t.units<char16_t>()[i++];
        case Encoding::Ucs4: return t.units<char32_t>()[i++];
        case Encoding::Utf8: break;
    }
    return utf8::next(t.utf8(), i);
}

std::size_t count_code_points(TextView t) noexcept;
std::string to_utf8(TextView t);
// The same code points, whatever the encodings.
bool same_text(TextView a, TextView b);

// Asks the system to back a large fresh allocation with huge pages, so that
// writing it costs a fault per 2 MB rather than per 4 KB. Only the whole
// huge pages inside the block are advised; a hint, ignored where the system
// has no such pages.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

// Asks the system to map the pages of a large block about to be written in
// one call, instead of one fault per page as the writes reach them. A hint:
// nothing happens where the system cannot.
void prefault(void* data, std::size_t bytes) noexcept;

// Owned fixed-width text. Appending a code point wider than the current
// width widens everything held so far.
class TextBuffer {
public:
    // Offsets into a buffer fit in 48 bits.
    static constexpr std::size_t kMaxUnits = (std::size_t{1} << 48) - 1;

    TextBuffer() noexcept = default;
    TextBuffer(const TextBuffer& other);
    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(const TextBuffer& other);
    TextBuffer& operator=(TextBuffer&& other) noexcept;
    ~TextBuffer();

    Encoding encoding() const noexcept { return encoding_; }
    std::size_t size() const noexcept { return size_; }  // in units
    TextView view() const noexcept { return {bytes_ ? static_cast<const void*>(bytes_) : "", size_, encoding_}; }
    TextView view(std::size_t start, std::size_t n) const noexcept { return view().substr(start, n); }

    // Room for `units` more units, at least as wide as `encoding` (a fixed width).
    void reserve(std::size_t units, Encoding encoding);
    void append(TextView text) {
        const std::size_t width = unit_size(encoding_);
        if (text.encoding() == encoding_ && text.size() <= capacity_ - size_) {
            // The readers' common case: a piece of their own input.
            auto* to = bytes_ + size_ * width;
            const auto* from = static_cast<const unsigned char*>(text.data());
            const std::size_t bytes = text.size() * width;
            if (bytes <= 32) {
                copy_small(to, from, bytes);
            } else {
                std::memcpy(to, from, bytes);
            }
            size_ += text.size();
            return;
        }
        append_converted(text);
    }
    void clear() noexcept { size_ = 0; }
    // For writers in bulk: room for `units` more units after the text, in the
    // buffer's own encoding; `commit(n)` then adds the first n written there.
    unsigned char* free_space(std::size_t units) {
        grow_to(size_ + units);
        return bytes_ + size_ * unit_size(encoding_);
    }
    void commit(std::size_t units) noexcept { size_ += units; }
    friend bool operator==(const TextBuffer& a, const TextBuffer& b) { return same_text(a.view(), b.view()); }

private:
    void widen(Encoding to);
    void grow_to(std::size_t units);  // capacity for at least `units` units
    template <FixedUnit U>
    U* tail() noexcept {
        return reinterpret_cast<U*>(bytes_) + size_;
    }
    void append_converted(TextView text);
    // Copies n <= 32 bytes as two overlapping blocks of the widest size that fits.
    static void copy_small(unsigned char* to, const unsigned char* from, std::size_t n) noexcept {
        const auto two = [&]<std::size_t W>() {
            unsigned char head[W], tail[W];
            std::memcpy(head, from, W);
            std::memcpy(tail, from + n - W, W);
            std::memcpy(to, head, W);
            std::memcpy(to + n - W, tail, W);
        };
        if (n >= 16) two.template operator()<16>();
        else if (n >= 8) two.template operator()<8>();
        else if (n >= 4) two.template operator()<4>();
        else
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
    template <class Units>
    void append_units(const Units& units);

    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // in units
    Encoding encoding_ = Encoding::Latin1;
};

}  // namespace rubric
