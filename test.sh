#!/usr/bin/env bash
# Sets up everything (missing packages, the whole build: tests, fuzzer, DOS
# program, benchmarks) and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh" test
cd "$here" && cd "${ZAD_BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" "$@"
