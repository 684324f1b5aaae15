#!/usr/bin/env python3
"""scripts/qemu.sh on a terminal of its own, as a user runs it: `?` shows
the program's syntax after QEMU has ended (from the PC's debug console) and
ends with the program's status, the displays' live pages are named before
QEMU starts and in the terminal's title while it runs but never after the
displays have ended, and the run's folder is removed unless --keep asks to
keep it, which is said.  A signal ends the script within a second in each
phase (the build, the displays just named, QEMU running the program) with
128 + its number, and leaves none of its processes behind.

    qemu_script_check.py --source DIR --build DIR

Exit status 0: passed; 1: failed; 77: QEMU or nasm is missing here."""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import fcntl
import time

SKIP = 77
RUN_LIMIT_S = 60  # a whole run: the build's check, QEMU's boot, the program
END_LIMIT_S = 1.0
END_SLACK_S = 1.0  # a loaded machine's scheduling, on top of the bound
SYNTAX = "Syntax: ZADEVAZAD ComPort"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def descendants(root):
    """The process ids below `root`, from /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(name))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Run:
    """qemu.sh with ARGS on a new 80x25 pseudo-terminal."""

    def __init__(self, source, build, tmp, args):
        self.tmp = tmp
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(TERM="xterm", TMPDIR=tmp, ZAD_BUILD_DIR=build, LC_ALL="C.UTF-8")
            try:
                os.execv(os.path.join(source, "scripts", "qemu.sh"), ["qemu.sh"] + args)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = ""
        self.status = None

    def read(self, limit_s):
        ready, _, _ = select.select([self.fd], [], [], limit_s)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # EIO: the terminal's last user is gone
            data = b""
        if not data:
            return False
        self.output += data.decode("utf-8", "replace")
        return True

    def wait_until(self, done, limit_s):
        deadline = time.monotonic() + limit_s
        while not done():
            left = deadline - time.monotonic()
            if left <= 0 or (not self.read(min(left, 0.05)) and self.ended()):
                return done()
        return True

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def finish(self, limit_s=RUN_LIMIT_S):
        """The status, once the script has ended and its output is read."""
        check(self.wait_until(self.ended, limit_s), "qemu.sh did not end within %d s:\n%s"
              % (limit_s, self.output[-1500:]))
        while self.read(0.2):
            pass
        os.close(self.fd)
        return self.status

    def kill(self):
        if not self.ended():
            for pid in [self.pid] + descendants(self.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            os.waitpid(self.pid, 0)


def folders(tmp):
    return [name for name in os.listdir(tmp) if name.startswith("zadevazad-qemu.")]


def check_syntax_run(source, build, tmp):
    run = Run(source, build, tmp, ["?"])
    try:
        status = run.finish()
    finally:
        run.kill()
    out = run.output
    check(status == 1, "qemu.sh '?' ended with %s:\n%s" % (status, out[-1500:]))
    started = out.find("Starting QEMU")
    check(started >= 0, "QEMU was not started:\n%s" % out[-1500:])
    check(re.search(r"COM1: live at http://127\.0\.0\.1:\d+/", out[:started]),
          "the live page is not named before QEMU starts:\n%s" % out[:started][-800:])
    check(re.search(r"\x1b\]2;[^\x07]*COM1 http://127\.0\.0\.1:\d+/", out),
          "the live page is not in the terminal's title")
    after = out[out.rfind("\x1b[?1049l"):]  # once QEMU has given the screen back
    check(SYNTAX in after, "the program's syntax is not shown after QEMU's end:\n%r" % after[-800:])
    check("http://" not in after, "an address is named after the displays have ended:\n%r" % after[-800:])
    check(folders(tmp) == [], "the run's folder was left behind: %s" % folders(tmp))


def check_kept_run(source, build, tmp):
    run = Run(source, build, tmp, ["--keep", "?"])
    try:
        status = run.finish()
    finally:
        run.kill()
    check(status == 1, "qemu.sh --keep '?' ended with %s:\n%s" % (status, run.output[-1500:]))
    kept = re.search(r"kept in (\S+)", run.output)
    check(kept, "where the folder is kept is not said:\n%s" % run.output[-800:])
    folder = kept.group(1)
    check(os.path.isfile(os.path.join(folder, "COM1.png")), "no picture in the folder kept: %s"
          % (os.listdir(folder) if os.path.isdir(folder) else "(gone)"))
    check(folders(tmp) == [os.path.basename(folder)], "folders: %s" % folders(tmp))
    shutil.rmtree(folder)


def check_signal(source, build, tmp, what, args, build_dir, moment, number):
    """A signal at `moment` (a test of the run and its processes) ends the
    script within the bound with 128 + its number, and nothing stays."""
    run = Run(source, build_dir or build, tmp, args)
    try:
        check(run.wait_until(lambda: moment(run), RUN_LIMIT_S),
              "%s: the moment never came:\n%s" % (what, run.output[-1500:]))
        below = descendants(run.pid)
        sent = time.monotonic()
        os.kill(run.pid, number)
        check(run.wait_until(run.ended, END_LIMIT_S + END_SLACK_S),
              "%s: still running %.1f s after %s:\n%s" % (what, time.monotonic() - sent,
                                                           signal.Signals(number).name, run.output[-800:]))
        took = time.monotonic() - sent
        status = run.finish()
    finally:
        run.kill()
    check(status == 128 + number, "%s: ended with %s after %s" % (what, status, signal.Signals(number).name))
    left = [(pid, command_of(pid)) for pid in below if alive(pid)]
    check(not left, "%s: processes left behind: %s" % (what, left))
    check(folders(tmp) == [], "%s: the run's folder was left behind: %s" % (what, folders(tmp)))
    print("%s: %s ended it in %.2f s" % (what, signal.Signals(number).name, took))


def has_descendant(run, word):
    return any(word in command_of(pid) for pid in descendants(run.pid))


def main():
    os.environ["LC_ALL"] = "C.UTF-8"
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    if not shutil.which("qemu-system-i386") or not shutil.which("nasm"):
        print("skipped: qemu-system-i386 or nasm is missing (./test.sh installs them)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="qemu-script-")
    try:
        check_syntax_run(args.source, args.build, tmp)
        check_kept_run(args.source, args.build, tmp)
        # The build: a folder of its own, configured afresh, so that the
        # build lasts long enough to be interrupted.
        fresh = os.path.join(tmp, "fresh-build")
        check_signal(args.source, args.build, tmp, "while building", ["?"], fresh,
                     lambda run: has_descendant(run, "cmake"), signal.SIGTERM)
        shutil.rmtree(fresh, ignore_errors=True)
        check_signal(args.source, args.build, tmp, "as the displays are named", ["COM1"], None,
                     lambda run: "COM1: live at" in run.output, signal.SIGHUP)
        check_signal(args.source, args.build, tmp, "while QEMU runs the program", ["COM1"], None,
                     lambda run: "F10: Programmende" in run.output, signal.SIGINT)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("qemu.sh: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
