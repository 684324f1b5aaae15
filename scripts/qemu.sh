#!/usr/bin/env bash
# ZADEVAZAD.COM on a second PC model: QEMU boots a floppy image with the
# project's own resident DOS, which starts the program with ARGS as its
# command line (COM1 when none are given).  COM1, and any other port named
# in ARGS, is connected over TCP to a built-in display of its own
# (kelvo-display --listen); the PC's screen is drawn in this terminal and
# F10 ends the program and the machine.
#
#   scripts/qemu.sh [--keep] [--] [ARGS]   e.g. scripts/qemu.sh COM2, scripts/qemu.sh ?
#
# Each display keeps its picture in a PNG and serves it live to a browser.
# The live pages are named before QEMU starts and, while it runs, in the
# terminal's title (QEMU's screen covers the terminal); once QEMU has ended
# the displays are gone, and what the PC's screen last said (QEMU's debug
# console has a copy of it) is printed.  The run's folder (pictures, the
# displays' logs) is removed at the end; --keep keeps it and says where.
#
# A signal (Ctrl+C before QEMU has the keyboard, SIGTERM, SIGHUP) ends the
# script within a second in every phase, with the status 128 + its number.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=
while (($#)); do
  case $1 in
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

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
pause_pid=
titled=
terminal=$(stty -g)

# Ends the processes PIDS, each by its id: asked first, killed at 0.8 s by
# a watchdog if they have not gone by then.  A negative id is a whole
# process group (the build's, compilers too), whose last members are killed
# once its leader has gone.
end_processes() {
  (($#)) || return 0
  kill -TERM -- "$@" 2>/dev/null || true
  (
    trap 'kill "$timer" 2>/dev/null; exit 0' TERM
    sleep 0.8 &
    timer=$!
    wait "$timer"
    kill -KILL -- "$@" 2>/dev/null
  ) &
  local watchdog=$! pid
  for pid in "$@"; do wait "${pid#-}" 2>/dev/null || true; done
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  for pid in "$@"; do
    if [[ $pid == -* ]]; then kill -KILL -- "$pid" 2>/dev/null || true; fi
  done
}

finish() {
  local pids=()
  if [[ -n $build_pid ]]; then pids+=(-"$build_pid"); fi
  if [[ -n $pause_pid ]]; then pids+=("$pause_pid"); fi
  if [[ -n $qemu_pid ]]; then pids+=("$qemu_pid"); fi
  pids+=("${display_pids[@]}")
  end_processes "${pids[@]}"
  stty "$terminal" 2>/dev/null || true
  # The title as it was (the terminal's own stack: xterm, VTE, tmux).
  if [[ -n $titled ]]; then printf '\033[23;0t' 2>/dev/null || true; fi
  if [[ -n $work ]]; then
    if [[ -n $keep ]]; then
      echo "qemu.sh: the displays' pictures and logs are kept in $work" >&2
    else
      rm -rf -- "$work"
    fi
  fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A wait that a signal ends at once: a sleep in the foreground would hold off
# the signal's trap until it ended.
pause() {
  sleep "$1" &
  pause_pid=$!
  wait "$pause_pid" || true
  pause_pid=
}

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
    pause 0.1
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
  # Not in a $(...): the pause's process must be this shell's child.
  listening_port "$log" >"$work/COM$n.port" || {
    echo "qemu.sh: the display for COM$n did not start:" >&2
    cat "$log" >&2
    exit 1
  }
  serial+=(-serial "tcp:127.0.0.1:$(<"$work/COM$n.port")")
done

"$build/dos/zad-boot-image" "$work/boot.img" "$build/dos/ZADEVAZAD.COM" "${args[*]}"

# Each display's live page (http://127.0.0.1:PORT/), "COMn URL" a line, in
# the order of the ports.
live_pages() {
  local n page
  for n in $(printf '%s\n' "${!wanted[@]}" | sort -n); do
    page=$(grep -m1 -o 'http://[^ ]*' "$work/COM$n-display.log" || true)
    printf 'COM%s %s\n' "$n" "${page:-(none)}"
  done
}
pages=$(live_pages)
while read -r port page; do
  echo "$port: live at $page, picture $work/$port.png" >&2
done <<<"$pages"
echo "Starting QEMU; F10 ends the program and the machine." >&2
# QEMU's screen covers the terminal while it runs: the title keeps the
# live pages in sight (the old title pushed, and put back at the end).
printf '\033[22;0t\033]2;ZADEVAZAD in QEMU: %s\007' "$(paste -sd ',' <<<"$pages" | sed 's/,/, /g')"
titled=1

# The image named with its format, which QEMU would otherwise guess and
# warn about; a comma in a -drive or -debugcon value is written twice.
drive="if=floppy,format=raw,file=${work//,/,,}/boot.img"
# Started in the background, so that a signal to this script reaches the
# trap at once and QEMU is ended by its process id; without job control it
# stays in the terminal's foreground group and keeps the keyboard.
"$qemu" -drive "$drive" -boot a -display curses -no-reboot -net none \
  -debugcon "file:${work//,/,,}/screen.txt" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x01 "${serial[@]}" </dev/tty &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
stty "$terminal" 2>/dev/null || true

# What the PC's screen last said, as text for this terminal: the DOS's line
# ends, its code page 437 in the locale's character set, and no control
# character that could drive the terminal.
last_screen() {
  [[ -s $work/screen.txt ]] || return 0
  LC_ALL=C tr -d '\r' <"$work/screen.txt" | LC_ALL=C tr '\000-\010\013-\037\177' '?' | tail -n 24 |
    iconv -f CP437 -t "$(locale charmap 2>/dev/null || echo ASCII)//TRANSLIT" 2>/dev/null || true
}
echo "--- what the PC's screen last said ---"
last_screen
echo "---"
# The debug-exit device ends QEMU with the program's status * 2 + 1.
if ((status % 2 == 1)); then
  echo "ZADEVAZAD ended with status $(((status - 1) / 2))"
  exit $(((status - 1) / 2))
fi
echo "QEMU ended with status $status" >&2
exit 1
