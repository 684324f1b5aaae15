#!/usr/bin/env python3
"""Panels behind a remote serial port (RFC 2217), end to end, against
Debian's ser2net and against kelvo-display --rfc2217.

ser2net serves one end of a pty pair, set to 9600n81 in its own
configuration, so only a baud change that really reached it lets the
19200-baud panel (kelvo-display --device on the other end) understand
anything.  Through it: kelvo-check passes every step; the console's F5 is
answered and F7 draws what the built-in display draws; the device runs at
what the console set; a 0xFF typed in the console reaches the device as one
byte.  A raw ser2net port named as rfc2217:// ends kelvo-check with status 2
within 3 s, saying what to change.  Against kelvo-display --rfc2217 the same
check and console, then a client at 9600 baud that the panel at its own
19200 reads as garbage (kelvo-check fails, the log says why) and one that
passes against a panel set to 9600, a typed 0xFF in its log as one byte,
and a 7O1 client that the panel reads as garbage.

Usage: remote_port_test.py CONSOLE KELVO_DISPLAY KELVO_CHECK SER2NET
Ends with 77 (skipped) when ser2net or socat is missing.
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty

from waiting import STEP_TIMEOUT, Failure, wait_for

SKIPPED = 77
KEY_F5 = b"\x00\x3f"
KEY_F7 = b"\x00\x41"
KEY_F10 = b"\x00\x44"
SHOWN_VERSION = b"KELVO Firmware Version: KELVO-EMU 1.0"


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def stty(path):
    return subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True).stdout


class Bench:
    """The processes of one run, ended by their own pids at the end."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.processes = []

    def start(self, name, argv, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        p = subprocess.Popen(argv, stdout=kw.pop("stdout", log), stderr=log, **kw)
        self.processes.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=5)

    def close(self):
        for p in reversed(self.processes):
            self.stop(p)

    def pty_pair(self, name):
        a = os.path.join(self.tmp, name + "-a")
        b = os.path.join(self.tmp, name + "-b")
        self.start("socat-" + name, ["socat", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                   stdin=subprocess.DEVNULL)
        wait_for("socat's ptys", lambda: os.path.exists(a) and os.path.exists(b))
        return os.path.realpath(a), b


def reference_picture(console, tmp):
    """What the built-in display shows after F7."""
    path = os.path.join(tmp, "reference.png")
    env = dict(os.environ, ZADEVAZAD_SCREEN=path)
    env.pop("ZADEVAZAD_COM1", None)
    subprocess.run([console, "COM1"], input=KEY_F7, env=env, capture_output=True,
                   timeout=STEP_TIMEOUT, check=True)
    return read_bytes(path)


def check_passes(kelvo_check, url, tmp, name):
    run = subprocess.run([kelvo_check, url, "--erase"], capture_output=True, timeout=60)
    if run.returncode != 0 or b"PASSED, 52 of 52 steps passed" not in run.stdout:
        raise Failure("%s: kelvo-check %s ended with %d:\n%s\n%s" % (
            name, url, run.returncode, run.stdout.decode(errors="replace")[-1500:],
            run.stderr.decode(errors="replace")))


def console_through(bench, args, url, device, panel_png, reference, name):
    """F5 and F7 through the remote port; `device`'s termios while the console holds it."""
    console, tmp = args["console"], bench.tmp
    out = os.path.join(tmp, name + "-console.out")
    err = os.path.join(tmp, name + "-console.err")
    env = dict(os.environ, ZADEVAZAD_COM1=url)
    with open(out, "wb") as o, open(err, "wb") as e:
        p = subprocess.Popen([console, "COM1"], stdin=subprocess.PIPE, stdout=o, stderr=e, env=env)
    bench.processes.append(p)
    p.stdin.write(KEY_F5)
    p.stdin.flush()
    wait_for(name + ": the version shown", lambda: SHOWN_VERSION in read_bytes(out))
    settings = stty(device) if device else ""
    p.stdin.write(KEY_F7)
    p.stdin.flush()
    wait_for(name + ": F7's picture on the panel", lambda: read_bytes(panel_png) == reference)
    p.stdin.write(KEY_F10)
    p.stdin.close()
    status = p.wait(timeout=STEP_TIMEOUT)
    if status != 0:
        raise Failure("%s: the console ended with %d: %s" % (name, status, read_bytes(err)))
    return settings


def typed_ff_arrives_once(bench, args, url, device_b, name):
    """A 0xFF typed in the console reaches the device as one byte."""
    fd = os.open(device_b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIOFLUSH)
        env = dict(os.environ, ZADEVAZAD_COM1=url)
        p = subprocess.Popen([args["console"], "COM1"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env)
        bench.processes.append(p)
        got = b""

        def arrived(wanted):
            nonlocal got
            if select.select([fd], [], [], 0.05)[0]:
                got += os.read(fd, 256)
            return wanted in got

        wait_for(name + ": the console's first command", lambda: arrived(b"\x1b!C1;"))
        p.stdin.write(b"<\xff>")
        p.stdin.flush()
        wait_for(name + ": the typed bytes", lambda: arrived(b">"))
        p.stdin.write(KEY_F10)
        p.stdin.close()
        p.wait(timeout=STEP_TIMEOUT)
        if b"<\xff>" not in got:
            raise Failure("%s: the device got %r for <0xFF>" % (name, got))
    finally:
        os.close(fd)


def through_ser2net(bench, args):
    tmp = bench.tmp
    device_a, device_b = bench.pty_pair("served")
    raw_a, _ = bench.pty_pair("raw")
    port, raw_port = free_port(), free_port()
    config = os.path.join(tmp, "ser2net.yaml")
    with open(config, "w") as f:
        f.write("connection: &panel\n"
                "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                "  connector: serialdev,%s,9600n81,local\n"
                "connection: &raw\n"
                "  accepter: tcp,127.0.0.1,%d\n"
                "  connector: serialdev,%s,9600n81,local\n" % (port, device_a, raw_port, raw_a))
    server = bench.start("ser2net", [args["ser2net"], "-n", "-d", "-u", "-c", config], stdin=subprocess.DEVNULL)
    wait_for("ser2net's ports", lambda: accepts(port) and accepts(raw_port))
    url = "rfc2217://127.0.0.1:%d" % port

    panel = bench.start("kelvo-display-checked", [args["kelvo_display"], "--device", device_b])
    time.sleep(0.3)
    check_passes(args["kelvo_check"], url, tmp, "ser2net")
    bench.stop(panel)
    # A fresh panel for the console: the check leaves its last page and modes.
    panel_png = os.path.join(tmp, "panel.png")
    panel = bench.start("kelvo-display", [args["kelvo_display"], "--device", device_b, "--png", panel_png])
    time.sleep(0.3)
    settings = console_through(bench, args, url, device_a, panel_png, args["reference"], "ser2net")
    words = settings.replace(";", " ").split()
    for wanted in ("cs8", "-parenb", "-cstopb", "-crtscts"):
        if wanted not in words or "speed 19200 baud" not in settings:
            raise Failure("the device behind ser2net lacks %r:\n%s" % (wanted, settings))
    bench.stop(panel)
    typed_ff_arrives_once(bench, args, url, device_b, "ser2net")

    # A raw port named as rfc2217://: status 2 within 3 s, with the way out.
    started = time.monotonic()
    run = subprocess.run([args["kelvo_check"], "rfc2217://127.0.0.1:%d" % raw_port], capture_output=True,
                         timeout=STEP_TIMEOUT)
    took = time.monotonic() - started
    if run.returncode != 2 or took > 3.0 or b"telnet(rfc2217)" not in run.stderr:
        raise Failure("a raw port gave status %d after %.1f s: %r" % (run.returncode, took, run.stderr))
    bench.stop(server)


def through_kelvo_display(bench, args):
    tmp = bench.tmp
    port = free_port()
    panel_png = os.path.join(tmp, "served.png")
    panel = bench.start("kelvo-display-rfc2217", [args["kelvo_display"], "--rfc2217", "127.0.0.1:%d" % port])
    wait_for("kelvo-display's port", lambda: accepts(port))
    url = "rfc2217://127.0.0.1:%d" % port
    check_passes(args["kelvo_check"], url, tmp, "kelvo-display --rfc2217")
    bench.stop(panel)
    panel = bench.start("kelvo-display-rfc2217-console",
                        [args["kelvo_display"], "--rfc2217", "127.0.0.1:%d" % port, "--png", panel_png])
    wait_for("kelvo-display's port again", lambda: accepts(port))
    console_through(bench, args, url, None, panel_png, args["reference"], "kelvo-display --rfc2217")
    bench.stop(panel)

    # The panel keeps its own 19200 whatever the client sets: a check at
    # 9600 fails on the line, as against a real panel, and the log says why.
    # A frame other than the panel's is garbage too (7O1: the parity bit sets
    # bit 7 of most letters, so the Esc of a query is lost).
    log = os.path.join(tmp, "kelvo-display-rfc2217-log.out")
    with open(log, "wb") as out:
        panel = bench.start("kelvo-display-rfc2217-log", [args["kelvo_display"], "--rfc2217", "127.0.0.1:%d" % port,
                                                          "--log"], stdout=out)
    wait_for("kelvo-display's port for the log", lambda: accepts(port))
    run = subprocess.run([args["kelvo_check"], url, "--baud", "9600", "--only", "link"], capture_output=True,
                         timeout=60)
    if run.returncode != 1 or b"FAILED" not in run.stdout:
        raise Failure("kelvo-check at 9600 against a 19200 panel through kelvo-display --rfc2217 ended with %d:\n%s"
                      % (run.returncode, run.stdout.decode(errors="replace")))
    wait_for("the log to say the panel keeps 19200",
             lambda: b"the client set the line to 9600 8N1, DTR and RTS on; the panel keeps 19200 8N1" in read_bytes(log))
    # A 0xFF typed in the console reaches the emulated panel as one byte.
    p = subprocess.Popen([args["console"], "COM1"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=dict(os.environ, ZADEVAZAD_COM1=url))
    bench.processes.append(p)
    p.stdin.write(b"<\xff>")
    p.stdin.close()
    p.wait(timeout=STEP_TIMEOUT)
    wait_for("the typed bytes in the log", lambda: b"3C FF 3E " in read_bytes(log))
    iac, sb, se = 255, 250, 240
    with socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT) as c:
        c.sendall(bytes([iac, 251, 0, iac, 253, 0, iac, 251, 44,
                         iac, sb, 44, 2, 7, iac, se, iac, sb, 44, 3, 2, iac, se]) + b"\x1b?V")
        c.settimeout(1.5)
        got = b""
        try:
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                got += chunk
        except socket.timeout:
            pass
    if b"KELVO-EMU" in got:
        raise Failure("a 7O1 client was answered as if the line were 8N1: %r" % got)
    wait_for("the log to say garbage", lambda: b"7O1" in read_bytes(log) and b"garbage" in read_bytes(log))
    bench.stop(panel)

    # A panel set to 9600 takes a client at 9600.
    panel = bench.start("kelvo-display-rfc2217-9600", [args["kelvo_display"], "--rfc2217", "127.0.0.1:%d" % port,
                                                       "--baud", "9600"])
    wait_for("kelvo-display's port at 9600", lambda: accepts(port))
    run = subprocess.run([args["kelvo_check"], url, "--baud", "9600", "--only", "link"], capture_output=True,
                         timeout=60)
    if run.returncode != 0:
        raise Failure("kelvo-check at 9600 against a 9600 panel through kelvo-display --rfc2217: %d\n%s"
                      % (run.returncode, run.stdout.decode(errors="replace")))
    bench.stop(panel)


def main():
    # The programs run under the tests' own locale, not the machine's (a
    # fresh Debian sets none).
    os.environ["LC_ALL"] = "C.UTF-8"
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    args = dict(zip(("console", "kelvo_display", "kelvo_check", "ser2net"), sys.argv[1:]))
    if not os.access(args["ser2net"], os.X_OK) or not shutil.which("socat"):
        print("skipped: ser2net or socat is missing (scripts/setup.sh test installs them)")
        return SKIPPED
    # A test runner's time limit ends the test with SIGTERM: the helpers are
    # ended by the finally below as on any failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("remote_port_test: terminated"))
    with tempfile.TemporaryDirectory(prefix="zad-remote-") as tmp:
        # kelvo-check keeps its runs here, not in the user's home.
        os.environ["XDG_STATE_HOME"] = os.path.join(tmp, "state")
        os.environ.pop("KELVO_RECORDS_URL", None)
        bench = Bench(tmp)
        try:
            args["reference"] = reference_picture(args["console"], tmp)
            through_ser2net(bench, args)
            if os.environ.get("ZAD_REMOTE_SER2NET_ONLY") != "1":
                through_kelvo_display(bench, args)
        except (Failure, subprocess.SubprocessError) as failure:
            print("FAILED:", failure, file=sys.stderr)
            for name in sorted(os.listdir(tmp)):
                if name.endswith((".log", ".err")):
                    print("--- %s ---\n%s" % (name, read_bytes(os.path.join(tmp, name)).decode(errors="replace")[-3000:]),
                          file=sys.stderr)
            return 1
        finally:
            bench.close()
    print("remote serial ports: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
