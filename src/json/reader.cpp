// parse_json's reader.
#include "json/tree_reader.hpp"

namespace rubric {

std::variant<Rubric, ParseError> try_parse_json_component(TextView json) {
    return *visit_units(json, [&](const auto& units) { return read_component<false>(json, units.data()); });
}

}  // namespace rubric
