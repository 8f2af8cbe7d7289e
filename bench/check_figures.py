#!/usr/bin/env python3
"""Checks the figures a benchmark run wrote into its performance.tsv: that
they are there and could be true, never how fast anything was.

  bench/check_figures.py BUILD/bench-quick/performance.tsv

Every row must hold a count of at least one and finite figures with
min <= median <= max; a share of a core must lie between 0 and 100 times the
cores of the machine, any other figure must not be negative, and a time or a
size must be above zero. The editor must have a start-up time, an idle
main-thread figure, its whole program's idle wake-ups and a write-back
time. Exit status 0 when all hold, 1 with one line per problem otherwise.
"""

import csv
import math
import os
import sys

# (a word the section starts with, a word the measure holds, the column):
# rows the editor must have; its write-back is the column "in-place"
NEEDED = [("Start-up", "first frame", "editor"), ("Idle", "main thread", "editor"),
          ("Idle", "whole program: wake-ups", "editor"),
          ("Write-back", "time per save", "in-place")]
ABOVE_ZERO = ("ms", "MiB", "ms per save")


def problems_of(rows):
    problems = []
    if not rows:
        return ["no figures at all"]
    cores = os.cpu_count() or 1
    for r in rows:
        where = "%s / %s / %s" % (r.get("section"), r.get("measure"), r.get("column"))
        try:
            n = int(r["n"])
            low, mid, high = (float(r[k]) for k in ("min", "median", "max"))
        except (KeyError, TypeError, ValueError) as e:
            problems.append("%s: not a figure (%s)" % (where, e))
            continue
        unit = r.get("unit", "")
        if n < 1:
            problems.append("%s: from %d runs" % (where, n))
        if not all(math.isfinite(v) for v in (low, mid, high)) or not low <= mid <= high:
            problems.append("%s: min %s, median %s, max %s out of order" % (where, low, mid,
                                                                             high))
        elif low < 0:
            problems.append("%s: %s %s below zero" % (where, low, unit))
        elif unit == "% of a core" and high > 100 * cores:
            problems.append("%s: %s%% of a core on a machine of %d cores" % (where, high,
                                                                             cores))
        elif unit in ABOVE_ZERO and low <= 0:
            problems.append("%s: %s %s" % (where, low, unit))
    for section, measure, column in NEEDED:
        if not any(r.get("column") == column and r.get("section", "").startswith(section)
                   and measure in r.get("measure", "") for r in rows):
            problems.append("no figure of the editor (%s) for %s, %s" % (column, section,
                                                                        measure))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], newline="") as f:
            rows = list(csv.DictReader(f, delimiter="\t"))
    except OSError as e:
        print("check_figures: %s" % e)
        return 1
    problems = problems_of(rows)
    for p in problems:
        print("check_figures: %s" % p)
    if problems:
        return 1
    print("check_figures: %d figures, all present and possible" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
