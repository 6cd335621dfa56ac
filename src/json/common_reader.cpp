// The common subset's reader: parse_json's, stopping at what the game reads
// otherwise.
#include "json/tree_reader.hpp"

namespace rubric {

std::optional<std::variant<Rubric, ParseError>> try_parse_common_component(TextView json) {
    return visit_units(json, [&](const auto& units) { return read_component<true>(json, units.data()); });
}

}  // namespace rubric
