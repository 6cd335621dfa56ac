#!/usr/bin/env bash
# Runs every fuzz target (libFuzzer on the core, atheris on the Python
# surface) from its committed seeds, side by side, within a fixed total time;
# any finding (a crash, a broken invariant, a sanitizer report, a leak, a
# hang or running out of memory) fails the run.
#
#   FUZZ_BUDGET  wall-clock seconds for all targets together (default 120)
#   FUZZ_JOBS    targets running at once (default: one per core, at most all)
#
# With as many cores as targets each target gets the whole budget; with
# fewer, the targets run in rounds that share it.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
budget="${FUZZ_BUDGET:-120}"
export FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
logs="$FUZZ_BUILD_DIR/logs"
mkdir -p "$logs"

targets=()
for source in "$root"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
for source in "$root"/fuzz/python/*.py; do
  targets+=("python/$(basename "$source" .py)")
done

jobs="${FUZZ_JOBS:-$(nproc)}"
[ "$jobs" -le ${#targets[@]} ] || jobs=${#targets[@]}
rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
seconds=$(( budget / rounds ))
[ "$seconds" -ge 5 ] || seconds=5

echo "building the fuzz targets and the module for the atheris targets"
begin=$SECONDS
bash "$root/fuzz/build.sh" >"$logs/build.log" 2>&1 || { cat "$logs/build.log"; exit 1; }
FUZZ_BUILD_ONLY=1 bash "$root/fuzz/run.sh" python/surface 0 >"$logs/atheris-build.log" 2>&1 ||
  { cat "$logs/atheris-build.log"; exit 1; }
echo "built in $((SECONDS - begin)) s; fuzzing ${#targets[@]} targets, $jobs at a time, ${seconds} s each (${budget} s in all)"

# One target: run, then one line of results (or the end of its log).
fuzz_one() {
  local target="$1" log="$logs/${1//\//-}.log"
  if FUZZ_NO_BUILD=1 bash "$root/fuzz/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    local runs cov
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
    cov="$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 | grep -o 'cov: [0-9]* ft: [0-9]*' || true)"
    echo "fuzz $target: ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}, no finding"
  else
    echo "fuzz $target: FINDING (log $log)"
    grep -v -E '^#[0-9]+|Uses:' "$log" | tail -n 60
    return 1
  fi
}

# Each target's report goes to a file of its own and is shown in order once
# all have finished, so that reports of targets running together do not mix.
rm -f "$logs"/report-*
index=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  report="$logs/report-$(printf %03d "$index")"
  (fuzz_one "$target" >"$report" 2>&1 || touch "$report.failed") &
  index=$((index + 1))
done
wait
cat "$logs"/report-???
failed="$(find "$logs" -name 'report-*.failed' | wc -l)"
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
