#!/usr/bin/env bash
# Builds the libFuzzer targets (one per fuzz/*.cpp) with clang into
# build/fuzz (or $FUZZ_BUILD_DIR): the top-level project with RUBRIC_FUZZ on.
# Installs what the build needs: clang and its runtime from Debian's
# packages, the headers of FreeType and zlib, and a tools environment (scripts/env.sh) with
# CMake, Ninja and fontTools for the font generator. Arguments go to
# `cmake --build`; FUZZ_CXX_FLAGS adds compiler flags (fuzz/coverage.sh).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
CLANG_VERSION="${CLANG_VERSION:-19}"

# clang with libFuzzer's runtime. Debian bookworm ships clang 14 to 19; 14
# cannot compile the core's C++20 (std::source_location), so a newer one is used.
need=()
command -v "clang++-$CLANG_VERSION" >/dev/null 2>&1 || need+=("clang-$CLANG_VERSION")
[ -e "/usr/lib/llvm-$CLANG_VERSION/lib/clang/$CLANG_VERSION/lib/linux/libclang_rt.fuzzer-x86_64.a" ] ||
  need+=("libclang-rt-$CLANG_VERSION-dev")
[ -f /usr/include/freetype2/ft2build.h ] || need+=(libfreetype-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "the fuzz build needs: ${need[*]} (Debian packages)" >&2
    exit 1
  fi
  echo "installing ${need[*]} (apt-get)"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

tools="$FUZZ_BUILD_DIR/tools"
rubric_venv "$tools"
"$tools/bin/cmake" -S "$root" -B "$FUZZ_BUILD_DIR" -G Ninja \
  -DCMAKE_MAKE_PROGRAM="$tools/bin/ninja" -DCMAKE_CXX_COMPILER="clang++-$CLANG_VERSION" \
  -DRUBRIC_FUZZ=ON -DRUBRIC_TESTS=OFF -DPython_EXECUTABLE="$tools/bin/python" -DCMAKE_CXX_FLAGS="${FUZZ_CXX_FLAGS:-}" >/dev/null
"$tools/bin/cmake" --build "$FUZZ_BUILD_DIR" "$@"
