#!/usr/bin/env bash
# Builds and runs the C++ tests of the core: a plain CMake build of the
# top-level project, no Python module involved. CMake, Ninja and fontTools
# (for the font generator) come from a tools environment.
#   BUILD_DIR  CMake build directory (default: build/core-tests)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
build="${BUILD_DIR:-$root/build/core-tests}"
rubric_venv "$build/tools"
PATH="$build/tools/bin:$PATH"
cmake -S "$root" -B "$build" -G Ninja -DRUBRIC_FONT_CACHE="$RUBRIC_FONT_CACHE" -DPython_EXECUTABLE="$build/tools/bin/python" >/dev/null
cmake --build "$build" --target core_tests
"$build/core_tests"
