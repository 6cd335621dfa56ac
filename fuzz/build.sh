#!/usr/bin/env bash
# Builds the libFuzzer targets (one per fuzz/*.cpp) with clang into
# build/fuzz (or $FUZZ_BUILD_DIR), installing what the build needs: clang and
# its runtime from Debian's packages, FreeType's headers, and a virtual
# environment with CMake, Ninja and fontTools for the font generator.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
CLANG_VERSION="${CLANG_VERSION:-19}"

# clang with libFuzzer's runtime. Debian bookworm ships clang 14 to 19; 14
# cannot compile the core's C++20 (std::source_location), so a newer one is used.
need=()
command -v "clang++-$CLANG_VERSION" >/dev/null 2>&1 || need+=("clang-$CLANG_VERSION")
[ -e "/usr/lib/llvm-$CLANG_VERSION/lib/clang/$CLANG_VERSION/lib/linux/libclang_rt.fuzzer-x86_64.a" ] ||
  need+=("libclang-rt-$CLANG_VERSION-dev")
[ -f /usr/include/freetype2/ft2build.h ] || need+=(libfreetype-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "the fuzz build needs: ${need[*]} (Debian packages)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The tools venv: CMake and Ninja to build, fontTools for fonts/generate.py.
python="${PYTHON:-}"
if [ -z "$python" ]; then
  for candidate in python3.14 python3.13 python3.12 python3 "$HOME"/.pyenv/versions/3.1[2-9]*/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c 'import sys; sys.exit(sys.version_info < (3, 12))' 2>/dev/null; then
      python="$(command -v "$candidate")"
      break
    fi
  done
fi
[ -n "$python" ] || { echo "the font generator needs CPython 3.12 or newer; set PYTHON" >&2; exit 1; }
tools="$FUZZ_BUILD_DIR/tools"
if [ ! -x "$tools/bin/cmake" ] || [ ! -x "$tools/bin/ninja" ]; then
  "$python" -m venv "$tools"
  "$tools/bin/python" -m pip install --quiet --upgrade pip
  "$tools/bin/python" -m pip install --quiet cmake ninja "fonttools>=4.40"
fi

"$tools/bin/cmake" -S "$root/fuzz" -B "$FUZZ_BUILD_DIR" -G Ninja \
  -DCMAKE_MAKE_PROGRAM="$tools/bin/ninja" \
  -DCMAKE_CXX_COMPILER="clang++-$CLANG_VERSION" \
  -DPython_EXECUTABLE="$tools/bin/python" >/dev/null
"$tools/bin/cmake" --build "$FUZZ_BUILD_DIR" "$@"
