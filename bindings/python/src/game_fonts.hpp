// The game's font model: GameFonts, registered after the rendering classes.
#pragma once

#include "kit.hpp"

namespace rubric::bindings {

// Adds GameFonts to `module`; false with an exception set on failure.
bool register_game_fonts(PyObject* module);

}  // namespace rubric::bindings
