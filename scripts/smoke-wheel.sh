#!/usr/bin/env bash
# Smoke test of a repaired wheel: checks that each library it bundles has its
# licence among its licence files, installs it into a brand-new environment and,
# in a mount namespace where the system's libfreetype.so.6 is hidden (an empty
# file bound over it), imports rubric, parses, measures and renders a line
# and compares the pixels with those of the module built in REFERENCE_VENV.
# A wheel that still needs the system's FreeType fails to import.
#
#   scripts/smoke-wheel.sh WHEEL REFERENCE_VENV
#
# Needs root (unshare -m and mount) and the wheel's interpreter (PYTHON, or
# the one of REFERENCE_VENV).
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if [ $# -ne 2 ]; then
  echo "usage: scripts/smoke-wheel.sh WHEEL REFERENCE_VENV" >&2
  exit 2
fi
wheel="$(realpath "$1")" reference="$2"
name="$(basename "$wheel" .whl)"
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "the wheel smoke test needs root and unshare (util-linux) to hide the system's FreeType" >&2
  exit 1
fi

"$reference/bin/python" "$root/scripts/smoke_wheel.py" licences "$wheel"
work="$root/build/smoke/$name"
PYTHON="${PYTHON:-$(_rubric_venv_base "$reference")}" rubric_venv "$work/venv" --fresh >/dev/null
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
"$reference/bin/python" "$root/scripts/smoke_wheel.py" write "$work/pixels"

# Every system copy of libfreetype.so.6 the dynamic loader could find.
mapfile -t system < <( { ldconfig -p | sed -n 's/^\s*libfreetype\.so\.6 .*=> //p'
                         ls /usr/lib/*/libfreetype.so.6 /lib/*/libfreetype.so.6 /usr/lib/libfreetype.so.6 2>/dev/null; } |
                       xargs -r realpath | sort -u)
: >"$work/empty"
unshare -m bash -c '
  set -euo pipefail
  empty="$1" python="$2" script="$3" pixels="$4"
  shift 4
  for lib in "$@"; do mount --bind "$empty" "$lib"; done
  echo "hidden: ${*:-no system libfreetype.so.6 found}"
  "$python" "$script" check "$pixels"
' smoke "$work/empty" "$work/venv/bin/python" "$root/scripts/smoke_wheel.py" "$work/pixels" "${system[@]}"
