#!/usr/bin/env python3
"""End-to-end cases of the editor on the user's desktop: the window at a
whole-number scale (--scale, or the desktop's Xft.dpi), and the open-file
dialog starting in the folder of the save opened last. The real editor in a
private X server, driven with real input, checked by the window's size and
pixels and the save's bytes.

  desktop_e2e.py --editor PATH --make-save PATH --x-win PATH [--only TEXT]...
                 [--keep]

Exit status 0 when all passed, 1 when any failed, 77 when some were skipped
(a failure under CI=true).
"""

import os
import shutil
import signal
import subprocess
import sys

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


class DesktopSuite(h.Suite):
    WORK_PREFIX = "zkt-desk-"
    TOOLS = h.Suite.TOOLS + ("xrdb",)
    # room for the window at scale 3 (1080 x 990)
    SCREEN = "1600x1200x24"

    def __init__(self, args, screen):
        super().__init__(args, screen)
        self.at_scale_1 = {}    # input row -> the save's bytes after it at scale 1

    def cases(self):
        return all_cases()

    def after_case(self, verdict):
        said = super().after_case(verdict)
        set_resources(self.screen, None)   # the next case starts with none
        return said


def set_resources(screen, text):
    """The display's resources, as a desktop sets them: text merged in with
    xrdb, or, for None, all removed."""
    args = ["xrdb", "-nocpp"] + (["-merge"] if text is not None else ["-remove"])
    r = subprocess.run(args, input=(text or "").encode(), env=screen.env,
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise h.Failure("%s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))


def close(suite, run, window):
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    if status != 0:
        raise h.Failure("exit %s; %s" % (status, run.describe()))


# ---------------------------------------------------------------- the picture

def case_doubled(suite, wd):
    """At scale 2 the window is the scale-1 picture of the same save with
    every pixel doubled; only the pointer may differ. Checked after a row
    was selected and the pointer passed over a button, which redraw a list
    and a button alone."""
    path = suite.save(wd, "--stat", "50=-1234", "--stat", "85=32767")
    pictures = []
    for scale in (1, 2):
        run, window = suite.open_editor(wd, args=["--scale", scale, path], scale=scale)
        suite.steps(window, [h.DAZE, ("hover", 285, 115), ("focused", 0, "-")])
        h.point_and_wait(suite.screen, window, *h.PARK_SPOT)
        suite.screen.settle(window)
        pictures.append(suite.screen.grab(window.x, window.y, window.w, window.h))
        close(suite, run, window)
    one, two = pictures
    # the pointer's arrow, 16 x 16 at scale 1 with its tip one pixel in
    px, py = 2 * (h.PARK_SPOT[0] - 1), 2 * (h.PARK_SPOT[1] - 1)
    wrong, pointer = [], 0
    for y in range(two.height):
        for x in range(two.width):
            if two.pixel(x, y) != one.pixel(x // 2, y // 2):
                if px <= x < px + 32 and py <= y < py + 32:
                    pointer += 1
                elif len(wrong) < 8:
                    wrong.append("%d,%d: %s, doubled scale 1 %s" % (
                        x, y, two.pixel(x, y), one.pixel(x // 2, y // 2)))
                else:
                    wrong.append(None)
    if wrong:
        raise h.Failure("%d pixel(s) differ outside the pointer: %s" % (
            len(wrong), "; ".join(w for w in wrong if w)))
    return "%dx%d, every pixel the doubled scale-1 one (%d differ under the pointer)" % (
        two.width, two.height, pointer)


# ---------------------------------------------------------------- input

# What a person does, as at scale 1 (the harness scales the points): each
# row is done at scale 1, 2 and 3, and must leave the same bytes each time.
SCROLL_BAR_BELOW = (214, 140)    # the first list's scroll bar, below its handle
INPUT_CASES = [
    ('a click on "+" and "-"',
     [h.DAZE, ("raise", 1), ("raise", 1), ("lower", 0), ("lower", 2)]),
    ("a row selected by a click",
     [("click", *h.item_point(1, 5)), ("raise", 1), ("click", *h.item_point(2, 3)),
      ("lower", 2)]),
    ("a list scrolled (its scroll bar, the wheel), then its top row stepped",
     [("click", *SCROLL_BAR_BELOW), ("click", *h.item_point(0, 0)), ("raise", 0),
      ("wheel", 100, 190, "down", 3), ("click", *h.item_point(1, 0)), ("raise", 1)]),
    ("a click held on a button and released elsewhere",
     [h.DAZE, ("drag", 1, "+", 150, 300), ("drag", 1, "-", 245, 195),
      ("drag", 0, "+", 345, 320)]),
]
FIXTURE = ["--stat", "50=7", "--stat", "0=100", "--stat", "85=-3"]


def pointed(steps):
    """steps with the pointer brought to each click's place first, as a
    person's hand does: the toolkit takes a click where it last saw the
    pointer, which a click at once after a jump of the pointer can precede
    (at any scale)."""
    done = []
    for step in steps:
        if step[0] in ("raise", "lower"):
            bx, by = (h.RAISE if step[0] == "raise" else h.LOWER)[step[1]]
            done.append(("hover", bx + h.BUTTON_SIZE[0] // 2, by + h.BUTTON_SIZE[1] // 2))
        elif step[0] == "drag":
            bx, by = (h.RAISE if step[2] == "+" else h.LOWER)[step[1]]
            done.append(("hover", bx + 15, by + 15))
        elif step[0] == "click":
            done.append(("hover", step[1], step[2]))
        done.append(step)
    return done


def edited_at(suite, wd, name, steps, scale):
    """The save's bytes after steps at scale (the run ending with exit 0)."""
    folder = os.path.join(wd, "scale-%d" % scale)
    os.makedirs(folder)
    path = suite.save(folder, *FIXTURE)
    run, window = suite.open_editor(folder, args=["--scale", scale, path], scale=scale)
    suite.steps(window, pointed(steps))
    close(suite, run, window)
    return h.snapshot(path)


def case_input(suite, wd, name, steps, scale):
    if name not in suite.at_scale_1:
        once = edited_at(suite, wd, name, steps, 1)
        original = h.snapshot(suite.save(wd, *FIXTURE))["data"]
        if once["data"] == original:
            raise h.Failure("at scale 1 the steps changed nothing: a row that tests nothing")
        suite.at_scale_1[name] = (original, once["data"])
    original, want = suite.at_scale_1[name]
    got = edited_at(suite, wd, name, steps, scale)["data"]
    if got != want:
        raise h.Failure("at scale %d, against scale 1: %s" % (
            scale, h.describe_changes(want, got)))
    return "as at scale 1: %s" % h.describe_changes(original, got)


def case_held_up(suite, wd):
    """At scale 2 a click whose press and release both come while the editor
    is stopped still steps the value once: the dialog loop keeps the press
    at every scale."""
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, args=["--scale", "2", path], scale=2)
    suite.steps(window, [h.DAZE])
    os.kill(run.proc.pid, signal.SIGSTOP)
    try:
        suite.steps(window, [("raise", 1)])
    finally:
        os.kill(run.proc.pid, signal.SIGCONT)
    return suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], {50: +1}))


# ---------------------------------------------------------------- the desktop's scale

# resources (None: none at all), the X screen (None: the suite's), the
# command line's options, the window's size
DESKTOP_CASES = [
    ("Xft.dpi 192: scale 2", "Xft.dpi:\t192\n", None, [], (720, 660)),
    ("Xft.dpi 144 rounds to scale 2", "Xft.dpi:\t144\n", None, [], (720, 660)),
    ("Xft.dpi 96: scale 1", "Xft.dpi:\t96\n", None, [], (360, 330)),
    ("no resources: scale 1", None, None, [], (360, 330)),
    ("Xft.dpi 192 with --scale 1: scale 1", "Xft.dpi:\t192\n", None, ["--scale", "1"],
     (360, 330)),
    ("Xft.dpi 192 with --scale=3: scale 3", "Xft.dpi:\t192\n", None, ["--scale=3"],
     (1080, 990)),
    ("Xft.dpi 288 on an 800x700 screen: lowered to scale 2", "Xft.dpi:\t288\n",
     "800x700x24", [], (720, 660)),
    ("Xft.dpi 192 on a 640x480 screen: lowered to scale 1", "Xft.dpi:\t192\n",
     "640x480x24", [], (360, 330)),
]


def case_desktop(suite, wd, resources, screen_size, args, size):
    path = suite.save(wd)
    before = h.snapshot(path)
    if screen_size is None:
        return desktop_run(suite, suite.screen, wd, resources, args, path, before, size)
    with h.XServer(wd, size=screen_size) as server:
        screen = suite.display(server.display, suite.args)
        try:
            return desktop_run(suite, screen, wd, resources, args, path, before, size)
        finally:
            # its runs end before their X server does
            for run in suite.runs:
                run.kill()


def desktop_run(suite, screen, wd, resources, args, path, before, size):
    set_resources(screen, resources)
    run, window = h.start_until_window(
        lambda: suite.new_run(wd, args=list(args) + [path],
                              env={"DISPLAY": screen.display}),
        screen, {h.EDITOR_TITLE}, timeout=suite.FIRST_WINDOW_TIMEOUT)
    if window is None:
        raise h.Failure("no editor window; " + run.describe())
    seen = []

    def sized():
        w = screen.find(h.EDITOR_TITLE, run)
        seen[:] = [w]
        return w if w and (w.w, w.h) == size else None
    window = screen.wait_for(sized, 20, still=run.running,
                             describe=lambda: "a window of %dx%d (saw %s)" % (size + (seen,)))
    if window is None:
        raise h.Failure("the run ended: " + run.describe())
    window.scale = size[0] // h.EDITOR_SIZE[0]
    if not h.wait_drawn(screen, window, run=run):
        raise h.Failure("never drawn: " + run.describe())
    screen.point_at(window, *h.PANEL_SPOT)
    screen.keys("Escape")
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.file_problems(path, before)
    if status != 0:
        problems.insert(0, "exit %s: %s" % (status, run.describe()))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%dx%d, drawn at scale %d, exit 0" % (window.w, window.h, window.scale)


# ---------------------------------------------------------------- the open-file dialog

def case_last_folder(suite, wd):
    """The dialog starts in the folder of the save opened last: a bare name
    typed into it is found there, not in the working folder, which holds a
    save of the same name. When that folder is gone, the dialog still opens
    and takes a save by its full path, and then starts in that save's
    folder."""
    saves, later = os.path.join(wd, "saves"), os.path.join(wd, "later")
    os.makedirs(saves)
    os.makedirs(later)
    here = suite.save(wd, "--stat", "50=7")              # in the working folder
    there = suite.save(saves, "--stat", "50=7")
    elsewhere = suite.save(later, "--stat", "50=7")
    befores = {p: h.snapshot(p) for p in (here, there, elsewhere)}

    def edit(typed):
        """Types typed into the dialog, steps DAZE once, closes."""
        run, window = suite.open_editor(wd, typed)
        suite.steps(window, [h.DAZE, ("raise", 1)])
        suite.escape(window)
        if run.wait(suite.EXIT_TIMEOUT) != 0:
            raise h.Failure("after typing %r: %s" % (typed, run.describe()))

    def check(when, path):
        problems = h.file_problems(path, befores[path],
                                   h.stepped(befores[path]["data"], {50: +2}))
        problems += ["the working folder's save: " + p
                     for p in h.file_problems(here, befores[here])]
        if problems:
            raise h.Failure("%s: %s" % (when, "; ".join(problems)))

    edit(there)
    edit("save.bin")
    check("its full path, then a bare name", there)
    shutil.rmtree(saves)
    edit(elsewhere)
    edit("save.bin")
    check("the last folder removed, then a full path and a bare name", elsewhere)
    return ("a bare name opened the save in the last save's folder, twice; with that "
            "folder removed the dialog still opened")


def all_cases():
    cases = [("scale 2: the scale-1 picture with every pixel doubled", case_doubled)]
    cases += [("input at scale %d: %s" % (scale, name),
               (lambda s, wd, n=name, st=steps, sc=scale: case_input(s, wd, n, st, sc)))
              for name, steps in INPUT_CASES for scale in (2, 3)]
    cases.append(("input at scale 2: a click made while the editor is held up steps once",
                  case_held_up))
    cases += [("desktop: " + name, (lambda s, wd, c=c: case_desktop(s, wd, *c)))
              for name, *c in DESKTOP_CASES]
    cases.append(("the open-file dialog starts in the last save's folder", case_last_folder))
    return cases


if __name__ == "__main__":
    sys.exit(h.main(DesktopSuite, __doc__))
