// The SGR writer shared by the terminal output and Discord's `ansi` blocks.
#pragma once

#include <string>

#include "output/output.hpp"

namespace rubric::sgr {

enum class Dialect : std::uint8_t {
    Terminal,  // every flag but obfuscated, colours as `AnsiColors` says
    Discord,   // 1 and 4 only, colours 30-37 on Discord's palette
};

// Appends the spans with their sequences (see to_ansi), their texts as
// ShownText has them, mentions broken for `Dialect::Discord`; true when any
// sequence was written, the closing reset included. With `Dialect::Discord`
// a backtick after a backtick is followed by a zero-width space.
bool append_spans(std::string& out, const Rubric& rubric, Dialect dialect, AnsiColors colors);

}  // namespace rubric::sgr
