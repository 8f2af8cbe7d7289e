"""The commands' two goals, each beside its yardstick, in paired runs (A, B,
A, B, ...: the ratio is taken pair by pair, so that a machine whose speed
drifts still gives a fair one); run through bench/commands.sh.

  1. zkt-editor --show SAVE --json beside bench-show-minimal SAVE, a few
     lines of C++ that read the save and print it: within 1.5 times.
  2. zkt-editor --show SAVE... --json of 200 saves in one call beside one
     Python process doing the same (bench/show_many.py): within 2 times.

Prints the table; given --doc, also puts it into that file between its two
marks. Whole processes, timed from outside: start-up included.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

MARK_BEGIN = "<!-- bench/commands.sh writes from here -->"
MARK_END = "<!-- to here (commands) -->"
SAVES = 200


def timed(argv):
    """Seconds from the start of argv to its end; fails on a non-zero status."""
    start = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("%s: exit %d: %s" % (" ".join(argv[:2]), r.returncode, r.stderr.decode()))
    return took


def paired(a, b, runs):
    """(median of A, median of B, median ratio A/B, smallest, largest) over
    runs pairs, after one of each not counted."""
    timed(a)
    timed(b)
    ta, tb = [], []
    for _ in range(runs):
        ta.append(timed(a))
        tb.append(timed(b))
    ratios = [x / y for x, y in zip(ta, tb)]
    return (statistics.median(ta), statistics.median(tb), statistics.median(ratios),
            min(ratios), max(ratios))


def row(goal, a_name, b_name, figures, bound):
    ta, tb, ratio, low, high = figures
    verdict = "met" if ratio <= bound else "missed"
    return "| %s | %s: %.1f ms | %s: %.1f ms | %.2f (%.2f to %.2f) | %.1f | %s |" % (
        goal, a_name, ta * 1000, b_name, tb * 1000, ratio, low, high, bound, verdict)


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build")
    p.add_argument("--runs", type=int, default=30, help="pairs per goal (default 30)")
    p.add_argument("--doc", help="the page whose marked section gets the table")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    editor = os.path.join(build, "run", "zkt-editor")
    minimal = os.path.join(build, "bench", "bench-show-minimal")
    make_save = os.path.join(build, "tools", "make-save")
    many = os.path.join(os.path.dirname(os.path.abspath(__file__)), "show_many.py")
    with tempfile.TemporaryDirectory(prefix="zkt-bench-commands-") as work:
        saves = []
        for i in range(SAVES):
            saves.append(os.path.join(work, "save%03d.sav" % i))
            subprocess.run([make_save, saves[-1], "--seed", str(i + 1)], check=True,
                           stdout=subprocess.DEVNULL)
        one = paired([editor, "--show", saves[0], "--json"], [minimal, saves[0]], args.runs)
        all_ = paired([editor, "--show"] + saves + ["--json"],
                      [sys.executable, many] + saves, max(5, args.runs // 3))
    table = ["| Goal | A | B (yardstick) | A/B, median of pairs (least to most) | Bound | |",
             "|---|---|---|---|---|---|",
             row("One save as JSON", "`--show SAVE --json`", "`bench-show-minimal SAVE`", one,
                 1.5),
             row("%d saves as JSON Lines" % SAVES, "`--show SAVE... --json`",
                 "`python3 bench/show_many.py SAVE...`", all_, 2.0)]
    text = "\n".join(table) + "\n"
    print(text, end="")
    if args.doc:
        with open(args.doc) as f:
            page = f.read()
        head, rest = page.split(MARK_BEGIN, 1)
        _, tail = rest.split(MARK_END, 1)
        stamp = "Measured %s, %d pairs for the first row, %d for the second.\n\n" % (
            time.strftime("%Y-%m-%d", time.gmtime()), args.runs, max(5, args.runs // 3))
        with open(args.doc, "w") as f:
            f.write(head + MARK_BEGIN + "\n" + stamp + text + MARK_END + tail)


if __name__ == "__main__":
    main()
