#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the three trees, then runs
# the native unit tests and the end-to-end tests under Wine with CTest, which
# prints the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh native i686 x86_64
ctest --test-dir build/native --output-on-failure -j "${JOX_JOBS:-2}"
