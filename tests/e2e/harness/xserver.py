"""The X server and input: a private Xvfb, the environment a run gets,
the windows on the display, real input through xdotool, screenshots."""

import os
import subprocess
import time

from .common import CLICK_HOLD, Failure, POLL, SETTLED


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
                # Keys never repeat: on a busy machine a key's release can
                # come late enough for a repeat (F1 then logs its line more
                # than once), and Wine may turn auto-repeat back on.
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size,
                 "-nolisten", "tcp", "-noreset", "-ardelay", "60000", "-arinterval", "60000"],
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


def state_home(home):
    """The state folder (XDG_STATE_HOME) of a run with a private home."""
    return os.path.join(home, ".local", "state")


def command_env(home):
    """What a command without a window runs with, as a script gives it: no
    display, a private home and its state folder (where private_env puts
    it, so that commands and windows of one case share their backups)."""
    os.makedirs(home, exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "HOME": home, "XDG_STATE_HOME": state_home(home)}
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if var in os.environ:
            env[var] = os.environ[var]
    return env


def private_env(display, home):
    """What the editor runs with: the display, a private home and XDG
    folders, no settings daemon or accessibility bus."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "DISPLAY": display, "HOME": home,
           "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
    for var, path in (("XDG_CONFIG_HOME", os.path.join(home, ".config")),
                      ("XDG_DATA_HOME", os.path.join(home, ".local", "share")),
                      ("XDG_CACHE_HOME", os.path.join(home, ".cache")),
                      ("XDG_STATE_HOME", state_home(home)),
                      ("XDG_RUNTIME_DIR", os.path.join(home, "runtime"))):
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
                "WINEDEBUG", "WINEDLLOVERRIDES", "TMPDIR"):
        if var in os.environ:
            env[var] = os.environ[var]
    return env


class Window:
    """A top-level window: its id, place and size on the screen, its title.
    scale is the editor's: at scale N every point that a case names in the
    window (as at scale 1) is N times as far from its corner, and its
    pictures are read back at scale 1 (see Display.grab_window)."""

    def __init__(self, wid, x, y, w, h, name, pid=0):
        self.id, self.x, self.y, self.w, self.h, self.name = wid, x, y, w, h, name
        self.pid = pid      # the process that made it; 0 when the server cannot say
        self.scale = 1

    def __repr__(self):
        return "%s %r %dx%d+%d+%d pid %d" % (self.id, self.name, self.w, self.h, self.x, self.y,
                                             self.pid)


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


def changed_box(before, after, width):
    """The smallest box (x, y, width, height) holding every pixel that differs
    between two pictures of one region, width pixels wide, as 8-bit RGB."""
    xs, ys = [], []
    row = 3 * width
    for i in range(0, min(len(before), len(after)), 3):
        if before[i:i + 3] != after[i:i + 3]:
            ys.append(i // row)
            xs.append((i % row) // 3)
    if not xs:
        return None
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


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

    def run_env(self):
        """What a run's environment needs besides the display to reach this
        desktop (a Wayland session adds its socket)."""
        return {}

    def placed(self, window):
        """The window once it has its place: with no window manager, where
        it opened."""
        return window

    def clipboard(self):
        """What the clipboard holds, as bytes; None when nothing could be
        read."""
        try:
            r = self._run(["xclip", "-selection", "clipboard", "-o"], timeout=10, check=False)
        except Failure:
            return None
        return r.stdout if r.returncode == 0 else None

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
            parts = line.split("\t", 6)
            if len(parts) == 7:
                found.append(Window(parts[0], int(parts[1]), int(parts[2]),
                                    int(parts[3]), int(parts[4]), parts[6], int(parts[5])))
        return found

    def find(self, title, run=None):
        """The window with the title; given run, only one that the run made
        (a window of an earlier run, killed but not yet gone from the
        server, is not it)."""
        for w in self.windows():
            if w.name == title and (run is None or run.made(w)):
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

    def pointer_in(self, window):
        """Where the pointer is now, as a point of the window (at scale 1)."""
        r = self._run(["xdotool", "getmouselocation", "--shell"])
        place = dict(line.split("=", 1) for line in r.stdout.decode().split() if "=" in line)
        return ((int(place["X"]) - window.x) // window.scale,
                (int(place["Y"]) - window.y) // window.scale)

    @staticmethod
    def at(window, x, y):
        """The screen point of window point (x, y), at the window's scale."""
        return window.x + x * window.scale, window.y + y * window.scale

    def box_ready(self, box):
        """Waits until the box takes keys: a box found shown here already
        does."""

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
        before_last = [None]
        since = [time.monotonic()]
        changes = [0]

        def still():
            img = grab()
            if img != last[0]:
                changes[0] += 1
                before_last[0], last[0], since[0] = last[0], img, time.monotonic()
            return time.monotonic() - since[0] >= quiet

        def describe():
            box = changed_box(before_last[0], last[0], w) if before_last[0] else None
            return ("%r to stop changing for %gs (it changed on %d looks, the last time in "
                    "the box x, y, width, height %s of the region %s)"
                    % (window.name, quiet, changes[0], box, (x, y, w, hh)))
        self.wait_for(still, timeout, describe=describe)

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


def window_names(screen, seen=None):
    """The titles of the windows shown now; added to seen, if given."""
    names = {w.name for w in screen.windows()}
    if seen is not None:
        seen |= names
    return names
