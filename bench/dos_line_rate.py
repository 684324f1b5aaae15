#!/usr/bin/env python3
"""ZADEVAZAD.COM: how big it is, and how close it comes to the line's limit in
DOSBox when it sends the graphics page (F7, 371 bytes) again and again.

    size ratio   = bytes of ZADEVAZAD.COM / 32768            (target <= 1)
    utilisation  = page bytes per second at the peer / 1920  (target >= 0.95)

1920 B/s is the wire's limit at 19200 baud 8N1 (ten bits a byte).  The peer
stamps every chunk it receives; the rate is the page bytes that arrive after
the first chunk holding page bytes, over the time from that chunk to the
last one.  Each run is one DOSBox session; the figure is the median.

    dos_line_rate.py --com ZADEVAZAD.COM --linger LINGER.COM [--pages 12] [--runs 3]

Last line: dos_com_bytes N graphics_page_utilisation X.XXX
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import dosbox_check  # noqa: E402  (the DOSBox session of the end-to-end check)

COM_LIMIT_BYTES = 32 * 1024
LINE_LIMIT_BPS = 19200 / 10
PAGE_BYTES = 371
START_UP = b"\x1b!C1;"
F7 = b"\x00\x41"


def one_run(com, linger, pages, workdir):
    """One DOSBox session: start-up, F7 `pages` times, end of input.
    Returns (page bytes counted, seconds)."""
    peer = dosbox_check.DisplayPeer()
    box = dosbox_check.DosBox(workdir)
    box.copy(com, dosbox_check.DOS_NAME)
    box.copy(linger, "LINGER.COM")
    box.put("KEYS.BIN", F7 * pages)
    box.run([dosbox_check.DOS_NAME + " COM1 < KEYS.BIN > OUT.TXT", "LINGER.COM"],
            "nullmodem server:127.0.0.1 port:%d transparent:1" % peer.port)
    peer.finish()
    chunks = peer.chunks

    stream = b"".join(data for _, data in chunks)
    dosbox_check.check(stream.startswith(START_UP), "line starts with %r" % stream[:8])
    sent = stream[len(START_UP):]
    dosbox_check.check(len(sent) == pages * PAGE_BYTES and sent == sent[:PAGE_BYTES] * pages,
                       "expected %d identical pages of %d bytes, got %d bytes"
                       % (pages, PAGE_BYTES, len(sent)))

    # The chunk that holds the first page byte starts the clock; the bytes
    # of every later chunk are counted.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--com", required=True)
    parser.add_argument("--linger", required=True)
    parser.add_argument("--pages", type=int, default=12)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()

    size = os.path.getsize(args.com)
    print("ZADEVAZAD.COM: %d bytes, limit %d, ratio %.3f" % (size, COM_LIMIT_BYTES, size / COM_LIMIT_BYTES))

    workdir = tempfile.mkdtemp(prefix="dos-line-rate-", dir=args.workdir)
    ratios = []
    try:
        for run in range(args.runs):
            counted, seconds = one_run(args.com, args.linger, args.pages, workdir)
            rate = counted / seconds
            ratios.append(rate / LINE_LIMIT_BPS)
            print("run %d: %d graphics page bytes in %.3f s = %.1f B/s, limit %.0f B/s, ratio %.3f"
                  % (run + 1, counted, seconds, rate, LINE_LIMIT_BPS, ratios[-1]))
    except dosbox_check.Skip as skip:
        print("SKIPPED: %s" % skip)
        return dosbox_check.SKIP
    except dosbox_check.Failure as failure:
        print("FAILED: %s\n(session files kept in %s)" % (failure, workdir))
        return 1
    shutil.rmtree(workdir, ignore_errors=True)

    utilisation = statistics.median(ratios)
    print("median over %d runs of %d pages: ratio %.3f" % (len(ratios), args.pages, utilisation))
    print("dos_com_bytes %d graphics_page_utilisation %.3f" % (size, utilisation))
    return 0


if __name__ == "__main__":
    sys.exit(main())
