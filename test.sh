#!/usr/bin/env bash
# Sets up (missing packages, build) and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
cd "$here" && cd "${ZAD_BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" "$@"
