#!/usr/bin/env bash
# ZADEVAZAD.COM on a second PC model: QEMU boots a floppy image with the
# project's own resident DOS, which starts the program with ARGS as its
# command line (COM1 when none are given).  COM1, and any other port named
# in ARGS, is connected over TCP to a built-in display of its own
# (kelvo-display --listen); the PC's screen is drawn in this terminal and
# F10 ends the program and the machine.
#
#   scripts/qemu.sh [ARGS]        e.g. scripts/qemu.sh COM2, scripts/qemu.sh ?
#
# Each display keeps its picture in a PNG and serves it live to a browser;
# both are named before QEMU starts and once more at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZAD_BUILD_DIR:-build}
qemu=$(command -v qemu-system-i386 || true)
if [[ -z $qemu ]]; then
  echo "qemu.sh: qemu-system-i386 is missing: apt-get install qemu-system-x86 (or ./scripts/setup.sh test)" >&2
  exit 1
fi
if ! command -v nasm >/dev/null; then
  echo "qemu.sh: nasm is missing, the boot image needs it: apt-get install nasm (or ./scripts/setup.sh test)" >&2
  exit 1
fi
if [[ ! -t 0 || ! -t 1 ]]; then
  echo "qemu.sh: the PC's screen and keyboard need a terminal" >&2
  exit 1
fi

work=
display_pids=()
qemu_pid=
build_pid=
terminal=$(stty -g)
finish() {
  # The build in a session of its own: its whole group, compilers too.
  if [[ -n $build_pid ]]; then kill -- -"$build_pid" 2>/dev/null || true; wait "$build_pid" 2>/dev/null || true; fi
  if [[ -n $qemu_pid ]]; then kill "$qemu_pid" 2>/dev/null || true; wait "$qemu_pid" 2>/dev/null || true; fi
  stty "$terminal" 2>/dev/null || true
  for pid in "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${display_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n $work ]]; then rm -f "$work/boot.img"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# A build in the foreground would hold off a signal's trap until it ended:
# it runs in the background, in a session of its own, and is waited for.
run_build() {
  setsid -w "$@" >&2 &
  build_pid=$!
  wait "$build_pid"
  build_pid=
}
if [[ ! -f $build/CMakeCache.txt ]]; then
  run_build cmake -S . -B "$build" -DZAD_BUILD_TESTS=OFF
fi
run_build cmake --build "$build" --target dos_image kelvo-display -j"$(nproc)"

args=("$@")
((${#args[@]})) || args=(COM1)

# COM1 always, and every port the command line names; a port below the
# highest one asked for that nobody asked for is a UART with nothing at
# the far end.
declare -A wanted=([1]=1)
highest=1
for arg in "${args[@]}"; do
  if [[ ${arg^^} =~ ^COM([1-4])$ ]]; then
    wanted[${BASH_REMATCH[1]}]=1
    ((BASH_REMATCH[1] > highest)) && highest=${BASH_REMATCH[1]}
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zadevazad-qemu.XXXXXX")

# The display's address, from its first line, within five seconds.
listening_port() {
  local log=$1 line
  for _ in $(seq 50); do
    line=$(grep -m1 -o 'listening on 127\.0\.0\.1:[0-9]*' "$log" 2>/dev/null || true)
    if [[ -n $line ]]; then
      echo "${line##*:}"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

serial=()
for n in $(seq "$highest"); do
  if [[ -z ${wanted[$n]:-} ]]; then
    serial+=(-serial null)
    continue
  fi
  log=$work/COM$n-display.log
  "$build/tools/kelvo-display/kelvo-display" --listen 127.0.0.1:0 --png "$work/COM$n.png" \
    --http 127.0.0.1:0 </dev/null >"$log" 2>&1 &
  display_pids+=($!)
  if ! port=$(listening_port "$log"); then
    echo "qemu.sh: the display for COM$n did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  serial+=(-serial "tcp:127.0.0.1:$port")
done

"$build/dos/zad-boot-image" "$work/boot.img" "$build/dos/ZADEVAZAD.COM" "${args[*]}"

describe_displays() {
  for n in "${!wanted[@]}"; do
    echo "COM$n: picture $work/COM$n.png$(grep -m1 -o ' http://[^ ]*' "$work/COM$n-display.log" || true)"
  done
}
describe_displays
echo "Starting QEMU; F10 ends the program and the machine." >&2
sleep 1

# The image named with its format, which QEMU would otherwise guess and
# warn about; a comma in a -drive value is written twice.
drive="if=floppy,format=raw,file=${work//,/,,}/boot.img"
# Started in the background, so that a signal to this script reaches the
# trap at once and QEMU is ended by its process id; without job control it
# stays in the terminal's foreground group and keeps the keyboard.
"$qemu" -drive "$drive" -boot a -display curses -no-reboot -net none \
  -device isa-debug-exit,iobase=0xf4,iosize=0x01 "${serial[@]}" </dev/tty &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
stty "$terminal" 2>/dev/null || true
clear 2>/dev/null || true
describe_displays
# The debug-exit device ends QEMU with the program's status * 2 + 1.
if ((status % 2 == 1)); then
  echo "ZADEVAZAD ended with status $(((status - 1) / 2))"
  exit $(((status - 1) / 2))
fi
echo "QEMU ended with status $status" >&2
exit 1
