// What Discord's markdown takes for whitespace, shared by its writer and its
// reader (markdown.cpp defines it).
#pragma once

#include <cstddef>
#include <string_view>

namespace rubric {

// The length in UTF-8 bytes of the whitespace character (JavaScript's \s)
// at text[i], or 0.
std::size_t space_at(std::string_view text, std::size_t i) noexcept;

}  // namespace rubric
