#!/usr/bin/env bash
# Builds and runs the C++ tests of the core (no Python module involved).
TOOLS="fonttools cmake ninja"
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
build="$root/build/core-tests"
PATH="$VENV/bin:$PATH" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUBRIC_CORE_TESTS=ON -DPython_EXECUTABLE="$VENV/bin/python" \
  -DSKBUILD=ON -DSKBUILD_PROJECT_NAME=rubric -DSKBUILD_PROJECT_VERSION=0.1.0 >/dev/null
PATH="$VENV/bin:$PATH" cmake --build "$build" --target core_tests
"$build/core_tests"
