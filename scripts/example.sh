#!/usr/bin/env bash
# Builds rubric into a virtual environment and renders formatted text to a PNG.
#   bash scripts/example.sh ["§6legacy text" | '{"text":"json"}'] [-o out.png] [options]
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$VENV/bin/python" "$root/examples/render.py" "$@"
