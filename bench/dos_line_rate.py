#!/usr/bin/env python3
"""ZADEVAZAD.COM: how big it is, and how close it comes to the line's limit in
DOSBox and in QEMU when it sends the graphics page (F7, 371 bytes) again and
again, and what share of a processor each PC model takes for it.

    size ratio   = bytes of ZADEVAZAD.COM / 32768            (target <= 1)
    utilisation  = page bytes per second at the peer / 1920  (target >= 0.95)
    cpu share    = the emulator's processor time / the session's wall time
    cpu seconds  = the emulator's processor time for the whole session

1920 B/s is the wire's limit at 19200 baud 8N1 (ten bits a byte).  The peer
stamps every chunk it receives.  In both models the keys come from a file on
standard input and the pages follow each other on the line: the rate is the
page bytes that arrive after the first chunk holding page bytes, over the
time from that chunk to the last one.  QEMU's UART hands every byte to the
peer at once, unpaced, so its figure says how fast the program and driver
feed a line that never holds them up, far above 1.  Each run is one session
of each model; the figures are the medians.

    dos_line_rate.py --com ZADEVAZAD.COM --linger LINGER.COM
                     [--boot-image zad-boot-image] [--pages 12] [--runs 3]

Last line: dos_com_bytes N graphics_page_utilisation X.XXX dosbox_cpu_per_page_ms X.X
           [qemu_graphics_page_utilisation X.XXX qemu_cpu_share_vs_dosbox X.XXX
            qemu_cpu_seconds_vs_dosbox X.XXX]

With --per-page-only: the processor time of DOSBox's whole session per
graphics page, in the median of --runs sessions of --pages pages, and the
same beyond a session that sends no page, for bench/cpu_cost to set the
console's own against (the same ten pages).
Last line then: dosbox_cpu_per_page_ms X.X beyond_start_ms Y.Y
"""

import argparse
import os
import resource
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import dosbox_check  # noqa: E402  (the DOSBox session of the end-to-end check)

COM_LIMIT_BYTES = 32 * 1024
LINE_LIMIT_BPS = 19200 / 10
PAGE_BYTES = 371
START_UP = b"\x1b!C1;"
F7 = b"\x00\x41"


class Usage:
    """Processor time of the children that ended while it was open, and the
    wall time."""

    def __enter__(self):
        self.start = time.monotonic()
        self.cpu = self._children()
        return self

    def __exit__(self, *_):
        self.seconds = time.monotonic() - self.start
        self.cpu = self._children() - self.cpu
        self.share = self.cpu / self.seconds

    @staticmethod
    def _children():
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime


def one_run(com, linger, pages, workdir):
    """One DOSBox session: start-up, F7 `pages` times, end of input.
    Returns (page bytes counted, seconds, usage)."""
    peer, usage = one_session(com, linger, pages, workdir)
    return page_rate(peer.chunks, pages) + (usage,)


def one_session(com, linger, pages, workdir):
    """The session of one_run; returns its peer and usage."""
    peer = dosbox_check.DisplayPeer()
    box = dosbox_check.DosBox(workdir)
    box.copy(com, dosbox_check.DOS_NAME)
    box.copy(linger, "LINGER.COM")
    box.put("KEYS.BIN", F7 * pages)
    with Usage() as usage:
        box.run([dosbox_check.DOS_NAME + " COM1 < KEYS.BIN > OUT.TXT", "LINGER.COM"],
                "nullmodem server:127.0.0.1 port:%d transparent:1" % peer.port)
    peer.finish()
    return peer, usage


def page_rate(chunks, pages):
    """(page bytes counted, seconds): the bytes of every chunk after the one
    that holds the first page byte, and the time from that chunk to the
    last."""
    check_pages(chunks, pages)
    at = 0
    first = None
    counted = 0
    for stamp, data in chunks:
        at += len(data)
        if first is None:
            if at > len(START_UP):
                first = stamp
        else:
            counted += len(data)
    last = chunks[-1][0]
    dosbox_check.check(first is not None and last > first and counted > 0,
                       "all pages arrived in one chunk: nothing to time")
    return counted, last - first


def check_pages(chunks, pages):
    stream = b"".join(data for _, data in chunks)
    dosbox_check.check(stream.startswith(START_UP), "line starts with %r" % stream[:8])
    sent = stream[len(START_UP):]
    dosbox_check.check(len(sent) == pages * PAGE_BYTES and sent == sent[:PAGE_BYTES] * pages,
                       "expected %d identical pages of %d bytes, got %d bytes"
                       % (pages, PAGE_BYTES, len(sent)))


def one_qemu_run(args, workdir):
    """One QEMU session: start-up, F7 `pages` times from a file on standard
    input, end of input.  Returns (page bytes counted, seconds, usage)."""
    peer = dosbox_check.DisplayPeer()
    machine = dosbox_check.Qemu(args, workdir)
    keys = os.path.join(workdir, "KEYS.BIN")
    with open(keys, "wb") as f:
        f.write(F7 * args.pages)
    try:
        with Usage() as usage:
            status, _ = machine.run([(args.com, "COM1", keys)], serial=("tcp:127.0.0.1:%d" % peer.port,))
    finally:
        peer.finish()
    dosbox_check.check(status == 0, "QEMU's session ended with %d" % status)
    return page_rate(peer.chunks, args.pages) + (usage,)


def dosbox_runs(runs, workdir):
    """Calls runs(); gives None when they all went, or the exit status that
    says why not (DOSBox missing: a skip; a session that failed: 1, with its
    files kept)."""
    try:
        runs()
    except dosbox_check.Skip as skip:
        print("SKIPPED: %s" % skip)
        return dosbox_check.SKIP
    except dosbox_check.Failure as failure:
        print("FAILED: %s\n(session files kept in %s)" % (failure, workdir))
        return 1
    return None


def dosbox_cpu_per_page(args):
    workdir = tempfile.mkdtemp(prefix="dos-cpu-page-", dir=args.workdir)
    per_page, beyond = [], []

    def runs():
        for run in range(args.runs):
            _, _, usage = one_run(args.com, args.linger, args.pages, workdir)
            _, bare = one_session(args.com, args.linger, 0, workdir)
            per_page.append(usage.cpu / args.pages * 1000)
            beyond.append((usage.cpu - bare.cpu) / args.pages * 1000)
            print("DOSBox run %d: %d graphics pages, cpu %.3f s in %.2f s, %.1f ms a page; "
                  "no page: cpu %.3f s in %.2f s; %.1f ms a page beyond that"
                  % (run + 1, args.pages, usage.cpu, usage.seconds, per_page[-1], bare.cpu, bare.seconds,
                     beyond[-1]))

    failed = dosbox_runs(runs, workdir)
    if failed is not None:
        return failed
    shutil.rmtree(workdir, ignore_errors=True)
    print("dosbox_cpu_per_page_ms %.1f beyond_start_ms %.1f" % (statistics.median(per_page), statistics.median(beyond)))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com", required=True)
    parser.add_argument("--linger", required=True)
    parser.add_argument("--boot-image")
    parser.add_argument("--pages", type=int, default=12)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--per-page-only", action="store_true")
    args = parser.parse_args()
    if args.per_page_only:
        return dosbox_cpu_per_page(args)

    size = os.path.getsize(args.com)
    print("ZADEVAZAD.COM: %d bytes, limit %d, ratio %.3f" % (size, COM_LIMIT_BYTES, size / COM_LIMIT_BYTES))

    workdir = tempfile.mkdtemp(prefix="dos-line-rate-", dir=args.workdir)
    ratios, shares, cpus, qemu_ratios, qemu_shares, qemu_cpus = [], [], [], [], [], []

    def runs():
        for run in range(args.runs):
            counted, seconds, usage = one_run(args.com, args.linger, args.pages, workdir)
            rate = counted / seconds
            ratios.append(rate / LINE_LIMIT_BPS)
            shares.append(usage.share)
            cpus.append(usage.cpu)
            print("DOSBox run %d: %d graphics page bytes in %.3f s = %.1f B/s, limit %.0f B/s, ratio %.3f; "
                  "cpu %.2f s in %.2f s, share %.3f"
                  % (run + 1, counted, seconds, rate, LINE_LIMIT_BPS, ratios[-1], usage.cpu, usage.seconds,
                     usage.share))

    failed = dosbox_runs(runs, workdir)
    if failed is not None:
        return failed
    try:
        for run in range(args.runs):
            counted, seconds, usage = one_qemu_run(args, workdir)
            rate = counted / seconds
            qemu_ratios.append(rate / LINE_LIMIT_BPS)
            qemu_shares.append(usage.share)
            qemu_cpus.append(usage.cpu)
            print("QEMU run %d: %d graphics page bytes in %.4f s = %.0f B/s, limit %.0f B/s, ratio %.1f; "
                  "cpu %.2f s in %.2f s, share %.3f"
                  % (run + 1, counted, seconds, rate, LINE_LIMIT_BPS, qemu_ratios[-1], usage.cpu, usage.seconds,
                     usage.share))
    except dosbox_check.Skip as skip:
        print("QEMU SKIPPED: %s" % skip)
    except dosbox_check.Failure as failure:
        print("QEMU FAILED: %s\n(session files kept in %s)" % (failure, workdir))
        return 1
    shutil.rmtree(workdir, ignore_errors=True)

    utilisation = statistics.median(ratios)
    per_page_ms = statistics.median(cpus) / args.pages * 1000
    print("DOSBox: median over %d runs of %d pages: ratio %.3f, cpu share %.3f, cpu %.1f ms a page"
          % (len(ratios), args.pages, utilisation, statistics.median(shares), per_page_ms))
    last = "dos_com_bytes %d graphics_page_utilisation %.3f dosbox_cpu_per_page_ms %.1f" % (
        size, utilisation, per_page_ms)
    if qemu_ratios:
        # The same pages: QEMU, unpaced, is done long before DOSBox, paced, so
        # its share of the shorter session is high while its processor time
        # is small; both are said.
        vs_dosbox = statistics.median(qemu_shares) / statistics.median(shares)
        cpu_vs_dosbox = statistics.median(qemu_cpus) / statistics.median(cpus)
        print("QEMU: median over %d runs of %d pages: ratio %.1f, cpu share %.3f, %.3f of DOSBox's; "
              "cpu %.2f s, %.3f of DOSBox's"
              % (len(qemu_ratios), args.pages, statistics.median(qemu_ratios), statistics.median(qemu_shares),
                 vs_dosbox, statistics.median(qemu_cpus), cpu_vs_dosbox))
        last += " qemu_graphics_page_utilisation %.3f qemu_cpu_share_vs_dosbox %.3f qemu_cpu_seconds_vs_dosbox %.3f" % (
            statistics.median(qemu_ratios), vs_dosbox, cpu_vs_dosbox)
    print(last)
    return 0


if __name__ == "__main__":
    sys.exit(main())
