#!/usr/bin/env python3
"""ZADEVAZAD.COM end to end in DOSBox, whose 8250 and 8259A are not ours.

DOSBox's COM1 is a null modem over TCP to a peer served here; the keys come
from a file on standard input, the console output goes to a file, and the
exit status is read back through `if errorlevel`.  Where a run is compared
with the Linux build, that program gets the same keys and the same kind of
peer.

    dosbox_check.py CASE --com ZADEVAZAD.COM [--linux ZADEVAZAD]
                    [--vectors VECTORS.COM] [--break-probe BREAK.COM]
                    [--linger LINGER.COM]

Exit status 0: passed; 1: failed; 77: DOSBox cannot run here at all.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
DOSBOX_LIMIT_S = 60  # one DOSBox session, start to exit
LINUX_LIMIT_S = 30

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

    check_vectors_restored(box)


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
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--com", required=True)
    parser.add_argument("--linux")
    parser.add_argument("--vectors")
    parser.add_argument("--break-probe")
    parser.add_argument("--linger")
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="dos-%s-" % args.case, dir=args.workdir)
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
