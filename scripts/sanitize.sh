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
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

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
rubric_venv "$VENV" --extra test
rubric_install "$VENV" -C cmake.define.RUBRIC_SANITIZE=ON -C cmake.build-type=RelWithDebInfo -C build-dir="$BUILD_DIR"

# Every Python allocation goes through malloc, so that ASan checks it and
# LeakSanitizer can follow pointers held in Python objects.
export PYTHONMALLOC=malloc
# Huge requests (images too large to allocate) fail with bad_alloc as they do
# in a normal build, instead of ending the process.
# intercept_tls_get_addr=0: g++ 12's LeakSanitizer misreads the dynamic TLS
# blocks that glibc 2.36 hands out to modules loaded late, and its tracer
# crashes at exit ("Tracer caught signal 11", a DTLS range starting near 0).
# Without the interceptor, those blocks are not scanned for pointers; static
# TLS and every thread's stack still are.
export ASAN_OPTIONS="intercept_tls_get_addr=0:detect_leaks=1:halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:print_summary=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

cd "$root"
# scripts/sanitize_imports.py imports the third-party packages that leak by
# themselves with LSan looking away, before any test runs.
PYTHONPATH="$root/scripts${PYTHONPATH:+:$PYTHONPATH}" LD_PRELOAD="$libasan $libstdcxx" \
  "$VENV/bin/python" -m pytest -p no:cacheprovider -p sanitize_imports "$@"
