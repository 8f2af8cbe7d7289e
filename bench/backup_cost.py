#!/usr/bin/env python3
"""What a backup costs beside the write-back it comes before: the save's
write-back alone (in place), the backup alone (the save copied whole into
the state folder, flushed, old backups pruned) and both, as the editor does
when its window closes after an edit, at 28 KB and 64 MiB.

  bench/backup_cost.py BUILD_DIR [--runs N] [--write FILE]

Runs build/bench/bench-writeback N times per way and size in a scratch
folder under /tmp, names that folder's file system, and prints a table of
the runs' least, middle and greatest milliseconds per save; with --write,
puts the table into FILE between its markers.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SIZES = [("28 KB", 28672), ("64 MiB", 64 << 20)]
WAYS = [("in-place", "the write-back alone"), ("backup", "the backup alone"),
        ("unlocked", "the backup, then the write-back, without the lock"),
        ("with-backup", "the same under the save's lock, as the editor does")]
MARK_BEGIN = "<!-- bench/backup_cost.py writes from here -->"
MARK_END = "<!-- to here -->"


def file_system(folder):
    return subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True,
                          text=True, check=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--write", help="a Markdown file with the markers")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "bench-writeback")
    make_save = os.path.join(args.build, "tools", "make-save")
    work = tempfile.mkdtemp(prefix="zkt-backup-cost-")
    try:
        fs = file_system(work)
        lines = ["Made by `bench/backup_cost.py` on %s, in a folder on %s (%d runs of each; "
                 "milliseconds per save: least / middle / greatest):" % (
                     subprocess.run(["date", "-u", "+%Y-%m-%d"], capture_output=True,
                                    text=True).stdout.strip(), fs, args.runs),
                 "", "| Save | " + " | ".join(text for way, text in WAYS) + " |",
                 "|---|" + "---|" * len(WAYS)]
        for name, size in SIZES:
            save = os.path.join(work, "save.dat")
            subprocess.run([make_save, save, "--size", str(size)], check=True)
            rounds = 20 if size < (1 << 20) else 3
            cells = []
            for way, text in WAYS:
                times = []
                for _ in range(args.runs):
                    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
                    r = subprocess.run([bench, way, save, str(rounds)], env=env,
                                       capture_output=True, text=True, check=True)
                    times.append(float(r.stdout.split()[0]))
                    shutil.rmtree(os.path.join(work, "state"), ignore_errors=True)
                times.sort()
                cells.append("%.2f / %.2f / %.2f" % (times[0], times[len(times) // 2],
                                                     times[-1]))
            lines.append("| %s | %s |" % (name, " | ".join(cells)))
            os.unlink(save)
        table = "\n".join(lines) + "\n"
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(table, end="")
    if args.write:
        with open(args.write) as f:
            text = f.read()
        begin, end = text.index(MARK_BEGIN), text.index(MARK_END)
        with open(args.write, "w") as f:
            f.write(text[:begin + len(MARK_BEGIN)] + "\n" + table + text[end:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
