#!/usr/bin/env bash
# Builds rubric into a virtual environment and runs the example on a text.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$VENV/bin/python" "$root/examples/show.py" "$@"
