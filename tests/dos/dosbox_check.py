#!/usr/bin/env python3
"""ZADEVAZAD.COM end to end on two PC models whose UARTs and PICs are not
ours: DOSBox (DOS itself) and QEMU (a 16550A, an 8259A and SeaBIOS, booting
ZADEVAZAD.img with the project's own resident DOS).

DOSBox's COM1 is a null modem over TCP to a peer served here; the keys come
from a file on standard input, the console output goes to a file, and the
exit status is read back through `if errorlevel`.  QEMU's COM1 is a TCP
client of the same kind of peer; the keys are typed on its keyboard through
its monitor (`sendkey`), the screen's text comes from its debug console, and
the exit status from its debug-exit device.  The machine table's cases run
the same keys in the Linux build, DOSBox and QEMU at once and compare all
three.

    dosbox_check.py CASE --com ZADEVAZAD.COM [--linux ZADEVAZAD]
                    [--vectors VECTORS.COM] [--break-probe BREAK.COM]
                    [--linger LINGER.COM] [--boot-image zad-boot-image]
                    [--kelvo-display kelvo-display] [--fixtures DIR]

Exit status 0: passed; 1: failed; 77: a machine the case needs cannot run
here at all.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
DOSBOX_LIMIT_S = 60  # one DOSBox session, start to exit
LINUX_LIMIT_S = 30
QEMU_LIMIT_S = 20  # one QEMU session, start to exit

ESC = b"\x1b"
F3 = b"\x00\x3d"
F4 = b"\x00\x3e"
F5 = b"\x00\x3f"
F7 = b"\x00\x41"
F8 = b"\x00\x42"
F10 = b"\x00\x44"
UP = b"\x00\x48"
DOWN = b"\x00\x50"
HOME_ON_CURSOR_BLOCK = b"\xe0\x47"

HELP_END = b"F10: Programmende\r\n\r\n"
VERSION_QUERY = ESC + b"?V"
VERSION_REPLY = ESC + b"?V1.23;"

# DOS names have at most eight characters before the dot: on a DOS disk the
# program is ZADEVAZA.COM.
DOS_NAME = "ZADEVAZA.COM"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class DisplayPeer:
    """The display's end of the line: listens before DOSBox starts, takes one
    connection, records every byte (and each chunk with the moment it
    arrived, for timing) and answers each version query.  With
    `answer_when`, an answer waits until that condition holds, for at most
    ANSWER_HOLD_S; a query still waiting then gets no answer at all."""

    ANSWER_HOLD_S = 1.2  # below the program's reply timeout

    def __init__(self, answer_when=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(1.0)
        self.port = self.sock.getsockname()[1]
        self.received = bytearray()
        self.chunks = []  # (time.monotonic() on arrival, bytes)
        self.connected = False
        self.withheld = 0
        self.answer_when = answer_when
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _may_answer(self):
        if self.answer_when is None:
            return True
        deadline = time.monotonic() + self.ANSWER_HOLD_S
        while not self.answer_when():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def _serve(self):
        conn = None
        while conn is None and not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
        if conn is None:
            return
        self.connected = True
        conn.settimeout(0.2)
        answered = 0
        with conn:
            while not self.stop.is_set():
                try:
                    data = conn.recv(4096)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not data:
                    break
                self.chunks.append((time.monotonic(), data))
                self.received += data
                while self.received.count(VERSION_QUERY) > answered:
                    if self._may_answer():
                        conn.sendall(VERSION_REPLY)
                    else:
                        self.withheld += 1
                    answered += 1

    def finish(self):
        """Waits (bounded) for the far side to close, then stops."""
        self.thread.join(timeout=10)
        self.stop.set()
        self.thread.join(timeout=5)
        self.sock.close()
        return bytes(self.received)


def dos_lines(text):
    return text.replace(b"\n", b"\r\n")


class DosBox:
    """One DOSBox session over a folder of its own, mounted as C:."""

    def __init__(self, workdir):
        self.dir = tempfile.mkdtemp(prefix="session-", dir=workdir)
        self.drive = os.path.join(self.dir, "c")
        os.mkdir(self.drive)

    def put(self, name, data):
        with open(os.path.join(self.drive, name), "wb") as f:
            f.write(data)

    def copy(self, source, name):
        shutil.copyfile(source, os.path.join(self.drive, name))

    def get(self, name):
        path = os.path.join(self.drive, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def run(self, commands, serial1, serial2="disabled"):
        """Runs the batch `commands` (a list of lines) and ends DOSBox."""
        self.put("RUN.BAT", "\r\n".join(commands + ["exit", ""]).encode("ascii"))
        conf = os.path.join(self.dir, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(
                "[sdl]\noutput=surface\n"
                "[dosbox]\nmemsize=16\n"
                "[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                "[joystick]\njoysticktype=none\n"
                "[serial]\nserial1=%s\nserial2=%s\nserial3=disabled\nserial4=disabled\n"
                "[autoexec]\nmount c \"%s\"\nc:\nRUN.BAT\n" % (serial1, serial2, self.drive))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=self.dir)
        dosbox = shutil.which("dosbox")
        if dosbox is None:
            raise Skip("dosbox is not installed (scripts/setup.sh installs it)")
        try:
            done = subprocess.run(
                ["timeout", "-k", "5", str(DOSBOX_LIMIT_S), dosbox, "-conf", conf],
                env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=DOSBOX_LIMIT_S + 15)
        except subprocess.TimeoutExpired:
            raise Failure("DOSBox did not end within %d s" % DOSBOX_LIMIT_S)
        self.log = done.stdout.decode("latin-1")
        check(done.returncode != 124, "DOSBox was stopped after %d s: the program hung\n%s"
              % (DOSBOX_LIMIT_S, self.log[-2000:]))


def errorlevel_lines(name):
    """Batch lines that record the last exit status as 0, 1 or more in NAME."""
    tag = name.split(".")[0]
    return [
        "if errorlevel 2 goto %s_2" % tag,
        "if errorlevel 1 goto %s_1" % tag,
        "echo 0> %s" % name, "goto %s_x" % tag,
        ":%s_1" % tag, "echo 1> %s" % name, "goto %s_x" % tag,
        ":%s_2" % tag, "echo 2 or more> %s" % name,
        ":%s_x" % tag,
    ]


def status_in(box, name):
    text = box.get(name)
    if text is None:
        ensure_dosbox_runs(os.path.dirname(box.dir))
        raise Failure("no exit status recorded in %s; DOSBox said:\n%s" % (name, box.log[-2000:]))
    return text.strip().decode("ascii")


def ensure_dosbox_runs(workdir):
    """Called when a session left no trace: tells a DOSBox that cannot run at
    all (skip) from a program that failed inside it (failure)."""
    box = DosBox(workdir)
    try:
        box.run(["echo alive> ALIVE.TXT"], "disabled")
    except Failure:
        raise Skip("DOSBox does not run here")
    if box.get("ALIVE.TXT") is None:
        raise Skip("DOSBox starts but runs no batch file here:\n" + box.log[-2000:])


def run_linux(program, keys, workdir):
    """The Linux build with the same keys and a peer of the same kind.  Its
    console text is taken in UTF-8 and turned back into code page 437, the
    DOS program's bytes: outside UTF-8 the Linux build spells out what an
    8-bit terminal would take for control codes."""
    peer = DisplayPeer()
    env = dict(os.environ, LC_ALL="C.UTF-8", ZADEVAZAD_COM1="tcp:127.0.0.1:%d" % peer.port)
    keys_file = os.path.join(workdir, "linux-keys.bin")
    with open(keys_file, "wb") as f:
        f.write(keys)
    with open(keys_file, "rb") as stdin:
        try:
            done = subprocess.run(["timeout", "-k", "5", str(LINUX_LIMIT_S), program, "COM1"],
                                  env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=LINUX_LIMIT_S + 15)
        except subprocess.TimeoutExpired:
            raise Failure("the Linux build did not end")
    sent = peer.finish()
    check(done.returncode == 0, "the Linux build ended with %d: %s" % (done.returncode, done.stderr))
    return sent, done.stdout.decode("utf-8").encode("cp437")


# ---------------------------------------------------------------------------
# The cases

# Every byte that is not an extended-key prefix, so that "unchanged" covers
# control bytes, ESC, Ctrl+C and code page 437 alike.
TYPED = bytes(b for b in range(1, 256) if b != 0xE0)
TYPED_AFTER = b"Ende.\r"


def case_session(args, workdir):
    """Start, typed text, F7, F5 with the peer's answer, F3 round the seven
    cursor modes and one more, F4 round the four write modes and one more, a
    key without action, Up, Down twice, F8, F5 again, more text, end of
    input: the whole session, line and console, as the Linux build's."""
    keys = (TYPED + F7 + F5 + F3 * 8 + F4 * 5 + HOME_ON_CURSOR_BLOCK + UP + DOWN * 2 + F8 + F5
            + TYPED_AFTER)
    linux_sent, linux_out = run_linux(args.linux, keys, workdir)

    peer = DisplayPeer()
    box = DosBox(workdir)
    box.copy(args.com, DOS_NAME)
    box.copy(args.vectors, "VECTORS.COM")
    box.copy(args.linger, "LINGER.COM")
    box.put("KEYS.BIN", keys)
    box.run(["VECTORS.COM > BEFORE.TXT",
             DOS_NAME + " COM1 < KEYS.BIN > OUT.TXT"] + errorlevel_lines("RC.TXT") +
            ["VECTORS.COM > AFTER.TXT", "LINGER.COM"],
            "nullmodem server:127.0.0.1 port:%d transparent:1" % peer.port)
    sent = peer.finish()
    out = box.get("OUT.TXT") or b""

    status = status_in(box, "RC.TXT")
    check(status == "0", "end of input must end with errorlevel 0, got %s\n%r" % (status, out[-300:]))
    check(peer.connected, "DOSBox never connected to the peer")
    check_whole_session(sent, out, linux_sent, linux_out)
    check_vectors_restored(box)


def case_qemu_session(args, workdir):
    """The DOSBox session's keys, every byte value among them, from a file
    on QEMU's standard input (the mini DOS's `< KEYS.BIN`), with the vector
    probe before and after: line and console as the Linux build's."""
    keys = (TYPED + F7 + F5 + F3 * 8 + F4 * 5 + HOME_ON_CURSOR_BLOCK + UP + DOWN * 2 + F8 + F5
            + TYPED_AFTER)
    linux_sent, linux_out = run_linux(args.linux, keys, workdir)
    keys_file = os.path.join(workdir, "KEYS.BIN")
    with open(keys_file, "wb") as f:
        f.write(keys)
    peer = DisplayPeer()
    status, runs = qemu_programs_case(args, workdir, [(args.vectors, ""), (args.com, "COM1", keys_file),
                                                      (args.vectors, "")], peer=peer)
    check(status == 0 and [s for _, s in runs] == [0, 0, 0], "statuses %r" % [s for _, s in runs])
    check_whole_session(bytes(peer.received), runs[1][0], linux_sent, linux_out)
    check_probe_pair(runs[0][0], runs[2][0])


def check_whole_session(sent, out, linux_sent, linux_out):
    # The reference must be whole: both queries, and the text typed after
    # the last one, which the end of input sends before the program ends.
    check(linux_sent.count(VERSION_QUERY) == 2 and linux_sent.endswith(VERSION_QUERY + TYPED_AFTER),
          "the Linux build's reference run is incomplete: %r" % linux_sent[-40:])

    # The line, byte for byte: a few landmarks first, for a readable failure,
    # then the whole session.
    start = ESC + b"!C1;"
    check(sent.startswith(start), "first bytes %r, expected %r" % (sent[:5], start))
    head = start + TYPED
    check(sent[:len(head)] == head, "typed text changed on the way: %s" % first_difference(sent, head))
    page = sent[len(head):sent.find(VERSION_QUERY, len(head))]
    check(len(page) == 371, "graphics page has %d bytes, not 371" % len(page))
    check(page.startswith(ESC + b"GP0,0;" + ESC + b"GR239,63;") and page.endswith(ESC + b"GfR212,40;"),
          "graphics page does not start and end as drawn: %r ... %r" % (page[:20], page[-20:]))
    modes = (b"".join(ESC + b"!C%d;" % (n % 7) for n in range(2, 10)) +
             b"".join(ESC + b"TM%d;" % (n % 4) + ESC + b"GM%d;" % (n % 4) for n in range(1, 6)))
    check(modes in sent, "cursor and write mode commands not sent in order")
    check(sent == linux_sent, "DOS build's bytes differ from the Linux build's: %s"
          % first_difference(sent, linux_sent))

    # The console: the same text as on Linux, with DOS line ends.
    answer = b"KELVO Firmware Version: 1.23;\b \r\n"
    cursors = [b"BLINKEND AN TEXT-POSITION", b"STEHEND AN TEXT-POSITION",
               b"BLINKENDES KREUZ AN GRAPHIK-POSITION", b"STEHENDES KREUZ AN GRAPHIK-POSITION",
               b"BLINKENDER TEXTCURSOR AN GRAPHIK-POSITION", b"STEHENDER TEXTCURSOR AN GRAPHIK-POSITION",
               b"AUS"]
    shown = (answer +
             b"".join(b"Cursor: %s\r\n" % cursors[(n - 1) % 7] for n in range(2, 10)) +
             b"".join(b"Schreibmodus: %s\r\n" % name
                      for name in (b"COMPLEMENT", b"CLEAR", b"SET", b"REPLACE", b"COMPLEMENT")) +
             b"Unsupported key 0x00 0x47\r\n" +
             b"Bar:  55%\r\nBar:  50%\r\nBar:  45%\r\n" + answer)
    check(out.endswith(HELP_END + shown), "not shown as expected: %r" % out[-200:])
    check(out == dos_lines(linux_out), "console output differs from the Linux build's: %s"
          % first_difference(out, dos_lines(linux_out)))


def case_f10(args, workdir):
    """F10 ends at once: keys behind it are never read, nothing is printed."""
    peer = DisplayPeer()
    box = DosBox(workdir)
    box.copy(args.com, DOS_NAME)
    box.copy(args.vectors, "VECTORS.COM")
    box.copy(args.linger, "LINGER.COM")
    box.put("KEYS.BIN", F10 + b"more")
    box.run(["VECTORS.COM > BEFORE.TXT",
             DOS_NAME + " com1 < KEYS.BIN > OUT.TXT"] + errorlevel_lines("RC.TXT") +
            ["VECTORS.COM > AFTER.TXT", "LINGER.COM"],
            "nullmodem server:127.0.0.1 port:%d transparent:1" % peer.port)
    sent = peer.finish()
    out = box.get("OUT.TXT") or b""
    check(status_in(box, "RC.TXT") == "0", "F10 must end with errorlevel 0")
    check(out.endswith(HELP_END), "F10 must print nothing: %r" % out[-80:])
    check(b"more" not in sent, "keys after F10 were sent: %r" % sent)
    check_vectors_restored(box)


def case_device_output(args, workdir):
    """Standard output on a device (here DOS's COM2, a second null modem) is
    written at once: the help text is out before the first query, so the
    display's peer, which answers only once it has seen that text on the
    other line, does answer."""
    console = DisplayPeer()
    help_shown = lambda: HELP_END in console.received
    display = DisplayPeer(answer_when=help_shown)
    box = DosBox(workdir)
    box.copy(args.com, DOS_NAME)
    box.copy(args.linger, "LINGER.COM")
    box.put("KEYS.BIN", F5)
    box.run([DOS_NAME + " COM1 < KEYS.BIN > COM2"] + errorlevel_lines("RC.TXT") + ["LINGER.COM"],
            "nullmodem server:127.0.0.1 port:%d transparent:1" % display.port,
            "nullmodem server:127.0.0.1 port:%d transparent:1" % console.port)
    display.finish()
    shown = console.finish()
    check(status_in(box, "RC.TXT") == "0", "end of input must end with errorlevel 0")
    check(display.withheld == 0, "the help text was still held back when the query went out: %r"
          % shown[-60:])
    check(shown.endswith(HELP_END + b"KELVO Firmware Version: 1.23;\b \r\n"),
          "console device got %r" % shown[-80:])


def case_syntax(args, workdir):
    """`?` prints the syntax and ends with 1; an argument before it is
    reported, the ones after it are not looked at; the port stays untouched."""
    box = DosBox(workdir)
    box.copy(args.com, DOS_NAME)
    box.run([DOS_NAME + " x ? COM3 y > OUT.TXT"] + errorlevel_lines("RC.TXT"), "disabled")
    check(status_in(box, "RC.TXT") == "1", "`?` must end with errorlevel 1")
    expected = dos_lines(b"Ung\x81ltiger Parameter: x\n"
                         b"Syntax: ZADEVAZAD ComPort\n"
                         b"        mit ComPort = COM1, COM2, COM3 oder COM4\n\n")
    out = box.get("OUT.TXT")
    check(out == expected, "syntax output %r, expected %r" % (out, expected))


def case_no_uart(args, workdir):
    """No UART behind COM1: banner, port line and help, then the failure."""
    box = DosBox(workdir)
    box.copy(args.com, DOS_NAME)
    box.put("KEYS.BIN", b"")
    box.run([DOS_NAME + " COM1 < KEYS.BIN > OUT.TXT"] + errorlevel_lines("RC.TXT"), "disabled")
    check(status_in(box, "RC.TXT") == "1", "a missing UART must end with errorlevel 1")
    out = box.get("OUT.TXT") or b""
    check(out.startswith(b"KELVO Testprogramm in C / C++\r\n"), "banner missing: %r" % out[:60])
    check(b"Eingestellte Schnittstelle: COM1\r\n\r\n" in out, "port line missing: %r" % out)
    check(out.endswith(HELP_END + b"Fehler beim Initialisieren der Schnittstelle\r\n"),
          "failure text missing: %r" % out[-120:])


def case_break(args, workdir):
    """A break request (INT 23h, as DOS raises it on Ctrl+C or Ctrl+Break)
    runs the hook that releases the port, and the program ends at once with
    its output written out."""
    peer = DisplayPeer()
    box = DosBox(workdir)
    box.copy(args.break_probe, "BREAK.COM")
    box.copy(args.vectors, "VECTORS.COM")
    box.run(["VECTORS.COM > BEFORE.TXT",
             "BREAK.COM > OUT.TXT"] + errorlevel_lines("RC.TXT") +
            ["VECTORS.COM > AFTER.TXT"],
            "nullmodem server:127.0.0.1 port:%d transparent:1" % peer.port)
    peer.finish()
    out = box.get("OUT.TXT")
    check(status_in(box, "RC.TXT") == "1", "a break must end with errorlevel 1")
    check(out == b"port open\r\nreleased\r\n", "break output %r" % out)
    check_vectors_restored(box)


# ---------------------------------------------------------------------------
# QEMU, booting ZADEVAZAD.img's kind of image

MINI_DOS_STATUS = re.compile(rb"Mini-DOS: Status (\d+)\r\n")
UNSERVED_STATUS = 127  # the mini DOS's status for a call it does not serve
KEY_GAP_S = 0.15  # between two keys typed through the monitor
QUIET_S = 0.6  # the line is idle after this long without a byte
QUIET = "(line idle)"  # a step of the typed keys: wait until the line is idle


class Qemu:
    """One QEMU machine booting an image made for the run, on which the
    mini DOS runs `programs` in turn: (file, command tail), or (file, command
    tail, standard input's file)."""

    def __init__(self, args, workdir):
        self.qemu = shutil.which("qemu-system-i386")
        if self.qemu is None:
            raise Skip("qemu-system-i386 is not installed (scripts/setup.sh installs qemu-system-x86)")
        if not args.boot_image or not os.path.exists(args.boot_image):
            raise Skip("zad-boot-image is not built (the build needs nasm for it)")
        self.args = args
        self.workdir = workdir
        self.dir = tempfile.mkdtemp(prefix="qemu-", dir=workdir)

    def run(self, programs, serial=("null",), keys=(), peer=None, ready=None):
        """Returns the machine's status and one (text, status) per program
        that ended.  Typing starts once the first program shows its help; a
        QUIET step waits until `ready(screen, line)` holds, if given, and
        then until the line is idle."""
        image = os.path.join(self.dir, "boot.img")
        command = [self.args.boot_image, image]
        for program in programs:
            path, tail, keys_file = (program + (None,))[:3]
            command += ["--input", keys_file] if keys_file else []
            command += [path, tail]
        made = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        check(made.returncode == 0, "zad-boot-image failed: %s" % made.stdout.decode("latin-1"))

        screen = os.path.join(self.dir, "screen.txt")
        log = open(os.path.join(self.dir, "qemu.log"), "wb")
        # The image's format named (QEMU would guess it and warn); a comma
        # in a -drive value is written twice.
        argv = [self.qemu, "-drive", "if=floppy,format=raw,file=" + image.replace(",", ",,"), "-boot", "a", "-display", "none", "-monitor", "stdio",
                "-debugcon", "file:" + screen, "-device", "isa-debug-exit,iobase=0xf4,iosize=0x01",
                "-net", "none", "-no-reboot"]
        for port in serial:
            argv += ["-serial", port]
        started = time.monotonic()
        deadline = started + QEMU_LIMIT_S
        try:
            machine = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        except OSError as error:
            raise Skip("QEMU does not start here: %s" % error)
        try:
            if keys:
                self._wait(lambda: HELP_END in self._read(screen) or machine.poll() is not None, deadline)
            for key in keys:
                if machine.poll() is not None:
                    break
                if key == QUIET:
                    line = lambda: bytes(peer.received) if peer else b""
                    if ready:
                        self._wait(lambda: ready(self._read(screen), line()), deadline)
                    self._wait(lambda: time.monotonic() - self._last_byte(peer, started) >= QUIET_S, deadline)
                    continue
                try:
                    machine.stdin.write(b"sendkey %s\n" % key.encode("ascii"))
                    machine.stdin.flush()
                except BrokenPipeError:
                    break
                time.sleep(KEY_GAP_S)
            try:
                code = machine.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise Failure("QEMU did not end within %d s: the program hung; screen so far:\n%r"
                              % (QEMU_LIMIT_S, self._read(screen)[-600:]))
        finally:
            if machine.poll() is None:
                machine.kill()  # by its process id
                machine.wait()
            log.close()
        text = self._read(screen)
        self.log = open(os.path.join(self.dir, "qemu.log"), "rb").read().decode("latin-1")
        if code % 2 == 0 or not MINI_DOS_STATUS.search(text):
            # QEMU's own failures exit with 0 or 1, never through the device.
            ensure_qemu_runs(self.args, self.workdir)
            raise Failure("QEMU ended with %d without the mini DOS's status; its log:\n%s\nscreen:\n%r"
                          % (code, self.log[-1500:], text[-600:]))
        runs, at = [], 0
        for found in MINI_DOS_STATUS.finditer(text):
            runs.append((text[at:found.start()], int(found.group(1))))
            at = found.end()
        return (code - 1) // 2, runs

    @staticmethod
    def _read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    @staticmethod
    def _last_byte(peer, started):
        return peer.chunks[-1][0] if peer is not None and peer.chunks else started

    @staticmethod
    def _wait(condition, deadline):
        while not condition():
            if time.monotonic() > deadline:
                raise Failure("QEMU: a step did not come within %d s" % QEMU_LIMIT_S)
            time.sleep(0.05)


def ensure_qemu_runs(args, workdir):
    """Tells a QEMU that cannot boot at all here (skip) from a program that
    failed in it (failure): a machine that only shows the syntax must end
    through the debug-exit device."""
    if getattr(args, "qemu_checked", False):
        return
    args.qemu_checked = True
    try:
        status, runs = Qemu(args, workdir).run([(args.com, "?")])
    except Failure as failure:
        raise Skip("QEMU does not run the mini DOS here: %s" % failure)
    if status != 1 or len(runs) != 1:
        raise Skip("QEMU does not run the mini DOS here (status %d, %d runs)" % (status, len(runs)))


# ---------------------------------------------------------------------------
# The machine table: the same keys in the Linux build, DOSBox and QEMU

# A key: its bytes for the programs that read keys from a file (the Linux
# build and DOSBox), the name QEMU's monitor types it by.  The cursor keys
# come from the grey block, with the E0h prefix that a terminal and the
# BIOS both give them.
KEYS = {
    "a": (b"a", "a"), "b": (b"b", "b"), "m": (b"m", "m"), "o": (b"o", "o"),
    "F5": (F5, "f5"), "F7": (F7, "f7"), "F10": (F10, "f10"),
    "Up": (b"\xe0\x48", "up"), "Down": (b"\xe0\x50", "down"),
}

SYNTAX_TEXT = dos_lines(b"Ung\x81ltiger Parameter: x\n"
                        b"Syntax: ZADEVAZAD ComPort\n"
                        b"        mit ComPort = COM1, COM2, COM3 oder COM4\n\n")
FIRMWARE_ANSWER = b"KELVO Firmware Version: 1.23;\b \r\n"
START_UP = ESC + b"!C1;"
PAGE_END = ESC + b"GfR212,40;"


class Run:
    def __init__(self, sent, out, status):
        self.sent, self.out, self.status = sent, out, status


def key_bytes(keys):
    return b"".join(KEYS[k][0] for k in keys)


def linux_machine(args, workdir, row):
    """Keys from a file; the far end a peer, a cable to nothing or no UART."""
    peer = DisplayPeer() if row["far_end"] == "peer" else None
    far = "tcp:127.0.0.1:%d" % peer.port if peer else row["far_end"]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["ZADEVAZAD_COM%d" % row.get("port", 1)] = far
    keys_file = os.path.join(workdir, "linux-keys.bin")
    with open(keys_file, "wb") as f:
        f.write(key_bytes(row["keys"]))
    with open(keys_file, "rb") as stdin:
        try:
            done = subprocess.run(["timeout", "-k", "5", str(LINUX_LIMIT_S), args.linux] + row["tail"].split(),
                                  env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=LINUX_LIMIT_S + 15)
        except subprocess.TimeoutExpired:
            raise Failure("the Linux build did not end")
    sent = peer.finish() if peer else b""
    return Run(sent, dos_lines(done.stdout.decode("utf-8").encode("cp437")), done.returncode)


def dosbox_machine(args, workdir, row):
    """Keys from a file redirected to standard input."""
    peer = DisplayPeer() if row["far_end"] == "peer" else None
    serial = {"null": "dummy", "none": "disabled"}.get(row["far_end"])
    if peer:
        serial = "nullmodem server:127.0.0.1 port:%d transparent:1" % peer.port
    box = DosBox(workdir)
    box.copy(args.com, DOS_NAME)
    box.copy(args.linger, "LINGER.COM")
    box.put("KEYS.BIN", key_bytes(row["keys"]))
    serials = [serial, "disabled"] if row.get("port", 1) == 1 else ["dummy", serial]
    box.run([DOS_NAME + " " + row["tail"] + " < KEYS.BIN > OUT.TXT"] + errorlevel_lines("RC.TXT") + ["LINGER.COM"],
            *serials)
    sent = peer.finish() if peer else b""
    status = status_in(box, "RC.TXT")
    return Run(sent, box.get("OUT.TXT") or b"", int(status) if status.isdigit() else status)


def qemu_machine(args, workdir, row):
    """Keys typed on QEMU's keyboard.  A keyboard has no end of input: where
    the others end at the end of their key file, QEMU gets F10 once the
    line is idle (and the row's `ready` holds: what the last key brings has
    come, so that a pause of the host cannot pass for the end).  QEMU's 16550A hands each byte to the peer at once,
    unpaced (platform/dos/README.md): its bytes are compared, never its
    timing."""
    peer = DisplayPeer() if row["far_end"] == "peer" else None
    serial = ["null"] * (row.get("port", 1) - 1) + ["tcp:127.0.0.1:%d" % peer.port if peer else row["far_end"]]
    keys = [KEYS[k][1] for k in row["keys"]]
    if keys and "F10" not in row["keys"]:
        keys += [QUIET, "f10"]
    try:
        status, runs = Qemu(args, workdir).run([(args.com, row["tail"])], serial=serial, keys=keys, peer=peer,
                                               ready=row.get("ready"))
    finally:
        sent = peer.finish() if peer else b""
    check(len(runs) == 1, "QEMU ran %d programs" % len(runs))
    check(runs[0][1] == status, "the machine's status %d is not the program's %d" % (status, runs[0][1]))
    return Run(sent, runs[0][0], status)


MACHINES = (("Linux", linux_machine), ("DOSBox", dosbox_machine), ("QEMU", qemu_machine))


def check_session(runs, args):
    """F5 answered, F7's page as reviewed, the bar up and down twice."""
    for name, run in runs.items():
        check(run.status == 0, "%s: ended with %s, not 0" % (name, run.status))
    sent = runs["Linux"].sent
    check(sent.startswith(START_UP + b"ab" + VERSION_QUERY), "the line starts with %r" % sent[:16])
    page_at = len(START_UP + b"ab" + VERSION_QUERY)
    page = sent[page_at:sent.find(PAGE_END, page_at) + len(PAGE_END)]
    check(len(page) == 371 and page.startswith(ESC + b"GP0,0;"), "the graphics page has %d bytes" % len(page))
    check_picture(args, START_UP + page, "graphics_page.png")
    out = runs["Linux"].out
    check(out.endswith(HELP_END + FIRMWARE_ANSWER + b"Bar:  55%\r\nBar:  50%\r\nBar:  45%\r\n"),
          "the console shows %r" % out[-120:])


def check_com2(runs, args):
    """COM2 (IRQ 3, the other line of the 8259A), a UART with nothing behind
    it at COM1."""
    for name, run in runs.items():
        check(run.status == 0, "%s: ended with %s, not 0" % (name, run.status))
        check(run.out.endswith(HELP_END + FIRMWARE_ANSWER), "%s: COM2 shows %r" % (name, run.out[-80:]))
    check(b"Schnittstelle: COM2" in runs["Linux"].out, "the port line does not name COM2")
    sent = runs["Linux"].sent
    check(sent.startswith(START_UP + VERSION_QUERY) and sent.endswith(PAGE_END)
          and len(sent) == len(START_UP + VERSION_QUERY) + 371, "COM2's line carried %r" % sent[-40:])


def check_f10(runs, args):
    """F10 ends at once: what of the start-up's bytes was still in the
    transmit ring is not waited for, so each machine sent some part of it,
    as far as its line had come, and nothing else."""
    for name, run in runs.items():
        check(run.status == 0, "%s: F10 ended with %s, not 0" % (name, run.status))
        check(run.out.endswith(HELP_END), "%s: F10 printed %r" % (name, run.out[-60:]))
        check(START_UP.startswith(run.sent), "%s: sent %r, not a part of the start-up" % (name, run.sent))


def check_syntax(runs, args):
    for name, run in runs.items():
        check(run.status == 1, "%s: `?` ended with %s, not 1" % (name, run.status))
        check(run.out == SYNTAX_TEXT, "%s: the syntax shows as %r" % (name, run.out))


def check_silent_line(runs, args):
    for name, run in runs.items():
        check(run.status == 0, "%s: ended with %s, not 0" % (name, run.status))
        check(run.out.endswith(HELP_END + b"keine Antwort vom Display\r\n"),
              "%s: a line without a display shows %r" % (name, run.out[-80:]))


def check_no_uart(runs, args):
    for name, run in runs.items():
        check(run.status == 1, "%s: a missing UART ended with %s, not 1" % (name, run.status))
        check(run.out.endswith(HELP_END + b"Fehler beim Initialisieren der Schnittstelle\r\n"),
              "%s: a missing UART shows %r" % (name, run.out[-80:]))


MACHINE_TABLE = {
    "session": dict(keys=["a", "b", "F5", "F7", "Up", "Down", "Down"], tail="COM1", far_end="peer",
                    check=check_session, ready=lambda screen, line: b"Bar:  45%" in screen),
    "com2": dict(keys=["F5", "F7"], tail="COM2", far_end="peer", port=2, check=check_com2,
                 ready=lambda screen, line: line.endswith(PAGE_END)),
    "f10": dict(keys=["F10", "m", "o"], tail="COM1", far_end="peer", check=check_f10, same_line=False),
    "syntax": dict(keys=[], tail="x ? COM3 y", far_end="none", check=check_syntax),
    "silent_line": dict(keys=["F5"], tail="COM1", far_end="null", check=check_silent_line,
                        ready=lambda screen, line: b"keine Antwort" in screen),
    "no_uart": dict(keys=[], tail="COM1", far_end="none", check=check_no_uart),
}


def run_row(name, args, workdir):
    """The row's keys in the three machines at once; what each showed, sent
    and ended with must be the same, and as the row expects."""
    row = MACHINE_TABLE[name]
    runs, skipped = {}, []
    with concurrent.futures.ThreadPoolExecutor(len(MACHINES)) as pool:
        futures = {machine: pool.submit(run, args, tempfile.mkdtemp(prefix=machine + "-", dir=workdir), row)
                   for machine, run in MACHINES}
        for machine, future in futures.items():
            try:
                runs[machine] = future.result()
            except Skip as skip:
                skipped.append("%s: %s" % (machine, skip))
    reference = runs["Linux"]
    for machine, run in runs.items():
        check(run.sent == reference.sent or not row.get("same_line", True), "%s's line differs from the Linux build's: %s"
              % (machine, first_difference(run.sent, reference.sent)))
        check(run.out == reference.out, "%s's console differs from the Linux build's: %s"
              % (machine, first_difference(run.out, reference.out)))
    row["check"](runs, args)
    if skipped:
        raise Skip("; ".join(skipped) + " (the other machines agreed)")


def machine_case(name):
    return lambda args, workdir: run_row(name, args, workdir)


# ---------------------------------------------------------------------------
# QEMU alone: what DOSBox checks of the DOS around the program

def qemu_programs_case(args, workdir, programs, keys=(), peer=None, ready=None):
    serial = ("tcp:127.0.0.1:%d" % peer.port,) if peer else ("null",)
    try:
        return Qemu(args, workdir).run(programs, serial=serial, keys=keys, peer=peer, ready=ready)
    finally:
        if peer:
            peer.finish()


def case_qemu_vectors(args, workdir):
    """The vectors and the interrupt mask, before and after a session that
    drew and ended with F10: what the program changed is put back."""
    peer = DisplayPeer()
    status, runs = qemu_programs_case(args, workdir, [(args.vectors, ""), (args.com, "COM1"), (args.vectors, "")],
                                      keys=["f7", "up", QUIET, "f10"], peer=peer,
                                      ready=lambda screen, line: b"Bar:  55%" in screen)
    check(status == 0 and [s for _, s in runs] == [0, 0, 0], "statuses %r" % [s for _, s in runs])
    check(len(peer.received) > 371, "the session sent only %d bytes" % len(peer.received))
    check_probe_pair(runs[0][0], runs[2][0])


def case_qemu_break(args, workdir):
    """The break request with the port open: the hook releases the port,
    the program ends with 1, the vectors and the mask are put back."""
    status, runs = qemu_programs_case(args, workdir, [(args.vectors, ""), (args.break_probe, ""),
                                                      (args.vectors, "")], peer=DisplayPeer())
    check(status == 1 and [s for _, s in runs] == [0, 1, 0], "statuses %r" % [s for _, s in runs])
    check(runs[1][0] == b"port open\r\nreleased\r\n", "break output %r" % runs[1][0])
    check_probe_pair(runs[0][0], runs[2][0])


def case_qemu_ctrl_break(args, workdir):
    """Ctrl+Break on the keyboard while a session runs: the BIOS's INT 1Bh
    marks it, the next console output (F5's answer) delivers INT 23h as DOS
    does, the console's hook releases the port and the program ends with 1;
    the vectors and the mask are put back."""
    peer = DisplayPeer()
    status, runs = qemu_programs_case(args, workdir, [(args.vectors, ""), (args.com, "COM1"), (args.vectors, "")],
                                      keys=["f7", QUIET, "ctrl-pause", "f5"], peer=peer,
                                      ready=lambda screen, line: line.endswith(PAGE_END))
    check(status == 1 and [s for _, s in runs] == [0, 1, 0], "statuses %r" % [s for _, s in runs])
    check(runs[1][0].endswith(HELP_END + b"^C\r\n"), "the session ended with %r" % runs[1][0][-60:])
    check_probe_pair(runs[0][0], runs[2][0])


# Programs of a few bytes, each making a call that the mini DOS does not
# serve, then ending with status 0 should the call come back.
UNSERVED_CALLS = [
    (b"\xb4\x30\xcd\x21", b"INT 21h AX=3000"),  # MOV AH,30h; INT 21h: the DOS version
    (b"\xb8\x01\x44\xcd\x21", b"INT 21h AX=4401"),  # a subfunction of a served function
    (b"\xcd\x2f", b"INT 2Fh"),  # the multiplex interrupt
]


def case_qemu_unserved(args, workdir):
    """A call that the mini DOS does not serve is reported on the screen and
    ends the program with a status of its own, each time."""
    programs = []
    for n, (code, _) in enumerate(UNSERVED_CALLS):
        path = os.path.join(workdir, "CALL%d.COM" % n)
        with open(path, "wb") as f:
            f.write(code + b"\xb8\x00\x4c\xcd\x21")  # MOV AX,4C00h; INT 21h
        programs.append((path, ""))
    status, runs = qemu_programs_case(args, workdir, programs)
    check(status == UNSERVED_STATUS, "the machine ended with %d, not %d" % (status, UNSERVED_STATUS))
    check(len(runs) == len(UNSERVED_CALLS), "%d programs ran" % len(runs))
    for (text, run_status), (code, call) in zip(runs, UNSERVED_CALLS):
        expected = b"Mini-DOS: nicht bedienter Aufruf " + call + b" bei 1000:%04X\r\n" % (0x100 + len(code) - 2)
        check(text == expected, "reported %r, expected %r" % (text, expected))
        check(run_status == UNSERVED_STATUS, "%s ended with %d" % (call.decode(), run_status))


def case_boot_image(args, workdir):
    """The image maker refuses what DOS could not hand over or load, with a
    message and nothing written, and puts the tail where the PSP gets it."""
    if not args.boot_image or not os.path.exists(args.boot_image):
        raise Skip("zad-boot-image is not built (the build needs nasm for it)")
    big = os.path.join(workdir, "BIG.COM")
    with open(big, "wb") as f:
        f.write(b"\x90" * (127 * 512 + 1))
    # Sparse: refused by its size, not read into memory first (which would
    # outlast the run's time limit).
    huge = os.path.join(workdir, "HUGE.COM")
    with open(huge, "wb") as f:
        f.truncate(64 << 30)
    fifo = os.path.join(workdir, "fifo.img")
    os.mkfifo(fifo)
    image = os.path.join(workdir, "out.img")
    refused = [
        ([image, args.com, "x" * 126], "at most 126"),  # 127 with the blank in front
        ([image, args.com, "COM1\rCOM2"], "line end"),
        ([image, big], "usage"),
        ([image, big, ""], "more than the"),
        ([image, huge, ""], "more than the"),
        ([image, os.path.join(workdir, "missing.com"), ""], "cannot be read"),
        ([image, "--input", "/proc/self/mem", args.com, "COM1"], "pseudo-file"),
        ([fifo, args.com, "COM1"], "FIFO"),
        ([image, fifo, "COM1"], "not a regular file"),  # a program that would never end being read
        ([image, "--input", workdir, args.com, "COM1"], "not a regular file"),
    ]
    for argv, reason in refused:
        done = subprocess.run([args.boot_image] + argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=10)
        said = done.stdout.decode("latin-1")
        check(done.returncode != 0 and reason in said, "%r: ended with %d saying %r" % (argv[1:], done.returncode, said))
        check(not os.path.exists(image), "%r left an image behind" % argv[1:])

    # An output that is one of the inputs, by whatever name reaches it, is
    # refused and left as it was.
    own = os.path.join(workdir, "OWN.COM")
    shutil.copyfile(args.com, own)
    boot = os.path.join(workdir, "boot.bin")
    shutil.copyfile(os.path.join(os.path.dirname(args.boot_image), "boot_sector.bin"), boot)
    keys = os.path.join(workdir, "keys.txt")
    with open(keys, "wb") as f:
        f.write(b"\x00\x44")
    link = os.path.join(workdir, "own-link.img")
    os.symlink(own, link)
    other_spelling = os.path.join(workdir, ".", "..", os.path.basename(workdir), "OWN.COM")
    hard = os.path.join(workdir, "own-hard.img")

    def refused_untouched(argv, victim, role):
        with open(victim, "rb") as f:
            before = f.read()
        stamp = os.stat(victim).st_mtime_ns
        done = subprocess.run([args.boot_image] + argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=10)
        said = done.stdout.decode("latin-1")
        check(done.returncode != 0 and role in said and "left as it is" in said,
              "%r: ended with %d saying %r" % (argv, done.returncode, said))
        with open(victim, "rb") as f:
            check(f.read() == before and os.stat(victim).st_mtime_ns == stamp, "%r changed %s" % (argv, victim))

    for argv, victim, role in [
        ([own, own, "COM1"], own, "the program"),
        ([link, own, "COM1"], own, "the program"),
        ([other_spelling, own, "COM1"], own, "the program"),
        ([keys, "--input", keys, args.com, "COM1"], keys, "the input"),
        (["--boot", boot, boot, args.com, "COM1"], boot, "the boot sector"),
    ]:
        refused_untouched(argv, victim, role)
    os.link(own, hard)  # last: a file with two names is never emptied anyway
    refused_untouched([hard, own, "COM1"], own, "the program")

    done = subprocess.run([args.boot_image, image, args.com, "x" * 125], timeout=10)
    check(done.returncode == 0, "the longest tail was refused")
    with open(image, "rb") as f:
        data = f.read()
    check(len(data) == 1474560 and data[510:512] == b"\x55\xaa", "not a bootable 1.44 MB floppy")
    tail = data[17 * 512 + 16 + 8:17 * 512 + 16 + 8 + 128]
    check(tail[0] == 126 and tail[1:127] == b" " + b"x" * 125 and tail[127] == 13, "the PSP tail is %r" % tail)


def check_probe_pair(before, after):
    check(before.startswith(b"IRQ3 "), "vector probe printed %r" % before)
    check(after == before, "interrupt vectors or mask not restored:\nbefore %r\nafter  %r" % (before, after))


# ---------------------------------------------------------------------------
# The picture: the line's bytes drawn by the display emulator

def check_picture(args, line_bytes, fixture):
    check(args.kelvo_display and args.fixtures, "--kelvo-display and --fixtures are needed")
    folder = tempfile.mkdtemp(prefix="picture-", dir=args.workdir_root)
    png = os.path.join(folder, "screen.png")
    display = subprocess.Popen([args.kelvo_display, "--listen", "127.0.0.1:0", "--png", png],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        line = display.stderr.readline().decode("latin-1")
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        check(found is not None, "kelvo-display said %r" % line)
        with socket.create_connection(("127.0.0.1", int(found.group(1))), timeout=5) as conn:
            conn.sendall(line_bytes)
            time.sleep(0.5)
        time.sleep(0.3)
    finally:
        display.terminate()  # by its process id
        try:
            display.wait(timeout=5)
        except subprocess.TimeoutExpired:
            display.kill()
            display.wait()
    actual, expected = read_png(png), read_png(os.path.join(args.fixtures, fixture))
    check(actual == expected, "the picture %s differs from the reviewed %s" % (png, fixture))
    shutil.rmtree(folder, ignore_errors=True)


def read_png(path):
    """(width, height, rows of lit pixels) of a gray or palette PNG."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path)
    at, chunks = 8, {}
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height = int.from_bytes(chunks[b"IHDR"][0][0:4], "big"), int.from_bytes(chunks[b"IHDR"][0][4:8], "big")
    depth, colour, interlace = chunks[b"IHDR"][0][8], chunks[b"IHDR"][0][9], chunks[b"IHDR"][0][12]
    check(colour in (0, 3) and interlace == 0, "%s: colour type %d, interlace %d not read here"
          % (path, colour, interlace))
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride = (width * depth + 7) // 8
    bpp = max(1, depth // 8)
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up, corner = previous[i], previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        values = [(line[(x * depth) // 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1) for x in range(width)]
        if colour == 3:
            palette = chunks[b"PLTE"][0]
            gray = [sum(palette[3 * v:3 * v + 3]) // 3 for v in values]
        else:
            gray = [v * 255 // ((1 << depth) - 1) for v in values]
        rows.append(tuple(g < 128 for g in gray))
        previous = line
    return width, height, rows


def check_vectors_restored(box):
    before, after = box.get("BEFORE.TXT"), box.get("AFTER.TXT")
    check(before is not None and after is not None, "vector probe did not run")
    check(before.startswith(b"IRQ3 "), "vector probe printed %r" % before)
    check(after == before, "interrupt vectors or mask not restored:\nbefore %r\nafter  %r" % (before, after))


def first_difference(a, b):
    n = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return "at %d (lengths %d and %d): %r vs %r" % (n, len(a), len(b), a[n:n + 24], b[n:n + 24])


CASES = {
    "session": case_session,
    "f10": case_f10,
    "device_output": case_device_output,
    "syntax": case_syntax,
    "no_uart": case_no_uart,
    "break": case_break,
    "qemu_vectors": case_qemu_vectors,
    "qemu_session": case_qemu_session,
    "qemu_break": case_qemu_break,
    "qemu_unserved": case_qemu_unserved,
    "qemu_ctrl_break": case_qemu_ctrl_break,
    "boot_image": case_boot_image,
}
CASES.update({"machines_" + name: machine_case(name) for name in MACHINE_TABLE})


def main():
    # The programs run under the tests' own locale, not the machine's (a
    # fresh Debian sets none).
    os.environ["LC_ALL"] = "C.UTF-8"
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--com", required=True)
    parser.add_argument("--linux")
    parser.add_argument("--vectors")
    parser.add_argument("--break-probe")
    parser.add_argument("--linger")
    parser.add_argument("--boot-image")
    parser.add_argument("--kelvo-display")
    parser.add_argument("--fixtures")
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="dos-%s-" % args.case, dir=args.workdir)
    args.workdir_root = workdir
    try:
        CASES[args.case](args, workdir)
    except Skip as skip:
        shutil.rmtree(workdir, ignore_errors=True)
        print("SKIPPED: %s" % skip)
        return SKIP
    except Failure as failure:
        print("FAILED: %s" % failure)
        print("(session files kept in %s)" % workdir)
        return 1
    shutil.rmtree(workdir, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
