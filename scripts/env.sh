# Sourced by every script that needs Python: finds the interpreter, makes the
# virtual environments and builds rubric into them. Sourcing only sets
# `set -euo pipefail`, $root and RUBRIC_FONT_CACHE.
#
#   PYTHON  the interpreter to use (default: the interpreter of an existing
#           environment, else the newest CPython 3.12+ on the PATH or under
#           ~/.pyenv); an environment made by another one is made again
#
#   rubric_pythons             every CPython 3.12+ found, one per minor version
#                              (its newest patch release), newest first
#   rubric_python              sets PYTHON, or stops saying why it cannot
#   rubric_venv DIR [--extra NAME] [PKG...]
#                              makes DIR an environment of $PYTHON with what
#                              building rubric needs (pyproject.toml), the
#                              optional dependencies NAME and PKGs
#   rubric_venv DIR --fresh [PKG...]
#                              makes DIR anew, with PKGs only
#   rubric_requirements KEY    the requirements in pyproject.toml under KEY:
#                              "build" or an optional-dependency name
#   rubric_pip DIR LOG COMMAND ARG...  pip COMMAND (install, wheel) building
#                              rubric without isolation in the environment
#                              DIR, showing the build's steps; output in LOG
#   rubric_install DIR [ARG...]  builds rubric from this tree and installs it
#                              into the environment DIR (pip install ARGs),
#                              unless the tree and ARGs are as they were at
#                              the last install there
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Every build started from these scripts takes its fonts from one cache
# (fonts/CMakeLists.txt), so they are generated once per state of fonts/.
export RUBRIC_FONT_CACHE="${RUBRIC_FONT_CACHE:-$root/build/font-cache}"

# "major.minor.micro path" of a CPython 3.12+, or nothing (and failure).
_rubric_probe() {
  "$1" -c 'import sys
if sys.implementation.name == "cpython" and sys.version_info >= (3, 12):
    print("%d.%d.%d" % sys.version_info[:3], sys.executable)' 2>/dev/null | grep .
}

rubric_pythons() {
  local candidate found=()
  for candidate in python3 python3.{12..19} /usr/bin/python3.{12..19} /usr/local/bin/python3.{12..19} \
                   "$HOME"/.pyenv/versions/3.*/bin/python3; do
    command -v "$candidate" >/dev/null 2>&1 || continue
    found+=("$(_rubric_probe "$candidate")") || true
  done
  # Newest first; the first of each minor version is its newest patch release.
  printf '%s\n' "${found[@]}" | grep . | sort -t. -k1,1nr -k2,2nr -k3,3nr | sort -u -t. -k1,2 -s |
    sort -t. -k1,1nr -k2,2nr | cut -d' ' -f2-
}

rubric_python() {
  if [ -n "${PYTHON:-}" ]; then
    if ! command -v "$PYTHON" >/dev/null 2>&1; then
      echo "PYTHON=$PYTHON: no such interpreter" >&2
      exit 1
    fi
    local probe
    if ! probe="$(_rubric_probe "$PYTHON")"; then
      echo "PYTHON=$PYTHON is not CPython 3.12 or newer ($("$PYTHON" -V 2>&1 || true)); rubric needs 3.12+" >&2
      exit 1
    fi
    PYTHON="${probe#* }"
  else
    PYTHON="$(rubric_pythons | head -n 1)"
    if [ -z "$PYTHON" ]; then
      echo "rubric needs CPython 3.12 or newer: none on the PATH or under ~/.pyenv; set PYTHON=/path/to/python3.12" >&2
      exit 1
    fi
  fi
  export PYTHON
}

rubric_requirements() {
  "$PYTHON" - "$root/pyproject.toml" "$1" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    project = tomllib.load(f)
if sys.argv[2] == "build":
    # Without build isolation pip runs the backend in the environment itself,
    # so CMake and Ninja go there too.
    print(*project["build-system"]["requires"], "cmake>=3.26", "ninja")
else:
    print(*project["project"]["optional-dependencies"][sys.argv[2]])
EOF
}

# The interpreter an environment was made from (its pyvenv.cfg), resolved.
_rubric_venv_base() {
  local executable
  executable="$(sed -n 's/^executable *= *//p' "$1/pyvenv.cfg" 2>/dev/null)"
  [ -n "$executable" ] && realpath "$executable" 2>/dev/null
}

rubric_venv() {
  local dir="$1" bare=0
  shift
  case "${1:-}" in
    --fresh) rm -rf "$dir"; bare=1; shift ;;
  esac
  if [ -z "${PYTHON:-}" ] && [ -x "$dir/bin/python" ] && _rubric_probe "$dir/bin/python" >/dev/null; then
    PYTHON="$(_rubric_venv_base "$dir")" || PYTHON=""
  fi
  rubric_python
  if [ -e "$dir/pyvenv.cfg" ] && [ "$(_rubric_venv_base "$dir" || true)" != "$(realpath "$PYTHON")" ]; then
    echo "$dir was made with $(_rubric_venv_base "$dir" || echo "another interpreter"); making it again with $PYTHON"
    rm -rf "$dir"
  fi
  if [ ! -x "$dir/bin/python" ]; then
    echo "making a virtual environment in $dir with $PYTHON ($("$PYTHON" -V 2>&1))"
    "$PYTHON" -m venv "$dir"
    "$dir/bin/python" -m pip install --quiet --upgrade pip
  fi
  local packages=()
  # shellcheck disable=SC2207
  [ "$bare" = 1 ] || packages=($(rubric_requirements build))
  while [ $# -gt 0 ]; do
    # shellcheck disable=SC2207
    case "$1" in
      --extra) packages+=($(rubric_requirements "$2")); shift 2 ;;
      *) packages+=("$1"); shift ;;
    esac
  done
  # .rubric-packages lists what was installed before, one requirement a line.
  local package missing=()
  [ ${#packages[@]} -gt 0 ] || return 0
  for package in "${packages[@]}"; do
    grep -qxF -- "$package" "$dir/.rubric-packages" 2>/dev/null || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing into $dir: ${missing[*]}"
    "$dir/bin/python" -m pip install --quiet --progress-bar off "${missing[@]}"
    printf '%s\n' "${missing[@]}" >>"$dir/.rubric-packages"
  fi
}

# What the build reads; anything else (tests, scripts, docs) can change
# without a new build.
_rubric_tree_stamp() {
  (cd "$root" && find pyproject.toml CMakeLists.txt README.md LICENSE licenses src bindings fonts \
     -name __pycache__ -prune -o -type f -printf '%p %s %T@\n' 2>/dev/null | sort | sha256sum)
}

rubric_pip() {
  local dir="$1" log="$2" tty=0
  shift 2
  [ -t 1 ] && tty=1
  # pip -v shows the build as it goes; only its steps are shown here, the
  # whole output goes to the log.
  if ! "$dir/bin/python" -m pip "$1" -v --no-build-isolation --progress-bar off "${@:2}" 2>&1 |
       tee "$log" | awk -v tty="$tty" '
         /^ *\*\*\* / { if (open) printf "\n"; open = 0; sub(/^ *\*\*\* /, ""); print "  " $0; fflush(); next }
         /^ *\[[0-9]+\/[0-9]+\] / {
           sub(/^ */, "")
           if (tty) { printf "\r\033[K  %s", substr($0, 1, 110); open = 1 } else print "  " $0
           fflush(); next
         }
         END { if (open) printf "\n" }'; then
    echo "building rubric failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

rubric_install() {
  local dir="$1"
  shift
  # The build links the system's FreeType and zlib.
  local missing=()
  if [ ! -f /usr/include/freetype2/ft2build.h ] && ! pkg-config --exists freetype2 2>/dev/null; then
    missing+=(libfreetype-dev)
  fi
  if [ ! -f /usr/include/zlib.h ] && ! pkg-config --exists zlib 2>/dev/null; then
    missing+=(zlib1g-dev)
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "installing the headers of FreeType and zlib (apt-get install ${missing[*]})"
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
      echo "rubric needs the headers of FreeType and zlib: install ${missing[*]} (Debian/Ubuntu)" \
           "or freetype-devel and zlib-devel" >&2
      exit 1
    fi
  fi
  local stamp
  stamp="$(realpath "$dir/bin/python") $* $(_rubric_tree_stamp)"
  if [ "$(cat "$dir/.rubric-build" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  if [ -e "$dir/.rubric-build" ]; then
    echo "building rubric into $dir (the sources changed since its last build there)"
  else
    echo "building rubric into $dir: about 30 s on a first build (fonts, core, module)"
  fi
  rm -f "$dir/.rubric-build"
  # The distribution was called rubric before it was rubric-mc. Both own the
  # files of rubric/: the old one goes first, as removing it later would take
  # the module with it.
  if compgen -G "$dir/lib/python3.*/site-packages/rubric-*.dist-info" >/dev/null; then
    "$dir/bin/python" -m pip uninstall --quiet -y rubric
  fi
  rubric_pip "$dir" "$dir/rubric-build.log" install --no-deps "$@" "$root"
  echo "$stamp" >"$dir/.rubric-build"
}
