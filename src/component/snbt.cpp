// Components in SNBT: the reader's tree through the component rules, and the
// tree of the spans for a game version printed as SNBT.
#include "component/component.hpp"

namespace rubric::component {

namespace {

std::variant<Rubric, ParseError> read_component(std::string_view snbt, const Translations* lang, Tree& tree) {
    if (auto error = read_snbt(snbt, tree)) return std::move(*error);
    return to_rubric(tree.root(), lang, expansion_limit(snbt.size()), snbt.size());
}

}  // namespace

std::variant<Rubric, ParseError> parse_snbt(std::string_view snbt, const Translations* lang) {
    return read_in_kept_tree(&read_component, snbt, lang);
}

std::string to_snbt(const Rubric& rubric, GameVersion version) {
    const Tree tree = to_tree(rubric, version);
    return write_snbt(tree.root(), version >= kMixedListsVersion);
}

}  // namespace rubric::component
