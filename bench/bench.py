"""Measures the editor beside the toolkit's floor; run through bench/run.sh.

Everything a person would notice, taken from outside the programs: start-up
and reactions read from the X server (bench-xprobe), processor time per
thread and memory from /proc, and the cost of saving an edit
(bench-writeback). The two programs run in turn, several times, in a private
X server; every figure is given as its median with the smallest and largest
seen. Prints one table and writes it, the figures (performance.tsv) and a
plot of write-back time against save size (writeback.png, with gnuplot) into
the output folder; given --readme, also puts the table into that file's
"Performance" section.
"""

import argparse
import datetime
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "tests", "e2e"))
import harness  # noqa: E402  (the private X server and the environment)

CLK_TCK = os.sysconf("SC_CLK_TCK")

FLOOR_TITLE = "zkt-editor floor"
# A program's first frame: a pixel of the last record it draws, in its colour.
FLOOR_FIRST_FRAME = (345, 5, "1e1e1e")          # the cleared window
EDITOR_FIRST_FRAME = (275, 245, "e6e6e6")       # the third list's "-" button

POINTER_OVER = (300, 300)     # on the panel, away from every control
POINTER_AWAY = (900, 700)     # on the screen, off the window
RAISE = (245, 115)            # the middle of the first list's "+"
LOWER = (285, 115)            # and of its "-"
FIRST_ITEM = (26, 84)         # the first list's top line
LIST_REST = (26, 140)         # lower in the same list, off the lines watched
TOP_LINES = (21, 81, 198, 17)  # the first list's two top lines

SIZES = [("28 KB", 28672), ("64 MiB", 64 << 20), ("1 GiB", 1 << 30)]
BIG = 1 << 30

MARK_BEGIN = "<!-- bench/run.sh writes from here -->"
MARK_END = "<!-- to here -->"


class Figures:
    """Samples by (row, column); a row is (section, measure, unit)."""

    def __init__(self):
        self.rows = []
        self.samples = {}

    def add(self, row, column, value):
        if row not in self.rows:
            self.rows.append(row)
        self.samples.setdefault((row, column), []).append(value)

    def get(self, row, column):
        return self.samples.get((row, column), [])

    def median(self, row, column):
        s = self.get(row, column)
        return statistics.median(s) if s else None


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- /proc

def thread_times(pid):
    """{tid: (comm, start, cpu seconds, sleeps)} of a running process: user
    plus system time from stat, and the times the thread went to sleep
    (voluntary context switches) from status."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "stat") as f:
                raw = f.read()
            with open(base + "comm") as f:
                comm = f.read().strip()
            with open(base + "status") as f:
                sleeps = next(int(line.split()[1]) for line in f
                              if line.startswith("voluntary_ctxt_switches:"))
        except OSError:
            continue
        fields = raw[raw.rindex(")") + 2:].split()
        # after the name: state is field 3 of stat, utime 14, stime 15, starttime 22
        utime, stime, start = int(fields[11]), int(fields[12]), int(fields[19])
        found[int(tid)] = (comm, start, (utime + stime) / CLK_TCK, sleeps)
    return found


def thread_labels(pid, times):
    """Names the threads: the main one, the toolkit's (they carry the
    program's name; the X thread starts with the toolkit, the timer thread
    after it) and the rest by their own names."""
    own = times[pid][0]
    labels = {pid: "main thread"}
    toolkit = sorted((start, tid) for tid, (comm, start, _, _) in times.items()
                     if tid != pid and comm == own)
    names = ["toolkit X thread", "toolkit timer thread"]
    for i, (_, tid) in enumerate(toolkit):
        labels[tid] = names[i] if i < len(names) else "toolkit thread %d" % (i + 1)
    for tid, (comm, _, _, _) in times.items():
        labels.setdefault(tid, "thread " + comm)
    return labels


def idle_cpu(pid, seconds):
    """Over the next seconds: {label: (% of a core, wake-ups per second)},
    with "whole program" too."""
    before = thread_times(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = thread_times(pid)
    spent = time.monotonic() - t0
    labels = thread_labels(pid, after)
    shares = {}
    for tid, (_, _, cpu, sleeps) in after.items():
        _, _, was_cpu, was_sleeps = before.get(tid, (None, None, 0.0, 0))
        share, wakes = shares.get(labels[tid], (0.0, 0.0))
        shares[labels[tid]] = (share + 100.0 * (cpu - was_cpu) / spent,
                               wakes + (sleeps - was_sleeps) / spent)
    shares["whole program"] = (sum(v[0] for v in shares.values()),
                               sum(v[1] for v in shares.values()))
    return shares


def memory(pid):
    """(peak, now) resident size in MiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values["VmHWM"], values["VmRSS"]


# ---------------------------------------------------------------- programs

class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        # the editor's window scale (--scale); the points below are its
        # points at scale 1
        self.scale = getattr(args, "scale", 1)
        self.exe = {name: os.path.join(os.path.abspath(args.build), path) for name, path in (
            ("editor", "run/zkt-editor"), ("floor", "bench/bench-floor"),
            ("xprobe", "bench/bench-xprobe"), ("writeback", "bench/bench-writeback"),
            ("make-save", "tools/make-save"), ("x-win", "tools/x11/x-win"))}
        for name, path in self.exe.items():
            if not os.access(path, os.X_OK):
                raise harness.Failure("%s is not built (%s)" % (name, path))
        # the editor runs from a copy, so its debug log lands in the work folder
        self.editor = os.path.join(work, "zkt-editor")
        shutil.copy2(self.exe["editor"], self.editor)
        self.save = harness.make_save(self.exe["make-save"], os.path.join(work, "save.dat"))
        self.figures = Figures()

    def start(self, display, program):
        """Starts a program, waits for its first frame; gives (pid, ms to
        window, ms to first frame)."""
        if program == "floor":
            title, pixel, command = FLOOR_TITLE, FLOOR_FIRST_FRAME, [self.exe["floor"]]
        elif program == "editor":
            x, y, rgb = EDITOR_FIRST_FRAME
            title, pixel, command = harness.EDITOR_TITLE, (x * self.scale, y * self.scale, rgb), [
                self.editor] + (["--scale", str(self.scale)] if self.scale != 1 else []) + [
                self.save]
        else:   # the editor with no save given: its open-file dialog
            title, pixel, command = harness.CHOOSER_TITLE, None, [self.editor]
        argv = [self.exe["xprobe"], "start", title]
        if pixel:
            argv += [str(pixel[0]), str(pixel[1]), pixel[2]]
        with open(os.path.join(self.work, program + ".stderr"), "w+") as err:
            r = subprocess.run(argv + ["--"] + command, env=self.env, cwd=self.work,
                               stdout=subprocess.PIPE, stderr=err, text=True, timeout=90)
            if r.returncode != 0:
                err.seek(0)
                raise harness.Failure("%s did not start: %s" % (program, err.read().strip()))
        pid, to_window, to_frame = r.stdout.split()
        return int(pid), float(to_window), float(to_frame)

    def stop(self, pid):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            # the program is the xprobe's child, reaped by init; wait for it to go
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().split(") ")[1].startswith("Z"):
                        break
            except OSError:
                break
            time.sleep(0.05)

    def at(self, title, values):
        """Window points (or a region) of the program titled title, at its
        scale."""
        n = self.scale if title == harness.EDITOR_TITLE else 1
        return [v * n for v in values]

    def pointer(self, screen, window, x, y):
        x, y = self.at(window.name, (x, y))
        screen.xdotool("mousemove", window.x + x, window.y + y)

    def react(self, title, kind, points, n):
        if kind == "click":
            points = self.at(title, points)
        argv = [self.exe["xprobe"], "react", title, kind] + [str(v) for v in points] + [
            str(v) for v in self.at(title, TOP_LINES)] + [str(n)]
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise harness.Failure("%s reaction to %s: %s" % (title, kind, r.stderr.strip()))
        return [float(v) for v in r.stdout.split()]

    # -------------------------------------------------------- the parts
    def startup(self, display):
        f = self.figures
        row_frame = ("Start-up", "exec to the first frame (editor given a save)", "ms")
        row_dialog = ("Start-up", "exec to the open-file dialog on screen (editor given "
                      "no save; beside the floor's first frame)", "ms")
        row_dialog_peak = ("Memory", "peak resident size with the open-file dialog on screen",
                           "MiB")
        row_dialog_now = ("Memory", "resident size with the open-file dialog on screen",
                          "MiB")
        for i in range(self.args.startups):
            order = ("floor", "editor", "dialog") if i % 2 == 0 else ("dialog", "editor", "floor")
            for program in order:
                pid, to_window, to_frame = self.start(display, program)
                if program == "dialog":
                    f.add(row_dialog, "editor", to_window)
                    time.sleep(1.0)
                    peak, now = memory(pid)
                    f.add(row_dialog_peak, "editor", peak)
                    f.add(row_dialog_now, "editor", now)
                else:
                    f.add(row_frame, program, to_frame)
                    if program == "floor":
                        f.add(row_dialog, "floor", to_frame)
                self.stop(pid)
            log("start-up run %d of %d done" % (i + 1, self.args.startups))

    def behaviour(self, display, screen):
        """Idle processor time, reactions and memory of one open program."""
        f = self.figures
        for i in range(self.args.runs):
            for program in (("floor", "editor") if i % 2 == 0 else ("editor", "floor")):
                title = FLOOR_TITLE if program == "floor" else harness.EDITOR_TITLE
                pid, _, _ = self.start(display, program)
                try:
                    window = screen.wait_for(lambda: screen.find(title), 10,
                                             describe="the window " + title)
                    for where, point in (("over the window", POINTER_OVER),
                                         ("away from it", POINTER_AWAY)):
                        self.pointer(screen, window, *point)
                        time.sleep(1.0)
                        for label, (share, wakes) in idle_cpu(pid, self.args.idle).items():
                            f.add(("Idle, pointer %s" % where, label, "% of a core"),
                                  program, share)
                            if where == "over the window":
                                f.add(("Idle, pointer %s" % where, label + ": wake-ups",
                                       "per second"), program, wakes)
                    for v in self.react(title, "click", RAISE + LOWER, self.args.reactions):
                        f.add(("Input latency", 'a click on "+" to the new value on screen '
                               "(floor: to its new grey)", "ms"), program, v)
                    # the list takes the keys once clicked, while the pointer stays on it
                    self.pointer(screen, window, *FIRST_ITEM)
                    screen.xdotool("click", 1)
                    time.sleep(0.6)
                    self.pointer(screen, window, *LIST_REST)
                    time.sleep(0.3)
                    for v in self.react(title, "key", ("Down", "Up"), self.args.reactions):
                        f.add(("Input latency", "a key (Down, Up) in a list to the new "
                               "selection on screen (floor: to its new grey)", "ms"),
                              program, v)
                    peak, now = memory(pid)
                    f.add(("Memory", "peak resident size (VmHWM)", "MiB"), program, peak)
                    f.add(("Memory", "resident size at the end (VmRSS)", "MiB"), program, now)
                finally:
                    self.stop(pid)
            log("run %d of %d done" % (i + 1, self.args.runs))

    def writeback(self):
        f = self.figures
        folder = os.path.join(self.work, "writeback")
        os.makedirs(folder)
        sizes = [s for s in SIZES if s[1] < BIG or self.args.big]
        if self.args.quick:
            sizes = sizes[:2]
        for name, size in sizes:
            if size >= BIG:
                free = shutil.disk_usage(folder).free
                if free < 3 * size:
                    log("the %s save is left out: %.1f GiB free in %s, 3 needed"
                        % (name, free / 2**30, folder))
                    continue
            path = harness.make_save(self.exe["make-save"], os.path.join(folder, "save.dat"),
                                     "--size", size)
            with open(path, "rb+") as fh:
                os.fsync(fh.fileno())   # the new file's pages must not be in the timings
            rounds = {"raw": self.args.rounds, "in-place": self.args.rounds,
                      "rewrite": max(1, min(self.args.rounds, (200 << 20) // size))}
            for i in range(self.args.writebacks):
                for way in ("raw", "in-place", "rewrite"):
                    r = subprocess.run([self.exe["writeback"], way, path, str(rounds[way])],
                                       capture_output=True, text=True, timeout=900)
                    if r.returncode != 0:
                        raise harness.Failure("bench-writeback %s: %s" % (way, r.stderr))
                    ms, peak_kib = r.stdout.split()
                    column = "floor" if way == "raw" else "editor"
                    if way != "raw":
                        f.add(("Write-back, %s save" % name, WAY_NAMES[way], "ms per save"),
                              column, float(ms))
                        f.add(("Write-back, %s save" % name, WAY_NAMES[way] + ": peak memory",
                               "MiB"), column, int(peak_kib) / 1024.0)
                    else:
                        for other in ("in-place", "rewrite"):
                            f.add(("Write-back, %s save" % name, WAY_NAMES[other],
                                   "ms per save"), "floor", float(ms))
                            f.add(("Write-back, %s save" % name, WAY_NAMES[other]
                                   + ": peak memory", "MiB"), "floor", int(peak_kib) / 1024.0)
            self.sizes_done.append((name, size))
            os.unlink(path)
            log("write-back of the %s save done" % name)

    def run(self):
        self.sizes_done = []
        with harness.XServer(self.work, size="1024x768x24") as server:
            home = os.path.join(self.work, "home")
            self.env = harness.private_env(server.display, home)
            screen = harness.Display(server.display, self.exe["x-win"])
            screen.xdotool("mousemove", *POINTER_AWAY)
            self.startup(server.display)
            self.behaviour(server.display, screen)
        self.writeback()


WAY_NAMES = {"in-place": "in place (write_back_stats)", "rewrite": "whole-file rewrite"}


# ---------------------------------------------------------------- output

def number(v, unit):
    if unit == "% of a core":
        return "%.2f" % v
    return "%.0f" % v if v >= 100 else "%.1f" % v if v >= 10 else "%.2f" % v


def cell(values, unit):
    if not values:
        return "-"
    med = statistics.median(values)
    if len(values) == 1:
        return number(med, unit)
    return "%s (%s–%s)" % (number(med, unit), number(min(values), unit),
                           number(max(values), unit))


def ratio(f, row):
    a, b = f.median(row, "editor"), f.median(row, "floor")
    if a is None or b is None or b == 0:
        return "-"
    r = a / b
    if r == 0:
        return "0"
    return "%.2f" % r if r >= 0.1 else "%.3f" % r if r >= 0.001 else "%.1e" % r


def table(f):
    lines = ["| What | Unit | Floor | Editor | Editor / floor |", "|---|---|---|---|---|"]
    for row in f.rows:
        sec, measure, unit = row
        fl, ed = f.get(row, "floor"), f.get(row, "editor")
        name = "%s: %s" % (sec, measure)
        lines.append("| %s | %s | %s | %s | %s |" % (name, unit, cell(fl, unit), cell(ed, unit),
                                                     ratio(f, row)))
    return "\n".join(lines)


def verdict(f):
    """The idle goal, worked out from the figures."""
    over = "Idle, pointer over the window"
    main = f.median((over, "main thread", "% of a core"), "editor")
    ed_total = f.median((over, "whole program", "% of a core"), "editor")
    fl_total = f.median((over, "whole program", "% of a core"), "floor")
    click = ("Input latency", 'a click on "+" to the new value on screen '
             "(floor: to its new grey)", "ms")
    key = ("Input latency", "a key (Down, Up) in a list to the new selection on screen "
           "(floor: to its new grey)", "ms")
    if None in (main, ed_total, fl_total) or not fl_total:
        return "The idle goal could not be judged: figures are missing."
    parts = []
    ok = True
    parts.append("main thread %.2f %% of a core (goal: at most 0.5 %%)" % main)
    ok &= main <= 0.5
    parts.append("whole program %.2f× the floor's total (goal: at most 0.6×)"
                 % (ed_total / fl_total))
    ok &= ed_total / fl_total <= 0.6
    for name, row in (("click", click), ("key", key)):
        e, fl = f.median(row, "editor"), f.median(row, "floor")
        if e is not None and fl is not None:
            parts.append("%s latency %+.1f ms against the floor at the median "
                         "(goal: at most +5 ms)" % (name, e - fl))
            ok &= e - fl <= 5
    return ("Idle with the pointer over the window: %s. The goal is %s."
            % ("; ".join(parts), "met" if ok else "not met"))


def toolkit_share(f):
    """What the toolkit's own threads cost, against the floor's total."""
    over = "Idle, pointer over the window"

    def kit(program):
        return sum(f.median((over, label, "% of a core"), program) or 0
                   for label in ("toolkit X thread", "toolkit timer thread"))
    fl_total = f.median((over, "whole program", "% of a core"), "floor")
    if not fl_total:
        return ""
    return ("The toolkit's X and timer threads take %.2f %% of a core in the editor and "
            "%.2f %% in the floor, where they are %.0f %% of its total: with a main thread "
            "that never woke, the editor would still stand at %.2f× the floor."
            % (kit("editor"), kit("floor"), 100 * kit("floor") / fl_total,
               kit("editor") / fl_total))


def missing(f):
    """The cells that should hold figures and do not (only the editor has an
    open-file dialog)."""
    gaps = []
    for row in f.rows:
        for column in ("floor", "editor"):
            if not f.get(row, column) and not (column == "floor" and "dialog" in row[1]
                                                and row[0] == "Memory"):
                gaps.append("%s, %s (%s)" % (row[0], row[1], column))
    return gaps


def write_tsv(f, path):
    with open(path, "w") as out:
        out.write("section\tmeasure\tunit\tprogram\tn\tmin\tmedian\tmax\n")
        for row in f.rows:
            for column in ("floor", "editor"):
                s = f.get(row, column)
                if s:
                    out.write("%s\t%s\t%s\t%s\t%d\t%.4f\t%.4f\t%.4f\n"
                              % (row + (column, len(s), min(s), statistics.median(s), max(s))))


def plot(f, sizes, out_dir):
    """writeback.png: ms per save against save size, one line per way."""
    fd, data = tempfile.mkstemp(prefix="writeback-", suffix=".dat")
    with os.fdopen(fd, "w") as out:
        out.write("# bytes raw_min raw_med raw_max inplace_min inplace_med inplace_max "
                  "rewrite_min rewrite_med rewrite_max\n")
        for name, size in sizes:
            fields = [str(size)]
            for way, column in (("in-place", "floor"), ("in-place", "editor"),
                                ("rewrite", "editor")):
                s = f.get(("Write-back, %s save" % name, WAY_NAMES[way], "ms per save"),
                          column)
                fields += ["%.4f" % v for v in (min(s), statistics.median(s), max(s))]
            out.write(" ".join(fields) + "\n")
    png = os.path.join(out_dir, "writeback.png")
    script = """
set terminal png size 720,440
set output '%s'
set logscale xy
set xtics (%s)
set xlabel "save size (bytes)"
set ylabel "ms per save (median; bars: min to max)"
set key below
set grid
set title "Saving one edit: time against save size"
plot '%s' using 1:3:2:4 with yerrorlines lw 2 title "186-byte pwrite + fsync (the physical floor)", \\
     '' using 1:6:5:7 with yerrorlines lw 2 title "in place (the editor's write-back)", \\
     '' using 1:9:8:10 with yerrorlines lw 2 title "whole-file rewrite"
""" % (png, ", ".join('"%s" %d' % s for s in sizes), data)
    r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    os.unlink(data)
    if r.returncode != 0 or not os.path.exists(png):
        raise harness.Failure("gnuplot failed: " + r.stderr)
    return png


def report(f, args, loads, started, finished, image):
    head = ("Measured %s UTC by `bench/run.sh%s` in %.0f s: %d processor cores (%s), "
            "Linux %s; load average %s before and %s after."
            % (started.strftime("%Y-%m-%d %H:%M"), " --quick" if args.quick else "",
               (finished - started).total_seconds(), os.cpu_count(), platform.machine(),
               platform.release(), loads[0], loads[1]))
    how = ("Runs: %d starts of each program for start-up, %d runs of each for idle "
           "(%g s per figure), latency (%d actions per run) and memory, %d runs of each "
           "way of saving; the programs take turns. Cells: median (smallest–largest). "
           "In the write-back rows the floor is the physical one: the 186-byte block "
           "written with one pwrite and flushed with fsync."
           % (args.startups, args.runs, args.idle, args.reactions, args.writebacks))
    parts = [head, "", how, "", table(f), "", verdict(f), toolkit_share(f)]
    if image:
        parts += ["", "![Write-back time against save size](%s)" % image]
    return "\n".join(parts) + "\n"


def update_readme(readme, text):
    with open(readme) as fh:
        content = fh.read()
    begin, end = content.find(MARK_BEGIN), content.find(MARK_END)
    if begin < 0 or end < begin:
        raise harness.Failure("%s has no section between %r and %r"
                              % (readme, MARK_BEGIN, MARK_END))
    content = content[:begin + len(MARK_BEGIN)] + "\n" + text + content[end:]
    with open(readme, "w") as fh:
        fh.write(content)


def load_average():
    with open("/proc/loadavg") as fh:
        return " ".join(fh.read().split()[:3])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="the build folder")
    p.add_argument("--out", required=True, help="where the figures go")
    p.add_argument("--quick", action="store_true", help="a short run, for the tests")
    p.add_argument("--big", action="store_true", help="also the 1 GiB save")
    p.add_argument("--readme", help="a README whose Performance section gets the table")
    p.add_argument("--scale", type=int, default=1, choices=range(1, 5),
                   help="the editor's window scale (its --scale)")
    args = p.parse_args()
    if args.quick:
        args.startups, args.runs, args.idle, args.reactions = 1, 1, 1.0, 2
        args.writebacks, args.rounds = 1, 10
    else:
        args.startups, args.runs, args.idle, args.reactions = 7, 3, 10.0, 20
        args.writebacks, args.rounds = 5, 200

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zkt-bench-", dir=os.path.abspath(args.build))
    started = datetime.datetime.now(datetime.timezone.utc)
    loads = [load_average()]
    try:
        bench = Bench(args, work)
        bench.run()
    except harness.Failure as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    loads.append(load_average())
    finished = datetime.datetime.now(datetime.timezone.utc)

    f = bench.figures
    gaps = missing(f)
    if gaps:
        print("bench: no figures for: %s" % "; ".join(gaps), file=sys.stderr)
        return 1
    png = plot(f, bench.sizes_done, args.out)
    write_tsv(f, os.path.join(args.out, "performance.tsv"))
    text = report(f, args, loads, started, finished, os.path.basename(png))
    with open(os.path.join(args.out, "performance.md"), "w") as fh:
        fh.write("# Performance\n\n" + text)
    print(text)
    if args.readme:
        rel = os.path.relpath(png, os.path.dirname(os.path.abspath(args.readme)))
        update_readme(args.readme, report(f, args, loads, started, finished, rel))
    return 0


if __name__ == "__main__":
    sys.exit(main())
