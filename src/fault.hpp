// Internal faults: a broken invariant inside the core.
//
// Core operations do not fail on any input; a fault means the module itself is
// broken (for example an embedded font that cannot be read). The Python
// bindings catch `Fault` at the boundary, report it and raise FaultException.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace rubric {

class Fault : public std::runtime_error {
public:
    explicit Fault(const std::string& message,
                   std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}

    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

}  // namespace rubric
