"""Drives the real editor in a private X server, as a person would; one
harness for every end-to-end suite.

  Suite        what every suite shares: a work folder with one folder per
               case, starting the editor (extra arguments, environment,
               command prefix), answering its dialog, getting its window
               open on a save; a suite adds its cases and options
  main         the command line every suite takes, the X server, the cases
               in turn with PASS, FAIL or SKIP and what was seen, the
               summary and the exit status (0 all passed, 1 any failure,
               77 none failed but some skipped; under CI=true a skip fails)
  XServer      a private Xvfb with a 24-bit screen
  Display      the windows on it, real input through xdotool, the pixels
  EditorRun    one run of the editor in its own folder, from a copy of the
               executable, behind any command prefix (strace, wine, ...)
  gtk_choose, answer_box, wait_drawn, do_steps   what a person does
  snapshot, file_problems, byte_changes   what a person finds in the files
  chattr, privileged, make_fifo   setting up what a case needs

Every wait has a time-out and raises Failure with what was seen.
"""

import argparse
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback

POLL = 0.25          # seconds between looks at the screen; Xvfb dislikes floods
# The toolkit reads the mouse's state, not its events: a button must stay
# down, and then up, long enough for it to see each; the dialog misses
# shorter clicks.
CLICK_HOLD = 0.1
SETTLED = 0.5        # a window whose pixels stay the same this long has settled
EXIT_SKIPPED = 77    # the exit status of a suite that skipped something

# The editor window and its dialog, in window coordinates.
EDITOR_TITLE = "VORN - ZKT"
EDITOR_SIZE = (360, 330)
CHOOSER_TITLE = "Open"
LOAD_FAILED = "Load of file failed."
NOT_SAVED = "Changes not saved"
BOXES = (LOAD_FAILED, NOT_SAVED)
LISTS = [(20, 80), (20, 160), (20, 240)]        # top-left of each list, 200x70
LIST_SIZE = (200, 70)
RAISE = [(230, 100), (230, 180), (230, 240)]     # "+" of each list, 30x30
LOWER = [(270, 100), (270, 180), (270, 240)]     # "-" of each list
BUTTON_SIZE = (30, 30)
PANEL_SPOT = (300, 300)   # on the panel, no object there
PARK_SPOT = (345, 320)    # outside the panel, away from every pixel checked
ITEM_TOP = 2          # first item's top, below the list's top edge
ITEM_PITCH = 8        # one line of the default font
VISIBLE_ITEMS = 8     # (70 - 2 * ITEM_TOP) // ITEM_PITCH
LIST_LENGTHS = [19, 32, 13]
FIRST_ROW = [0, 19, 51]

# Row -> stat entry, as the lists show them.
ROW_ENTRY = [0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15, 16, 17, 18, 20, 21, 22,
             40, 41, 42, 43, 44, 45, 46, 47, 50, 51, 52, 53, 54, 55, 56, 57, 60, 61,
             62, 63, 64, 65, 66, 67, 70, 71, 72, 73, 74, 75, 76, 77,
             80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92]

STAT_BLOCK_OFFSET = 27390
STAT_BLOCK_SIZE = 186
SAVE_MIN_SIZE = 27835

# Window-relative points of the editor and the colour a person sees there.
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
# The first frame: background, panel and a list border.
FIRST_FRAME = {(345, 5): (30, 30, 30), (300, 300): (130, 130, 130), (20, 100): (0, 0, 0)}


def entry_of(list_index, item):
    return ROW_ENTRY[FIRST_ROW[list_index] + item]


def entry_offset(entry):
    return STAT_BLOCK_OFFSET + 2 * entry


class Failure(Exception):
    pass


class Skip(Exception):
    pass


# ---------------------------------------------------------------- colours

# The editor draws at 16 bits per pixel (5-6-5); the toolkit widens each
# pixel for the 24-bit screen. Measured with every 8-bit level of each
# channel: red and blue become (q << 3) | (q >> 2) of their 5-bit value q;
# green's 6-bit value q becomes GREEN_LOW[q & 7] + GREEN_HIGH[q >> 3] (the
# two halves of the 16-bit pixel are widened separately and added).
GREEN_LOW = (0, 4, 8, 12, 16, 20, 24, 29)
GREEN_HIGH = (0, 32, 64, 97, 129, 162, 194, 226)


def shown_colour(r, g, b):
    """The 24-bit pixel a person's screen shows for makecol(r, g, b)."""
    def five(v):
        q = v >> 3
        return (q << 3) | (q >> 2)
    q = g >> 2
    return (five(r), GREEN_LOW[q & 7] + GREEN_HIGH[q >> 3], five(b))


# ---------------------------------------------------------------- X server

class XServer:
    """A private Xvfb. Xvfb picks a free display itself (-displayfd, through
    its lock files), so parallel suites never collide. -noreset keeps the
    server from resetting whenever its last client leaves, which otherwise
    drops connections opened during the reset."""

    def __init__(self, workdir, size="1024x768x24"):
        self.workdir = workdir
        self.size = size
        self.proc = None
        self.number = None

    def start(self, timeout=20):
        read_fd, write_fd = os.pipe()
        self.log_path = os.path.join(self.workdir, "xvfb.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=log, stderr=log,
                start_new_session=True)
        os.close(write_fd)
        text = b""
        deadline = time.monotonic() + timeout
        os.set_blocking(read_fd, False)
        while not text.endswith(b"\n"):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                os.close(read_fd)
                self.stop()
                raise Failure("Xvfb did not start: " + self._log())
            try:
                chunk = os.read(read_fd, 64)
                if not chunk:
                    time.sleep(0.05)
                text += chunk
            except BlockingIOError:
                time.sleep(0.05)
        os.close(read_fd)
        self.number = int(text.strip())
        return self

    def _log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return "(no log)"

    @property
    def display(self):
        return ":%d" % self.number

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def private_env(display, home):
    """What the editor runs with: the display, a private home and XDG
    folders, no settings daemon or accessibility bus."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "DISPLAY": display, "HOME": home,
           "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1",
           "GTK_USE_PORTAL": "0", "LANG": "C.UTF-8"}
    for var, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"),
                     ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[var] = path
    # A caret that does not blink: the dialog settles (see Display.settle).
    # (A home given to another user was set up before it was given.)
    try:
        gtk = os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(gtk, exist_ok=True)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink=false\n")
    except PermissionError:
        pass
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPREFIX",
                "WINEDEBUG", "WINEDLLOVERRIDES"):
        if var in os.environ:
            env[var] = os.environ[var]
    return env


# ---------------------------------------------------------------- screen

class Window:
    """A top-level window: its id, place and size on the screen, its title.
    scale is the editor's: at scale N every point that a case names in the
    window (as at scale 1) is N times as far from its corner, and its
    pictures are read back at scale 1 (see Display.grab_window)."""

    def __init__(self, wid, x, y, w, h, name):
        self.id, self.x, self.y, self.w, self.h, self.name = wid, x, y, w, h, name
        self.scale = 1

    def __repr__(self):
        return "%s %r %dx%d+%d+%d" % (self.id, self.name, self.w, self.h, self.x, self.y)


class Image:
    """A screenshot as 8-bit RGB triples."""

    def __init__(self, width, height, data, origin=(0, 0)):
        self.width, self.height, self.data, self.origin = width, height, data, origin

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])


def unscaled(image, n):
    """An image of blocks of n x n pixels as one pixel per block (each block
    read at its top-left pixel)."""
    if n == 1:
        return image
    w, hh = image.width // n, image.height // n
    row = 3 * image.width
    data = bytearray(3 * w * hh)
    for y in range(hh):
        line = image.data[y * n * row:y * n * row + 3 * w * n]
        for c in range(3):
            data[3 * w * y + c:3 * w * (y + 1):3] = line[c::3 * n]
    return Image(w, hh, bytes(data), image.origin)


def parse_ppm(raw):
    # P6, width height, maxval 255, then the pixels; no comments from convert
    fields = []
    pos = 0
    while len(fields) < 4:
        while raw[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not raw[pos:pos + 1].isspace():
            pos += 1
        fields.append(raw[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure("not an 8-bit PPM screenshot")
    width, height = int(fields[1]), int(fields[2])
    data = raw[pos + 1:pos + 1 + 3 * width * height]
    return Image(width, height, data)


class Display:
    """Looks at and acts on one X display. x_win is the path of the x-win
    helper (lists windows, closes them with WM_DELETE_WINDOW)."""

    def __init__(self, display, x_win):
        self.display = display
        self.x_win = x_win
        self.env = dict(os.environ, DISPLAY=display)

    def _run(self, args, timeout=15, check=True):
        try:
            r = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s hung" % " ".join(args))
        if check and r.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(args), r.returncode,
                                                  r.stderr.decode(errors="replace")))
        return r

    # windows ---------------------------------------------------------
    def windows(self):
        r = self._run([self.x_win, "list"], check=False)
        if r.returncode != 0:
            return []
        found = []
        for line in r.stdout.decode(errors="replace").splitlines():
            parts = line.split("\t", 5)
            if len(parts) == 6:
                found.append(Window(parts[0], int(parts[1]), int(parts[2]),
                                    int(parts[3]), int(parts[4]), parts[5]))
        return found

    def find(self, title):
        for w in self.windows():
            if w.name == title:
                return w
        return None

    def wait_for(self, what, timeout, still=None, describe=""):
        """Polls what() until it gives something true. still() (if given)
        is asked between looks; when it says False the wait ends early.
        describe (a text, or a function giving one at the time-out) says
        what was awaited and seen."""
        deadline = time.monotonic() + timeout
        while True:
            got = what()
            if got:
                return got
            if still is not None and not still():
                return None
            if time.monotonic() > deadline:
                raise Failure("timed out after %gs waiting for %s; windows: %s"
                              % (timeout, describe() if callable(describe) else describe,
                                 self.windows()))
            time.sleep(POLL)

    def close(self, window):
        """The window's close control, as a window manager uses it."""
        self._run([self.x_win, "close", window.id])

    # input -----------------------------------------------------------
    def xdotool(self, *args):
        self._run(["xdotool"] + [str(a) for a in args])

    @staticmethod
    def at(window, x, y):
        """The screen point of window point (x, y), at the window's scale."""
        return window.x + x * window.scale, window.y + y * window.scale

    def point_at(self, window, x, y):
        """Moves the pointer to window-relative (x, y) and gives the window
        the keyboard (with no window manager keys follow the pointer)."""
        self.xdotool("mousemove", *self.at(window, x, y), "windowfocus", window.id)

    def click(self, window, x, y):
        """A click held for CLICK_HOLD, then the button left up as long (see
        CLICK_HOLD: these pauses are the toolkit's to see the button)."""
        self.xdotool("mousemove", *self.at(window, x, y),
                     "mousedown", 1, "sleep", CLICK_HOLD, "mouseup", 1)
        time.sleep(CLICK_HOLD)

    def drag(self, window, x1, y1, x2, y2):
        """Presses at (x1, y1), moves the pointer away, releases at (x2, y2)."""
        self.xdotool("mousemove", *self.at(window, x1, y1),
                     "mousedown", 1, "sleep", CLICK_HOLD,
                     "mousemove", *self.at(window, (x1 + x2) // 2, (y1 + y2) // 2),
                     "sleep", CLICK_HOLD,
                     "mousemove", *self.at(window, x2, y2), "sleep", CLICK_HOLD,
                     "mouseup", 1)
        time.sleep(CLICK_HOLD)

    def wheel(self, window, x, y, direction, times):
        """The mouse wheel turned times notches ("up" or "down") over (x, y)."""
        button = 4 if direction == "up" else 5
        self.xdotool("mousemove", *self.at(window, x, y))
        for _ in range(times):
            self.xdotool("click", button)
            time.sleep(CLICK_HOLD)

    def keys(self, *names, delay_ms=60):
        """Key presses to whatever has the keyboard, delay_ms apart, and as
        long after the last: the toolkit keeps the state of each key, and
        presses that come closer together can merge."""
        self.xdotool("key", "--delay", delay_ms, *names)
        time.sleep(delay_ms / 1000.0)

    def type_text(self, text, delay_ms=20):
        self.xdotool("type", "--delay", delay_ms, "--", text)

    def settle(self, window, region=None, quiet=SETTLED, timeout=20):
        """Waits until the window's pixels (or those of region, x y w h
        inside it) stay the same for quiet seconds: it has drawn what it was
        given."""
        x, y, w, hh = region or (0, 0, window.w, window.h)

        def grab():
            return self.grab(window.x + x, window.y + y, w, hh).data
        last = [grab()]
        since = [time.monotonic()]

        def still():
            img = grab()
            if img != last[0]:
                last[0], since[0] = img, time.monotonic()
            return time.monotonic() - since[0] >= quiet
        self.wait_for(still, timeout, describe="%r to stop changing" % window.name)

    # pixels ----------------------------------------------------------
    def grab(self, x, y, w, h):
        r = self._run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                       "+repage", "-depth", "8", "ppm:-"], timeout=30)
        img = parse_ppm(r.stdout)
        img.origin = (x, y)
        return img

    def grab_window(self, window):
        """The window's picture, at scale 1 whatever its scale."""
        return unscaled(self.grab(window.x, window.y, window.w, window.h), window.scale)

    def grab_in(self, window, x, y, w, h):
        """The picture of the window's region (x, y, w, h), at scale 1."""
        n = window.scale
        return unscaled(self.grab(*self.at(window, x, y), w * n, h * n), n)

    def save_png(self, window, path):
        self._run(["import", "-window", "root", "-crop",
                   "%dx%d+%d+%d" % (window.w, window.h, window.x, window.y),
                   "+repage", path], timeout=30)


# ---------------------------------------------------------------- runs

# In a command prefix: the run's environment, given as words ("env -i
# NAME=VALUE ..."), for a prefix that does not pass its own on (sudo).
PASS_ENV = "<the run's environment>"


class EditorRun:
    """One run of the editor. The executable is copied into the run's folder
    (its debug log goes beside it); command is a prefix such as
    ["strace", "-f", "-o", "trace"] or ["wine"], to which the copy's path and
    then args are appended; PASS_ENV in it stands for the environment."""

    def __init__(self, executable, workdir, env, command=(), args=()):
        self.workdir = workdir
        self.exe = os.path.join(workdir, os.path.basename(executable))
        if not os.path.exists(self.exe):
            shutil.copy2(executable, self.exe)
        self.env = env
        self.command = list(command)
        self.args = [str(a) for a in args]
        self.proc = None
        self.returncode = None
        self.stderr = ""
        self.stdout = ""

    @property
    def log_path(self):
        return os.path.join(self.workdir, "Kdebug.txt")

    def start(self):
        self.out_path = os.path.join(self.workdir, "editor.stdout")
        self.err_path = os.path.join(self.workdir, "editor.stderr")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            env_words = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(self.env.items())]
            command = [w for c in self.command for w in (env_words if c == PASS_ENV else [c])]
            self.proc = subprocess.Popen(command + [self.exe] + self.args,
                                         cwd=self.workdir, env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def _collect(self):
        self.returncode = self.proc.returncode
        with open(self.out_path, errors="replace") as f:
            self.stdout = f.read()
        with open(self.err_path, errors="replace") as f:
            self.stderr = f.read()

    def wait(self, timeout):
        """The exit status; a run that does not end in time is killed (the
        toolkit catches SIGTERM and SIGINT) and the case fails."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            self._collect()
            raise Failure("the editor did not exit within %gs (killed); stderr: %s"
                          % (timeout, self.stderr.strip()))
        self._collect()
        return self.returncode

    def kill(self):
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except PermissionError:
                # a run under another user (setpriv through sudo)
                subprocess.run(privileged(["kill", "-KILL", "--", "-%d" % self.proc.pid]),
                               capture_output=True)
            self.proc.wait()

    def describe(self):
        if self.proc is None:
            return "not started"
        if self.running():
            return "still running"
        self._collect()
        return "exit %s, stderr: %r" % (self.returncode, self.stderr.strip())


def start_until_window(make_run, screen, titles, timeout=30, attempts=3):
    """Starts a run and waits for its first window with one of the titles.
    A run that ends without ever showing a window (the X server turned its
    connection away) is started again; anything else is the caller's."""
    last = None
    for _ in range(attempts):
        run = make_run().start()
        found = screen.wait_for(
            lambda: next((w for w in screen.windows() if w.name in titles), None),
            timeout, still=run.running, describe="a window titled %s" % (titles,))
        if found:
            return run, found
        last = run.describe()
        if "Cannot open display" not in run.stderr and "cannot open" not in run.stderr \
                and "no display" not in run.stderr:
            # It ended windowless for its own reasons: that is the result.
            return run, None
    raise Failure("the editor never showed a window in %d tries; last: %s"
                  % (attempts, last))


def window_names(screen, seen=None):
    """The titles of the windows shown now; added to seen, if given."""
    names = {w.name for w in screen.windows()}
    if seen is not None:
        seen |= names
    return names


def gtk_choose(screen, chooser, path, timeout=20, running=None, seen=None, until=None):
    """Answers the GTK open-file dialog with a path: Ctrl+L, the path, Return.
    X hands the keys over in order, so the path follows Ctrl+L at once. A
    Return while the location's completion pop-up is open only closes the
    pop-up, and one given to a dialog that is already closing can leave it
    stuck; so Return comes when the dialog has settled with no pop-up, and
    again only when a pop-up showed and took it. Ends when the dialog is
    gone, or, given until, when a window named in it shows; also when
    running() turns false. Every title shown meanwhile is added to seen, if
    given."""
    running = running or (lambda: True)
    deadline = time.monotonic() + timeout
    log = []

    def look():
        names = window_names(screen, seen)
        done = (names & set(until)) if until else CHOOSER_TITLE not in names
        # the pop-up: a window with no title of ours beside the dialog
        popup = CHOOSER_TITLE in names and bool(
            names - {CHOOSER_TITLE, EDITOR_TITLE, *BOXES})
        if not log or log[-1] != sorted(names):
            log.append(sorted(names))
        return names, bool(done), popup

    def check_time(what):
        if time.monotonic() > deadline:
            raise Failure("%s within %ds; windows seen in turn: %s"
                          % (what, timeout, log))

    screen.point_at(chooser, min(chooser.w, 1024) // 2, min(chooser.h, 768) // 2)
    screen.keys("ctrl+l")
    screen.type_text(path)
    returns = 0
    while running():
        # ready for Return: settled, no pop-up
        names, done, popup = look()
        if done:
            return
        if returns >= 3:
            check_time("after %d Returns the dialog stayed or nothing followed" % returns)
            time.sleep(POLL)
            continue
        if not popup:
            w = screen.find(CHOOSER_TITLE)
            try:
                # the location field and the top of the list
                screen.settle(w, (0, 0, min(w.w, 1024), min(w.h, 160)),
                              timeout=max(1, deadline - time.monotonic()))
            except Failure:
                check_time("the dialog never settled")
                continue
            names, done, popup = look()
            if done:
                return
        if popup and returns == 0:
            # a completion pop-up is showing: Return takes the completion
            # (the whole path was typed); then the dialog settles again
            pass
        elif popup:
            check_time("the completion pop-up stayed")
            time.sleep(POLL)
            continue
        w = screen.find(CHOOSER_TITLE)
        if w is None:
            continue
        screen.point_at(w, min(w.w, 1024) // 2, min(w.h, 768) // 2)
        screen.keys("Return")
        returns += 1
        # Return again only if a pop-up took this one: one shows now or
        # showed before the dialog went or something followed
        took = popup
        while running():
            names, done, popup = look()
            if done:
                return
            took = took or popup
            if took and not popup:
                break
            check_time("after Return the dialog stayed or nothing followed")
            time.sleep(POLL)


def answer_box(screen, run, titles=BOXES, seen=None, how="return", timeout=20):
    """Waits for a box with one of the titles and answers it (Return, or its
    close control with how="close"); gives its title, or None when the run
    ended first. Every title shown meanwhile is added to seen, if given."""
    deadline = time.monotonic() + timeout
    while run.running():
        names = window_names(screen, seen)
        box = next((screen.find(t) for t in titles if t in names), None)
        if box:
            if how == "return":
                screen.point_at(box, box.w // 2, box.h // 2)
                screen.keys("Return")
            else:
                screen.close(box)
            screen.wait_for(lambda: screen.find(box.name) is None, 10,
                            describe="the box %r to go" % box.name)
            return box.name
        if time.monotonic() > deadline:
            raise Failure("neither a box titled %s nor an exit within %ds; windows %s"
                          % (" or ".join(map(repr, titles)), timeout, screen.windows()))
        time.sleep(POLL)
    return None


def watch_until_end(screen, run, seen, timeout=20):
    """Adds every title shown to seen until the run ends."""
    deadline = time.monotonic() + timeout
    while run.running() and time.monotonic() < deadline:
        window_names(screen, seen)
        time.sleep(POLL)


def refusal_problems(status, want, seen, run=None):
    """What is wrong with a run that should have ended with status want after
    its box, the editor window never seen and, given run, no log made."""
    problems = []
    if status != want:
        problems.append("exit %s" % status)
    if EDITOR_TITLE in seen:
        problems.append("the editor window appeared")
    if run is not None and os.path.exists(run.log_path):
        problems.append("Kdebug.txt created")
    return problems


# ---------------------------------------------------------------- editor UI

def item_point(list_index, visible_item):
    """A point on a visible item (0 = top line shown), left of any text."""
    lx, ly = LISTS[list_index]
    return lx + 6, ly + ITEM_TOP + ITEM_PITCH * visible_item + ITEM_PITCH // 2


def select_item(screen, window, list_index, item):
    """Selects an item the way a person does: a click on the top line,
    Home, then Down until it is reached (the list scrolls by itself)."""
    x, y = item_point(list_index, 0)
    screen.click(window, x, y)
    screen.point_at(window, x, y)
    names = ["Home"] + ["Down"] * item
    screen.keys(*names)


def press_button(screen, window, origin):
    bx, by = origin
    screen.click(window, bx + BUTTON_SIZE[0] // 2, by + BUTTON_SIZE[1] // 2)


def button_has_focus(image, origin):
    """A focused button has a dotted frame one pixel inside its border; it
    starts with a black dot at (1, 1) and every second pixel along."""
    bx, by = origin
    black = shown_colour(0, 0, 0)
    face = shown_colour(230, 230, 230)
    return (image.pixel(bx + 1, by + 1) == black and image.pixel(bx + 2, by + 1) == face
            and image.pixel(bx + 3, by + 1) == black and image.pixel(bx + 1, by + 3) == black)


def park_pointer(screen, window):
    """Moves the pointer to a spot of the window where nothing is checked
    (the toolkit draws its pointer into the window's pixels)."""
    screen.point_at(window, *PARK_SPOT)


def wait_drawn(screen, window, timeout=20, run=None, boxes=(), seen=None):
    """Waits for the first frame (background, panel and a list border).
    Gives False when, first, a box with one of the titles in boxes shows (a
    failed load shows its box over the window) or the run ends."""
    want = {p: shown_colour(*rgb) for p, rgb in FIRST_FRAME.items()}
    seen_px = {}

    def drawn():
        if boxes and window_names(screen, seen) & set(boxes):
            return "box"
        img = screen.grab_window(window)
        seen_px.update({p: img.pixel(*p) for p in want})
        return seen_px == want
    got = screen.wait_for(drawn, timeout, still=run.running if run else None,
                          describe=lambda: "the first frame (saw %s)" % seen_px)
    return got is True


def pointer_drawn(image, x, y):
    """Whether the toolkit's pointer, which it draws into the window, shows
    with its tip at window point (x, y): the arrow's black edge left of a
    white body."""
    black, white = (0, 0, 0), (255, 255, 255)
    try:
        return (image.pixel(x - 1, y + 1) == black and image.pixel(x - 1, y + 5) == black
                and image.pixel(x, y + 1) == white and image.pixel(x + 1, y + 3) == white
                and image.pixel(x + 3, y + 5) == white)
    except IndexError:
        return False


def point_and_wait(screen, window, x, y, timeout=10, still=None):
    """Moves the pointer to (x, y) and waits until the toolkit draws it
    there: it has taken the motion. Just after its first frame the toolkit
    lets motions pass unseen (and a focus sent then is not shown), so the
    pointer comes again, from a pixel away, on every look until it is
    drawn. Gives False when still() turns false first."""
    seen = []

    def drawn():
        img = screen.grab_in(window, x - 1, y - 1, 6, 8)
        seen[:] = [[img.pixel(i, j) for i in range(6)] for j in (2, 6)]
        if pointer_drawn(img, 1, 1):
            return True
        screen.xdotool("mousemove", *screen.at(window, x + 1, y + 1))
        screen.point_at(window, x, y)
        return False
    return bool(screen.wait_for(drawn, timeout, still=still,
                                describe=lambda: "the toolkit's pointer at %d,%d (rows "
                                "there: %s)" % (x, y, seen)))


# One select-and-step: the second list's item 8, stat entry 50 (DAZE).
DAZE = ("select", 1, 8)


def do_steps(screen, window, steps, after_each=None):
    """What a person does in the window, step by step:
    ("select", list, item), ("raise", list), ("lower", list),
    ("drag", list, "+" or "-", x, y)   press a button, release at (x, y),
    ("click", x, y)                    a click on a point,
    ("wheel", x, y, "up" or "down", n) the wheel turned n notches over a point,
    ("hover", x, y)                    the pointer over a point,
    ("focused", list, "+" or "-")      check that the button shows the focus,
    ("keys", name...)                  key presses.
    after_each(), if given, runs after every step."""
    for step in steps:
        kind = step[0]
        if kind == "select":
            select_item(screen, window, step[1], step[2])
        elif kind == "raise":
            press_button(screen, window, RAISE[step[1]])
        elif kind == "lower":
            press_button(screen, window, LOWER[step[1]])
        elif kind == "drag":
            bx, by = RAISE[step[1]] if step[2] == "+" else LOWER[step[1]]
            screen.drag(window, bx + 15, by + 15, step[3], step[4])
        elif kind == "click":
            screen.click(window, step[1], step[2])
        elif kind == "wheel":
            screen.wheel(window, *step[1:])
        elif kind == "hover":      # focus follows the pointer
            point_and_wait(screen, window, step[1], step[2])
        elif kind == "focused":
            origin = RAISE[step[1]] if step[2] == "+" else LOWER[step[1]]
            try:
                screen.wait_for(lambda: button_has_focus(screen.grab_window(window), origin),
                                5, describe="the focus on a button")
            except Failure:
                raise Failure("the %s button of list %d does not show the focus"
                              % (step[2], step[1]))
        elif kind == "keys":
            screen.keys(*step[1:])
        else:
            raise ValueError(kind)
        if after_each:
            after_each()


def window_pixel_problems(image):
    """The PIXELS that the image shows in another colour."""
    wrong = []
    for what, (x, y), rgb in PIXELS:
        want = shown_colour(*rgb)
        got = image.pixel(x, y)
        if got != want:
            wrong.append("%s at %d,%d: %s, expected %s (from %s)" % (what, x, y, got, want,
                                                                      rgb))
    return wrong


# ---------------------------------------------------------------- files

def snapshot(path, follow=True):
    """Content and identity of a file, as a person could check them; the
    content only of a regular file (None otherwise), follow=False looks at a
    symlink itself."""
    st = os.stat(path) if follow else os.lstat(path)
    data = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            data = f.read()
    return {"data": data, "ino": st.st_ino, "mode": st.st_mode, "mtime": st.st_mtime_ns,
            "size": st.st_size}


def byte_changes(before, after):
    """[(offset, old, new)] for every differing byte; a length change shows
    as None on the missing side."""
    changes = [(i, a, b) for i, (a, b) in enumerate(zip(before, after)) if a != b]
    for i in range(min(len(before), len(after)), max(len(before), len(after))):
        changes.append((i, before[i] if i < len(before) else None,
                        after[i] if i < len(after) else None))
    return changes


def describe_changes(before, after, limit=12):
    ch = byte_changes(before, after)
    shown = ", ".join("@%d %s->%s" % c for c in ch[:limit])
    return "%d byte(s) differ%s%s" % (len(ch), ": " if ch else "", shown) + \
        (" ..." if len(ch) > limit else "")


def file_problems(path, before, want=None, mtime=False, follow=True):
    """What is wrong with the file at path against its snapshot before: its
    bytes must be want (bytes, or a tuple of the allowed versions; by
    default before's), its length, inode and mode before's, and with
    mtime=True its modification time too. Gives a list of texts."""
    try:
        after = snapshot(path, follow)
    except OSError as e:
        return ["%s is gone: %s" % (os.path.basename(path), e)]
    wants = want if isinstance(want, tuple) else \
        (before["data"] if want is None else want,)
    problems = []
    if after["data"] not in wants:
        if after["data"] is None or wants[0] is None:
            problems.append("its content is %r, expected %r" % (
                after["data"] and after["data"][:40], wants[0] and wants[0][:40]))
        else:
            problems.append("its bytes are wrong: against the expected, %s; against the "
                            "original, %s" % (describe_changes(wants[0], after["data"]),
                                              describe_changes(before["data"] or b"",
                                                               after["data"])))
    for key in ("size", "ino", "mode") + (("mtime",) if mtime else ()):
        if after[key] != before[key]:
            shown = "%o -> %o" if key == "mode" else "%s -> %s"
            problems.append(("length " if key == "size" else key + " ")
                            + shown % (before[key], after[key]))
    return problems


def le16(data, offset):
    v = data[offset] | (data[offset + 1] << 8)
    return v - 0x10000 if v & 0x8000 else v


def stepped(before, changes):
    """before with stat entries stepped: changes maps entry -> step count
    (16-bit wrap)."""
    data = bytearray(before)
    for entry, by in changes.items():
        at = entry_offset(entry)
        v = (le16(before, at) + by) & 0xFFFF
        data[at], data[at + 1] = v & 0xFF, v >> 8
    return bytes(data)


def make_save(make_save_exe, path, *args):
    r = subprocess.run([make_save_exe, path] + [str(a) for a in args],
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure("make-save failed: %s" % r.stderr.decode(errors="replace"))
    return path


def make_fifo(folder, name="save.fifo"):
    path = os.path.join(folder, name)
    os.mkfifo(path)
    return path


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


# ---------------------------------------------------------------- privileges

def privileged(command):
    """command as root: as it is for root, else through sudo without a
    password prompt (which fails at once when sudo would ask)."""
    return list(command) if os.geteuid() == 0 else ["sudo", "-n"] + list(command)


def as_nobody():
    """A command prefix that runs the rest as user nobody (group nogroup, no
    other groups), with the run's environment."""
    return privileged(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       "--"]) + [PASS_ENV]


def give_to_nobody(path):
    """Makes path, and all below it, user nobody's (as root)."""
    r = subprocess.run(privileged(["chown", "-R", "nobody:nogroup", path]),
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure("chown -R nobody:nogroup failed: %s"
                      % r.stderr.decode(errors="replace").strip())


def chattr(path, flag):
    """chattr flag path, as root; gives (done, why not)."""
    try:
        r = subprocess.run(privileged(["chattr", flag, path]), capture_output=True,
                           timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return False, str(e)
    return r.returncode == 0, r.stderr.decode(errors="replace").strip()


# ---------------------------------------------------------------- suites

class Suite:
    """What every suite shares. A suite subclasses it, gives its cases and
    any options and tools of its own; main() runs it. Each case is
    fn(suite, wd) with wd its own fresh folder; it gives a text of what it
    saw (or a tuple whose first item is that text), or raises Failure or
    Skip."""

    WORK_PREFIX = "zkt-e2e-"       # the work folder's name in /tmp
    TOOLS = ("Xvfb", "xdotool", "import")
    SCREEN = "1024x768x24"         # the X server's screen
    FIRST_WINDOW_TIMEOUT = 30
    EXIT_TIMEOUT = 20

    def __init__(self, args, screen):
        self.args = args
        self.screen = screen
        self.root = temp_dir(self.WORK_PREFIX)
        os.chmod(self.root, 0o755)
        self.runs = []

    # what a suite may add or change -----------------------------------
    @classmethod
    def add_arguments(cls, parser):
        """Options of the suite's own, beside --editor, --make-save, --only
        and --keep."""
        parser.add_argument("--x-win", required=True,
                            help="the x-win helper (build/tools/x11/x-win)")

    @classmethod
    def tools(cls, args):
        return cls.TOOLS

    @classmethod
    def prepare(cls, args):
        """Runs before the X server starts; may raise Failure."""

    @classmethod
    def display(cls, display, args):
        return Display(display, args.x_win)

    def cases(self):
        """[(name, fn)]; may raise Failure (the suite then fails)."""
        return []

    def command(self):
        """Words put before the editor's path in every run."""
        return []

    def after_case(self, verdict):
        """Called after every case, whatever happened: ends its runs (a run
        left over from a failed case must not disturb the next). May give a
        text to add to the case's line."""
        left = self.screen.windows() if verdict == "FAIL" else None
        for run in self.runs:
            run.kill()
        self.runs.clear()
        return "; windows at the end: %s" % left if left else None

    def finish(self):
        """Called once after the last case, while the X server still runs."""

    def summary(self, results):
        """A text added to the summary line."""
        return ""

    # the pieces every case uses ---------------------------------------
    def case_dir(self, name):
        """A fresh folder for the case, named after it in characters that
        every platform's paths allow."""
        d = os.path.join(self.root, re.sub(r"[^A-Za-z0-9_.-]+", "_", name))
        os.makedirs(d)
        os.chmod(d, 0o755)
        return d

    def save(self, folder, *make_args, name="save.bin"):
        return make_save(self.args.make_save, os.path.join(folder, name), *make_args)

    def new_run(self, workdir, args=(), env=None, command=None):
        """A run in workdir with a private home there; args follow the
        editor's path, env is added to its environment, command replaces
        the suite's prefix."""
        full_env = private_env(self.screen.display, os.path.join(workdir, "home"))
        full_env.update(env or {})
        run = EditorRun(self.args.editor, workdir, full_env,
                        self.command() if command is None else command, args)
        self.runs.append(run)
        return run

    def start(self, workdir, args=(), env=None, command=None, titles=(CHOOSER_TITLE,)):
        """Starts the editor; gives the run and its first window with one of
        the titles, or None when the run ended without one."""
        return start_until_window(lambda: self.new_run(workdir, args, env, command),
                                  self.screen, set(titles),
                                  timeout=self.FIRST_WINDOW_TIMEOUT)

    def start_dialog(self, workdir, args=(), env=None, command=None):
        """Starts the editor; gives the run and its open-file dialog."""
        run, chooser = self.start(workdir, args, env, command)
        if chooser is None:
            raise Failure("no open-file dialog; " + run.describe())
        return run, chooser

    def choose(self, run, chooser, path, seen=None, until=None, timeout=20):
        """Answers the open-file dialog with path; see gtk_choose."""
        gtk_choose(self.screen, chooser, path, timeout, running=run.running, seen=seen,
                   until=until)

    def editor_window(self, run, timeout=20, scale=1):
        """Waits for the editor window; gives it when it has the editor's
        size at scale, or None when the run ended first."""
        seen = []
        size = (EDITOR_SIZE[0] * scale, EDITOR_SIZE[1] * scale)

        def sized():
            w = self.screen.find(EDITOR_TITLE)
            seen[:] = [w]
            if w and (w.w, w.h) == size:
                w.scale = scale
                return w
            return None
        return self.screen.wait_for(sized, timeout, still=run.running,
                                    describe="an editor window of %dx%d (last seen: %s)"
                                    % (size + (seen,)))

    def ready(self, run, window, boxes=(), seen=None):
        """Waits until the window takes input: its first frame (see
        wait_drawn), then the toolkit following the pointer to the panel.
        Gives False when a box or the end of the run comes first."""
        if not wait_drawn(self.screen, window, run=run, boxes=boxes, seen=seen):
            return False
        return point_and_wait(self.screen, window, *PANEL_SPOT, still=lambda: run.running(
            ) and not window_names(self.screen, seen) & set(boxes))

    def open_editor(self, workdir, path=None, args=(), env=None, command=None, scale=1):
        """Starts the editor on a save and gives the run and its window,
        drawn and taking input. With path, the path is given in the
        open-file dialog; without, the editor is expected to open its window
        at once (args name the save). The window must come at scale (args
        or the desktop set it)."""
        if path is None:
            run, window = self.start(workdir, args, env, command, titles=(EDITOR_TITLE,))
        else:
            run, chooser = self.start_dialog(workdir, args, env, command)
            self.choose(run, chooser, path)
            window = None
        window = self.editor_window(run, scale=scale)
        if window is None:
            raise Failure("the editor window never appeared; " + run.describe())
        if not self.ready(run, window):
            raise Failure("the editor window was never drawn; " + run.describe())
        return run, window

    def steps(self, window, steps):
        do_steps(self.screen, window, steps)

    def escape(self, window):
        """Escape, with the pointer on the panel (no object there)."""
        self.screen.point_at(window, *PANEL_SPOT)
        self.screen.keys("Escape")

    def close_and_check(self, run, window, path, before, want, ending="escape"):
        """Ends the editor (Escape, or the window's close control), waits for
        it, and fails unless it exited 0 and the save holds want with its
        identity kept; gives what changed."""
        if ending == "escape":
            self.escape(window)
        else:
            self.screen.close(window)
        status = run.wait(self.EXIT_TIMEOUT)
        problems = file_problems(path, before, want)
        if status != 0:
            problems.insert(0, "exit status %s (stderr %r)" % (status, run.stderr.strip()[-300:]))
        if problems:
            raise Failure("; ".join(problems))
        return "exit 0, %s" % describe_changes(before["data"], snapshot(path)["data"])

    def cleanup(self):
        """Removes the work folder; files a case made immutable or gave to
        another user are removed as root."""
        subprocess.run(privileged(["chattr", "-R", "-i", self.root]), capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)
        if os.path.exists(self.root):
            subprocess.run(privileged(["rm", "-rf", "--", self.root]), capture_output=True)


def run_cases(cases, only=(), after_each=None):
    """Runs [(name, fn)] in order; fn() gives what it saw (a text, or a tuple
    whose first item is the text) or raises Failure or Skip. Prints PASS,
    FAIL or SKIP per case with what was seen; after_each(verdict), called
    whatever happened, may give a text to add to it. Gives [(name, verdict,
    what was said, result)], result being fn's value for a case that
    passed."""
    results = []
    for name, fn in cases:
        if only and not any(o in name for o in only):
            continue
        t0 = time.monotonic()
        result = None
        try:
            result = fn()
            said, verdict = result if isinstance(result, str) else result[0], "PASS"
        except Skip as e:
            said, verdict = str(e), "SKIP"
        except Failure as e:
            said, verdict = str(e), "FAIL"
        except Exception:
            said, verdict = traceback.format_exc(), "FAIL"
        finally:
            extra = after_each(verdict) if after_each else None
        if extra:
            said += extra
        print("%s  %s (%.1fs): %s" % (verdict, name, time.monotonic() - t0, said),
              flush=True)
        results.append((name, verdict, said, result))
    return results


def verdict_status(results, ci=None):
    """The summary lines and the exit status: 0 when all passed, 1 when any
    failed (or none ran), 77 when none failed but some were skipped; under
    CI=true a skip is a failure."""
    ci = os.environ.get("CI") == "true" if ci is None else ci
    count = {v: sum(1 for r in results if r[1] == v) for v in ("PASS", "FAIL", "SKIP")}
    lines = ["SKIPPED  %s: %s" % (name, said) for name, verdict, said, _ in results
             if verdict == "SKIP"]
    head = "%d passed, %d failed, %d skipped" % (count["PASS"], count["FAIL"], count["SKIP"])
    if count["FAIL"] or not results:
        lines.append("FAILED: " + (head if results else "no case ran"))
        return lines, 1
    if count["SKIP"]:
        if ci:
            lines.append("FAILED: %s; under CI=true every case must run" % head)
            return lines, 1
        lines.append("SKIPPED: " + head)
        return lines, EXIT_SKIPPED
    lines.append("all passed: " + head)
    return lines, 0


def main(suite_class, doc=None):
    """The command line of a suite: --editor, --make-save, --only TEXT (the
    cases whose name holds it; repeatable), --keep (the work folders stay),
    and the suite's own options. Runs the suite in a private X server and
    gives the exit status."""
    p = argparse.ArgumentParser(description=doc,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--editor", required=True, help="the program to test")
    p.add_argument("--make-save", required=True, help="build/tools/make-save")
    p.add_argument("--only", action="append", default=[], metavar="TEXT",
                   help="run only the cases whose name contains TEXT")
    p.add_argument("--keep", action="store_true", help="keep the work folders")
    suite_class.add_arguments(p)
    args = p.parse_args()
    missing = [t for t in suite_class.tools(args) if not shutil.which(t)]
    if missing:
        print("FAILED: missing tool(s): %s (tools/install-deps.sh test installs them)"
              % ", ".join(missing))
        return 1

    started = time.monotonic()
    results = []
    suite = None
    xdir = temp_dir(suite_class.WORK_PREFIX + "x-")
    try:
        suite_class.prepare(args)
        with XServer(xdir, size=suite_class.SCREEN) as server:
            suite = suite_class(args, suite_class.display(server.display, args))
            print("X display %s, work in %s" % (server.display, suite.root), flush=True)
            try:
                try:
                    cases = suite.cases()
                except Failure as e:
                    print("FAIL  listing the cases: %s" % e, flush=True)
                    results.append(("listing the cases", "FAIL", str(e), None))
                    cases = []
                results += run_cases([(n, (lambda n=n, fn=fn: fn(suite, suite.case_dir(n))))
                                      for n, fn in cases], args.only, suite.after_case)
            finally:
                suite.finish()
    except Failure as e:
        print("FAIL  setting up: %s" % e, flush=True)
        results.append(("setting up", "FAIL", str(e), None))
    finally:
        if not args.keep:
            if suite is not None:
                suite.cleanup()
            shutil.rmtree(xdir, ignore_errors=True)
    lines, status = verdict_status(results)
    extra = suite.summary(results) if suite is not None else ""
    lines[-1] += "%s; %.0fs" % ("; " + extra if extra else "", time.monotonic() - started)
    print("\n".join(lines), flush=True)
    return status
