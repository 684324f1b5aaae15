#!/usr/bin/env bash
# Installs the Debian packages that are missing (only those) and builds into
# build/ (or $ZAD_BUILD_DIR).  Shared by run.sh, test.sh and CI.
#
#   setup.sh run    what running needs: the console and kelvo-display
#                   (without its camera, which needs OpenCV); nothing at
#                   all when the build is up to date
#   setup.sh test   everything: the tests, fuzzer, DOS program and benchmarks
#
# The build's progress goes to standard error and, whole, to build.log.
#
# Two stamps in the build folder keep a later start instant: the packages
# found installed (so that no package is queried again) and the moment the
# last build of the program started (so that no build tool runs while no
# source is newer).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-test}
case $mode in
  run | test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

run_packages=(cmake g++ make pkg-config libpng-dev zlib1g-dev console-data libcpp-httplib-dev)
test_packages=(libgtest-dev libgmock-dev socat python3 python3-serial tmux dosbox qemu-system-x86 nasm clang libclang-rt-dev chromium
               dpkg-dev lintian man-db scdoc ser2net python3-jsonschema libopencv-dev libjpeg-dev libavutil-dev)
packages=("${run_packages[@]}")
if [[ $mode == test ]]; then packages+=("${test_packages[@]}"); fi

build=${ZAD_BUILD_DIR:-build}
cmake_args=${ZAD_CMAKE_ARGS:-}
packages_stamp=$build/.zad-packages  # one installed package a line
program_stamp=$build/.zad-program    # its time: the last build's start; its text: the CMake arguments
program_files=("$build/console/ZADEVAZAD" "$build/tools/kelvo-display/kelvo-display")

# --- Packages -----------------------------------------------------------------

declare -A known=()
if [[ -f $packages_stamp ]]; then
  while IFS= read -r p; do known[$p]=1; done <"$packages_stamp"
fi
unknown=()
for p in "${packages[@]}"; do [[ -n ${known[$p]:-} ]] || unknown+=("$p"); done
if ((${#unknown[@]})); then
  missing=()
  for p in "${unknown[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
  mkdir -p "$build"
  for p in "${unknown[@]}"; do known[$p]=1; done
  printf '%s\n' "${!known[@]}" | sort >"$packages_stamp"
fi

# --- Build --------------------------------------------------------------------

# A source, build description or folder (a file added or removed) newer than
# the last build's start; the build folders and hidden ones are not sources.
sources_changed() {
  [[ -n $(find . \( -path './build*' -o -path "./${build#./}" -o -path './.?*' \) -prune -o \
            \( -type d -o -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.s' -o -name '*.asm' -o -name '*.inc' -o -name '*.ld' \
               -o -name 'CMakeLists.txt' -o -name '*.cmake' -o -name '*.in' \) \
            -newer "$program_stamp" -print -quit) ]]
}

program_up_to_date() {
  [[ -f $program_stamp && $(<"$program_stamp") == "$cmake_args" ]] || return 1
  for f in "${program_files[@]}"; do [[ -x $f ]] || return 1; done
  ! sources_changed
}

if [[ $mode == run ]] && program_up_to_date; then exit 0; fi

mkdir -p "$build"
started=$(mktemp "$build/.zad-program.XXXXXX")  # the build's start, for the stamp
trap 'rm -f "$started"' EXIT
printf '%s' "$cmake_args" >"$started"

configure() {
  cmake -S . -B "$build" "$@" $cmake_args
}

if [[ $mode == run ]]; then
  what="the console and kelvo-display"
  # A first configure leaves the tests out, and the camera (OpenCV) even
  # where it is installed; one that test.sh made keeps them.
  if [[ ! -f $build/CMakeCache.txt ]]; then
    steps=(configure -DZAD_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON)
  elif [[ -n $cmake_args ]]; then
    steps=(configure)
  else
    steps=(true)
  fi
  targets=(--target ZADEVAZAD kelvo-display)
else
  what="everything"
  steps=(configure -DZAD_BUILD_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=OFF)
  targets=()
fi
# The progress on the terminal as it comes, the whole of it in the log.  A
# failure's messages were on the terminal, between other jobs' lines: its
# errors are said once more at the end, together.
echo "Building $what in $build/ (log: $build/build.log)" >&2
if ! { "${steps[@]}" && cmake --build "$build" "${targets[@]}" -j"$(nproc)"; } 2>&1 | tee "$build/build.log" >&2; then
  echo "Build failed; its errors (the whole log: $build/build.log):" >&2
  grep -E -A3 'error:|CMake Error|\*\*\* ' "$build/build.log" | head -n 60 >&2 || true
  exit 1
fi
mv -f "$started" "$program_stamp"
