#!/usr/bin/env python3
"""End-to-end cases: the real editor in a private X server, driven with real
input, checked by windows, pixels, the save's bytes, the log and the exit
status.

  editor_e2e.py --editor PATH --make-save PATH --x-win PATH [--only TEXT]...
                [--prefix=COMMAND] [--keep]

--prefix gives words put before the editor's path in the command that starts
it (shell-quoted, e.g. --prefix="strace -f -o trace" or --prefix=wine);
--only runs the cases whose name contains the text.
"""

import argparse
import os
import shlex
import shutil
import stat
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

WARN_TITLE = "Load of file failed."
NOT_SAVED_TITLE = "Changes not saved"


class Suite:
    def __init__(self, args, screen):
        self.args = args
        self.screen = screen
        self.root = h.temp_dir("zkt-e2e-")
        self.runs = []

    def case_dir(self, name):
        d = os.path.join(self.root, name.replace(" ", "_").replace("/", "_"))
        os.makedirs(d)
        return d

    def new_run(self, workdir):
        env = h.private_env(self.screen.display, os.path.join(workdir, "home"))
        run = h.EditorRun(self.args.editor, workdir, env, self.args.prefix)
        self.runs.append(run)
        return run

    def save(self, workdir, *make_args, name="save.bin"):
        return h.make_save(self.args.make_save, os.path.join(workdir, name), *make_args)

    def start(self, workdir):
        """Starts the editor; gives the run and its open-file dialog."""
        run, chooser = h.start_until_window(lambda: self.new_run(workdir), self.screen,
                                            {h.CHOOSER_TITLE})
        if chooser is None:
            raise h.Failure("no open-file dialog; " + run.describe())
        return run, chooser

    def open_editor(self, workdir, path):
        """Starts the editor on a save; gives the run and its drawn window."""
        run, chooser = self.start(workdir)
        h.gtk_choose(self.screen, chooser, path)
        window = self.screen.wait_for(lambda: self.screen.find(h.EDITOR_TITLE), 20,
                                      still=run.running, describe="the editor window")
        if window is None:
            raise h.Failure("the editor window never appeared; " + run.describe())
        if (window.w, window.h) != h.EDITOR_SIZE:
            raise h.Failure("editor window is %dx%d" % (window.w, window.h))
        h.wait_drawn(self.screen, window)
        return run, window

    def escape(self, window):
        self.screen.point_at(window, 300, 300)   # the panel: no object there
        self.screen.keys("Escape")


# ---------------------------------------------------------------- steps

def do_steps(suite, window, steps):
    s = suite.screen
    for step in steps:
        kind = step[0]
        if kind == "select":
            h.select_item(s, window, step[1], step[2])
        elif kind == "raise":
            h.press_button(s, window, h.RAISE[step[1]])
        elif kind == "lower":
            h.press_button(s, window, h.LOWER[step[1]])
        elif kind == "drag":       # press on a button, release at a point
            bx, by = h.RAISE[step[1]] if step[2] == "+" else h.LOWER[step[1]]
            s.drag(window, bx + 15, by + 15, step[3], step[4])
        elif kind == "hover":      # the pointer over a point (focus follows it)
            s.point_at(window, step[1], step[2])
            time.sleep(0.2)
        elif kind == "focused":    # check that a button shows the focus
            origin = h.RAISE[step[1]] if step[2] == "+" else h.LOWER[step[1]]
            if not h.button_has_focus(s.grab_window(window), origin):
                raise h.Failure("the %s button of list %d does not show the focus"
                                % (step[2], step[1]))
        elif kind == "keys":
            s.keys(*step[1:])
        else:
            raise ValueError(kind)


def expected_bytes(before, changes):
    """before with stat entries set: changes maps entry -> step count."""
    data = bytearray(before)
    for entry, by in changes.items():
        at = h.entry_offset(entry)
        v = (h.le16(before, at) + by) & 0xFFFF
        data[at], data[at + 1] = v & 0xFF, v >> 8
    return bytes(data)


def describe_changes(before, after, limit=12):
    ch = h.byte_changes(before, after)
    shown = ", ".join("@%d %s->%s" % c for c in ch[:limit])
    return "%d byte(s) differ%s%s" % (len(ch), ": " if ch else "", shown) + \
        (" ..." if len(ch) > limit else "")


# Editing cases: fixture options, what the person does, how the window is
# closed, and the expected steps per stat entry (all other bytes unchanged).
DAZE = ("select", 1, 8)      # second list, item 8: stat entry 50
EDIT_CASES = [
    ("one edit: DAZE +1 across the low byte", ["--stat", "50=255"],
     [DAZE, ("raise", 1)], "escape", {50: +1}),
    ("second list's + uses only its own selection",
     ["--stat", "3=10", "--stat", "85=10", "--stat", "40=10"],
     [("select", 0, 3), ("select", 2, 5), ("raise", 1)], "escape", {40: +1}),
    ("first and third lists keep their selections when the second changes",
     ["--stat", "0=10", "--stat", "80=10", "--stat", "43=10"],
     [("select", 1, 3), ("raise", 0), ("lower", 2)], "escape", {0: +1, 80: -1}),
    ("selection below the visible lines, several steps",
     ["--stat", "22=5", "--stat", "92=5"],
     [("select", 0, 18), ("raise", 0), ("raise", 0), ("raise", 0),
      ("select", 2, 12), ("lower", 2), ("lower", 2)], "escape", {22: +3, 92: -2}),
    ("wrap at both ends", ["--stat", "50=32767", "--stat", "85=-32768"],
     [DAZE, ("raise", 1), ("select", 2, 5), ("lower", 2)], "escape",
     {50: +1, 85: -1}),
    ("press +, move off, release on the panel: one step", ["--stat", "50=7"],
     [DAZE, ("drag", 1, "+", 150, 300)], "escape", {50: +1}),
    ("press -, move off, release on the other button: one step", ["--stat", "50=7"],
     [DAZE, ("drag", 1, "-", 245, 195)], "escape", {50: -1}),
    ("Enter and Space on a button under the pointer step nothing", [],
     [("hover", 245, 195), ("focused", 1, "+"),
      ("keys", "Return", "space", "KP_Enter", "space"),
      ("hover", 285, 115), ("focused", 0, "-"), ("keys", "Return", "space")], "escape", {}),
    ("Enter and Space on a button focused with Tab step nothing", [],
     [("hover", 300, 300), ("keys", "Tab", "Tab", "Tab", "Tab"), ("focused", 0, "+"),
      ("keys", "Return", "space", "Return"), ("keys", "Tab", "Tab"), ("focused", 1, "+"),
      ("keys", "space", "Return", "space")], "escape", {}),
    ("close control writes back", ["--stat", "50=255"],
     [DAZE, ("raise", 1)], "close", {50: +1}),
    ("close control with no edit leaves the file as it was", [], [], "close", {}),
    ("Escape with no edit leaves the file as it was", [], [], "escape", {}),
]


def edit_case(suite, wd, fixture, steps, ending, changes):
    path = suite.save(wd, *fixture)
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    do_steps(suite, window, steps)
    if ending == "escape":
        suite.escape(window)
    else:
        suite.screen.close(window)
    status = run.wait(20)
    after = h.snapshot(path)
    want = expected_bytes(before["data"], changes)
    problems = []
    if status != 0:
        problems.append("exit status %s (stderr %r)" % (status, run.stderr.strip()))
    if after["data"] != want:
        problems.append("save wrong: against the expected, %s; against the original, %s"
                        % (describe_changes(want, after["data"]),
                           describe_changes(before["data"], after["data"])))
    if after["ino"] != before["ino"] or after["mode"] != before["mode"]:
        problems.append("file replaced: inode %d->%d, mode %o->%o" % (
            before["ino"], after["ino"], before["mode"], after["mode"]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 0, %s" % describe_changes(before["data"], after["data"])


# ---------------------------------------------------------------- other cases

def case_help_log(suite, wd):
    path = suite.save(wd)
    run, window = suite.open_editor(wd, path)
    suite.screen.point_at(window, 300, 300)
    suite.screen.keys("F1")
    suite.screen.keys("F1")
    time.sleep(0.5)
    if suite.screen.find(h.EDITOR_TITLE) is None:
        raise h.Failure("the editor window went away after F1; " + run.describe())
    with open(run.log_path, "rb") as f:
        log = f.read()
    suite.escape(window)
    status = run.wait(20)
    if log != b"\nThis program\nThis program":
        raise h.Failure("log after F1 twice is %r" % log)
    if status != 0:
        raise h.Failure("first run: " + run.describe())
    # a second run with no F1 empties the log
    run, window = suite.open_editor(wd, path)
    suite.escape(window)
    status = run.wait(20)
    with open(run.log_path, "rb") as f:
        again = f.read()
    if again != b"" or status != 0:
        raise h.Failure("second run: log %r, %s" % (again, run.describe()))
    return "log %r, then empty" % log


def case_log_elsewhere(suite, wd):
    """The folder of the program cannot take the log: it goes to the user's
    state folder; when that cannot be made either, the editor runs without a
    log and says so once."""
    path = suite.save(wd)
    beside = os.path.join(wd, "Kdebug.txt")
    with open(beside, "wb") as f:
        f.write(b"kept")
    ok, why = chattr(beside, "+i")
    if not ok:
        raise Skip("chattr +i does not work here: %s" % why)
    try:
        said = []
        for state_usable in (True, False):
            run, window = suite.open_editor(wd, path)
            state = os.path.join(run.env["XDG_STATE_HOME"], "zkt-editor")
            suite.screen.point_at(window, 300, 300)
            suite.screen.keys("F1")
            time.sleep(0.5)
            suite.escape(window)
            status = run.wait(20)
            with open(beside, "rb") as f:
                if f.read() != b"kept":
                    raise h.Failure("the log beside the program was written to")
            notices = run.stderr.count("no debug log")
            if state_usable:
                with open(os.path.join(state, "Kdebug.txt"), "rb") as f:
                    log = f.read()
                if status != 0 or log != b"\nThis program" or notices:
                    raise h.Failure("state-folder log %r; %s" % (log, run.describe()))
                said.append("log in the state folder: %r" % log)
                # next run: a file where the state folder would be
                shutil.rmtree(state)
                open(state, "wb").close()
            else:
                if status != 0 or notices != 1:
                    raise h.Failure("no log anywhere: %d notice(s); %s"
                                    % (notices, run.describe()))
                said.append("then no log, one notice: %r" % run.stderr.strip())
        return "; ".join(said)
    finally:
        chattr(beside, "-i")


def dismiss_warning(suite, run, title, how, editor_window_allowed=False):
    """Waits for the warning box, dismisses it; unless allowed, fails when
    the editor window is open beside it."""
    s = suite.screen
    box = s.wait_for(lambda: s.find(title), 20, still=run.running,
                     describe="a box titled %r" % title)
    if box is None:
        raise h.Failure("no box titled %r; %s" % (title, run.describe()))
    seen = [w.name for w in s.windows()]
    if h.EDITOR_TITLE in seen and not editor_window_allowed:
        raise h.Failure("the editor window is open beside the box: %s" % seen)
    if how == "return":
        s.point_at(box, box.w // 2, box.h // 2)
        s.keys("Return")
    else:
        s.close(box)
    s.wait_for(lambda: s.find(title) is None, 10, describe="the box to go")
    return seen


def watch_for_editor(suite, run, seen):
    """Records every window shown until the run ends."""
    while run.running():
        seen.update(w.name for w in suite.screen.windows())
        time.sleep(h.POLL)


CANCEL_WAYS = [("Escape", ["Escape"]), ("Cancel via the dialog's close control", None)]


def case_cancel(suite, wd, way):
    path = suite.save(wd)
    before = h.snapshot(path)
    log = os.path.join(wd, "Kdebug.txt")
    with open(log, "w") as f:
        f.write("from an earlier run\n")
    os.utime(log, ns=(1_500_000_000_000_000_000, 1_500_000_000_000_000_000))
    log_before = h.snapshot(log)
    run, chooser = suite.start(wd)
    if way:
        suite.screen.point_at(chooser, 500, 380)
        suite.screen.keys(*way)
    else:
        suite.screen.close(chooser)
    seen = set(dismiss_warning(suite, run, WARN_TITLE, "return"))
    watch_for_editor(suite, run, seen)
    status = run.wait(20)
    problems = h.refusal_problems(status, 0, seen)
    log_after = h.snapshot(log)
    if (log_after["data"], log_after["mtime"]) != (log_before["data"], log_before["mtime"]):
        problems.append("Kdebug.txt touched: %r" % log_after["data"])
    if h.snapshot(path)["data"] != before["data"]:
        problems.append("save changed")
    if problems:
        raise h.Failure("; ".join(problems) + "; stderr %r" % run.stderr)
    return "box shown, exit 0, windows seen %s" % sorted(seen)


def refused_short(wd, suite):
    return suite.save(wd, "--size", h.SAVE_MIN_SIZE - 1)


def refused_fifo(wd, suite):
    path = os.path.join(wd, "save.fifo")
    os.mkfifo(path)
    return path


REFUSED = [("a file of 27834 bytes", refused_short),
           ("a FIFO", refused_fifo)]


def case_refused(suite, wd, make_path):
    path = make_path(wd, suite)
    before = os.stat(path)
    run, chooser = suite.start(wd)
    h.gtk_choose(suite.screen, chooser, path)
    seen = set(dismiss_warning(suite, run, WARN_TITLE, "return"))
    watch_for_editor(suite, run, seen)
    status = run.wait(20)
    problems = h.refusal_problems(status, 1, seen, run)
    after = os.stat(path)
    if stat.S_ISREG(before.st_mode) and after.st_mtime_ns != before.st_mtime_ns:
        problems.append("the file was modified")
    if problems:
        raise h.Failure("; ".join(problems) + "; stderr %r" % run.stderr)
    return "refused with the box, exit 1, stderr %r" % run.stderr.strip()


# Window-relative points and the colour a person sees there.
PIXELS = [
    ("window background", (345, 5), (30, 30, 30)),
    ("window background below the panel", (170, 325), (30, 30, 30)),
    ("panel", (300, 300), (130, 130, 130)),
    ("panel between lists", (100, 155), (130, 130, 130)),
    ("panel frame, left", (10, 150), (230, 230, 230)),
    ("panel frame, right", (329, 150), (230, 230, 230)),
    ("panel frame, top", (150, 10), (230, 230, 230)),
    ("panel frame, bottom", (150, 319), (230, 230, 230)),
    ("outside the frame", (9, 150), (30, 30, 30)),
    ("first list face, under the last line", (30, 147), (230, 230, 230)),
    ("third list face, left margin", (21, 300), (230, 230, 230)),
    ("first list border, left", (20, 120), (0, 0, 0)),
    ("first list border, top", (100, 80), (0, 0, 0)),
    ("second list border, bottom", (100, 229), (0, 0, 0)),
    ("first + face", (236, 106), (230, 230, 230)),
    ("third - face", (276, 264), (230, 230, 230)),
    ("first + border, left", (230, 115), (0, 0, 0)),
    ("second - border, top", (285, 180), (0, 0, 0)),
]


def case_pixels(suite, wd):
    path = suite.save(wd)
    run, window = suite.open_editor(wd, path)
    h.park_pointer(suite.screen, window)
    time.sleep(0.3)
    img = suite.screen.grab_window(window)
    wrong = []
    for what, (x, y), rgb in PIXELS:
        want = h.shown_colour(*rgb)
        got = img.pixel(x, y)
        if got != want:
            wrong.append("%s at %d,%d: %s, expected %s (from %s)" % (what, x, y, got, want,
                                                                      rgb))
    suite.escape(window)
    run.wait(20)
    if wrong:
        raise h.Failure("; ".join(wrong))
    return "%d pixels as expected" % len(PIXELS)


def chattr(path, flag):
    r = subprocess.run(["chattr", flag, path], capture_output=True)
    return r.returncode == 0, r.stderr.decode(errors="replace").strip()


Skip = h.Skip


def case_not_saved(suite, wd):
    path = suite.save(wd, "--stat", "50=255")
    ok, why = chattr(path, "+i")
    if not ok:
        raise Skip("chattr +i does not work here: %s" % why)
    chattr(path, "-i")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    try:
        do_steps(suite, window, [DAZE, ("raise", 1)])
        ok, why = chattr(path, "+i")
        if not ok:
            raise h.Failure("chattr +i failed: %s" % why)
        suite.escape(window)
        dismiss_warning(suite, run, NOT_SAVED_TITLE, "return",
                        editor_window_allowed=True)
        status = run.wait(20)
    finally:
        chattr(path, "-i")
    problems = []
    if status != 1:
        problems.append("exit %s" % status)
    if "changes not saved" not in run.stderr:
        problems.append("stderr lacks 'changes not saved': %r" % run.stderr)
    after = h.snapshot(path)
    if after["data"] != before["data"]:
        problems.append("save changed: " + describe_changes(before["data"], after["data"]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "box shown, exit 1, stderr %r" % run.stderr.strip()


def all_cases():
    cases = [(name, (lambda s, wd, c=c: edit_case(s, wd, *c)))
             for name, *c in EDIT_CASES]
    cases.append(("F1 writes the log, a new run empties it", case_help_log))
    cases.append(("log in the state folder when the program's folder refuses it",
                  case_log_elsewhere))
    cases += [("cancel in the open-file dialog: " + name,
               (lambda s, wd, w=way: case_cancel(s, wd, w))) for name, way in CANCEL_WAYS]
    cases += [("refused: " + name, (lambda s, wd, m=make: case_refused(s, wd, m)))
              for name, make in REFUSED]
    cases.append(("window colours", case_pixels))
    cases.append(("write-back failure is shown", case_not_saved))
    return cases


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--editor", required=True)
    p.add_argument("--make-save", required=True)
    p.add_argument("--x-win", required=True)
    p.add_argument("--prefix", default="", type=shlex.split,
                   help="command words put before the editor, shell-quoted")
    p.add_argument("--only", action="append", default=[])
    p.add_argument("--keep", action="store_true", help="keep the temp folders")
    args = p.parse_args()
    for tool in ("Xvfb", "xdotool", "import", "chattr"):
        if not shutil.which(tool):
            print("missing tool: %s" % tool)
            return 1

    started = time.monotonic()
    xdir = h.temp_dir("zkt-e2e-x-")
    with h.XServer(xdir) as server:
        screen = h.Display(server.display, args.x_win)
        suite = Suite(args, screen)
        print("X display %s, work in %s" % (server.display, suite.root), flush=True)

        def after_each(verdict):
            left = screen.windows()
            # a run left over from a failed case must not disturb the next
            for run in suite.runs:
                run.kill()
            suite.runs.clear()
            return "; windows at the end: %s" % left if verdict == "FAIL" else None

        def in_own_dir(name, fn):
            return lambda: fn(suite, suite.case_dir(name))

        results = h.run_cases([(n, in_own_dir(n, fn)) for n, fn in all_cases()],
                              args.only, after_each)
        failed = sum(1 for r in results if r[1] == "FAIL")
    return h.finish(failed, started, args.keep, suite.root, xdir)


if __name__ == "__main__":
    sys.exit(main())
