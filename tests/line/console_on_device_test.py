#!/usr/bin/env python3
"""The console on a serial device, end to end.

socat makes a pair of ptys joined back to back; a python3-serial peer plays
the display on one of them and the console runs with ZADEVAZAD_COM2 set to
the other.  Keys go in through a pipe that stays open, so the console lives
on across the peer's disappearance until F10 ends it.

Usage: console_on_device_test.py CONSOLE
"""

import os
import subprocess
import sys
import tempfile
import time

import serial

from waiting import STEP_TIMEOUT, Failure, wait_for

KEY_F5 = b"\x00\x3f"
KEY_F10 = b"\x00\x44"
CURSOR_MODE_1 = b"\x1b!C1;"
VERSION_QUERY = b"\x1b?V"
VERSION_REPLY = b"\x1b?V1.23;"
SHOWN_VERSION = b"KELVO Firmware Version: 1.23;\b \n"
NO_ANSWER = b"keine Antwort vom Display\n"


def read_text(path):
    with open(path, "rb") as f:
        return f.read()


class Peer:
    """The display's side of the line: collects what arrives."""

    def __init__(self, path):
        self.port = serial.Serial(path, 19200, timeout=0.05)
        self.received = b""

    def expect(self, what, wanted):
        def arrived():
            self.received += self.port.read(256)
            return wanted in self.received
        wait_for(what, arrived)
        return self.received


def run(console_path, tmp):
    side_a = os.path.join(tmp, "a")
    side_b = os.path.join(tmp, "b")
    trace = os.path.join(tmp, "line.log")
    out_path = os.path.join(tmp, "stdout")
    err_path = os.path.join(tmp, "stderr")
    processes = []
    try:
        with open(os.path.join(tmp, "socat.log"), "wb") as socat_log:
            socat = subprocess.Popen(
                ["socat", "-d", "-d",
                 "pty,raw,echo=0,link=" + side_a, "pty,raw,echo=0,link=" + side_b],
                stdin=subprocess.DEVNULL, stderr=socat_log)
        processes.append(socat)
        wait_for("socat's ptys", lambda: os.path.exists(side_a) and os.path.exists(side_b))
        peer = Peer(side_a)

        env = dict(os.environ, ZADEVAZAD_COM2=side_b, ZADEVAZAD_TRACE=trace)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            console = subprocess.Popen([console_path, "COM2"], stdin=subprocess.PIPE,
                                       stdout=out, stderr=err, env=env)
        processes.append(console)

        # The cursor mode is the first thing on the line.
        received = peer.expect("the cursor mode command", CURSOR_MODE_1)
        if not received.startswith(CURSOR_MODE_1):
            raise Failure("the line began with %r, not with !C1" % received[:16])

        # F5 asks; the peer answers.
        console.stdin.write(KEY_F5)
        console.stdin.flush()
        peer.expect("the version query", VERSION_QUERY)
        peer.port.write(VERSION_REPLY)
        peer.port.flush()
        wait_for("the reply in the trace", lambda: os.path.exists(trace)
                 and b'reply ?V "1.23"' in read_text(trace))

        # The peer vanishes with its relay; the console says so and goes on.
        peer.port.close()
        socat.terminate()
        socat.wait(timeout=STEP_TIMEOUT)
        wait_for("the console to notice", lambda: b"has gone away" in read_text(err_path))
        if console.poll() is not None:
            raise Failure("the console ended when the peer went away")

        # A query now runs into the bounded wait and the console stays.
        console.stdin.write(KEY_F5)
        console.stdin.flush()
        time.sleep(0.2)
        console.stdin.write(KEY_F10)
        console.stdin.flush()
        status = console.wait(timeout=STEP_TIMEOUT)
        console.stdin.close()
        if status != 0:
            raise Failure("the console ended with %d after F10" % status)

        shown = read_text(out_path)
        if SHOWN_VERSION not in shown:
            raise Failure("the version was not shown: %r" % shown[-200:])
        if NO_ANSWER not in shown.split(SHOWN_VERSION, 1)[1]:
            raise Failure("the query after the peer went away was not reported unanswered")
        errors = read_text(err_path)
        if errors.count(b"has gone away") != 1 or b"ZADEVAZAD_COM2" not in errors:
            raise Failure("the loss of the device was not reported once: %r" % errors)
        # The line that names the device says what it runs at, once.
        named = ("COM2: %s at 19200 8N1, DTR and RTS on\n" % side_b).encode()
        if errors.count(named) != 1:
            raise Failure("the device's settings were not said once as %r: %r" % (named, errors))
        log = read_text(trace).decode("ascii", "replace")
        for expected in ("COM2  line  19200 baud 8N1, DTR on, RTS on",
                         "COM2  to    1B 21 43 31 3B", "!C 1",
                         "COM2  to    1B 3F 56 ", "?V",
                         "COM2  from  1B 3F 56 31 2E 32 33 3B", 'reply ?V "1.23"'):
            if expected not in log:
                raise Failure("the trace lacks %r:\n%s" % (expected, log))
    finally:
        for p in processes:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=STEP_TIMEOUT)


def main():
    # The programs run under the tests' own locale, not the machine's (a
    # fresh Debian sets none).
    os.environ["LC_ALL"] = "C.UTF-8"
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="zad-device-") as tmp:
        try:
            run(sys.argv[1], tmp)
        except Failure as failure:
            print("FAILED:", failure, file=sys.stderr)
            for name in ("stderr", "stdout", "line.log"):
                path = os.path.join(tmp, name)
                if os.path.exists(path):
                    print("--- %s ---\n%s" % (name, read_text(path).decode("utf-8", "replace")),
                          file=sys.stderr)
            return 1
    print("console on a serial device: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
