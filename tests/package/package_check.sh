#!/usr/bin/env bash
# The Debian package as a user meets it: built with the project's own target,
# unpacked, its programs run from there, its manual pages rendered, and
# lintian's verdict.
#   package_check.sh BUILD_DIR VERSION
# Exit 77 (a skip) where the tools that make or judge a package are missing.
set -euo pipefail
build=$1
version=$2

for tool in dpkg-deb dpkg-shlibdeps lintian man scdoc; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (apt-get install dpkg-dev lintian man-db scdoc)"
    exit 77
  fi
done

fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$build/zadevazad_${version}_amd64.deb
rm -f "$deb"
cmake --build "$build" --target package >"$build/package.log" 2>&1 || { cat "$build/package.log" >&2; fail "the package target failed"; }
[[ -f $deb ]] || fail "no $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"

for program in ZADEVAZAD kelvo-display kelvo-check kelvo-records; do
  [[ -x $scratch/usr/bin/$program ]] || fail "usr/bin/$program is missing"
  [[ -f $scratch/usr/share/man/man1/$program.1.gz ]] || fail "the manual page of $program is missing"
done
[[ -f $scratch/usr/share/doc/zadevazad/copyright ]] || fail "no copyright file"
[[ -f $scratch/usr/share/doc/zadevazad/README.md ]] || fail "no README"
[[ -f $scratch/usr/share/doc/zadevazad/kelvo-check-record.schema.json ]] || fail "no schema of kelvo-check's record"

for program in kelvo-display kelvo-check kelvo-records; do
  said=$("$scratch/usr/bin/$program" --version)
  [[ $said == "$program $version" ]] || fail "$program --version said '$said'"
done

# The live view is a module of its own, found beside the installed programs.
[[ -f $scratch/usr/lib/zadevazad/modules/zadevazad-view.so ]] || fail "usr/lib/zadevazad/modules/zadevazad-view.so is missing"
"$scratch/usr/bin/kelvo-display" --listen 127.0.0.1:0 --http 127.0.0.1:0 >/dev/null 2>"$scratch/view.err" &
viewer=$!
for _ in $(seq 50); do
  grep -q 'live at http://' "$scratch/view.err" && break
  sleep 0.1
done
kill "$viewer" 2>/dev/null || true
wait "$viewer" 2>/dev/null || true
grep -q 'live at http://' "$scratch/view.err" || fail "the installed kelvo-display opened no live view: $(cat "$scratch/view.err")"

# The installed kelvo-check keeps its run and has the kelvo-records beside
# it push: a server nobody listens for is its one line, the verdict stands.
set +e
pushed=$(XDG_STATE_HOME="$scratch/state" "$scratch/usr/bin/kelvo-check" --only link \
         --push postgresql://kelvo@127.0.0.1:1/kelvo 2>&1)
status=$?
set -e
[[ $status -eq 0 ]] || fail "the installed kelvo-check ended with $status: $pushed"
[[ -f $scratch/state/kelvo-check/records.sqlite ]] || fail "the installed kelvo-check kept no records: $pushed"
[[ $pushed == *"kelvo-check: --push: postgresql://kelvo@127.0.0.1:1/kelvo: "*"1 run stay pending"* ]] ||
  fail "the installed kelvo-check did not have kelvo-records push: $pushed"

set +e
syntax=$(LC_ALL=C "$scratch/usr/bin/ZADEVAZAD" '?' 2>&1)
status=$?
set -e
[[ $status -eq 1 ]] || fail "ZADEVAZAD ? ended with $status"
[[ $syntax == *"Syntax: ZADEVAZAD ComPort"* ]] || fail "ZADEVAZAD ? said: $syntax"

for page in "$scratch"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  shown=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
    [[ $shown == *"$section"* ]] || fail "$(basename "$page") has no $section"
  done
done

# Errors fail the package; warnings and information are reported.
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports an error"
echo "package $deb: built, unpacked, run, manual pages rendered, lintian without error"
