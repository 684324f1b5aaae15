#!/usr/bin/env bash
# Installs the Debian packages that are missing (only those), then configures
# and builds into build/.  Shared by run.sh, test.sh and CI.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libpng-dev zlib1g-dev console-data
          libcpp-httplib-dev
          socat python3 python3-serial tmux dosbox clang libclang-rt-dev chromium)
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
mkdir -p "$build"
if ! { cmake -S . -B "$build" ${ZAD_CMAKE_ARGS:-} && cmake --build "$build" -j"$(nproc)"; } >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  echo "Build failed (log: $build/build.log)" >&2
  exit 1
fi
