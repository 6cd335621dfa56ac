// The rendering half of the module: font systems, layout options and render
// results, registered into the same module object after the text classes.
#pragma once

#include "kit.hpp"

namespace rubric::bindings {

// Adds the rendering classes and functions to `module`; false with an
// exception set on failure.
bool register_rendering(PyObject* module);

}  // namespace rubric::bindings
