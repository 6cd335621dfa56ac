#!/usr/bin/env bash
# Builds rubric with AddressSanitizer and UndefinedBehaviorSanitizer into a
# virtual environment of its own and runs the whole test suite in it, with the
# sanitizer runtime preloaded into CPython. Any sanitizer report, and any leak
# that is not one of the interpreter's own (scripts/lsan.supp), fails the run.
#
#   PYTHON     interpreter to use (default: the newest python3.1x found)
#   VENV       environment directory (default: build/sanitize-venv)
#   BUILD_DIR  CMake build directory (default: build/sanitize)
# Arguments are passed on to pytest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

is_supported() {
  "$1" -c 'import sys; sys.exit(sys.version_info < (3, 12))' 2>/dev/null
}
if [ -z "${PYTHON:-}" ]; then
  for candidate in python3.14 python3.13 python3.12 python3 \
                   "$HOME"/.pyenv/versions/3.1[2-9]*/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 && is_supported "$candidate"; then
      PYTHON="$(command -v "$candidate")"
      break
    fi
  done
fi
if [ -z "${PYTHON:-}" ] || ! is_supported "$PYTHON"; then
  echo "rubric needs CPython 3.12 or newer; set PYTHON=/path/to/python3.12" >&2
  exit 1
fi

# The build links the system's FreeType.
if [ ! -f /usr/include/freetype2/ft2build.h ] && ! pkg-config --exists freetype2 2>/dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libfreetype-dev >/dev/null
  else
    echo "rubric needs FreeType's headers: install libfreetype-dev (Debian/Ubuntu) or freetype-devel" >&2
    exit 1
  fi
fi

# The module is built by g++ with -fsanitize=address,undefined, so it needs
# g++'s own runtime, which has to be the first library loaded into the
# process. libstdc++ goes in with it: the interpreter does not link it, and
# ASan's __cxa_throw interceptor must find it when the runtime starts, or the
# first C++ exception thrown in the module stops the process.
libasan="$(g++ -print-file-name=libasan.so)"
libstdcxx="$(g++ -print-file-name=libstdc++.so)"
for lib in "$libasan" "$libstdcxx"; do
  if [ ! -e "$lib" ]; then
    echo "g++ has no $(basename "$lib"); install g++ with its sanitizer runtime" >&2
    exit 1
  fi
done

VENV="${VENV:-$root/build/sanitize-venv}"
BUILD_DIR="${BUILD_DIR:-$root/build/sanitize}"
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
  "$VENV/bin/python" -m pip install --quiet --upgrade pip
fi
"$VENV/bin/python" -m pip install --quiet \
  -C cmake.define.RUBRIC_SANITIZE=ON -C cmake.build-type=RelWithDebInfo -C build-dir="$BUILD_DIR" \
  "$root[test]"

# Every Python allocation goes through malloc, so that ASan checks it and
# LeakSanitizer can follow pointers held in Python objects.
export PYTHONMALLOC=malloc
# Huge requests (images too large to allocate) fail with bad_alloc as they do
# in a normal build, instead of ending the process.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:print_summary=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

cd "$root"
# scripts/sanitize_imports.py imports the third-party packages that leak by
# themselves with LSan looking away, before any test runs.
PYTHONPATH="$root/scripts${PYTHONPATH:+:$PYTHONPATH}" LD_PRELOAD="$libasan $libstdcxx" \
  "$VENV/bin/python" -m pytest -p no:cacheprovider -p sanitize_imports "$@"
