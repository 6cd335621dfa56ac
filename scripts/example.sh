#!/usr/bin/env bash
# Builds rubric into a virtual environment and renders formatted text to a PNG
# with the `rubric render` command (`rubric render --help` lists the options).
#   bash scripts/example.sh ["§6legacy text" | '{"text":"json"}'] [-o out.png] [options]
#   VENV  the environment (default: .venv); PYTHON: see scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
VENV="${VENV:-$root/.venv}"
rubric_venv "$VENV"
rubric_install "$VENV"
if [ $# -eq 0 ] || [[ "$1" == -?* ]]; then
  set -- "§6Gold §lbold§r, §9blue §oitalic§r and §cred" "$@"
fi
"$VENV/bin/rubric" render "$@"
