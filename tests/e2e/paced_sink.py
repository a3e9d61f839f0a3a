#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A sound card's pace for ALSA's file plug-in: reads what the plug-in pipes to it no faster than a
card would play it (bytes per second given) and appends it to a file. The writer blocks once the
pipe is full, as it blocks on a real device; without this, ALSA's null device takes audio as fast
as it is written.

    paced_sink.py OUTPUT_FILE BYTES_PER_SECOND
"""

import sys
import time


def main():
    path, bytes_per_second = sys.argv[1], int(sys.argv[2])
    chunk = max(1, bytes_per_second // 100)
    start = time.monotonic()
    taken = 0
    with open(path, "ab", buffering=0) as out:
        while True:
            data = sys.stdin.buffer.read1(chunk)
            if not data:
                return
            out.write(data)
            taken += len(data)
            ahead = taken / bytes_per_second - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)


if __name__ == "__main__":
    main()
