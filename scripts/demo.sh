#!/usr/bin/env bash
# The main job, headless: builds what it needs, makes a sample package from
# the shipped 32-bit loader (build/i686/SetupLdr.exe) and the stand-in engine,
# runs it under Wine on a virtual display as a user would, and prints every
# box the loader shows, the engine's report and the exit code. The start-up
# question is saved as build/demo/question.png; the same question from the
# Russian and Japanese messages files, each on a system of its code page, as
# build/demo/question-ru.png and question-ja.png.
#   scripts/demo.sh [--answer yes|no] [--bare] [--out DIR]
# The 32-bit loader runs through the route of scripts/i386-route.sh; where
# that route could not be set up, the demo says so and runs the x86_64 build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=i686
if ! python3 -c 'import sys; sys.path.insert(0, "tests/e2e"); import wine_session; wine_session.wine_programs("i686")' 2>/dev/null; then
  echo "demo: the 32-bit route is not set up here (scripts/i386-route.sh); running the x86_64 build instead" >&2
  build=x86_64
fi
# boxwatch, the Windows helper that reads the boxes, comes from the x86_64 build.
scripts/build.sh native i686 x86_64 >/dev/null
JOX_E2E_BUILD=$build PYTHONDONTWRITEBYTECODE=1 exec python3 tests/e2e/demo.py "$@"
