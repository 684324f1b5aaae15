#!/usr/bin/env python3
"""What a byte on the line costs the console, counted rather than timed, and
what the programs' start costs.

For each far end (the built-in display, a TCP peer, a pty device) the console
draws the ten graphics pages (F7 ten times: 3,715 bytes on the line at
19200 baud) with its keys from a file, and ends at the end of its input:

    instructions per line byte  callgrind's count of the whole run (user space,
                                every thread) / the bytes the far end received
    beyond the start            the same less a run that only starts and ends
                                (F10), over the same bytes
    system calls per line byte  strace -f -c's count of the whole run / bytes

Start-up: the console to its banner and F10 (built-in display), and
kelvo-check's shortest run, `display --only link`, in instructions.

The TCP peer and the pty device are this script's own: it reads what arrives
and answers nothing (the pages ask for no answer), so only the console is
counted.  Run by hand (`cmake --build build --target instructions`); valgrind
and strace must be installed.

    instructions.py --console ZADEVAZAD [--check kelvo-check] [--only display,tcp,pty]

Last line: instructions display N tcp N pty N syscalls display X tcp X pty X
           startup_console N startup_check N
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

F7 = b"\x00\x41"
F10 = b"\x00\x44"
PAGES = 10
LINE_BYTES = 3715  # the start-up's five bytes and ten pages of 371
GOALS = {"display": 6000, "tcp": 7000, "pty": 7000}
SYSCALL_GOALS = {"display": 1.2, "tcp": 2.0, "pty": 2.0}
STARTUP_GOAL = 5_000_000


class TcpSink:
    """One connection, everything read and counted."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.received = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def setting(self):
        return "tcp:127.0.0.1:%d" % self.sock.getsockname()[1]

    def _serve(self):
        conn, _ = self.sock.accept()
        with conn:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                self.received += len(data)

    def finish(self):
        self.thread.join(5)
        self.sock.close()


class PtySink:
    """A pty pair: the console opens the device side, this reads the other."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.received = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def setting(self):
        return self.path

    def _serve(self):
        import select
        while not self.done.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.received += len(os.read(self.master, 65536))
                except OSError:
                    return

    def finish(self):
        self.done.set()
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)


class DisplaySink:
    received = LINE_BYTES  # the built-in display keeps what it gets to itself

    def setting(self):
        return "display"

    def finish(self):
        pass


SINKS = {"display": DisplaySink, "tcp": TcpSink, "pty": PtySink}


def run_console(console, far_end, keys, wrapper, workdir):
    """Runs the console on COM1 with `keys`, under `wrapper`; gives the far
    end's byte count and the wrapper's report on standard error."""
    sink = SINKS[far_end]()
    keys_path = os.path.join(workdir, "keys.bin")
    with open(keys_path, "wb") as f:
        f.write(keys)
    env = dict(os.environ, ZADEVAZAD_COM1=sink.setting())
    env.pop("ZADEVAZAD_PICTURE", None)
    with open(keys_path, "rb") as stdin:
        done = subprocess.run(wrapper + [console, "COM1"], stdin=stdin, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=env, timeout=300)
    sink.finish()
    if done.returncode != 0:
        sys.exit("%s COM1 (%s) ended with %d:\n%s" % (console, far_end, done.returncode, done.stderr.decode()[-2000:]))
    return sink.received, done.stderr.decode(errors="replace")


def callgrind(workdir):
    return ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + os.path.join(workdir, "callgrind.%p")]


def instructions_of(report):
    found = re.findall(r"Collected : (\d+)", report)
    if not found:
        sys.exit("no count from callgrind:\n" + report[-2000:])
    return int(found[-1])


def syscalls_of(path):
    with open(path) as f:
        for line in f:
            if line.rstrip().endswith("total"):
                fields = line.split()
                # % time, seconds, usecs/call, calls, [errors,] total
                return int(fields[3])
    sys.exit("no total in strace's summary " + path)


def measure(args, far_end, workdir):
    pages = F7 * PAGES
    received, report = run_console(args.console, far_end, pages, callgrind(workdir), workdir)
    if received != LINE_BYTES:
        sys.exit("%s: the far end received %d bytes, not %d" % (far_end, received, LINE_BYTES))
    whole = instructions_of(report)
    _, report = run_console(args.console, far_end, F10, callgrind(workdir), workdir)
    start = instructions_of(report)
    summary = os.path.join(workdir, "strace.txt")
    received, _ = run_console(args.console, far_end, pages, ["strace", "-f", "-c", "-o", summary], workdir)
    calls = syscalls_of(summary)
    return whole, start, calls


def check_startup(check, workdir):
    # The run is kept, as every run is, in records of the benchmark's own.
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(workdir, "state"))
    env.pop("KELVO_RECORDS_URL", None)
    done = subprocess.run(callgrind(workdir) + [check, "display", "--only", "link"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300, env=env)
    if done.returncode != 0:
        sys.exit("kelvo-check display --only link ended with %d" % done.returncode)
    return instructions_of(done.stderr.decode(errors="replace"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--check")
    parser.add_argument("--only", default="display,tcp,pty")
    args = parser.parse_args()
    for tool in ("valgrind", "strace"):
        if not shutil.which(tool):
            print("SKIPPED: %s is not installed" % tool)
            return 0

    workdir = tempfile.mkdtemp(prefix="instructions-")
    last = {"instructions": [], "syscalls": []}
    console_start = None
    try:
        print("ten graphics pages, %d bytes on the line at 19200 baud" % LINE_BYTES)
        for far_end in args.only.split(","):
            whole, start, calls = measure(args, far_end, workdir)
            per_byte = whole / LINE_BYTES
            print("%-8s %11d instructions, %6.0f a line byte (goal <= %d), %6.0f beyond the start; "
                  "%6d system calls, %.2f a line byte (goal <= %.1f)"
                  % (far_end, whole, per_byte, GOALS[far_end], (whole - start) / LINE_BYTES, calls,
                     calls / LINE_BYTES, SYSCALL_GOALS[far_end]))
            last["instructions"].append("%s %.0f" % (far_end, per_byte))
            last["syscalls"].append("%s %.2f" % (far_end, calls / LINE_BYTES))
            if far_end == "display":
                console_start = start
        tail = "instructions %s syscalls %s" % (" ".join(last["instructions"]), " ".join(last["syscalls"]))
        if console_start is not None:
            print("console to its banner and F10   %11d instructions (goal <= %d)" % (console_start, STARTUP_GOAL))
            tail += " startup_console %d" % console_start
        if args.check:
            check_start = check_startup(args.check, workdir)
            print("kelvo-check display --only link %11d instructions (goal <= %d)" % (check_start, STARTUP_GOAL))
            tail += " startup_check %d" % check_start
        print(tail)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
