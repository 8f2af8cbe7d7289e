#!/usr/bin/env python3
"""End-to-end cases for the Windows program: the real zkt-editor.exe under
Wine, in a private X server and a private Wine prefix, driven with real input
and checked by windows, pixels, the save's bytes, the log and the exit status.

  wine_e2e.py --editor PATH.exe --make-save PATH --wine-prefix DIR
              [--linux-editor PATH] [--only NAME]... [--keep]

The prefix is made (once) by tools/mingw/wine-env.sh for the program's
architecture (32-bit for the i686 program, run with "wine"; 64-bit for the
x86_64 one, run with 64-bit Wine itself), no Mono or Gecko, and a Wine
virtual desktop, inside which every window of the program lives as a child
of the desktop's X window.
"""

import atexit
import fcntl
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import harness as h  # noqa: E402

WINE_ENV = os.path.join(HERE, "..", "..", "tools", "mingw", "wine-env.sh")
CLICK_HOLD = 0.4
# A folder name in three scripts, none of them all in the Western ANSI code
# page (1252) that Wine takes under LC_ALL=C.UTF-8.
FAR_NAME = "Сохранения 日本語 Zoë"
# What every run is given: a locale whose ANSI code page is 1252.
WINE_LOCALE = {"LC_ALL": "C.UTF-8"}

# xwininfo -root -tree lines:  0x400005 "name": ("res" "class")  800x600+0+0  +0+0
TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)):.*?'
                       r'(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$')


class WineDisplay(h.Display):
    """The screen as a person sees it under Wine's virtual desktop. Windows
    are X children of the desktop window, which the top-level listing does
    not show; a window that has a drawing area of its own (the editor's) is
    given as that area, so window-relative points match the Linux build.
    Only windows shown count: Wine makes a window's X window when the
    program creates it and maps it only when the program shows it, and a
    key pressed meanwhile goes nowhere (a box answered before it was shown
    stayed)."""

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
        return [w for w in found if self.shown(w.id)]

    def shown(self, wid):
        """Whether the window is mapped, as are all that hold it."""
        r = self._run(["xwininfo", "-id", wid], check=False)
        return r.returncode == 0 and b"Map State: IsViewable" in r.stdout

    def box_ready(self, box):
        """A box takes keys once it has drawn itself: until then the
        program is still putting it up."""
        self.settle(box)

    def paste_text(self, text):
        """Puts text on the clipboard and pastes it (Ctrl+V) where the
        keyboard goes; gives the process that holds the clipboard, to be
        ended once the paste has been seen. For letters outside the
        keyboard map: xdotool types such a letter by mapping it to a spare
        key for the moment of its press, and Wine, which reads the map
        after it has changed again, types a wrong letter now and then."""
        holder = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=self.env)
        try:
            holder.stdin.write(text.encode("utf-8"))
            holder.stdin.close()
            self.wait_for(lambda: self._run(["xclip", "-selection", "clipboard", "-o"],
                                            check=False).stdout == text.encode("utf-8"),
                          10, describe="the clipboard to hold %r" % text)
            self.keys("ctrl+v")
        except BaseException:
            holder.kill()
            holder.wait()
            raise
        return holder

    def desktop(self):
        # "Default - Wine desktop" (Wine 8), "Wine Desktop" (Wine 10)
        for line in self._run(["xwininfo", "-root", "-tree"]).stdout.decode(
                errors="replace").splitlines():
            m = TREE_LINE.match(line)
            if m and m.group(3) and m.group(3).lower().endswith("wine desktop"):
                return m.group(2)
        raise h.Failure("no Wine desktop window on the screen")

    def click(self, window, x, y):
        """A click held long enough to be seen while the toolkit, slow under
        Wine, is busy drawing."""
        self.xdotool("mousemove", *self.at(window, x, y),
                     "mousedown", 1, "sleep", CLICK_HOLD, "mouseup", 1)
        time.sleep(h.CLICK_HOLD)

    def point_at(self, window, x, y):
        """Moves the pointer to window-relative (x, y). Keys go to Wine's
        desktop window, which hands them to the active program window."""
        self.xdotool("mousemove", *self.at(window, x, y),
                     "windowfocus", self.desktop())


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# PE machine field -> the Wine prefix's architecture.
PE_MACHINES = {0x014C: "win32", 0x8664: "win64"}


def wine_arch(exe):
    """win32 or win64, from the machine field of the program's PE header."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0] if head[:2] == b"MZ" else -1
    if pe < 0 or pe + 6 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        raise h.Failure("%s is not a Windows program" % exe)
    machine = struct.unpack_from("<H", head, pe + 4)[0]
    if machine not in PE_MACHINES:
        raise h.Failure("%s is for machine 0x%04x, neither i686 nor x86_64" % (exe, machine))
    return PE_MACHINES[machine]


def end_wineserver():
    """Waits for the prefix's wineserver to end; kills it after a minute."""
    try:
        subprocess.run(["wineserver", "-w"], timeout=60)
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], timeout=30)


def socket_folders(prefix):
    """The folders in which Debian's Wine keeps the socket of the prefix's
    wineserver: /tmp/wine-XXXXXX/server-DEVICE-INODE, named after the
    prefix folder's device and inode."""
    st = os.stat(prefix)
    return glob.glob("/tmp/wine-*/server-%x-%x" % (st.st_dev, st.st_ino))


def end_wine_sockets(prefix):
    """Once the wineserver has ended, removes the socket folders of the
    prefix that Wine left behind, and /tmp/wine-XXXXXX around each when that
    holds nothing else."""
    end_wineserver()
    for folder in socket_folders(prefix) if os.path.isdir(prefix) else []:
        shutil.rmtree(folder, ignore_errors=True)
        try:
            os.rmdir(os.path.dirname(folder))
        except OSError:
            pass


def wine_environment(prefix, arch):
    """Makes (or reuses) the prefix and sets the Wine variables that
    h.private_env passes on to every run; gives the Wine to run with. The
    socket folders Wine leaves are removed when the suite ends (a suite that
    removes the prefix itself calls end_wine_sockets first)."""
    # Debian's Wine 10 aborts at once ("free(): invalid pointer") where
    # TMPDIR is set at all; without it, Wine 8 and 10 alike keep the
    # server's socket in a folder of /tmp that they leave behind.
    os.environ.pop("TMPDIR", None)
    os.makedirs(prefix, exist_ok=True)
    atexit.register(end_wine_sockets, prefix)
    r = subprocess.run(["bash", "-c", '. "$0" "$1" "$2" && env', WINE_ENV, prefix, arch],
                       capture_output=True, timeout=300)
    if r.returncode != 0:
        raise h.Failure("wine-env.sh failed: %s" % r.stderr.decode(errors="replace"))
    for line in r.stdout.decode(errors="replace").splitlines():
        k, _, v = line.partition("=")
        if k in ("WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES", "ZKT_WINE"):
            os.environ[k] = v
    # A wineserver left from another display would keep its desktop there.
    end_wineserver()
    return os.environ["ZKT_WINE"]


def lock_prefix(prefix, timeout=600):
    """One suite at a time per prefix: its wineserver keeps one display. The
    lock is held until the process ends."""
    os.makedirs(prefix, exist_ok=True)
    lock = open(os.path.join(prefix, ".zkt-e2e.lock"), "w")
    deadline = time.monotonic() + timeout
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise h.Failure("another suite has held %s for %ds" % (prefix, timeout))
            time.sleep(1)


class WineSuite(h.Suite):
    WORK_PREFIX = "zkt-wine-"
    TOOLS = ("Xvfb", "xdotool", "xwininfo", "xclip", "xset", "import", "wineserver")   # and the Wine
    FIRST_WINDOW_TIMEOUT = 90     # Wine's first start in a prefix is slow
    EXIT_TIMEOUT = 30

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--wine-prefix", required=True)
        parser.add_argument("--linux-editor",
                            help="the Linux program, for a save that both write at once")

    @classmethod
    def prepare(cls, args):
        if not os.path.isfile(args.editor):
            raise h.Failure("no program at %s (tools/mingw/build-editor.sh builds it)"
                            % args.editor)
        try:
            arch = wine_arch(args.editor)
        except OSError as err:
            raise h.Failure("cannot read %s: %s" % (args.editor, err))
        started = time.monotonic()
        cls.lock = lock_prefix(args.wine_prefix)
        cls.wine = wine_environment(args.wine_prefix, arch)
        if not shutil.which(cls.wine):
            raise h.Failure("missing tool: %s (tools/mingw/install-deps.sh installs it)"
                            % cls.wine)
        print("%s prefix %s ready, programs run with %s (%.0fs)"
              % (arch, os.environ["WINEPREFIX"], cls.wine, time.monotonic() - started),
              flush=True)

    @classmethod
    def display(cls, display, args):
        screen = WineDisplay(display, None)
        # No auto-repeat: on a busy machine a key's release can come late
        # enough for the X server to repeat it (F1 then logs its line twice).
        screen._run(["xset", "r", "off"])
        return screen

    def cases(self):
        self.program = None     # when set, runs start this program in place
        self.dpi_one = None     # the window's picture at LogPixels 96 (case_screen_dpi)
        return all_cases()

    def command(self):
        return [self.wine]

    def new_run(self, workdir, args=(), env=None, command=None):
        run = super().new_run(workdir, args, dict(WINE_LOCALE, **(env or {})), command)
        if self.program:
            run.exe = self.program
        return run

    def spared(self, exe):
        # the prefix's wineserver and Wine's own services, shared by the
        # cases: they end with the suite (finish)
        return "/wine" in exe

    def after_case(self, verdict):
        killed = any(r.running() for r in self.runs)
        said = super().after_case(verdict)
        if killed:
            # a killed run may leave its program in our prefix
            subprocess.run(["wineserver", "-k"], timeout=30)
        return said

    def finish(self):
        # Let this prefix's wineserver end while its display still exists.
        try:
            subprocess.run(["wineserver", "-w"], timeout=30)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], timeout=30)

    def console(self, wd, line):
        """Runs line in a console (cmd /c) in wd; gives (status, standard
        output, standard error). No quotes: cmd /c strips the first and the last of a line
        (the suite's paths hold no spaces)."""
        r = subprocess.run([self.wine, "cmd", "/c", line],
                           env=dict(os.environ, DISPLAY=self.screen.display, **WINE_LOCALE),
                           cwd=wd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return (r.returncode, r.stdout.decode(errors="replace"),
                r.stderr.decode(errors="replace"))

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

    def choose(self, run, chooser, path, seen=None, until=None, timeout=20):
        """Activates the dialog, types the Windows path into the file name
        field (pastes it, when it has letters outside ASCII) and presses
        Return."""
        s = self.screen
        self.activate(chooser)
        text = windows_path(path)
        holder = None
        if all(ord(c) < 127 for c in text):
            s.type_text(text)
        else:
            holder = s.paste_text(text)
        try:
            time.sleep(0.3)
            s.keys("Return")
            s.wait_for(lambda: s.find(h.CHOOSER_TITLE) is None, timeout,
                       describe="the open-file dialog to close")
        finally:
            if holder:
                holder.kill()
                holder.wait()

    def ready(self, run, window, boxes=(), seen=None):
        if not h.wait_drawn(self.screen, window, run=run, boxes=boxes, seen=seen):
            return False
        # The toolkit's Windows program takes the mouse and the keys only
        # while its window is the active one, and under Wine the window that
        # comes up once the open-file dialog has closed is now and then not
        # active: the wheel over it was lost (the soak saw it 3 times in 15
        # rounds, each time after the path was pasted into the dialog). A
        # click on the panel, where no object is, makes it active, as a
        # person does.
        self.screen.click(window, *h.PANEL_SPOT)
        # The first pointer motion after the window opens only wakes the
        # mouse; let it pass before anything is clicked.
        for x, y in ((300, 300), (310, 305), (300, 300)):
            self.screen.point_at(window, x, y)
            time.sleep(0.2)
        # Focus follows the pointer: a list that had it because the window
        # opened under the pointer loses it once the dialog loop has handled
        # the pointer on the panel. Until then a list's focus frame says
        # nothing about where the loop sees the pointer.
        self.screen.wait_for(lambda: not self.focused_lists(window, [h.PANEL_SPOT]), 10,
                             describe="the lists to lose the focus, the pointer on the panel")
        self.settle(window)
        return True

    def list_focused(self, window, index, points):
        """Whether the list shows the focus (its dotted frame), away from the
        pointer at the points."""
        lx, ly = h.LISTS[index]
        column = self.screen.grab_in(window, lx + LIST_FRAME[0], ly, 1, h.LIST_SIZE[1])
        return list_frame_dotted(column, ly, points, lx + LIST_FRAME[0])

    def focused_lists(self, window, points):
        return [i for i in range(len(h.LISTS)) if self.list_focused(window, i, points)]

    def settle(self, window, region=None):
        """Under Wine the toolkit draws slowly (the first frame takes
        seconds), and a click that comes while it draws is not seen: waits
        until the window (or region) has settled."""
        self.screen.settle(window, region)

    def steps(self, window, steps):
        """The steps, a row chosen with the mouse (see by_mouse). After a
        step that changes a list (the wheel, a click on a row, "+" or "-"),
        waits until the list shows the change, then until the window has
        settled: under Wine on a busy machine the program may take longer
        to handle a step than the window stays still, and the next step
        would then come first."""
        for step in (m for step in steps for m in by_mouse(step)):
            region = changed_list(step)
            was = self.screen.pointer_in(window)
            before = self.screen.grab_in(window, *region) if region else None
            if step[0] == "wheel":
                self.hover_list(window, step[1], step[2])
            h.do_steps(self.screen, window, [step])
            if region:
                self.shows_change(window, region, before, step, was)
            self.settle(window)

    def hover_list(self, window, x, y):
        """Points at (x, y) on a list and waits until the list shows the
        focus (its dotted frame), moving the pointer again from a pixel away
        on each look. The toolkit's Windows mouse driver drops a turn of the
        wheel that it reads in one batch with the first motion into the
        window after it has taken the mouse again (it looks at where the
        pointer is only after each batch): the wheel comes once the motion
        has been handled, as a person's hand rests on the mouse before
        turning its wheel."""
        index = list_at(x, y)
        lx, ly = h.LISTS[index]

        def focused():
            if self.list_focused(window, index, [(x, y), (x + 1, y)]):
                return True
            self.screen.point_at(window, x + 1, y)
            self.screen.point_at(window, x, y)
            return False
        self.screen.point_at(window, x, y)
        self.screen.wait_for(focused, 10, describe="the list at %d,%d to show the focus, "
                             "pointed at" % (lx, ly))

    def shows_change(self, window, region, before, what, was, at=None):
        """Waits until the list's rows (region) show what the step does, in
        two looks in a row that see the same: the wheel's turn as the rows
        moved up by the lines it scrolls (scrolled), a click on a row as
        that row selected (row_selected), "+" or "-" as a change anywhere
        but under the toolkit's pointer (which it draws into the window:
        where it was before the step, was, and where the step put it, at or
        the place step_point gives). The toolkit redraws a list whenever it
        gains or loses the focus, and a look in the middle of such a redraw
        differs from before, though the step has not been handled. After
        the wheel, the pointer is moved a pixel and back on each look that
        does not see the turn: Debian 13's Wine hands the program a turn of
        the wheel only with the mouse's next event (a person's hand on the
        mouse makes one)."""
        points = [was, at or step_point(what)]
        seen = {"last": None}

        def shows(after):
            if what[0] == "wheel":
                return scrolled(before, after, region, h.ITEM_PITCH * wheel_lines(what), points)
            if what[0] == "click":
                return row_selected(after, region, what[2], points)
            return differs_away_from(before, after, region, points)

        def shown():
            after = self.screen.grab_in(window, *region)
            if shows(after):
                if seen["last"] == after.data:
                    return True
                seen["last"] = after.data
                return False
            seen["last"] = None
            if what[0] == "wheel":
                self.screen.xdotool("mousemove", *self.screen.at(window, what[1] + 1, what[2]))
                self.screen.xdotool("mousemove", *self.screen.at(window, what[1], what[2]))
            return False
        self.screen.wait_for(shown, 10, describe="the list (x, y, width, height %s) to show %r, "
                             "away from the pointer at %s" % (region, what, points))


# The box around the tip of the toolkit's pointer that its arrow may cover.
POINTER_BOX = (-3, -3, 18, 24)


def differs_away_from(before, after, region, points):
    """Whether two pictures of region (x, y, width, height in the window)
    differ in a pixel outside POINTER_BOX around each of the points."""
    if before.data == after.data:
        return False
    x0, y0, width, _ = region
    for i in range(0, min(len(before.data), len(after.data)), 3):
        if before.data[i:i + 3] != after.data[i:i + 3]:
            if not masked(x0 + (i // 3) % width, y0 + (i // 3) // width, points):
                return True
    return False


# The column of a list's dotted focus frame (its left side), and the part
# of it looked at, from the list's top: below the first line, which the
# selection may fill.
LIST_FRAME = (1, 11, 67)


def list_frame_dotted(column, list_top, points, x):
    """Whether a list's left frame column (a picture 1 pixel wide, from the
    list's top) shows the focus: black and other pixels taking turns, away
    from the pointer at the points. Without the focus it is the list's
    face."""
    turns = 0
    last = None
    for y in range(LIST_FRAME[1], LIST_FRAME[2]):
        if masked(x, list_top + y, points):
            last = None
            continue
        black = column.pixel(0, y) == (0, 0, 0)
        if last is not None and black != last:
            turns += 1
        last = black
    return turns >= 10


def masked(x, y, points):
    """Whether window point (x, y) is in POINTER_BOX around one of the points."""
    return any(px + POINTER_BOX[0] <= x < px + POINTER_BOX[0] + POINTER_BOX[2]
               and py + POINTER_BOX[1] <= y < py + POINTER_BOX[1] + POINTER_BOX[3]
               for px, py in points)


def list_at(x, y):
    """The index of the list at window point (x, y); None off the lists."""
    return next((i for i, (lx, ly) in enumerate(h.LISTS)
                 if lx <= x < lx + h.LIST_SIZE[0] and ly <= y < ly + h.LIST_SIZE[1]), None)


def wheel_lines(step):
    """The lines a ("wheel", x, y, "down", n) step scrolls its list by,
    from its top: three a notch, no further than its last line."""
    return min(3 * step[4], h.LIST_LENGTHS[list_at(step[1], step[2])] - h.VISIBLE_ITEMS)


def scrolled(before, after, region, shift, points):
    """Whether the rows of region (x, y, width, height in the window) show
    in after what they showed in before shift pixels lower, away from the
    pointer at the points, and something has changed."""
    if before.data == after.data:
        return False
    x0, y0, width, height = region
    for y in range(height - shift):
        for x in range(width):
            if masked(x0 + x, y0 + y, points) or masked(x0 + x, y0 + y + shift, points):
                continue
            if after.pixel(x, y) != before.pixel(x, y + shift):
                return False
    return True


def row_selected(after, region, point_y, points):
    """Whether the list row at window height point_y shows selected, in the
    list's text colour (black) under most of its pixels away from the
    pointer at the points: the toolkit draws the selected line inverted."""
    x0, y0, width, _ = region
    list_top = y0 - ROWS_IN_LIST[1]
    row = (point_y - list_top - h.ITEM_TOP) // h.ITEM_PITCH
    row_top = list_top + h.ITEM_TOP + row * h.ITEM_PITCH
    black = total = 0
    for y in range(max(row_top, y0), row_top + h.ITEM_PITCH):
        for x in range(width):
            if not masked(x0 + x, y, points):
                total += 1
                black += after.pixel(x, y - y0) == (0, 0, 0)
    return total > 0 and 2 * black > total


def step_point(step):
    """Where the step leaves the pointer (in the window); None for a step
    that does not move it."""
    kind = step[0]
    if kind in ("wheel", "click", "hover"):
        return step[1], step[2]
    if kind in ("raise", "lower"):
        bx, by = (h.RAISE if kind == "raise" else h.LOWER)[step[1]]
        return bx + h.BUTTON_SIZE[0] // 2, by + h.BUTTON_SIZE[1] // 2
    return None


# The part of a list that shows its rows, inside the dotted frame and
# beside the dotted scroll bar that the toolkit draws while the list has the
# focus: the focus leaving the list as the pointer goes to "+" or "-" is not
# a change of its rows.
ROWS_IN_LIST = (4, 4, 182, 62)


def changed_list(step):
    """The rows of the list a step changes (ROWS_IN_LIST): the list the
    wheel turns over or the click is on, or the one "+" or "-" steps; None
    for other steps."""
    kind = step[0]
    if kind in ("raise", "lower"):
        lx, ly = h.LISTS[step[1]]
    elif kind in ("wheel", "click") and list_at(step[1], step[2]) is not None:
        lx, ly = h.LISTS[list_at(step[1], step[2])]
    else:
        return None
    return (lx + ROWS_IN_LIST[0], ly + ROWS_IN_LIST[1]) + ROWS_IN_LIST[2:]


def by_mouse(step):
    """A ("select", list, item) step as a person does it with the mouse: the
    wheel over the list until the item shows (each notch scrolls three
    lines), then a click on it; other steps as they are. The toolkit's
    keyboard driver on Windows repeats a key on its own, 250 ms after its
    input thread handled the press unless it has handled the release by
    then: under Wine on a busy machine that thread is sometimes that late,
    and a Down then moves two rows or more. The mouse has no such repeat."""
    if step[0] != "select":
        return [step]
    _, list_index, item = step
    last_top = h.LIST_LENGTHS[list_index] - h.VISIBLE_ITEMS
    notches = max(0, -(-(item - h.VISIBLE_ITEMS + 1) // 3))
    top = min(3 * notches, last_top)
    lx, ly = h.LISTS[list_index]
    wheel = [("wheel", lx + 100, ly + 35, "down", notches)] if notches else []
    return wheel + [("click", *h.item_point(list_index, item - top))]


# What the person does, the fixture, and the bytes expected to change, by
# offset, written out here rather than worked out (the whole file is
# compared: these bytes as given, all others as they were).
EDITS = [
    ("one edit: DAZE +1 changes exactly bytes 27490 and 27491", ["--stat", "50=255"],
     [h.DAZE, ("raise", 1)], {27490: 0x00, 27491: 0x01}),
    ("Escape with no edit leaves the save byte for byte", [], [], {}),
]


def case_edit(suite, wd, fixture, steps, changes):
    path = suite.save(wd, *fixture, name="save.dat")
    before = h.snapshot(path)
    want = bytearray(before["data"])
    for offset, value in changes.items():
        want[offset] = value
    run, window = suite.open_editor(wd, path)
    suite.steps(window, steps)
    suite.screen.save_png(window, os.path.join(wd, "before-escape.png"))
    return suite.close_and_check(run, window, path, before, bytes(want))


def program_pids(run):
    """The run's Windows program: the processes of its session that Wine
    named after the .exe (their executable is Wine's preloader)."""
    name = os.path.basename(run.exe)[:15]      # the kernel keeps 15 characters

    def named(pid):
        with open("/proc/%s/comm" % pid) as f:
            return f.read().strip() == name
    return run.session_pids(named)


HELD_CLICKS = 3


def case_held_clicks(suite, wd):
    """Clicks on "+" whose press and release both come while the program is
    held (stopped), so that its input thread reads them in one batch, as a
    busy machine can make it do: each click steps the value once."""
    path = suite.save(wd, "--stat", "50=7", name="save.dat")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    suite.steps(window, [h.DAZE])
    pids = program_pids(run)
    if not pids:
        raise h.Failure("no process of the run is named %s" % os.path.basename(run.exe))
    plus = step_point(("raise", 1))
    strip = changed_list(("raise", 1))
    for n in range(HELD_CLICKS):
        was = suite.screen.pointer_in(window)
        suite.screen.point_at(window, *plus)
        suite.settle(window)
        shown = suite.screen.grab_in(window, *strip)
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            suite.screen.xdotool("mousedown", 1, "sleep", h.CLICK_HOLD, "mouseup", 1)
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
        suite.shows_change(window, strip, shown, "click %d of %d on \"+\"" % (n + 1, HELD_CLICKS),
                           was, plus)
        suite.settle(window)
    edited = bytearray(before["data"])
    edited[h.entry_offset(50)] = 7 + HELD_CLICKS
    return "%d clicks, each made while the program was held: %s" % (
        HELD_CLICKS, suite.close_and_check(run, window, path, before, bytes(edited)))


def case_help_log(suite, wd):
    path = suite.save(wd, name="save.dat")
    run, window = suite.open_editor(wd, path)
    suite.screen.point_at(window, *h.PANEL_SPOT)
    suite.screen.keys("F1")
    log = wait_for_log(suite, run)
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    if status != 0:
        raise h.Failure("after F1: " + run.describe())
    return "Kdebug.txt beside the exe holds %r, exit 0" % log


# F1's line in the log, a text-mode file on Windows.
F1_LINE = b"\r\nThis program"


def f1_logged(log):
    """Whether the log holds F1's line and nothing else, once or more: F1
    held writes it again, and the toolkit's Windows keyboard driver repeats
    a key on its own once it has seen it held for 250 ms (its own repeat,
    which the X server's settings do not reach): under Wine on a busy
    machine a key's release is sometimes handled that late."""
    n = len(log) // len(F1_LINE)
    return n >= 1 and log == F1_LINE * n


def wait_for_log(suite, run, path=None):
    """Waits until the debug log (beside the program, or at path) holds F1's
    line (see f1_logged); gives what it held."""
    path = path or run.log_path
    seen = {}

    def logged():
        try:
            with open(path, "rb") as f:
                seen["log"] = f.read()
        except OSError as err:
            seen["log"] = str(err).encode()
        return f1_logged(seen["log"])
    suite.screen.wait_for(logged, 10, describe=lambda: "%s to hold F1's line %r (saw %r)"
                          % (path, F1_LINE, seen))
    return seen["log"]


def case_far_dialog(suite, wd):
    """The save's path, pasted into the open-file dialog's file name field,
    holds letters outside the ANSI code page."""
    folder = os.path.join(wd, FAR_NAME)
    os.makedirs(folder)
    path = suite.save(folder, "--stat", "50=255", name="save.dat")
    before = h.snapshot(path)
    want = bytearray(before["data"])
    want[27490], want[27491] = 0x00, 0x01
    run, window = suite.open_editor(wd, path)
    suite.steps(window, [h.DAZE, ("raise", 1)])
    return "pasted %r: %s" % (FAR_NAME, suite.close_and_check(run, window, path, before,
                                                            bytes(want)))


def case_far_folder(suite, wd):
    """The program itself in such a folder, started from another (the
    current folder says nothing of where the program is), the save beside
    it named on the command line: no dialog, one edit written, and F1's
    line in the log beside the program."""
    folder = os.path.join(wd, FAR_NAME)
    os.makedirs(folder)
    suite.program = os.path.join(folder, "zkt-editor.exe")
    shutil.copy2(suite.args.editor, suite.program)
    path = suite.save(folder, "--stat", "0=255", name="save.dat")
    before = h.snapshot(path)
    want = bytearray(before["data"])
    want[27390], want[27391] = 0x00, 0x01       # entry 0: 255 + 1
    try:
        run, first = suite.start(wd, args=(windows_path(path),),
                                 titles=(h.EDITOR_TITLE, h.CHOOSER_TITLE, h.LOAD_FAILED))
    finally:
        suite.program = None
    if first is None or first.name != h.EDITOR_TITLE:
        raise h.Failure("the first window was %s, not the editor; %s"
                        % (first and first.name, run.describe()))
    window, log = raise_first_and_log(suite, run, os.path.join(folder, "Kdebug.txt"))
    return "Kdebug.txt beside the program reads %r; %s" % (
        log, suite.close_and_check(run, window, path, before, bytes(want)))


def raise_first_and_log(suite, run, log_path):
    """Once the editor window takes input: one "+" on the first list (its
    first line, selected from the start), then F1; gives the window and the
    log at log_path once it holds F1's line."""
    window = suite.editor_window(run)
    if window is None or not suite.ready(run, window):
        raise h.Failure("the editor window never took input; " + run.describe())
    suite.steps(window, [("raise", 0)])
    suite.screen.point_at(window, *h.PANEL_SPOT)
    suite.screen.keys("F1")
    return window, wait_for_log(suite, run, path=log_path)


def warned_run(suite, run):
    """Answers the warning box with Return and watches the run to its end;
    gives the exit status and every window title seen."""
    seen = set()
    if h.answer_box(suite.screen, run, (h.LOAD_FAILED,), seen) is None:
        raise h.Failure("no box titled %r; %s" % (h.LOAD_FAILED, run.describe()))
    if h.EDITOR_TITLE in seen:
        raise h.Failure("the editor window was open beside the box: %s" % sorted(seen))
    h.watch_until_end(suite.screen, run, seen, suite.EXIT_TIMEOUT)
    return run.wait(suite.EXIT_TIMEOUT), seen


def case_cancel(suite, wd):
    """Escape cancels the dialog. (A click on its Cancel button is left out:
    under Wine in Xvfb it is missed now and then and the dialog stays.)"""
    path = suite.save(wd, name="save.dat")
    before = h.snapshot(path)
    run, chooser = suite.start_dialog(wd)
    suite.activate(chooser)
    suite.screen.keys("Escape")
    status, seen = warned_run(suite, run)
    problems = h.refusal_problems(status, 0, seen, run)
    problems += ["the save: " + p for p in h.file_problems(path, before, mtime=True)]
    if problems:
        raise h.Failure("; ".join(problems) + "; windows seen %s" % sorted(seen))
    return "box %r shown, exit 0, windows seen %s" % (h.LOAD_FAILED, sorted(seen))


def case_short(suite, wd):
    path = suite.save(wd, "--size", h.SAVE_MIN_SIZE - 1, name="short.dat")
    before = h.snapshot(path)
    run, chooser = suite.start_dialog(wd)
    suite.choose(run, chooser, path)
    status, seen = warned_run(suite, run)
    problems = h.refusal_problems(status, 1, seen, run)
    problems += ["the file: " + p for p in h.file_problems(path, before, mtime=True)]
    if problems:
        raise h.Failure("; ".join(problems) + "; windows seen %s" % sorted(seen))
    return "27834 bytes refused with the box, exit 1"


def case_pixels(suite, wd):
    path = suite.save(wd, name="save.dat")
    run, window = suite.open_editor(wd, path)
    h.park_pointer(suite.screen, window)
    # Under Wine on a busy machine the first frame can stall half drawn for
    # longer than any quiet spell a settle waits for: the window is looked
    # at until it shows what is expected, and what it showed last is said.
    wrong = []

    def as_expected():
        wrong[:] = h.window_pixel_problems(suite.screen.grab_window(window))
        return not wrong
    try:
        suite.screen.wait_for(as_expected, 20, describe="the window's pixels as expected")
    except h.Failure:
        pass   # told below, with the picture
    shot = os.path.join(wd, "window.png")
    if wrong:
        suite.screen.save_png(window, shot)
    suite.escape(window)
    run.wait(suite.EXIT_TIMEOUT)
    if wrong:
        raise h.Failure("; ".join(wrong) + " (window in %s)" % shot)
    return "%d pixels as expected" % len(h.PIXELS)


def backup_roots():
    """Every user's %LOCALAPPDATA%\\zkt-editor\\backups in the prefix (none
    before Wine's first run there has made its users)."""
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    return [os.path.join(users, user, "AppData", "Local", "zkt-editor", "backups")
            for user in (os.listdir(users) if os.path.isdir(users) else [])]


def local_backups(name):
    """{path: bytes} of every backup of saves called name under the prefix's
    %LOCALAPPDATA%\\zkt-editor\\backups."""
    found = {}
    for root in backup_roots():
        for folder, _, files in os.walk(root):
            for f in files:
                if f.startswith(name + ".") and f.endswith(".bak"):
                    with open(os.path.join(folder, f), "rb") as b:
                        found[os.path.join(folder, f)] = b.read()
    return found


def backup_folders(name):
    """The backup folders of saves called name, in any case of letters."""
    return sorted(os.path.join(root, f) for root in backup_roots() if os.path.isdir(root)
                  for f in os.listdir(root) if f.lower().startswith(name.lower() + "-"))


def case_backup_and_commands(suite, wd):
    """An edit in the window leaves its backup under %LOCALAPPDATA%; then,
    from a console (cmd), --show prints into a file given with > and
    --set writes one entry and --apply a JSON file's level and name,
    printing what they did."""
    name = "backup-%d.dat" % os.getpid()
    path = suite.save(wd, "--stat", "50=7", name=name)
    before = h.snapshot(path)
    made = set(local_backups(name))
    run, window = suite.open_editor(wd, path)
    suite.steps(window, [h.DAZE, ("raise", 1)])
    edited = bytearray(before["data"])
    edited[h.entry_offset(50)] = 8
    suite.close_and_check(run, window, path, before, bytes(edited))
    problems = []
    new = {p: d for p, d in local_backups(name).items() if p not in made}
    if list(new.values()) != [before["data"]]:
        problems.append("%d new backups under %%LOCALAPPDATA%%, not one of the save as it "
                        "was: %s" % (len(new), sorted(new)))

    exe, save, out = (windows_path(p) for p in (suite.args.editor, path,
                                                os.path.join(wd, "show.txt")))
    status, said, _ = suite.console(wd, "%s --show %s > %s" % (exe, save, out))
    try:
        with open(os.path.join(wd, "show.txt"), "rb") as f:
            shown = f.read().decode(errors="replace")
    except OSError as err:
        shown = str(err)
    if status != 0 or "\n          DAZE =  8" not in shown.replace("\r\n", "\n"):
        problems.append("--show > file: exit %s, the file %r" % (status, shown[:300]))
    status, said, _ = suite.console(wd, "%s --set %s DAZE=9" % (exe, save))
    with open(path, "rb") as f:
        after = f.read()
    edited[h.entry_offset(50)] = 9
    if status != 0 or "DAZE: 8 -> 9" not in said or after != bytes(edited):
        problems.append("--set: exit %s, said %r, %s" % (
            status, said, h.describe_changes(bytes(edited), after)))
    # --apply with a JSON file: the level and the name, in their own bytes
    with open(os.path.join(wd, "values.json"), "w") as f:
        f.write('{"level": 33, "name": "Wine", "xp_points": -3}')
    status, said, _ = suite.console(wd, "%s --apply %s %s" % (exe, save, windows_path(
        os.path.join(wd, "values.json"))))
    with open(path, "rb") as f:
        after = f.read()
    edited[h.LEVEL_OFFSET] = 33
    edited[h.NAME_OFFSET:h.NAME_OFFSET + 14] = b"Wine".ljust(14, b"\0")
    edited[h.POINTS_OFFSET] = 0xFD
    if status != 0 or "Level: " not in said or after != bytes(edited):
        problems.append("--apply: exit %s, said %r, %s" % (
            status, said, h.describe_changes(bytes(edited), after)))
    if problems:
        raise h.Failure("; ".join(problems))
    return "one backup under %%LOCALAPPDATA%%; --show > file; --set, --apply said %r" % (
        said.strip())


def case_one_save_two_spellings(suite, wd):
    """One save given to --set under two spellings of its path that differ
    in letter case (Wine, as Windows, finds it under both): both writes land
    in it, and its backups are in one folder."""
    name = "Spelt-%d.dat" % os.getpid()
    path = suite.save(wd, "--stat", "50=7", name=name)
    exe = windows_path(suite.args.editor)
    problems, want = [], bytearray(h.snapshot(path)["data"])
    for spelling, value in ((name, 8), (name.upper(), 9)):
        save = windows_path(os.path.join(wd, spelling))
        status, said, err = suite.console(wd, "%s --set %s DAZE=%d" % (exe, save, value))
        if status != 0 or "Saved" not in said:
            problems.append("--set %s: exit %s, said %r, stderr %r" % (
                save, status, said.strip(), err.strip()))
        want[h.entry_offset(50)] = value
    with open(path, "rb") as f:
        after = f.read()
    if after != bytes(want):
        problems.append("the save: %s" % h.describe_changes(bytes(want), after))
    folders = backup_folders(name)
    if len(folders) != 1:
        problems.append("%d backup folders for the one save: %s" % (
            len(folders), [os.path.basename(f) for f in folders]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "both written, one backup folder: %s" % os.path.basename(folders[0])


LINUX_HOLD_US = 5000000   # well within the Windows run's wait for the lock


def held_in_write(trace):
    """Whether the trace shows a pwrite64 begun and not returned."""
    try:
        with open(trace, errors="replace") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return False
    return any(re.match(r"^\d+ +pwrite64\(", line) and ") = " not in line for line in lines)


def case_linux_and_windows(suite, wd):
    """The Linux program's --set DAZE=9 held by strace at its write of the
    save, the Windows program's --set STR=3 on the same save meanwhile
    (Wine carries LockFileEx to a POSIX lock, which meets the Linux lock):
    the Windows run waits, and both values are in the save."""
    if not suite.args.linux_editor:
        raise h.Skip("no Linux program given (--linux-editor)")
    if not shutil.which("strace"):
        raise h.Skip("no strace to hold the Linux run with")
    name = "both-%d.dat" % os.getpid()
    path = suite.save(wd, "--stat", "50=7", "--stat", "0=1", name=name)
    trace = os.path.join(wd, "linux.trace")
    linux = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", trace, "-P", path,
         "--inject=pwrite64:delay_enter=%d:when=1" % LINUX_HOLD_US,
         suite.args.linux_editor, "--set", path, "DAZE=9"],
        env=h.command_env(os.path.join(wd, "linux-home")), cwd=wd,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not held_in_write(trace):
            if linux.poll() is not None or time.monotonic() > deadline:
                raise h.Failure("the Linux --set never came to its write: %r" % (
                    linux.communicate()[1][-300:],))
            time.sleep(0.01)
        status, said, err = suite.console(wd, "%s --set %s STR=3" % (
            windows_path(suite.args.editor), windows_path(path)))
        out, linux_err = linux.communicate(timeout=60)
    finally:
        if linux.poll() is None:
            linux.kill()
            linux.wait()
    with open(path, "rb") as f:
        after = f.read()
    problems = []
    if linux.returncode != 0 or b"Saved" not in out:
        problems.append("Linux --set DAZE=9: exit %s, %r %r" % (linux.returncode, out, linux_err))
    if status != 0 or "Saved" not in said:
        problems.append("Windows --set STR=3: exit %s, said %r, stderr %r" % (
            status, said.strip(), err.strip()))
    got = (h.le16(after, h.entry_offset(50)), h.le16(after, h.entry_offset(0)))
    if got != (9, 3):
        problems.append("the save holds DAZE = %d, STR = %d, not 9 and 3" % got)
    if "(DELAYED)" not in open(trace, errors="replace").read():
        problems.append("the Linux run was never held")
    # The Windows --restore replaces the save it holds its lock on (moved
    # aside first: Windows replaces no open file): the save as the Windows
    # --set found it comes back.
    status, said, err = suite.console(wd, "%s --restore %s" % (
        windows_path(suite.args.editor), windows_path(path)))
    with open(path, "rb") as f:
        after = f.read()
    got = (h.le16(after, h.entry_offset(50)), h.le16(after, h.entry_offset(0)))
    if status != 0 or "Restored" not in said or got != (9, 1):
        problems.append("Windows --restore: exit %s, said %r, stderr %r, DAZE = %d, STR = %d" % (
            (status, said.strip(), err.strip()) + got))
    left = [n for n in os.listdir(wd) if n.endswith(".zkt-tmp")]
    if left:
        problems.append("left beside the save: %s" % left)
    if problems:
        raise h.Failure("; ".join(problems))
    return "both kept: DAZE = 9, STR = 3; then restored to STR = 1"


# ---------------------------------------------------------------- the screen's dots per inch

# The display's dots per inch as Wine 8 reads them: the user's
# HKCU\Control Panel\Desktop\LogPixels, which comes before the machine's
# HKEY_CURRENT_CONFIG\Software\Fonts\LogPixels (96 in a new prefix). Seen
# with a program printing GetDpiForSystem, GetDpiForWindow and
# GetDeviceCaps(LOGPIXELSX): each follows either value alone, and the
# user's where both are set.
DPI_VALUE = (r"HKCU\Control Panel\Desktop", "LogPixels")
# The virtual desktop's size, read when the desktop starts: the work area
# that the window at scale 2 (720 x 660, with its frame) must fit in. The
# prefix's own 800 x 600 would lower it to scale 1.
DESKTOP_VALUE = (r"HKCU\Software\Wine\Explorer\Desktops", "Default")
DPI_DESKTOP = "1024x768"
# The dots per inch, the command line's options, the window's size. 144
# (150 %) rounds to scale 2; --scale given wins over the screen.
DPI_CASES = [
    (96, [], (360, 330)),
    (144, [], (720, 660)),
    (192, [], (720, 660)),
    (192, ["--scale", "1"], (360, 330)),
]


def reg(suite, args, env=None):
    """A run of Wine's reg with args, with no display unless env names
    one."""
    return subprocess.run([suite.wine, "reg"] + args, env=env or dict(os.environ, DISPLAY=""),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def registry_value(suite, key, name, env=None):
    """(type, data) of a registry value as reg query prints it; None when
    there is none."""
    r = reg(suite, ["query", key, "/v", name], env)
    for line in r.stdout.decode(errors="replace").splitlines():
        parts = line.split(None, 2)
        if r.returncode == 0 and len(parts) == 3 and parts[0] == name:
            return parts[1], parts[2]
    return None


def set_registry(suite, values):
    """Sets the registry values {(key, name): (type, data), or None to
    remove it} with the prefix's wineserver ended before and after, so that
    the next run's desktop and programs start with them (a desktop reads its
    size once, as it starts); gives the values as they were."""
    end_wineserver()
    was = {}
    for (key, name), value in values.items():
        was[key, name] = registry_value(suite, key, name)
        put_registry_value(suite, key, name, value)
    end_wineserver()
    return was


def reg_said(r):
    """What a run of Wine's reg said: its status and both outputs (it tells
    its errors on standard output)."""
    return "exit %d, %s" % (r.returncode, " ".join(
        (r.stdout + r.stderr).decode(errors="replace").split()) or "nothing said")


def put_registry_value(suite, key, name, value, env=None):
    """Gives (key, name) value, a (type, data), or removes it where value
    is None. Wine's reg has failed now and then on a busy machine, telling
    why on standard output only. A failure is judged by what the registry
    then holds: where the value is not what was asked, the wineserver is
    ended and the command run once more, and both runs are told."""
    if value is None:
        args = ["delete", key, "/v", name, "/f"]
    else:
        args = ["add", key, "/v", name, "/t", value[0], "/d", value[1], "/f"]
    said = []
    for last in (False, True):
        r = reg(suite, args, env)
        if r.returncode == 0:
            return
        said.append(reg_said(r))
        now = registry_value(suite, key, name, env)
        if value is None and now is None:
            return      # nothing there to delete
        if value is not None and now is not None and now[0] == value[0] and \
                same_data(now[1], value[1]):
            print("  reg %s: %s, yet the registry holds the value"
                  % (" ".join(args), said[-1]), flush=True)
            return
        if not last:
            print("  reg %s: %s; the registry holds %s; once more"
                  % (" ".join(args), said[-1], now), flush=True)
            end_wineserver()
    raise h.Failure("reg %s failed: %s" % (" ".join(args), "; then ".join(said)))


def same_data(shown, given):
    """Whether data as reg query shows it (0xc0 for a DWORD) is data as
    given to reg add (192 or 0xc0)."""
    try:
        return int(shown, 0) == int(given, 0)
    except ValueError:
        return shown == given


def at_screen_dpi(suite, dpi, work):
    """Runs work() with the display's dots per inch at dpi and the desktop
    of DPI_DESKTOP, and puts both back as they were after (the prefix is
    shared by the suite's cases), the case's runs ended first."""
    was = set_registry(suite, {DPI_VALUE: ("REG_DWORD", str(dpi)),
                               DESKTOP_VALUE: ("REG_SZ", DPI_DESKTOP)})
    try:
        return work()
    finally:
        for run in suite.runs:
            run.kill()
        set_registry(suite, was)


def dpi_picture(suite, wd, dpi, args, size):
    """The window of a save (DAZE at 255) opened at dpi, its size checked:
    gives the run, the window, the save and the whole window's picture as
    on the screen, once it takes input and has settled with the pointer on
    PARK_SPOT."""
    path = suite.save(wd, "--stat", "50=255", name="save.dat")
    run, window = suite.open_editor(wd, args=tuple(args) + (windows_path(path),),
                                    scale=size[0] // h.EDITOR_SIZE[0])
    if (window.w, window.h) != size:
        raise h.Failure("the window is %dx%d, not %dx%d" % (window.w, window.h) + size)
    h.park_pointer(suite.screen, window)
    suite.settle(window)
    return run, window, path, suite.screen.grab(window.x, window.y, window.w, window.h)


def blocks_problems(picture, one, n):
    """Where picture, at scale n, is not one (at scale 1) with every pixel
    an n x n block; the box the pointer may cover at PARK_SPOT aside."""
    px, py = n * (h.PARK_SPOT[0] + POINTER_BOX[0]), n * (h.PARK_SPOT[1] + POINTER_BOX[1])
    pw, ph = n * POINTER_BOX[2], n * POINTER_BOX[3]
    wrong = []
    for y in range(picture.height):
        for x in range(picture.width):
            if px <= x < px + pw and py <= y < py + ph:
                continue
            if picture.pixel(x, y) != one.pixel(x // n, y // n):
                wrong.append("%d,%d: %s, scale 1 %s" % (x, y, picture.pixel(x, y),
                                                       one.pixel(x // n, y // n)))
    return wrong


def case_screen_dpi(suite, wd, dpi, args, size):
    """The display at dpi, the program given args: the window at size, the
    scale-1 picture (LogPixels 96, the same save) with every pixel a block,
    and a click on "+" that steps the value once."""
    scale = size[0] // h.EDITOR_SIZE[0]
    if scale > 1 and suite.dpi_one is None:
        first = os.path.join(wd, "at-96")
        os.makedirs(first)
        case_screen_dpi(suite, first, *DPI_CASES[0])

    def work():
        run, window, path, picture = dpi_picture(suite, wd, dpi, args, size)
        if scale == 1:
            if dpi == 96:
                suite.dpi_one = picture
            wrong = h.window_pixel_problems(picture)
        else:
            wrong = blocks_problems(picture, suite.dpi_one, scale)
        if wrong:
            shot = os.path.join(wd, "window.png")
            suite.screen.save_png(window, shot)
            raise h.Failure("%d pixel(s) wrong, the first %s (window in %s)"
                            % (len(wrong), "; ".join(wrong[:6]), shot))
        before = h.snapshot(path)
        suite.steps(window, [h.DAZE, ("raise", 1)])
        stepped = suite.close_and_check(run, window, path, before,
                                        h.stepped(before["data"], {50: +1}))
        return "%dx%d at LogPixels %d%s, %s; %s" % (
            window.w, window.h, dpi, " with %s" % " ".join(args) if args else "", "the colours checked" if scale == 1 else
            "every pixel a %dx%d block of the scale-1 picture" % (scale, scale), stepped)
    return at_screen_dpi(suite, dpi, work)


# The message a move to a screen of other dots per inch brings. Wine gives
# every screen the same dots per inch and never sends it; a small Windows
# program (wine_dpi_changed.c, built for the program's architecture) sends
# it as Windows does, its rectangle in the editor's own process. Only with
# --scale given: without, the window comes at the new scale where the
# rectangle says, but Wine then showed its frame with the picture of before
# the move in 4 of 7 runs (docs/windows.md).
DPI_SENDER = os.path.join(HERE, "wine_dpi_changed.c")
COMPILERS = {"win32": "i686-w64-mingw32-gcc", "win64": "x86_64-w64-mingw32-gcc"}
MOVED_TO = (100, 50)    # the suggested rectangle's top-left corner


def dpi_sender(suite, wd):
    """Builds wine_dpi_changed.exe into wd; gives its path."""
    compiler = COMPILERS[wine_arch(suite.args.editor)]
    if not shutil.which(compiler):
        raise h.Failure("missing tool: %s (tools/mingw/install-deps.sh installs it)" % compiler)
    exe = os.path.join(wd, "wine_dpi_changed.exe")
    r = subprocess.run([compiler, "-O2", "-o", exe, DPI_SENDER], capture_output=True,
                       timeout=120)
    if r.returncode != 0:
        raise h.Failure("cannot build %s: %s" % (DPI_SENDER, r.stderr.decode(errors="replace")))
    return exe


def case_dpi_message_scale_given(suite, wd):
    """With --scale 1 the window open at LogPixels 96 is sent WM_DPICHANGED
    for 192: it stays 360 x 330, and one click on "+" steps the value once."""
    def work():
        sender = dpi_sender(suite, wd)
        path = suite.save(wd, "--stat", "50=255", name="save.dat")
        before = h.snapshot(path)
        run, window = suite.open_editor(wd, args=("--scale", "1", windows_path(path)))
        r = subprocess.run([suite.wine, sender, "192"] + [str(n) for n in MOVED_TO],
                           env=dict(os.environ, DISPLAY=suite.screen.display, **WINE_LOCALE),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if r.returncode != 0:
            raise h.Failure("wine_dpi_changed: exit %d, %s" % (
                r.returncode, r.stderr.decode(errors="replace")[-300:]))
        suite.steps(window, [h.DAZE, ("raise", 1)])
        # the click was handled in a pass of the dialog loop, which takes a
        # change of scale asked for before it in the same pass
        now = suite.screen.find(h.EDITOR_TITLE, run)
        if now is None or (now.w, now.h) != h.EDITOR_SIZE:
            raise h.Failure("after the click the window is %s, not %dx%d" % (
                (now,) + tuple(h.EDITOR_SIZE)))
        return "360x330 after WM_DPICHANGED for 192 with --scale 1; " + suite.close_and_check(
            run, window, path, before, h.stepped(before["data"], {50: +1}))
    return at_screen_dpi(suite, 96, work)


def all_cases():
    cases = [(name, (lambda s, wd, c=c: case_edit(s, wd, *c))) for name, *c in EDITS]
    cases.append(("%d clicks on \"+\", each pressed and released while the program is held: "
                  "each steps the value once" % HELD_CLICKS, case_held_clicks))
    cases.append(("F1 writes the log beside the exe", case_help_log))
    cases.append(("a save in a folder named %s, pasted into the open-file dialog" % FAR_NAME,
                  case_far_dialog))
    cases.append(("the program in a folder named %s, the save named on the command line, "
                  "its log beside it" % FAR_NAME, case_far_folder))
    cases.append(("cancel in the open-file dialog with Escape", case_cancel))
    cases.append(("refused: a file of 27834 bytes", case_short))
    cases.append(("window colours", case_pixels))
    cases += [("the display at %d dots per inch%s: the window %dx%d, crisp, a click steps once"
               % (dpi, "".join(" " + a for a in args), size[0], size[1]),
               (lambda s, wd, c=(dpi, args, size): case_screen_dpi(s, wd, *c)))
              for dpi, args, size in DPI_CASES]
    cases.append(("WM_DPICHANGED for 192 dots per inch with --scale 1: the window stays "
                  "360x330, a click steps once", case_dpi_message_scale_given))
    cases.append(("an edit's backup under %LOCALAPPDATA%; --show and --set from a console",
                  case_backup_and_commands))
    cases.append(("--set under two spellings of one save (letter case): one backup folder",
                  case_one_save_two_spellings))
    cases.append(("a Linux --set held at its write, a Windows --set meanwhile: both kept; "
                  "a Windows --restore",
                  case_linux_and_windows))
    return cases


if __name__ == "__main__":
    sys.exit(h.main(WineSuite, __doc__))
