#!/usr/bin/env bash
# Builds rubric into a virtual environment and runs the test suite.
EXTRAS=test
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$root"
"$VENV/bin/python" -m pytest "$@"
