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
               dpkg-dev lintian man-db scdoc ser2net python3-jsonschema
               libsqlite3-dev libpq-dev nlohmann-json3-dev postgresql libopencv-dev libjpeg-dev libavutil-dev
               valgrind strace picocom)
# Test packages that bring a service of their own, which the tests start
# themselves with their own settings: installed without it (below).
quiet_packages=(ser2net postgresql)
packages=("${run_packages[@]}")
if [[ $mode == test ]]; then packages+=("${test_packages[@]}"); fi

build=${ZAD_BUILD_DIR:-build}
cmake_args=${ZAD_CMAKE_ARGS:-}
packages_stamp=$build/.zad-packages  # one installed package a line
program_stamp=$build/.zad-program    # its time: the last build's start; its text: the CMake arguments
program_files=("$build/console/ZADEVAZAD" "$build/tools/kelvo-display/kelvo-display")

# --- Packages -----------------------------------------------------------------

install_packages() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@" >&2
}

# The services that the installed packages PKG... put on the machine: their
# init scripts and systemd units (templates aside, which run only when asked).
services_of() {
  dpkg-query -L "$@" 2>/dev/null |
    sed -n -e 's|^/etc/init\.d/\([^/]*\)$|\1|p' -e 's|^\(/usr\)\{0,1\}/lib/systemd/system/\([^@/]*\)\.service$|\2|p' |
    sort -u
}

policy=/usr/sbin/policy-rc.d
policy_aside=
# Puts back what was at $policy before install_without_starting.
restore_policy() {
  $SUDO rm -f "$policy"
  if [[ -n $policy_aside ]]; then $SUDO mv -f "$policy_aside" "$policy"; fi
  policy_aside=
}

# Stops the service NAME and keeps it from starting at boot, and says so.
stop_and_disable() {
  local service=$1
  if [[ -d /run/systemd/system ]]; then
    $SUDO systemctl disable --now --quiet "$service" >&2 || true
  else
    # Without systemd: the init script stops only the process of its own
    # pid file (none of the tests' own), and the links for the run levels
    # and for a later boot under systemd are taken away.
    if [[ -x /etc/init.d/$service ]] && $SUDO "/etc/init.d/$service" status >/dev/null 2>&1; then
      $SUDO "/etc/init.d/$service" stop >&2 || true
    fi
    if command -v update-rc.d >/dev/null; then $SUDO update-rc.d "$service" disable >/dev/null 2>&1 || true; fi
    if command -v systemctl >/dev/null; then $SUDO systemctl disable --quiet "$service" >/dev/null 2>&1 || true; fi
  fi
  echo "The service $service is for the tests alone, which start their own: it is stopped and does not start at boot" >&2
}

# Installs PKG... so that the services they bring neither run nor start at
# boot.  A Debian package starts and enables its service as it is installed
# (ser2net's default configuration would serve /dev/ttyS0 and /dev/ttyS1 on
# local TCP ports from then on, at every boot), while the tests start their
# own with their own settings.  A policy-rc.d that forbids every start
# (status 101) keeps the installation from starting any; what it enabled is
# then stopped and disabled, which is said.
install_without_starting() {
  if [[ -e $policy || -L $policy ]]; then
    policy_aside=$($SUDO mktemp "$policy.zad-setup.XXXXXX")
    $SUDO mv -f "$policy" "$policy_aside"
  fi
  trap restore_policy EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  printf '#!/bin/sh\n# scripts/setup.sh: no service starts while it installs the tests'"'"' packages.\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  local status=0
  install_packages "$@" || status=$?
  restore_policy
  trap - EXIT INT TERM HUP
  ((status == 0)) || return "$status"
  local service
  for service in $(services_of "$@"); do stop_and_disable "$service"; done
}

# PostgreSQL's server is there for the records' tests, which start clusters
# of their own in temporary folders: besides its service, the cluster that
# Debian's package makes is stopped and set not to start (start.conf manual).
keep_default_clusters_stopped() {
  local conf version
  for conf in /etc/postgresql/*/main/start.conf; do
    [[ -f $conf ]] || continue
    version=${conf#/etc/postgresql/}
    version=${version%%/*}
    $SUDO pg_ctlcluster "$version" main stop >/dev/null 2>&1 || true
    printf '# Set by scripts/setup.sh: started by hand only (pg_ctlcluster %s main start)\nmanual\n' "$version" |
      $SUDO tee "$conf" >/dev/null
    echo "PostgreSQL's default cluster $version/main is for no test (they start servers of their own): it is stopped and set not to start" >&2
  done
  if [[ -e /etc/init.d/postgresql || -e /lib/systemd/system/postgresql.service ]]; then stop_and_disable postgresql; fi
}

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
    plain=()
    quiet=()
    for p in "${missing[@]}"; do
      if [[ " ${quiet_packages[*]} " == *" $p "* ]]; then quiet+=("$p"); else plain+=("$p"); fi
    done
    if ((${#plain[@]})); then install_packages "${plain[@]}"; fi
    if ((${#quiet[@]})); then install_without_starting "${quiet[@]}"; fi
    if [[ " ${quiet[*]} " == *" postgresql "* ]]; then keep_default_clusters_stopped; fi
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
