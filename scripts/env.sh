# Sourced by the other scripts: picks a CPython 3.12 or newer and makes (or
# reuses) a virtual environment with rubric installed from this checkout.
#   PYTHON   interpreter to use (default: the newest python3.1x found)
#   VENV     environment directory (default: .venv)
#   EXTRAS   optional dependencies to install, e.g. "test"
#   TOOLS    other packages to install instead of rubric itself (skips building it)
#   PIP_ARGS more arguments for the pip install of rubric (build settings)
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

VENV="${VENV:-$root/.venv}"
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
  "$VENV/bin/python" -m pip install --quiet --upgrade pip
fi
if [ -n "${TOOLS:-}" ]; then
  # shellcheck disable=SC2086
  "$VENV/bin/python" -m pip install --quiet $TOOLS
else
  spec="$root"
  [ -n "${EXTRAS:-}" ] && spec="$root[$EXTRAS]"
  # shellcheck disable=SC2086
  "$VENV/bin/python" -m pip install --quiet ${PIP_ARGS:-} "$spec"
fi
