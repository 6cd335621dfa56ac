#!/usr/bin/env bash
# Line and branch coverage of the core reached by the fuzz corpora.
#
#   fuzz/coverage.sh [CORPUS_ROOT]
#
# Builds the targets once more with clang's source-based coverage, runs each
# over its inputs (the committed seeds, plus CORPUS_ROOT/<target> when given,
# for example build/fuzz/corpus after long runs) and prints llvm-cov's report
# for the files under src/.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
CLANG_VERSION="${CLANG_VERSION:-19}"
build="${FUZZ_COVERAGE_DIR:-$root/build/fuzz-coverage}"
extra="${1:-}"

FUZZ_BUILD_DIR="$build" FUZZ_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  bash "$root/fuzz/build.sh" >/dev/null

profiles="$build/profiles"
rm -rf "$profiles" && mkdir -p "$profiles"
objects=()
for source in "$root"/fuzz/*.cpp; do
  target="$(basename "$source" .cpp)"
  inputs=()
  [ -d "$root/fuzz/corpus/$target" ] && inputs+=("$root/fuzz/corpus/$target")
  [ -n "$extra" ] && [ -d "$extra/$target" ] && inputs+=("$extra/$target")
  [ ${#inputs[@]} -gt 0 ] || continue
  LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$build/$target" -runs=0 "${inputs[@]}" >/dev/null 2>&1
  objects+=(-object "$build/$target")
done
"llvm-profdata-$CLANG_VERSION" merge -sparse "$profiles"/*.profraw -o "$build/fuzz.profdata"
"llvm-cov-$CLANG_VERSION" report -instr-profile="$build/fuzz.profdata" "${objects[@]:1}" \
  "$root"/src/*/*.cpp "$root"/src/*/*.hpp
