#!/usr/bin/env bash
# Runs one fuzz target for a fixed time, starting from its committed seeds.
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#
# New inputs go to $FUZZ_BUILD_DIR/corpus/TARGET (the seeds in
# fuzz/corpus/TARGET are only read), crashes to $FUZZ_BUILD_DIR/artifacts/.
# Exits non-zero on any finding. Builds the targets first unless
# FUZZ_NO_BUILD=1; only builds them with FUZZ_BUILD_ONLY=1.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$root/build/fuzz}"

if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]" >&2
  echo "targets: $(cd "$root/fuzz" && ls ./*.cpp python/[a-z]*.py | sed 's|^\./||; s|\.cpp$||; s|\.py$||' | tr '\n' ' ')" >&2
  exit 2
fi
target="$1" seconds="$2"
shift 2

# python/NAME: an atheris target on the Python surface (fuzz/python/NAME.py),
# run in a virtual environment with atheris and rubric built from this tree.
if [ -f "$root/fuzz/$target.py" ]; then
  venv="${ATHERIS_VENV:-$FUZZ_BUILD_DIR/atheris-venv}"
  if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
    rubric_venv "$venv" atheris
    rubric_install "$venv" -C build-dir="$FUZZ_BUILD_DIR/atheris-module"
  fi
  binary=("$venv/bin/python" "$root/fuzz/$target.py")
else
  [ "${FUZZ_NO_BUILD:-0}" = 1 ] || bash "$root/fuzz/build.sh" >/dev/null
  binary=("$FUZZ_BUILD_DIR/$target")
  [ -x "${binary[0]}" ] || { echo "no fuzz target '$target' in $FUZZ_BUILD_DIR" >&2; exit 2; }
fi

[ "${FUZZ_BUILD_ONLY:-0}" != 1 ] || exit 0

work="$FUZZ_BUILD_DIR/corpus/$target"
artifacts="$FUZZ_BUILD_DIR/artifacts/$target"
mkdir -p "$work" "$artifacts"
seeds=()
[ -d "$root/fuzz/corpus/$target" ] && seeds+=("$root/fuzz/corpus/$target")
options=()
[ -f "$root/fuzz/$target.dict" ] && options+=("-dict=$root/fuzz/$target.dict")

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# -timeout: one input taking this long is a hang; -rss_limit_mb: a finding too.
exec "${binary[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${options[@]}" "$@" "$work" "${seeds[@]}"
