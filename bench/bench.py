"""Measures the editor beside the toolkit's floors; run through bench/run.sh.

Everything a person would notice, taken from outside the programs: start-up
and reactions read from the X server (bench-xprobe), processor time per
thread (the kernel's run time in nanoseconds) and memory from /proc, and the
cost of saving an edit (bench-writeback) on a named file system. The
programs run in turn, several times, in a private X server; every figure is
given as its median with the smallest and largest of the runs, and a goal is
judged on those ranges: where they overlap, the verdict is "within noise".
Prints the tables and writes the figures (performance.tsv) and a plot of
write-back time against save size (writeback.png, with gnuplot) into the
output folder; given --doc, also puts the tables into that file between its
two marks.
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

FLOOR_TITLE = "zkt-editor floor"
# A program's first frame: a pixel of the last record it draws, in its colour.
FLOOR_FIRST_FRAME = (345, 5, "1e1e1e")          # the cleared window
EDITOR_FIRST_FRAME = (275, 245, "e6e6e6")       # the third list's "-" button

EDITOR_PATH = "run/zkt-editor"

# The programs with a window, in the order of the table's columns:
# name -> (heading, window title, first-frame pixel, build path, arguments).
# The editor (any entry run from EDITOR_PATH) is given the save after its
# arguments.
PROGRAMS = {
    "floor": ("Busy floor: the toolkit's own loop, a pass every ms", FLOOR_TITLE,
              FLOOR_FIRST_FRAME, "bench/bench-floor", []),
    "blocked": ("Blocked floor: main thread asleep until input", FLOOR_TITLE,
                FLOOR_FIRST_FRAME, "bench/bench-floor", ["--blocked"]),
    "editor": ("Editor", harness.EDITOR_TITLE, EDITOR_FIRST_FRAME, EDITOR_PATH, []),
}

# The ways of saving one edit (bench-writeback's first argument), in the
# order of the write-back table's columns: way -> heading.
WAYS = {
    "raw": "Physical floor: the 186-byte block, one pwrite + fsync",
    "in-place": "Editor: write_back_save, in place",
    "rewrite": "What rewriting the whole file costs",
}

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

CLICK = 'a click on "+" to the new value on screen (floors: to their new grey)'
KEY = "a key (Down, Up) in a list to the new selection on screen (floors: to their new grey)"


class Figures:
    """Samples by (row, column); a row is (section, measure, unit), a column
    a program or a way of saving."""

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
    """{tid: (comm, start, cpu seconds, sleeps)} of a running process: the
    time the thread ran, as the kernel counts it in nanoseconds (schedstat),
    and the times it went to sleep (voluntary context switches, status)."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "stat") as f:
                raw = f.read()
            with open(base + "comm") as f:
                comm = f.read().strip()
            with open(base + "schedstat") as f:
                ran_ns = int(f.read().split()[0])
            with open(base + "status") as f:
                sleeps = next(int(line.split()[1]) for line in f
                              if line.startswith("voluntary_ctxt_switches:"))
        except OSError:
            continue
        # after the name: state is field 3 of stat, starttime 22
        start = int(raw[raw.rindex(")") + 2:].split()[19])
        found[int(tid)] = (comm, start, ran_ns / 1e9, sleeps)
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


def file_system(folder):
    """The file system a folder is on, as /proc/self/mountinfo names it:
    "ext4 (/dev/vda, mounted at /)"."""
    st = os.stat(folder)
    dev = "%d:%d" % (os.major(st.st_dev), os.minor(st.st_dev))
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[2] == dev:
                rest = fields[fields.index("-") + 1:]
                return "%s (%s, mounted at %s)" % (rest[0], rest[1], fields[4])
    r = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True)
    return r.stdout.strip() or "unknown"


# ---------------------------------------------------------------- programs

class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        # the editor's window scale (--scale); the points below are its
        # points at scale 1
        self.scale = getattr(args, "scale", 1)
        self.exe = {name: os.path.join(os.path.abspath(args.build), path) for name, path in (
            ("xprobe", "bench/bench-xprobe"), ("writeback", "bench/bench-writeback"),
            ("make-save", "tools/make-save"), ("x-win", "tools/x11/x-win"))}
        for name, (_, _, _, path, _) in PROGRAMS.items():
            self.exe[name] = os.path.join(os.path.abspath(args.build), path)
        for name, path in self.exe.items():
            if not os.access(path, os.X_OK):
                raise harness.Failure("%s is not built (%s)" % (name, path))
        # the editor runs from a copy, so its debug log lands in the work folder
        editor = os.path.join(work, "zkt-editor")
        harness.copy_program(os.path.join(os.path.abspath(args.build), EDITOR_PATH), editor)
        for name, (_, _, _, path, _) in PROGRAMS.items():
            if path == EDITOR_PATH:
                self.exe[name] = editor
        self.exe["editor"] = editor
        self.save = harness.make_save(self.exe["make-save"], os.path.join(work, "save.dat"))
        self.figures = Figures()
        self.sizes_done = []
        self.file_system = "-"

    def start(self, program):
        """Starts a program, waits for its first frame; gives (pid, ms to
        window, ms to first frame). The program "dialog" is the editor given
        no save: its open-file dialog. The editor runs at self.scale."""
        scale = ["--scale", str(self.scale)] if self.scale != 1 else []
        if program == "dialog":
            title, pixel, command = harness.CHOOSER_TITLE, None, [self.exe["editor"]] + scale
        else:
            _, title, pixel, path, extra = PROGRAMS[program]
            editor = path == EDITOR_PATH
            if editor and pixel:
                pixel = (pixel[0] * self.scale, pixel[1] * self.scale, pixel[2])
            command = [self.exe[program]] + extra + (scale + [self.save] if editor else [])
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
    def startup(self):
        f = self.figures
        row_frame = ("Start-up", "exec to the first frame (editor given a save)", "ms")
        row_dialog = ("Start-up", "exec to the open-file dialog on screen (editor given "
                      "no save; beside the floors' first frame)", "ms")
        row_dialog_peak = ("Memory", "peak resident size with the open-file dialog on screen",
                           "MiB")
        row_dialog_now = ("Memory", "resident size with the open-file dialog on screen",
                          "MiB")
        programs = list(PROGRAMS) + ["dialog"]
        for i in range(self.args.startups):
            for program in programs[i % len(programs):] + programs[:i % len(programs)]:
                pid, to_window, to_frame = self.start(program)
                if program == "dialog":
                    f.add(row_dialog, "editor", to_window)
                    time.sleep(1.0)
                    peak, now = memory(pid)
                    f.add(row_dialog_peak, "editor", peak)
                    f.add(row_dialog_now, "editor", now)
                else:
                    f.add(row_frame, program, to_frame)
                    if PROGRAMS[program][3] != EDITOR_PATH:
                        f.add(row_dialog, program, to_frame)
                self.stop(pid)
            log("start-up run %d of %d done" % (i + 1, self.args.startups))

    def behaviour(self, screen):
        """Idle processor time, reactions and memory of one open program;
        each run gives one figure per row and program (of the reactions, the
        median of the run's actions, and every action in a row of its own)."""
        f = self.figures
        programs = list(PROGRAMS)
        for i in range(self.args.runs):
            for program in programs[i % len(programs):] + programs[:i % len(programs)]:
                title = PROGRAMS[program][1]
                pid, _, _ = self.start(program)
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
                            f.add(("Idle, pointer %s" % where, label + ": wake-ups",
                                   "per second"), program, wakes)
                    clicks = self.react(title, "click", RAISE + LOWER, self.args.reactions)
                    # the list takes the keys once clicked, while the pointer stays on it
                    self.pointer(screen, window, *FIRST_ITEM)
                    screen.xdotool("click", 1)
                    time.sleep(0.6)
                    self.pointer(screen, window, *LIST_REST)
                    time.sleep(0.3)
                    keys = self.react(title, "key", ("Down", "Up"), self.args.reactions)
                    for what, times in ((CLICK, clicks), (KEY, keys)):
                        f.add(("Input latency", what + ": median of a run", "ms"), program,
                              statistics.median(times))
                    for what, times in ((CLICK, clicks), (KEY, keys)):
                        for v in times:
                            f.add(("Input latency", what + ": every action", "ms"), program, v)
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
        self.file_system = file_system(folder)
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
            for i in range(self.args.writebacks):
                for way in WAYS:
                    # a whole-file rewrite of a big save is slow: fewer rounds
                    rounds = self.args.rounds if way != "rewrite" else max(
                        1, min(self.args.rounds, (200 << 20) // size))
                    r = subprocess.run([self.exe["writeback"], way, path, str(rounds)],
                                       capture_output=True, text=True, timeout=900)
                    if r.returncode != 0:
                        raise harness.Failure("bench-writeback %s: %s" % (way, r.stderr))
                    ms, peak_kib = r.stdout.split()
                    f.add(("Write-back, %s save" % name, "time per save", "ms"), way, float(ms))
                    f.add(("Write-back, %s save" % name, "peak resident size", "MiB"), way,
                          int(peak_kib) / 1024.0)
            self.sizes_done.append((name, size))
            os.unlink(path)
            log("write-back of the %s save done" % name)

    def run(self):
        with harness.XServer(self.work, size="1024x768x24") as server:
            home = os.path.join(self.work, "home")
            self.env = harness.private_env(server.display, home)
            screen = harness.Display(server.display, self.exe["x-win"])
            screen.xdotool("mousemove", *POINTER_AWAY)
            self.startup()
            self.behaviour(screen)
        self.writeback()


# ---------------------------------------------------------------- judging

def compare(a, b):
    """How the samples a stand against b: "lower", "higher" or "within
    noise" where the ranges (smallest to largest) overlap."""
    if max(a) < min(b):
        return "lower"
    if min(a) > max(b):
        return "higher"
    return "within noise"


def judge(values, limit_low, limit_high):
    """A goal "at most the limit", where the limit itself has a range
    (limit_low to limit_high): met when every run is within the lowest
    limit, not met when every run is beyond the highest, else within
    noise."""
    if max(values) <= limit_low:
        return "met"
    if min(values) > limit_high:
        return "not met"
    return "within noise"


def span(values, fmt="%.2f"):
    return (fmt + " (" + fmt + "–" + fmt + ")") % (statistics.median(values), min(values),
                                                    max(values))


# The idle goal, the pointer resting over the window or away from it: the
# editor's whole program at most IDLE_SHARE times the blocked floor's
# processor time (the toolkit left as it is: the fair floor) and at most
# IDLE_WAKEUPS wake-ups a second; its main thread at most MAIN_SHARE % of a
# core; and its click and key latency at most LATENCY_MORE ms above the busy
# floor's.
IDLE_SHARE = 0.2
IDLE_WAKEUPS = 150
MAIN_SHARE = 0.5
LATENCY_MORE = 5


def verdict(f):
    """The idle goal, judged on the ranges of the runs, against the blocked
    floor, and beside the busy one."""
    over = "Idle, pointer over the window"
    total = {p: f.get((over, "whole program", "% of a core"), p) for p in PROGRAMS}
    if not f.get((over, "main thread", "% of a core"), "editor") or not all(total.values()):
        return "The idle goal could not be judged: figures are missing."
    parts, outcomes = [], []

    def goal(outcome, text):
        outcomes.append(outcome)
        parts.append("%s: %s" % (text, outcome))

    for where in ("over the window", "away from it"):
        sec = "Idle, pointer " + where
        main = f.get((sec, "main thread", "% of a core"), "editor")
        if main:
            goal(judge(main, MAIN_SHARE, MAIN_SHARE),
                 "pointer %s, main thread %s %% of a core (goal: at most %g %%)"
                 % (where, span(main), MAIN_SHARE))
        e = f.get((sec, "whole program", "% of a core"), "editor")
        b = f.get((sec, "whole program", "% of a core"), "blocked")
        if e and b:
            goal(judge(e, IDLE_SHARE * min(b), IDLE_SHARE * max(b)),
                 "pointer %s, whole program %s %% against %g× the blocked floor's %s %%, "
                 "that is %.2f to %.2f %% (goal: at most that)"
                 % (where, span(e), IDLE_SHARE, span(b), IDLE_SHARE * min(b),
                    IDLE_SHARE * max(b)))
        w = f.get((sec, "whole program: wake-ups", "per second"), "editor")
        if w:
            goal(judge(w, IDLE_WAKEUPS, IDLE_WAKEUPS),
                 "pointer %s, whole program %s wake-ups a second (goal: at most %d)"
                 % (where, span(w, "%.0f"), IDLE_WAKEUPS))
    for name, what in (("click", CLICK), ("key", KEY)):
        row = ("Input latency", what + ": median of a run", "ms")
        e, fl = f.get(row, "editor"), f.get(row, "floor")
        if e and fl:
            goal(judge(e, min(fl) + LATENCY_MORE, max(fl) + LATENCY_MORE),
                 "%s latency, median of each run, %s ms against the busy floor's %s ms "
                 "(goal: at most %g ms more)"
                 % (name, span(e, "%.1f"), span(fl, "%.1f"), LATENCY_MORE))
    overall = ("not met" if "not met" in outcomes else
               "within noise" if "within noise" in outcomes else "met")
    text = ("**The idle goal:** %s. **Overall: %s.**"
            % ("; ".join(parts), {
                "met": "the goal is met",
                "not met": "the goal is not met",
                "within noise": "within noise (the runs' ranges straddle a limit)"}[overall]))

    blocked = total["blocked"]
    fl = total["floor"]
    side = compare(total["editor"], blocked)
    text += ("\n\n**Beside the floors**, pointer over the window: the blocked floor (the "
             "same window, input and timer, its main thread asleep until input comes, the "
             "toolkit's threads left to run) costs %s %% of a core, %.2f× the busy floor's %s "
             "%% at the medians. The editor's whole program is %s the blocked floor's (%s %% "
             "against %s %%)."
             % (span(blocked), statistics.median(blocked) / statistics.median(fl), span(fl),
                {"lower": "lower than", "higher": "higher than",
                 "within noise": "within noise of"}[side],
                span(total["editor"]), span(blocked)))
    for label in ("toolkit X thread", "toolkit timer thread"):
        e = f.get((over, label, "% of a core"), "editor")
        b = f.get((over, label, "% of a core"), "blocked")
        ew = f.get((over, label + ": wake-ups", "per second"), "editor")
        bw = f.get((over, label + ": wake-ups", "per second"), "blocked")
        if e and b and ew and bw:
            side = compare(e, b)
            text += (" The %s: %s %% and %s wake-ups a second in the editor, %s %% and %s "
                     "in the blocked floor (%s)."
                     % (label.replace("toolkit ", "toolkit's "), span(e), span(ew, "%.0f"),
                        span(b), span(bw, "%.0f"),
                        "within noise" if side == "within noise" else "editor " + side))
    return text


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


def ratio(f, row, a, b):
    """The medians' ratio, and whether the ranges overlap."""
    x, y = f.median(row, a), f.median(row, b)
    if x is None or y is None or y == 0:
        return "-"
    r = x / y
    text = ("0" if r == 0 else "%.2g" % r if r < 0.1 else "%.2f" % r if r < 10
            else "%.0f" % r)
    if compare(f.get(row, a), f.get(row, b)) == "within noise":
        text += " (within noise)"
    return text


def table(f, rows, columns, ratios, extra=None):
    """A Markdown table: one column per (key, heading), then the ratios
    (a, b, heading); extra is (heading, {section: text}) put before them."""
    head = ["What", "Unit"] + [h for _, h in columns]
    if extra:
        head.append(extra[0])
    head += [h for _, _, h in ratios]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in rows:
        sec, measure, unit = row
        cells = ["%s: %s" % (sec, measure), unit]
        cells += [cell(f.get(row, key), unit) for key, _ in columns]
        if extra:
            cells.append(extra[1].get(sec, "-"))
        cells += [ratio(f, row, a, b) for a, b, _ in ratios]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def window_rows(f):
    return [r for r in f.rows if not r[0].startswith("Write-back")]


def writeback_rows(f):
    return [r for r in f.rows if r[0].startswith("Write-back")]


def missing(f):
    """The cells that should hold figures and do not (only the editor has an
    open-file dialog)."""
    gaps = []
    for row in window_rows(f):
        for column in PROGRAMS:
            if not f.get(row, column) and not (column != "editor" and "dialog" in row[1]
                                               and row[0] == "Memory"):
                gaps.append("%s, %s (%s)" % (row[0], row[1], column))
    for row in writeback_rows(f):
        for way in WAYS:
            if not f.get(row, way):
                gaps.append("%s, %s (%s)" % (row[0], row[1], way))
    return gaps


def write_tsv(f, path, fs):
    with open(path, "w") as out:
        out.write("section\tmeasure\tunit\tcolumn\tn\tmin\tmedian\tmax\tfile system\n")
        for row in f.rows:
            for column in list(PROGRAMS) + list(WAYS):
                s = f.get(row, column)
                if s:
                    out.write("%s\t%s\t%s\t%s\t%d\t%.4f\t%.4f\t%.4f\t%s\n"
                              % (row + (column, len(s), min(s), statistics.median(s), max(s),
                                        fs if row[0].startswith("Write-back") else "-")))


def plot(f, sizes, out_dir, fs):
    """writeback.png: ms per save against save size, one line per way."""
    fd, data = tempfile.mkstemp(prefix="writeback-", suffix=".dat")
    with os.fdopen(fd, "w") as out:
        out.write("# bytes, then min median max of each way: %s\n" % " ".join(WAYS))
        for name, size in sizes:
            fields = [str(size)]
            for way in WAYS:
                s = f.get(("Write-back, %s save" % name, "time per save", "ms"), way)
                fields += ["%.4f" % v for v in (min(s), statistics.median(s), max(s))]
            out.write(" ".join(fields) + "\n")
    png = os.path.join(out_dir, "writeback.png")
    lines = []
    for i, way in enumerate(WAYS):
        lines.append("'%s' using 1:%d:%d:%d with yerrorlines lw 2 title \"%s\""
                     % (data if i == 0 else "", 3 * i + 3, 3 * i + 2, 3 * i + 4,
                        WAYS[way].replace('"', "'")))
    script = """
set terminal png size 720,460 noenhanced
set output '%s'
set logscale xy
set xtics (%s)
set xlabel "save size (bytes)"
set ylabel "ms per save (median; bars: min to max)"
set key below
set grid
set title "Saving one edit on %s"
plot %s
""" % (png, ", ".join('"%s" %d' % s for s in sizes), fs.replace('"', "'"),
       ", \\\n     ".join(lines))
    r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    os.unlink(data)
    if r.returncode != 0 or not os.path.exists(png):
        raise harness.Failure("gnuplot failed: " + r.stderr)
    return png


def report(f, args, loads, started, finished, fs, image):
    head = ("Measured %s UTC by `bench/run.sh%s` in %.0f s: %d processor cores (%s), "
            "Linux %s; load average %s before and %s after."
            % (started.strftime("%Y-%m-%d %H:%M"), " --quick" if args.quick else "",
               (finished - started).total_seconds(), os.cpu_count(), platform.machine(),
               platform.release(), loads[0], loads[1]))
    how = ("Runs: %d starts of each program for start-up; %d runs of each for idle "
           "(%g s per figure), latency (%d clicks and %d keys per run) and memory; %d runs "
           "of each way of saving. The programs take turns. Cells: median (smallest–largest) "
           "of the runs; a ratio is of the medians, marked \"within noise\" where the two "
           "ranges overlap." % (args.startups, args.runs, args.idle, args.reactions,
                                args.reactions, args.writebacks))
    window = table(f, window_rows(f),
                   [(p, PROGRAMS[p][0]) for p in PROGRAMS],
                   [("editor", "floor", "Editor / busy floor"),
                    ("editor", "blocked", "Editor / blocked floor")])
    saving = table(f, writeback_rows(f), [(w, WAYS[w]) for w in WAYS],
                   [("in-place", "raw", "Editor / physical floor")],
                   ("File system", {"Write-back, %s save" % n: fs for n, _ in SIZES}))
    parts = [head, "", how, "", "### The open window", "", window, "", verdict(f), "",
             "### Saving an edit", "",
             "Every way ends with fsync, so all promise the same durability. The saves are "
             "written in a folder on %s." % fs, "", saving]
    if image:
        parts += ["", "![Write-back time against save size](%s)" % image]
    return "\n".join(parts) + "\n"


def update_doc(doc, text):
    with open(doc) as fh:
        content = fh.read()
    begin, end = content.find(MARK_BEGIN), content.find(MARK_END)
    if begin < 0 or end < begin:
        raise harness.Failure("%s has no section between %r and %r"
                              % (doc, MARK_BEGIN, MARK_END))
    content = content[:begin + len(MARK_BEGIN)] + "\n" + text + content[end:]
    with open(doc, "w") as fh:
        fh.write(content)


def load_average():
    with open("/proc/loadavg") as fh:
        return " ".join(fh.read().split()[:3])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, help="the build folder")
    p.add_argument("--out", required=True, help="where the figures and the plot go")
    p.add_argument("--quick", action="store_true", help="a short run, for the tests")
    p.add_argument("--big", action="store_true", help="also the 1 GiB save")
    p.add_argument("--doc", help="a Markdown file whose marked section gets the tables")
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
    fs = bench.file_system
    png = plot(f, bench.sizes_done, args.out, fs)
    write_tsv(f, os.path.join(args.out, "performance.tsv"), fs)
    print(report(f, args, loads, started, finished, fs, None))
    if args.doc:
        rel = os.path.relpath(png, os.path.dirname(os.path.abspath(args.doc)))
        update_doc(args.doc, report(f, args, loads, started, finished, fs, rel))
    return 0


if __name__ == "__main__":
    sys.exit(main())
