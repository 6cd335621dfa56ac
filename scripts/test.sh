#!/usr/bin/env bash
# Builds rubric into a virtual environment and runs the test suite.
#   VENV  the environment (default: .venv); PYTHON: see scripts/env.sh
# Arguments go to pytest.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
VENV="${VENV:-$root/.venv}"
rubric_venv "$VENV" --extra test
rubric_install "$VENV"
cd "$root"
"$VENV/bin/python" -m pytest "$@"
