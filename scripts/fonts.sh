#!/usr/bin/env bash
# Generates the embedded fonts into the font cache (RUBRIC_FONT_CACHE,
# default build/font-cache; see fonts/CMakeLists.txt), unless the cache holds
# them already for the current generator and data, and prints their directory.
# Every later build through these scripts takes them from there.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
build="$root/build/fonts"
rubric_venv "$build/tools"
"$build/tools/bin/cmake" -S "$root" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$build/tools/bin/ninja" \
  -DRUBRIC_TESTS=OFF -DPython_EXECUTABLE="$build/tools/bin/python" -DRUBRIC_FONT_CACHE="$RUBRIC_FONT_CACHE" >/dev/null
"$build/tools/bin/cmake" --build "$build" --target rubric_fonts
sed -n 's/^RUBRIC_FONT_DIR:INTERNAL=//p' "$build/CMakeCache.txt"
