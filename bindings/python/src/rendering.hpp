// The rendering half of the module: font systems, layout options and render
// results, registered into the same module object after the text classes.
#pragma once

#include "kit.hpp"

namespace rubric::bindings {

// Adds the rendering classes and functions to `module`; false with an
// exception set on failure.
bool register_rendering(PyObject* module);

// Adds the rendering functions that came after the span attribute classes,
// so that __all__ keeps the order names were added in.
bool register_later_rendering(PyObject* module);

}  // namespace rubric::bindings
