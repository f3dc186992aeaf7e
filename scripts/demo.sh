#!/usr/bin/env bash
# The main job, headless: builds what it needs, makes a sample package from
# the x86_64 loader and the stand-in engine, runs it under Wine on a virtual
# display as a user would, and prints every box the loader shows, the
# engine's report and the exit code. The start-up question is saved as
# build/demo/question.png.
#   scripts/demo.sh [--answer yes|no] [--bare] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh native x86_64 >/dev/null
PYTHONDONTWRITEBYTECODE=1 exec python3 tests/e2e/demo.py "$@"
