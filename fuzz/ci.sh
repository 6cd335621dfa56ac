#!/usr/bin/env bash
# Runs every fuzz target (libFuzzer on the core, atheris on the Python
# surface) for a short fixed time from its committed seeds; any finding (a
# crash, a broken invariant, a sanitizer report, a leak, a hang or running out
# of memory) fails the run.
#
#   FUZZ_SECONDS  time per target (default 60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
export FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
logs="$FUZZ_BUILD_DIR/logs"
mkdir -p "$logs"

bash "$root/fuzz/build.sh" >"$logs/build.log" 2>&1 || { cat "$logs/build.log"; exit 1; }

targets=()
for source in "$root"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
for source in "$root"/fuzz/python/*.py; do
  targets+=("python/$(basename "$source" .py)")
done

passed=0 failed=0
for target in "${targets[@]}"; do
  log="$logs/${target//\//-}.log"
  no_build=1
  case "$target" in python/*) no_build=0 ;; esac  # installs atheris and the module once
  if FUZZ_NO_BUILD=$no_build bash "$root/fuzz/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    passed=$((passed + 1))
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    cov="$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 | grep -o 'cov: [0-9]* ft: [0-9]*' || true)"
    echo "fuzz $target: ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}, no finding"
  else
    failed=$((failed + 1))
    echo "fuzz $target: FINDING (log $log)"
    grep -v -E '^#[0-9]+|Uses:' "$log" | tail -n 60
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
