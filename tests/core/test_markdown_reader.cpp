// The markdown reader's work on hostile text: openers without closers,
// closers without openers, runs of every marker and nests of them. Each
// text is read at two sizes, n and 10 n, and the reader's own count of its
// steps must grow ten times, not a hundred: the count, not the clock, so
// that the check holds on any machine.
#include <cstdio>
#include <string>
#include <string_view>

#include "check.hpp"
#include "output/output.hpp"

namespace {

using namespace rubric;

std::size_t steps_of(const std::string& text) {
    std::size_t steps = 0;
    MarkdownReadOptions options;
    options.steps = &steps;
    (void)parse_markdown(text, options);
    return steps;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

// Runs of backticks of every length from 1 up, each once: no run closes
// another, and the lengths add up to the size.
std::string growing_backticks(std::size_t bytes) {
    std::string out;
    for (std::size_t n = 1; out.size() < bytes; ++n) out += std::string(n, '`') + "a";
    return out;
}

}  // namespace

void markdown_reader_works_in_linear_time() {
    const std::string_view pieces[] = {
        "*", "**", "_", "__", "~", "~~", "|", "||", "`", "[", "]", "(", "<", "\\", "*a", "**a", "*a *", "_a",
        "a_", "~~a", "||a", "a**", "a__", "a~~", "[a](", "[a](http://x", "[a](<http://x", "[[a]", "<https://",
        "<@", "<@1", "<t:1", "<:a:", "http://.", "http://x)", "```", "```a\n", "`a``", "**__~~||[", "*_*_",
        "\\*", "> a\n", ">>> ", "# a\n", "-# ", "\n", " *", "*\n", "_\n", "***a", "a***", "¯\\_(ツ)_/¯",
    };
    for (std::string_view piece : pieces) {
        const std::size_t small = steps_of(repeated(piece, 10'000));
        const std::size_t large = steps_of(repeated(piece, 100'000));
        const bool linear = large <= 11 * small && small <= 60 * 10'000;
        if (!linear)
            std::printf("  %.*s: %zu steps at 10 KB, %zu at 100 KB\n", static_cast<int>(piece.size()), piece.data(),
                        small, large);
        CHECK(linear);
    }
    // One closer after many openers, and many closers after one opener.
    for (std::string_view open : {"*", "**", "_", "~~", "||", "`", "["}) {
        const auto text = [&](std::size_t n) { return repeated(std::string(open) + "a ", n) + std::string(open); };
        CHECK(steps_of(text(100'000)) <= 11 * steps_of(text(10'000)));
    }
    CHECK(steps_of(growing_backticks(100'000)) <= 11 * steps_of(growing_backticks(10'000)));
}
