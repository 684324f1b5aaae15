#!/usr/bin/env bash
# Starts the console: ./run.sh COM1.  The first time (and after a change of the
# sources) it installs what building and running need and builds the console
# and kelvo-display; when all is up to date it starts the program at once.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh" run
build=${ZAD_BUILD_DIR:-build}
[[ $build == /* ]] || build=$here/$build
exec "$build/console/ZADEVAZAD" "$@"
