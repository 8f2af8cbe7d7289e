#!/usr/bin/env python3
"""End-to-end cases for the Windows program: the real zkt-editor.exe under
Wine, in a private X server and a private Wine prefix, driven with real input
and checked by windows, pixels, the save's bytes, the log and the exit status.

  wine_e2e.py --editor PATH.exe --make-save PATH --wine-prefix DIR
              [--only NAME]... [--keep]

The prefix is made (once) by tools/mingw/wine-env.sh: 32-bit, no Mono or
Gecko, and a Wine virtual desktop, inside which every window of the program
lives as a child of the desktop's X window.
"""

import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402
import editor_e2e as e  # noqa: E402

WINE_ENV = os.path.join(HERE, "..", "..", "tools", "mingw", "wine-env.sh")
WARN_TITLE = "Load of file failed."
FIRST_WINDOW_TIMEOUT = 90     # Wine's first start in a prefix is slow
EXIT_TIMEOUT = 30
CLICK_HOLD = 0.4

# xwininfo -root -tree lines:  0x400005 "name": ("res" "class")  800x600+0+0  +0+0
TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)):.*?'
                       r'(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')


class WineDisplay(h.Display):
    """The screen as a person sees it under Wine's virtual desktop. Windows
    are X children of the desktop window, which the top-level listing does
    not show; a window that has a drawing area of its own (the editor's) is
    given as that area, so window-relative points match the Linux build."""

    def windows(self):
        r = self._run(["xwininfo", "-root", "-tree"], check=False)
        if r.returncode != 0:
            return []
        nodes = []
        for line in r.stdout.decode(errors="replace").splitlines():
            m = TREE_LINE.match(line)
            if m:
                indent, wid, name, w, h_, x, y = m.groups()
                nodes.append((len(indent), wid, name, int(w), int(h_), int(x), int(y)))
        found = []
        for i, (depth, wid, name, w, hh, x, y) in enumerate(nodes):
            if not name or name == "Default IME":
                continue
            children = []
            for d2, *rest in nodes[i + 1:]:
                if d2 <= depth:
                    break
                children.append((d2,) + tuple(rest))
            area = [c for c in children if c[0] == min(ch[0] for ch in children)] \
                if children else []
            if len(area) == 1 and area[0][2] is None:
                _, _, _, w, hh, x, y = area[0]
            found.append(h.Window(wid, x, y, w, hh, name))
        return found

    def desktop(self):
        for line in self._run(["xwininfo", "-root", "-tree"]).stdout.decode(
                errors="replace").splitlines():
            m = TREE_LINE.match(line)
            if m and m.group(3) and m.group(3).endswith("Wine desktop"):
                return m.group(2)
        raise h.Failure("no Wine desktop window on the screen")

    def click(self, window, x, y):
        """A click held long enough to be seen while the toolkit, slow under
        Wine, is busy drawing."""
        self.xdotool("mousemove", window.x + x, window.y + y,
                     "mousedown", 1, "sleep", CLICK_HOLD, "mouseup", 1)
        time.sleep(h.CLICK_HOLD)

    def point_at(self, window, x, y):
        """Moves the pointer to window-relative (x, y). Keys go to Wine's
        desktop window, which hands them to the active program window."""
        self.xdotool("mousemove", window.x + x, window.y + y,
                     "windowfocus", self.desktop())


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(prefix):
    """Makes (or reuses) the prefix and sets the Wine variables that
    h.private_env passes on to every run."""
    r = subprocess.run(["bash", "-c", '. "$0" "$1" && env', WINE_ENV, prefix],
                       capture_output=True, timeout=300)
    if r.returncode != 0:
        raise h.Failure("wine-env.sh failed: %s" % r.stderr.decode(errors="replace"))
    for line in r.stdout.decode(errors="replace").splitlines():
        k, _, v = line.partition("=")
        if k in ("WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES"):
            os.environ[k] = v
    # A wineserver left from another display would keep its desktop there.
    try:
        subprocess.run(["wineserver", "-w"], timeout=60)
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], timeout=30)


class WineSuite(e.Suite):
    def case_dir(self, name):
        # Only characters that every Windows path allows.
        d = os.path.join(self.root, re.sub(r"[^A-Za-z0-9_.-]+", "_", name))
        os.makedirs(d)
        return d

    def new_run(self, workdir):
        env = h.private_env(self.screen.display, os.path.join(workdir, "home"))
        run = h.EditorRun(self.args.editor, workdir, env, ["wine"])
        self.runs.append(run)
        return run

    def start(self, workdir):
        run, chooser = h.start_until_window(lambda: self.new_run(workdir), self.screen,
                                            {h.CHOOSER_TITLE},
                                            timeout=FIRST_WINDOW_TIMEOUT)
        if chooser is None:
            raise h.Failure("no open-file dialog; " + run.describe())
        return run, chooser

    def activate(self, dialog):
        """Lets the dialog finish drawing, then makes it the active window
        with a click on its "File name:" label (a click on the title bar
        starts moving the window, which can swallow the next click)."""
        # The buttons' column: the caret blinks in the file name field.
        self.settle(dialog, (dialog.w - 120, dialog.h // 2, 120, dialog.h // 2))
        x, y = 30, dialog.h - 57
        self.screen.xdotool("mousemove", dialog.x + x, dialog.y + y,
                            "sleep", 0.2, "click", 1)
        self.screen.point_at(dialog, x, y)
        time.sleep(0.3)

    def choose(self, chooser, path):
        """Activates the dialog, types the Windows path into the file name
        field and presses Return."""
        s = self.screen
        self.activate(chooser)
        s.type_text(windows_path(path))
        time.sleep(0.3)
        s.keys("Return")
        s.wait_for(lambda: s.find(h.CHOOSER_TITLE) is None, 20,
                   describe="the open-file dialog to close")

    def open_editor(self, workdir, path):
        run, chooser = self.start(workdir)
        self.choose(chooser, path)
        seen = []

        def sized():
            # Wine shows the window before the toolkit has given it its size.
            w = self.screen.find(h.EDITOR_TITLE)
            seen[:] = [w]
            return w if w and (w.w, w.h) == h.EDITOR_SIZE else None
        window = self.screen.wait_for(sized, 30, still=run.running,
                                      describe="an editor window with a %dx%d drawing "
                                      "area (last seen: %s)" % (h.EDITOR_SIZE + (seen,)))
        if window is None:
            raise h.Failure("the editor window never appeared; " + run.describe())
        h.wait_drawn(self.screen, window)
        # The first pointer motion after the window opens only wakes the
        # mouse; let it pass before anything is clicked.
        for x, y in ((300, 300), (310, 305), (300, 300)):
            self.screen.point_at(window, x, y)
            time.sleep(0.2)
        self.settle(window)
        return run, window

    def settle(self, window, region=None, quiet=0.5, timeout=20):
        """Waits until the window's pixels (or those of region, x y w h
        inside it) stay the same for quiet seconds. Under Wine the toolkit
        draws slowly (the first frame takes seconds), and a click that comes
        while it draws is not seen."""
        x, y, w, hh = region or (0, 0, window.w, window.h)

        def grab():
            return self.screen.grab(window.x + x, window.y + y, w, hh).data
        last = [grab()]
        since = [time.monotonic()]

        def still():
            img = grab()
            if img != last[0]:
                last[0], since[0] = img, time.monotonic()
            return time.monotonic() - since[0] >= quiet
        self.screen.wait_for(still, timeout, describe="%r to stop changing" % window.name)

    def steps(self, window, steps):
        for step in steps:
            e.do_steps(self, window, [step])
            self.settle(window)


def check_file(problems, before, after, want):
    if after["data"] != want:
        problems.append("save wrong: against the expected, %s; against the original, %s"
                        % (e.describe_changes(want, after["data"]),
                           e.describe_changes(before["data"], after["data"])))
    if after["ino"] != before["ino"] or after["size"] != before["size"]:
        problems.append("file replaced or resized: inode %d->%d, size %d->%d" % (
            before["ino"], after["ino"], before["size"], after["size"]))


# What the person does, the fixture, and the stat entries expected to step.
EDITS = [
    ("one edit: DAZE +1 changes exactly bytes 27490 and 27491", ["--stat", "50=255"],
     [e.DAZE, ("raise", 1)], {50: +1}),
    ("Escape with no edit leaves the save byte for byte", [], [], {}),
]


def case_edit(suite, wd, fixture, steps, changes):
    path = suite.save(wd, *fixture, name="save.dat")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    suite.steps(window, steps)
    suite.screen.save_png(window, os.path.join(wd, "before-escape.png"))
    suite.escape(window)
    status = run.wait(EXIT_TIMEOUT)
    after = h.snapshot(path)
    problems = []
    if status != 0:
        problems.append("exit status %s (%s)" % (status, run.stderr.strip()[-300:]))
    want = e.expected_bytes(before["data"], changes)
    check_file(problems, before, after, want)
    if changes == {50: +1}:
        changed = [c[0] for c in h.byte_changes(before["data"], after["data"])]
        if changed != [27490, 27491]:
            problems.append("changed offsets %s, expected [27490, 27491]" % changed)
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 0, %s" % e.describe_changes(before["data"], after["data"])


def case_help_log(suite, wd):
    path = suite.save(wd, name="save.dat")
    run, window = suite.open_editor(wd, path)
    suite.screen.point_at(window, 300, 300)
    suite.screen.keys("F1")
    want = b"\r\nThis program"      # the log is a text-mode file on Windows
    seen = {}

    def logged():
        try:
            with open(run.log_path, "rb") as f:
                seen["log"] = f.read()
        except OSError as err:
            seen["log"] = str(err)
        return seen["log"] == want
    suite.screen.wait_for(logged, 10, describe="Kdebug.txt to read %r (saw %r)"
                          % (want, seen))
    suite.escape(window)
    status = run.wait(EXIT_TIMEOUT)
    if status != 0:
        raise h.Failure("after F1: " + run.describe())
    return "Kdebug.txt beside the exe holds %r, exit 0" % seen["log"]


def warned_run(suite, run):
    """Dismisses the warning box with Return and watches the run to its end;
    gives the exit status and every window title seen."""
    seen = set(e.dismiss_warning(suite, run, WARN_TITLE, "return"))
    e.watch_for_editor(suite, run, seen)
    return run.wait(EXIT_TIMEOUT), seen


def case_cancel(suite, wd):
    """Escape cancels the dialog. (A click on its Cancel button is left out:
    under Wine in Xvfb it is missed now and then and the dialog stays.)"""
    path = suite.save(wd, name="save.dat")
    before = h.snapshot(path)
    run, chooser = suite.start(wd)
    s = suite.screen
    suite.activate(chooser)
    s.keys("Escape")
    status, seen = warned_run(suite, run)
    problems = h.refusal_problems(status, 0, seen, run)
    if h.snapshot(path)["data"] != before["data"]:
        problems.append("save changed")
    if problems:
        raise h.Failure("; ".join(problems) + "; windows seen %s" % sorted(seen))
    return "box %r shown, exit 0, windows seen %s" % (WARN_TITLE, sorted(seen))


def case_short(suite, wd):
    path = suite.save(wd, "--size", h.SAVE_MIN_SIZE - 1, name="short.dat")
    before = h.snapshot(path)
    run, chooser = suite.start(wd)
    suite.choose(chooser, path)
    status, seen = warned_run(suite, run)
    problems = h.refusal_problems(status, 1, seen, run)
    after = h.snapshot(path)
    if (after["data"], after["mtime"]) != (before["data"], before["mtime"]):
        problems.append("the file was modified")
    if problems:
        raise h.Failure("; ".join(problems) + "; windows seen %s" % sorted(seen))
    return "27834 bytes refused with the box, exit 1"


def case_pixels(suite, wd):
    path = suite.save(wd, name="save.dat")
    run, window = suite.open_editor(wd, path)
    h.park_pointer(suite.screen, window)
    suite.settle(window)
    img = suite.screen.grab_window(window)
    wrong = []
    for what, (x, y), rgb in e.PIXELS:
        want = h.shown_colour(*rgb)
        got = img.pixel(x, y)
        if got != want:
            wrong.append("%s at %d,%d: %s, expected %s (from %s)" % (what, x, y, got,
                                                                      want, rgb))
    shot = os.path.join(wd, "window.png")
    if wrong:
        suite.screen.save_png(window, shot)
    suite.escape(window)
    run.wait(EXIT_TIMEOUT)
    if wrong:
        raise h.Failure("; ".join(wrong) + " (window in %s)" % shot)
    return "%d pixels as expected" % len(e.PIXELS)


def all_cases():
    cases = [(name, (lambda s, wd, c=c: case_edit(s, wd, *c))) for name, *c in EDITS]
    cases.append(("F1 writes the log beside the exe", case_help_log))
    cases.append(("cancel in the open-file dialog with Escape", case_cancel))
    cases.append(("refused: a file of 27834 bytes", case_short))
    cases.append(("window colours", case_pixels))
    return cases


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--editor", required=True, help="zkt-editor.exe")
    p.add_argument("--make-save", required=True)
    p.add_argument("--wine-prefix", required=True)
    p.add_argument("--only", action="append", default=[])
    p.add_argument("--keep", action="store_true", help="keep the temp folders")
    args = p.parse_args()
    for tool in ("Xvfb", "xdotool", "xwininfo", "import", "wine", "wineserver"):
        if not shutil.which(tool):
            print("missing tool: %s" % tool)
            return 1
    if not os.path.isfile(args.editor):
        print("no program at %s (tools/mingw/build-editor.sh builds it)" % args.editor)
        return 1

    started = time.monotonic()
    # One suite at a time per prefix: its wineserver keeps one display.
    os.makedirs(args.wine_prefix, exist_ok=True)
    lock = open(os.path.join(args.wine_prefix, ".zkt-e2e.lock"), "w")
    deadline = time.monotonic() + 600
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if time.monotonic() > deadline:
                print("another suite has held %s for 600s" % args.wine_prefix)
                return 1
            time.sleep(1)
    wine_environment(args.wine_prefix)
    print("Wine prefix %s ready (%.0fs)" % (os.environ["WINEPREFIX"],
                                           time.monotonic() - started), flush=True)
    failed = 0
    xdir = h.temp_dir("zkt-wine-x-")
    with h.XServer(xdir) as server:
        screen = WineDisplay(server.display, None)
        suite = WineSuite(args, screen)
        print("X display %s, work in %s" % (server.display, suite.root), flush=True)
        try:
            def after_each(verdict):
                for run in suite.runs:
                    run.kill()
                if any(r.returncode is None or r.returncode < 0 for r in suite.runs):
                    # a killed run may leave its program in our prefix
                    subprocess.run(["wineserver", "-k"], timeout=30)
                suite.runs.clear()

            results = h.run_cases(
                [(n, (lambda n=n, fn=fn: fn(suite, suite.case_dir(n)))) for n, fn in all_cases()],
                args.only, after_each)
            failed = sum(1 for r in results if r[1] == "FAIL")
        finally:
            # Let this prefix's wineserver end while its display still exists.
            try:
                subprocess.run(["wineserver", "-w"], timeout=30)
            except subprocess.TimeoutExpired:
                subprocess.run(["wineserver", "-k"], timeout=30)
    return h.finish(failed, started, args.keep, suite.root, xdir)


if __name__ == "__main__":
    sys.exit(main())
