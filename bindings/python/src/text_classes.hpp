// The text classes' bindings, shared by every binding source that takes or
// returns them.
#pragma once

#include "kit.hpp"
#include "text/text.hpp"

KIT_CLASS(rubric::Rubric, "Rubric");
KIT_CLASS(rubric::TextColor, "Color");
KIT_CLASS(rubric::Style, "Style");
