#!/usr/bin/env bash
# Sets up (missing packages, build) and starts the console: ./run.sh COM1
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
exec "$here/build/console/ZADEVAZAD" "$@"
