#!/usr/bin/env python3
"""./run.sh's set-up on a copy of the scripts over a small source tree, with
stand-ins for the package and build tools that record each call: the first
run installs and builds only what running needs, a run with nothing changed
calls no tool, leaves the build folder untouched and reaches the program,
and a change to a source (or to the package list) calls exactly what it
needs.  The program at the end is the real one (`?` prints its syntax and
ends with 1).  The set-up for the tests shows the build's progress as it
goes, keeps it in build.log, and a failed build's errors at the end."""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

RUN_PACKAGES = ["cmake", "g++", "make", "pkg-config", "libpng-dev", "zlib1g-dev", "console-data", "libcpp-httplib-dev"]
SYNTAX = b"Syntax: ZADEVAZAD ComPort\n"

# Each stand-in appends one line, its name and arguments, to $CALLS.
FAKE_TOOL = """#!/bin/sh
echo "$(basename "$0") $*" >>"$CALLS"
case "$(basename "$0")" in
dpkg-query) echo "install ok installed" ;;
cmake)
  build=""
  prev=""
  for a in "$@"; do
    if [ "$prev" = "--build" ] || [ "$prev" = "-B" ]; then build=$a; fi
    prev=$a
  done
  case " $* " in
  *" --build "*)
    echo "[ 50%] Building CXX object console/main.cpp.o"
    if [ -n "$BREAK_BUILD" ]; then
      echo "console/main.cpp:1:1: error: $BREAK_BUILD"
      echo "gmake[2]: *** [console/main.cpp.o] Error 1"
      for i in $(seq 100); do echo "[ 60%] Building CXX object other$i.o"; done
      exit 1
    fi
    mkdir -p "$build/console" "$build/tools/kelvo-display"
    ln -sf "$PROGRAM" "$build/console/ZADEVAZAD"
    printf '#!/bin/sh\\n' >"$build/tools/kelvo-display/kelvo-display"
    chmod +x "$build/tools/kelvo-display/kelvo-display"
    echo "[100%] Built target ZADEVAZAD" ;;
  *) mkdir -p "$build" && : >"$build/CMakeCache.txt" ;;
  esac ;;
esac
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Tree:
    def __init__(self, source, program, workdir):
        self.root = os.path.join(workdir, "repo")
        os.makedirs(os.path.join(self.root, "scripts"))
        for name in ("run.sh", "scripts/setup.sh"):
            shutil.copy2(os.path.join(source, name), os.path.join(self.root, name))
        os.makedirs(os.path.join(self.root, "console"))
        self.write("CMakeLists.txt", "project(x)\n")
        self.write("console/main.cpp", "int main() {}\n")
        self.write("README.md", "text\n")
        self.bin = os.path.join(workdir, "bin")
        os.makedirs(self.bin)
        for tool in ("cmake", "dpkg-query", "apt-get", "sudo"):
            path = os.path.join(self.bin, tool)
            with open(path, "w") as f:
                f.write(FAKE_TOOL)
            os.chmod(path, 0o755)
        self.calls = os.path.join(workdir, "calls.log")
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], CALLS=self.calls,
                        PROGRAM=program)
        for name in ("ZAD_BUILD_DIR", "ZAD_CMAKE_ARGS"):
            self.env.pop(name, None)

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def build_folder(self):
        """Every path in the build folder with its kind, size and times."""
        seen = {}
        build = os.path.join(self.root, "build")
        for top, dirs, files in os.walk(build):
            for name in [""] + dirs + files:
                path = os.path.join(top, name)
                st = os.lstat(path)
                seen[os.path.relpath(path, build)] = (stat.S_IFMT(st.st_mode), st.st_size, st.st_mtime_ns,
                                                      st.st_ctime_ns)
        return seen

    def run(self):
        """./run.sh ? : the tools it called, and its output."""
        if os.path.exists(self.calls):
            os.remove(self.calls)
        done = subprocess.run([os.path.join(self.root, "run.sh"), "?"], env=self.env, cwd=self.root,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        check(done.returncode == 1 and done.stdout.startswith(SYNTAX),
              "the program was not reached: status %d, out %r, err %r" % (done.returncode, done.stdout,
                                                                         done.stderr[-500:]))
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                calls = f.read().splitlines()
        return calls


def set_up_for_tests(tree, broken=""):
    """scripts/setup.sh test: its status, and its output and error (the
    output must stay empty: the build's lines belong on standard error)."""
    env = dict(tree.env, BREAK_BUILD=broken)
    done = subprocess.run([os.path.join(tree.root, "scripts/setup.sh"), "test"], env=env, cwd=tree.root,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    with open(os.path.join(tree.root, "build", "build.log")) as f:
        log = f.read()
    return done.returncode, done.stdout.decode(), done.stderr.decode(), log


def check_build_for_tests(tree):
    status, out, err, log = set_up_for_tests(tree)
    check(status == 0, "the set-up for the tests failed: %r" % err[-500:])
    check(out == "", "the build's lines went to standard output: %r" % out[-200:])
    for line in ("[ 50%] Building CXX object console/main.cpp.o", "[100%] Built target ZADEVAZAD"):
        check(line in err, "progress not shown: %r in %r" % (line, err[-500:]))
        check(line in log, "not in the log: %r" % line)

    status, out, err, log = set_up_for_tests(tree, "a broken line")
    check(status != 0, "a failed build passed")
    check("Build failed" in err and "build/build.log" in err, "the failure was not said: %r" % err[-500:])
    tail = err[err.index("Build failed"):]
    check("console/main.cpp:1:1: error: a broken line" in tail, "the error is not shown at the end: %r" % tail)
    check("error: a broken line" in log, "the log lacks the error")


def later():
    """A moment that no earlier stamp can share, whatever the file system's
    time resolution."""
    time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="run-script-")
    try:
        tree = Tree(args.source, args.program, workdir)
        build = lambda: "cmake --build build --target ZADEVAZAD kelvo-display -j%d" % os.cpu_count()

        calls = tree.run()
        queried = sorted(c.split()[-1] for c in calls if c.startswith("dpkg-query"))
        check(queried == sorted(RUN_PACKAGES), "first run queried %s, not the run-time packages" % queried)
        check("cmake -S . -B build -DZAD_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON" in calls,
              "first run did not configure without tests and OpenCV: %s" % calls)
        check(calls[-1] == build(), "first run did not build the two programs alone: %s" % calls)
        check(not any(c.startswith(("apt-get", "sudo")) for c in calls), "installed what was there: %s" % calls)

        # (what changes, the tools then expected, whether the build folder
        # may change)
        def touch_source():
            later()
            os.utime(os.path.join(tree.root, "console/main.cpp"))

        def add_source():
            later()
            tree.write("console/new.h", "")

        def remove_source():
            later()
            os.remove(os.path.join(tree.root, "console/new.h"))

        def touch_readme():
            later()
            os.utime(os.path.join(tree.root, "README.md"))

        def add_package():
            setup = os.path.join(tree.root, "scripts/setup.sh")
            with open(setup) as f:
                text = f.read()
            check("libcpp-httplib-dev)" in text, "run-time package list not found in setup.sh")
            with open(setup, "w") as f:
                f.write(text.replace("libcpp-httplib-dev)", "libcpp-httplib-dev extra-package)"))

        cases = [
            ("nothing changed", lambda: None, [], True),
            ("nothing changed, again", lambda: None, [], True),
            ("a source changed", touch_source, [build()], False),
            ("a source added", add_source, [build()], False),
            ("a source removed", remove_source, [build()], False),
            ("only the README changed", touch_readme, [], True),
            ("a package joined the list", add_package, ["dpkg-query -W -f=${Status} extra-package"], False),
            ("nothing changed after all that", lambda: None, [], True),
        ]
        for what, change, expected, untouched in cases:
            change()
            before = tree.build_folder()
            calls = tree.run()
            check(calls == expected, "%s: called %s, expected %s" % (what, calls, expected))
            if untouched:
                after = tree.build_folder()
                check(after == before, "%s: the build folder changed: %s" % (
                    what, sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))))

        check_build_for_tests(tree)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
