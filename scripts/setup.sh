#!/usr/bin/env bash
# Installs the Debian packages that are missing (only those), then configures
# and builds into build/.  Shared by run.sh, test.sh and CI.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev libgmock-dev libpng-dev zlib1g-dev console-data
          socat python3 python3-serial tmux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build=${ZAD_BUILD_DIR:-build}
cmake -S . -B "$build" ${ZAD_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" 2>&1 | grep -v -E '^\[ *[0-9]+%\]|^-- ' >&2 || { echo "Build failed" >&2; exit 1; }
