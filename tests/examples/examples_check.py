#!/usr/bin/env python3
"""Every example command of the README and of the manual pages, run as a
reader would paste it: the README's fenced blocks and the EXAMPLES of each
page as man renders it (so that an escape the page's source lost shows).
The build's programs take the place of the installed ones and of ./run.sh,
in a folder of the test's own (HOME, XDG_RUNTIME_DIR and XDG_STATE_HOME
too); the fixed ports the texts use are free ones here, as other runs share
the machine.  The station there has run kelvo-check before the examples
(STATION_RUNS), so that an example that reads its records finds some.

What is an example is found, not listed: in a README block, a line whose
first word (after NAME=VALUE settings) is a program (one of the project's,
a file of the tree, or one on PATH), or a line after a `$ ` prompt, whose
following lines are then its output; on a page, every line of an example
block.  A block runs in its order: a program that serves until a signal
ends it (kelvo-display, socat, tail -F, or a line ending in &) is started
in the background, waited for until the ports and paths it makes answer,
and ended with SIGINT once the lines after it have run, which it must
obey; the others must end within a bound with the status the text says
(`status N` beside it) or implies (0 unless the table below says why
not), their output holding what a prompt's lines show.  A program that
draws in the terminal (--view, qemu.sh) runs on a pseudo-terminal of its
own.  An example that needs what a test here does not have (a real panel,
another machine, root's changes to this one) is listed below with the
reason; a rule that matches no example any more fails the check.

    examples_check.py --source DIR --build DIR [--man PAGE.1.gz ...]

Exit status 0: passed; 1: failed."""

import argparse
import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

# (a pattern on the example as written, why it is not run here)
NOT_RUN = [
    (r"/dev/ttyUSB0", "needs a real panel on a USB serial adapter"),
    (r"panel-host|display-host|\$SERIAL_HOST", "needs another machine: a panel behind a serial server on the network"),
    (r"^ssh ", "logs in to another machine"),
    (r"records\.line", "needs the line's shared PostgreSQL server on the network (the records' tests start their own)"),
    (r"^usermod ", "changes this machine's users"),
    (r"^apt install ", "installs the package on this machine (package_check installs it into a folder of its own)"),
    (r"--target package", "package_check builds and judges the package; a second build of it at once would share its files"),
    (r"^\./test\.sh", "the run of every test, this one among them"),
    (r"^scripts/qemu\.sh(?! '\?')", "a session at the PC's keyboard that only F10 typed in QEMU ends "
                                   "(qemu_script_check runs one)"),
    (r"^qemu-system-i386 ", "PORT stands for a display's port, and the PC then waits at its keyboard "
                            "(the dos_qemu tests boot this image)"),
]

# (a pattern on the example as written, the status it ends with, text its
# output holds, why), where the text implies other than status 0.
EXPECTED = [
    (r"ZADEVAZAD_COM2=tcp:bench-pc", 2, None, "a far end not understood stops the console before its banner"),
    (r"kelvo-check --only recovery --confirm", 1, "differ", "the operator's n makes the second picture differ"),
]

# What the harness's station has run before the examples, as an operator
# would have: the units the examples ask the records about.
STATION_RUNS = [
    ["kelvo-check", "--only", "link", "--unit", "SN-0042"],
]

# Program words the texts use that need not be on this machine's PATH (a
# user's sbin, a tool the test environment lacks), so that their examples are
# still found and judged.
KNOWN_PROGRAMS = ("ssh", "usermod", "apt", "socat", "tail", "printf", "cmake", "qemu-system-i386")
# Programs that serve until a signal ends them.
SERVERS = ("kelvo-display", "socat", "tail -F")
# The ports the texts name, each given a free one here.
FIXED_PORTS = (8080, 8090, 5000, 4001)
# The project's programs, which an example names by their installed names.
INSTALLED = {"ZADEVAZAD": "console/ZADEVAZAD", "kelvo-check": "tools/kelvo-check/kelvo-check",
             "kelvo-display": "tools/kelvo-display/kelvo-display", "kelvo-records": "tools/kelvo-records/kelvo-records"}

RUN_LIMIT_S = 60
READY_LIMIT_S = 5
STOP_LIMIT_S = 2


class Example:
    def __init__(self, where, text, block, output=()):
        self.where = where    # "README.md:131"
        self.text = text      # as written, continuation lines joined
        self.block = block    # examples of one block share an id and run in order
        self.output = list(output)  # a prompt's lines that follow it

    def command(self):
        """The words after the NAME=VALUE settings."""
        return re.sub(r"^(\w+=(\"[^\"]*\"|'[^']*'|\S*)\s+)*", "", self.text)


def program_word(command):
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return ""
    return words[0] if words else ""


def names_a_program(line, source):
    word = program_word(re.sub(r"^(\w+=\S*\s+)*", "", line))
    if not word or word.endswith(":"):
        return False
    if word in INSTALLED or word in KNOWN_PROGRAMS or word.startswith("./") or shutil.which(word):
        return True
    path = os.path.join(source, word)
    return "/" in word and os.path.isfile(path) or word.startswith("build/")


def readme_examples(source):
    path = os.path.join(source, "README.md")
    with open(path) as f:
        lines = f.read().splitlines()
    examples, block, fence, i = [], 0, None, 0
    while i < len(lines):
        line = lines[i]
        opening = re.match(r"^\s*```(\S*)\s*$", line)
        if fence is None:
            if opening:
                fence, block = opening.group(1), block + 1
            i += 1
            continue
        if opening:
            fence = None
            i += 1
            continue
        if fence:  # yaml and the like: no commands
            i += 1
            continue
        first = i
        text = line.strip()
        while (text.endswith("\\") or text.endswith("|")) and i + 1 < len(lines):
            i += 1
            text = (text[:-1] if text.endswith("\\") else text) + " " + lines[i].strip()
        i += 1
        if text.startswith("$ "):
            output = []
            while i < len(lines) and not re.match(r"^\s*```", lines[i]) and not lines[i].startswith("$ "):
                output.append(lines[i])
                i += 1
            examples.append(Example("README.md:%d" % (first + 1), text[2:], block, output))
        elif text and not text.startswith("#") and names_a_program(text, source):
            examples.append(Example("README.md:%d" % (first + 1), text, block))
    return examples


def man_examples(page, first_block):
    """The EXAMPLES of a page as man shows it: the lines set in deeper than
    the section's text."""
    shown = subprocess.run(["man", "-l", page], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, MANWIDTH="1000", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING=""))
    if shown.returncode != 0:
        raise Failure("man -l %s: %s" % (page, shown.stderr))
    name = os.path.basename(page).split(".")[0]
    examples, section, block, previous, joining = [], None, first_block, False, False
    for number, line in enumerate(shown.stdout.splitlines(), 1):
        if re.match(r"^[A-Z]", line):
            section = line.strip()
            continue
        deeper = section == "EXAMPLES" and re.match(r"^ {8,}\S", line) is not None
        if deeper and not previous:
            block += 1
        if deeper and joining:
            examples[-1].text = examples[-1].text[:-1].rstrip() + " " + line.strip()
        elif deeper:
            examples.append(Example("%s(1) EXAMPLES, line %d" % (name, number), line.strip(), block))
        joining = deeper and examples[-1].text.endswith("\\")
        previous = deeper
    return examples, block


class Failure(Exception):
    pass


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


class Bench:
    """The folder, environment and substitutions the examples run with."""

    def __init__(self, source, build, tmp):
        self.source, self.build, self.tmp = os.path.abspath(source), os.path.abspath(build), tmp
        for name in ("home", "run", "work", "bin"):
            os.makedirs(os.path.join(tmp, name))
        for name, built in INSTALLED.items():
            os.symlink(os.path.join(self.build, built), os.path.join(tmp, "bin", name))
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ZADEVAZAD_", "LC_")) and k not in ("LANG", "LANGUAGE")}
        self.env.pop("KELVO_RECORDS_URL", None)
        self.env.update(HOME=os.path.join(tmp, "home"), XDG_RUNTIME_DIR=os.path.join(tmp, "run"), TMPDIR=tmp,
                        XDG_STATE_HOME=os.path.join(tmp, "home", ".local", "state"),
                        LC_ALL="C.UTF-8", TERM="xterm", ZAD_BUILD_DIR=self.build,
                        PATH=os.path.join(tmp, "bin") + os.pathsep + os.environ["PATH"])
        self.cwd = os.path.join(tmp, "work")

    def run_station(self):
        """STATION_RUNS, each of which must pass."""
        for argv in STATION_RUNS:
            done = subprocess.run(argv, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=RUN_LIMIT_S)
            if done.returncode != 0:
                raise Failure("the station's run before the examples, %s, ended with %d:\n%s%s"
                              % (" ".join(argv), done.returncode, done.stdout, done.stderr))

    def as_run(self, text, ports):
        """The example with the build's programs and free ports."""
        text = re.sub(r"(?<![\w/.])\./run\.sh\b", self.build + "/console/ZADEVAZAD", text)
        text = re.sub(r"(?<![\w/.$])build/", self.build + "/", text)
        text = re.sub(r"(?<![\w/.$])scripts/", self.source + "/scripts/", text)
        return re.sub(r"(?<=[:= ])(%s)\b" % "|".join(map(str, FIXED_PORTS)), lambda m: str(ports[int(m.group(1))]),
                      text)


class Running:
    """One example as a process: on pipes, or on a pseudo-terminal."""

    def __init__(self, bench, text, terminal):
        self.output = b""
        self.fd = None
        argv = ["bash", "-c", text]
        if terminal:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                try:
                    os.chdir(bench.cwd)
                    os.execve("/bin/bash", argv, bench.env)
                finally:
                    os._exit(127)
            fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            self.process = None
        else:
            self.process = subprocess.Popen(argv, cwd=bench.cwd, env=bench.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            self.pid = self.process.pid
            self.fd = self.process.stdout.fileno()
        self.status = None

    def pump(self, limit_s):
        if self.fd is not None and select.select([self.fd], [], [], limit_s)[0]:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if data:
                self.output += data
            elif self.process is None:
                self.fd = None  # the terminal's last user is gone
            else:
                self.fd = None
        elif self.fd is None:
            time.sleep(limit_s)

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                if self.process is not None:
                    self.process.returncode = self.status
        return self.status is not None

    def wait(self, limit_s):
        deadline = time.monotonic() + limit_s
        while not self.ended() and time.monotonic() < deadline:
            self.pump(0.05)
        while self.fd is not None and self.ended():
            before = len(self.output)
            self.pump(0.05)
            if len(self.output) == before:
                break
        return self.ended()

    def end(self):
        """Whatever is left of it, by its own process group or id."""
        if not self.ended():
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except OSError:
                pass
            os.waitpid(self.pid, 0)

    def text(self):
        return self.output.decode("utf-8", "replace")


def ready(running, command, env):
    """The ports and paths a server makes, all answering."""
    expanded = re.sub(r"\$\{?(\w+)\}?", lambda m: env.get(m.group(1), ""), command)
    paths = re.findall(r"link=([^,\s]+)", expanded)
    ports = [int(p) for p in re.findall(r"--(?:listen|rfc2217|http) (?:[\d.]+:)?(\d+)", expanded)]
    deadline = time.monotonic() + READY_LIMIT_S
    while time.monotonic() < deadline:
        if running.ended():
            return "it ended at once with %s: %s" % (running.status, running.text()[-500:])
        if all(os.path.exists(p) for p in paths) and all(accepts(p) for p in ports):
            return None
        running.pump(0.05)
    return "its ports %s and paths %s did not all answer within %d s" % (ports, paths, READY_LIMIT_S)


def expectation(example):
    said = re.search(r"#.*\bstatus (\d+)", example.text)
    for pattern, status, holds, why in EXPECTED:
        if re.search(pattern, example.text):
            return status, holds, why
    if said:
        return int(said.group(1)), None, "said beside it"
    return 0, None, "an example ends well unless its text says otherwise"


def run_block(bench, examples, report):
    """The examples of one block, in order; a failure each as a line."""
    failures, servers = [], []
    ports = {port: free_port() for port in FIXED_PORTS}
    try:
        for example in examples:
            text = example.text
            background = text.rstrip().endswith("&")
            if background:
                text = text.rstrip()[:-1].rstrip()
            command = Example(example.where, text, example.block).command()
            runnable = bench.as_run(text, ports)
            terminal = "--view" in command or "qemu.sh" in command
            if background or command.startswith(SERVERS) or os.path.basename(program_word(command)) == "kelvo-display":
                running = Running(bench, runnable, terminal)
                problem = ready(running, runnable, bench.env)
                if problem:
                    failures.append("%s: %s: %s" % (example.where, example.text, problem))
                    running.end()
                    return failures
                servers.append((example, running))
                report.append("%s: served until the block's end: %s" % (example.where, example.text))
                continue
            running = Running(bench, runnable, terminal)
            if not running.wait(RUN_LIMIT_S):
                running.end()
                failures.append("%s: %s: still running after %d s:\n%s" % (example.where, example.text, RUN_LIMIT_S,
                                                                          running.text()[-800:]))
                continue
            status, holds, why = expectation(example)
            out = running.text()
            problems = []
            if running.status != status:
                problems.append("ended with %s, not %d (%s)" % (running.status, status, why))
            if holds and holds not in out:
                problems.append("its output lacks %r" % holds)
            if "is no answer" in out:
                problems.append("an answer it gives is not taken")
            for line in example.output:
                if line.strip() and line.strip() not in out:
                    problems.append("its output lacks the line shown, %r" % line.strip())
            if problems:
                failures.append("%s: %s: %s; output:\n%s" % (example.where, example.text, "; ".join(problems), out[-1200:]))
            report.append("%s: status %s: %s" % (example.where, running.status, example.text))
    finally:
        for example, running in servers:
            if not running.ended():
                os.killpg(running.pid, signal.SIGINT)
            if not running.wait(STOP_LIMIT_S):
                running.end()
                failures.append("%s: %s: did not end within %d s of SIGINT" % (example.where, example.text, STOP_LIMIT_S))
            elif running.status not in (130, -signal.SIGINT):
                failures.append("%s: %s: ended with %s after SIGINT, not 130:\n%s" % (
                    example.where, example.text, running.status, running.text()[-800:]))
    return failures


def main():
    os.environ["LC_ALL"] = "C.UTF-8"
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--man", nargs="*", default=[])
    args = parser.parse_args()

    examples = readme_examples(args.source)
    if not examples:
        print("FAILED: no example found in the README")
        return 1
    block = examples[-1].block
    for page in args.man:
        found, block = man_examples(page, block)
        if not found:
            print("FAILED: no example found in %s" % page)
            return 1
        examples += found

    used_rules = set()
    to_run, report = [], []
    for example in examples:
        rule = next((r for r in NOT_RUN if re.search(r[0], example.text)), None)
        if rule:
            used_rules.add(rule[0])
            report.append("%s: not run, %s: %s" % (example.where, rule[1], example.text))
        else:
            to_run.append(example)
    for pattern, status, holds, why in EXPECTED:
        if any(re.search(pattern, e.text) for e in to_run):
            used_rules.add(pattern)
    stale = [r[0] for r in NOT_RUN + EXPECTED if r[0] not in used_rules]

    failures = []
    tmp = tempfile.mkdtemp(prefix="examples-")
    try:
        bench = Bench(args.source, args.build, tmp)
        try:
            bench.run_station()
        except Failure as failure:
            failures.append(str(failure))
        blocks = {}
        for example in to_run:
            blocks.setdefault(example.block, []).append(example)
        for number in sorted(blocks):
            failures += run_block(bench, blocks[number], report)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print("\n".join(report))
    if stale:
        failures.append("rules that match no example any more: %s" % stale)
    if failures:
        print("\nFAILED:\n" + "\n\n".join(failures))
        return 1
    print("\n%d examples, %d run: passed" % (len(examples), len(to_run)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
