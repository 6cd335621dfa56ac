// The colours of "color" values, remembered by value for the readers of
// JSON components: components name the same few colours again and again.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.hpp"
#include "text/text_view.hpp"

namespace rubric::json {

// The colour a "color" value names, if any. Colour values are ASCII; others
// go through UTF-8, the form the colour reader takes.
inline std::optional<TextColor> color_of(TextView text) {
    if (text.encoding() == Encoding::Utf8) return TextColor::parse(text.utf8());
    return visit_units(text, [&](const auto& units) -> std::optional<TextColor> {
        if constexpr (!is_utf8_units<decltype(units)>) {
            char ascii[16];
            if (units.size() <= sizeof ascii) {
                bool plain = true;
                for (std::size_t i = 0; i < units.size(); ++i) {
                    plain = plain && units[i] < 0x80;
                    ascii[i] = static_cast<char>(units[i]);
                }
                if (plain) return TextColor::parse(std::string_view(ascii, units.size()));
            }
        }
        return TextColor::parse(to_utf8(text));
    });
}

// The colours of the values met so far on a thread, by value: components
// name the same few colours again and again, and a value's colour never
// changes, so one table serves every text (and costs no set-up per text). Values of up to 16 ASCII
// characters are kept, narrowed to bytes, in a small table indexed by a hash
// of those bytes; any other value is read each time.
class ColorMemo {
public:
    static ColorMemo& for_this_thread() noexcept {
        thread_local ColorMemo memo;
        return memo;
    }

    // The colour `text` names; `available` units can be read from its start.
    template <class Unit>
    std::optional<TextColor> get(TextView text, std::size_t available) {
#if defined(__SSE2__)
        const std::size_t n = text.size();
        if (n <= kWidest && available >= kWidest) {
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + kWidest - n));
            const __m128i key = _mm_and_si128(narrow(static_cast<const Unit*>(text.data())), keep);
            if (!_mm_movemask_epi8(key)) {  // all ASCII
                alignas(16) char bytes[kWidest];
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes), key);
                std::uint64_t halves[2];
                std::memcpy(halves, bytes, kWidest);
                Entry& e = entries_[((halves[0] * 0x9E3779B97F4A7C15ULL) ^ halves[1]) * 0xFF51AFD7ED558CCDULL >> 58];
                const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.key));
                if (e.size == n && _mm_movemask_epi8(_mm_cmpeq_epi8(key, held)) == 0xFFFF) return e.value;
                std::memcpy(e.key, bytes, kWidest);
                e.size = static_cast<std::uint8_t>(n);
                e.value = TextColor::parse(std::string_view(bytes, n));
                return e.value;
            }
        }
#endif
        (void)available;
        return color_of(text);
    }

    // The colour a UTF-8 value names, wherever it lies.
    std::optional<TextColor> get(std::string_view text) {
        if (text.size() > kWidest) return color_of(text);
        char copy[kWidest] = {};
        if (!text.empty()) std::memcpy(copy, text.data(), text.size());
        return get<char>(std::string_view(copy, text.size()), kWidest);
    }

private:
    static constexpr std::size_t kWidest = 16;
    // Sixteen bytes of ones, then sixteen of zeros: from kKeep + 16 - n, a
    // mask of the first n bytes.
    static constexpr unsigned char kKeep[2 * kWidest] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    struct Entry {
        char key[kWidest] = {};
        std::uint8_t size = kWidest + 1;  // longer than any value kept: empty
        std::optional<TextColor> value;
    };

#if defined(__SSE2__)
    // The 16 units at s as bytes, each with its top bit set when its unit is
    // past 0x7F. The packs saturate: UCS-4 units to 0x7FFF then 0xFF; UCS-2
    // units, read as signed, go to 0xFF unless their top bit is set, and those
    // are made 0xFF first.
    template <class Unit>
    static __m128i narrow(const Unit* s) noexcept {
        const auto load = [&](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)); };
        if constexpr (sizeof(Unit) == 1) {
            return load(0);
        } else if constexpr (sizeof(Unit) == 2) {
            const auto clamp = [](__m128i x) {
                const __m128i top = _mm_srai_epi16(x, 15);
                return _mm_or_si128(_mm_andnot_si128(top, x), _mm_and_si128(top, _mm_set1_epi16(0xFF)));
            };
            return _mm_packus_epi16(clamp(load(0)), clamp(load(8)));
        } else {
            return _mm_packus_epi16(_mm_packs_epi32(load(0), load(4)), _mm_packs_epi32(load(8), load(12)));
        }
    }
#endif

    std::array<Entry, 64> entries_{};
};

}  // namespace rubric::json
