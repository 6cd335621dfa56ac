// The one-pass reader for fixed-width text dense with codes, which `parse`
// and `parse_legacy` share: each reads its codes its own way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "text/text.hpp"
#include "text/text_view.hpp"

namespace rubric {

// A reader's format word is a SpanFormat seen as 64 bits, so that every code
// changes it the same way, `format = (format & keep) | set`.
struct FormatChange {
    std::uint64_t keep = ~std::uint64_t{0};
    std::uint64_t set = 0;
};

inline std::uint64_t format_word(const SpanFormat& f) noexcept { return std::bit_cast<std::uint64_t>(f); }
inline SpanFormat word_format(std::uint64_t w) noexcept { return std::bit_cast<SpanFormat>(w); }

// One pass over the units, copying each kept unit as it goes, where calling
// out to search and copy would cost more than the few units between codes.
struct DenseCodeReader {
    // What `read_code(units, i)` gives for the code at `units[i]`, the unit after a code
    // character: the change it makes and where reading goes on, or a null
    // change when the code character is text. Indices go by value so that
    // the loop's stay in registers. A final lone code character is text.
    struct Code {
        const FormatChange* change;
        std::size_t next;
    };
    // The caller has reserved a span record for each code character and one
    // more, so appending them never reallocates. Kept out of line: inlined
    // into a caller's other paths, the loop's indices go to the stack.
    template <FixedUnit U, class ReadCode>
    [[gnu::noinline]] static void read(std::span<const U> s, U code_char, RubricBuilder& out, ReadCode&& read_code) {
        TextBuffer& text = out.out_.text_;
        std::vector<SpanRecord>& spans = out.out_.spans_;
        U* kept = reinterpret_cast<U*>(text.free_space(s.size()));
        const std::size_t base = text.size();
        const U* p = s.data();
        const std::size_t n = s.size();
        std::size_t o = 0, last_end = 0;
        std::uint64_t format = format_word(SpanFormat{});
        for (std::size_t i = 0; i < n;) {
            const U u = p[i];
            kept[o] = u;
            if (u != code_char) {
                ++o;
                ++i;
                continue;
            }
            if (i + 1 == n) {
                ++o;
                break;
            }
            const Code code = read_code(p, i + 1);
            const FormatChange* ch = code.change;
            if (!ch) {
                ++o;
                ++i;
                continue;
            }
            i = code.next;
            if (o > last_end) {
                spans.push_back(SpanRecord::make(base + o, word_format(format)));
                last_end = o;
            }
            format = (format & ch->keep) | ch->set;
        }
        if (o > last_end) spans.push_back(SpanRecord::make(base + o, word_format(format)));
        text.commit(o);
    }
};

}  // namespace rubric
