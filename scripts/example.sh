#!/usr/bin/env bash
# Builds rubric into a virtual environment and renders formatted text to a PNG.
#   bash scripts/example.sh ["§6legacy text" | '{"text":"json"}'] [-o out.png] [options]
#   VENV  the environment (default: .venv); PYTHON: see scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
VENV="${VENV:-$root/.venv}"
rubric_venv "$VENV"
rubric_install "$VENV"
"$VENV/bin/python" "$root/examples/render.py" "$@"
