"""The editor's idle cost and input latency with its window at scale 1 and at
scale 2, from one run, beside the toolkit's floor.

  python3 bench/scaling.py --build build [--doc docs/scaling.md] [--quick]

The measures are the benchmark's own (bench.py: idle processor time per
thread with the pointer over the window and away from it, a click on "+"
and a key in a list to the new picture on screen, memory), taken in rounds
in which the editor runs at scale 1 and at scale 2 in turns, each beside a
run of the floor, in one private X server. Prints the table and, given
--doc, puts it into that file between its two marks.
"""

import argparse
import datetime
import os
import platform
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
harness = bench.harness

SCALES = (1, 2)
MARKS = ("<!-- bench/scaling.py writes from here -->", "<!-- to here -->")


def column(program, scale):
    return "floor" if program == "floor" else "editor, scale %d" % scale


def measure(args, work):
    """Figures with the columns floor, editor at scale 1, editor at scale 2."""
    b = bench.Bench(args, work)
    figures = bench.Figures()
    args.runs = 1     # one behaviour() per scale and round
    with harness.XServer(work, size="1024x768x24") as server:
        b.env = harness.private_env(server.display, os.path.join(work, "home"))
        screen = harness.Display(server.display, b.exe["x-win"])
        screen.xdotool("mousemove", *bench.POINTER_AWAY)
        for i in range(args.rounds):
            for scale in (SCALES if i % 2 == 0 else SCALES[::-1]):
                b.scale = scale
                b.figures = bench.Figures()
                b.behaviour(screen)
                for row in b.figures.rows:
                    for program in ("floor", "editor"):
                        for v in b.figures.get(row, program):
                            figures.add(row, column(program, scale), v)
            bench.log("scaling round %d of %d done" % (i + 1, args.rounds))
    return figures


def table(f):
    columns = ["floor"] + [column("editor", s) for s in SCALES]
    lines = ["| What | Unit | " + " | ".join(c.capitalize() for c in columns) +
             " | Scale 2 / scale 1 |", "|---" * (len(columns) + 3) + "|"]
    for row in f.rows:
        section, measure, unit = row
        cells = [bench.cell(f.get(row, c), unit) for c in columns]
        one, two = (f.median(row, column("editor", s)) for s in SCALES)
        ratio = "-" if not one or two is None else "%.2f" % (two / one)
        lines.append("| %s: %s | %s | %s | %s |" % (section, measure, unit,
                                                    " | ".join(cells), ratio))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="the build folder")
    p.add_argument("--doc", help="a file whose marked section gets the table")
    p.add_argument("--quick", action="store_true", help="a short run")
    args = p.parse_args()
    args.rounds, args.idle, args.reactions = (1, 1.0, 2) if args.quick else (3, 10.0, 20)
    args.scale = 1

    work = tempfile.mkdtemp(prefix="zkt-scaling-", dir=os.path.abspath(args.build))
    started = datetime.datetime.now(datetime.timezone.utc)
    loads = [bench.load_average()]
    try:
        figures = measure(args, work)
    except harness.Failure as e:
        print("scaling: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    loads.append(bench.load_average())
    finished = datetime.datetime.now(datetime.timezone.utc)

    text = "\n".join([
        "Measured %s UTC by `python3 bench/scaling.py --build %s%s%s` in %.0f s: %d "
        "processor cores (%s), Linux %s; load average %s before and %s after."
        % (started.strftime("%Y-%m-%d %H:%M"), args.build, " --doc " + args.doc
           if args.doc else "", " --quick" if args.quick else "",
           (finished - started).total_seconds(), os.cpu_count(), platform.machine(),
           platform.release(), loads[0], loads[1]),
        "",
        "%d rounds; in each the editor runs at scale 1 and at scale 2 in turns, each beside "
        "a run of the floor (the floor's column holds both); %g s per idle figure, %d "
        "actions per latency figure. Cells: median (smallest–largest)."
        % (args.rounds, args.idle, args.reactions),
        "",
        table(figures),
    ]) + "\n"
    print(text)
    if args.doc:
        with open(args.doc) as fh:
            content = fh.read()
        begin, end = content.find(MARKS[0]), content.find(MARKS[1])
        if begin < 0 or end < begin:
            print("scaling: %s has no section between %r and %r" % ((args.doc,) + MARKS),
                  file=sys.stderr)
            return 1
        with open(args.doc, "w") as fh:
            fh.write(content[:begin + len(MARKS[0])] + "\n" + text + content[end:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
