#include "rendering.hpp"

namespace rubric::bindings {

bool register_rendering(PyObject*) {
    // The font system, layout options and render entry points join here.
    return true;
}

}  // namespace rubric::bindings
