#include "component/tree.hpp"

namespace rubric::component {

std::int64_t Value::integer() const noexcept {
    const auto& n = tree_->nodes_[node_];
    if (kind() != Kind::Float && kind() != Kind::Double) return n.integer;
    if (!(n.number > -9.2e18 && n.number < 9.2e18)) return 0;  // NaN and out of range read as 0
    return static_cast<std::int64_t>(n.number);
}

double Value::number() const noexcept {
    const auto& n = tree_->nodes_[node_];
    return kind() == Kind::Float || kind() == Kind::Double ? n.number : static_cast<double>(n.integer);
}

std::string_view Value::number_text() const noexcept {
    return is_number(kind()) ? tree_->nodes_[node_].text() : std::string_view();
}

Value Value::get(std::string_view key) const noexcept {
    if (!is(Kind::Object)) return {};
    for (std::size_t i = size(); i-- > 0;) {
        const Value v = item(i);
        if (tree_->nodes_[v.node_].name() == key) return v;
    }
    return {};
}

}  // namespace rubric::component
