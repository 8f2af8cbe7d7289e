"""Drives the real editor in a private X server, as a person would.

The pieces are separate so that other suites can reuse them:

  XServer      a private Xvfb with a 24-bit screen; gives the environment
  Display      the windows on it, real input through xdotool, the pixels
  EditorRun    one run of the editor in its own folder, from a copy of the
               executable, behind any command prefix (strace, wine, ...)
  gtk_choose   answers the GTK open-file dialog
  snapshot / byte_changes / le16   what a person finds in the files

Every wait has a time-out and raises Failure with what was seen.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

POLL = 0.25          # seconds between looks at the screen; Xvfb dislikes floods
CLICK_HOLD = 0.1     # the dialog misses shorter clicks

# The editor window and its dialog, in window coordinates.
EDITOR_TITLE = "VORN - ZKT"
EDITOR_SIZE = (360, 330)
CHOOSER_TITLE = "Open"
LISTS = [(20, 80), (20, 160), (20, 240)]        # top-left of each list, 200x70
LIST_SIZE = (200, 70)
RAISE = [(230, 100), (230, 180), (230, 240)]     # "+" of each list, 30x30
LOWER = [(270, 100), (270, 180), (270, 240)]     # "-" of each list
BUTTON_SIZE = (30, 30)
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
SAVE_MIN_SIZE = 27835


def entry_of(list_index, item):
    return ROW_ENTRY[FIRST_ROW[list_index] + item]


def entry_offset(entry):
    return STAT_BLOCK_OFFSET + 2 * entry


class Failure(Exception):
    pass


class Skip(Exception):
    pass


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


def finish(failed, started, keep, *folders):
    """Removes the suite's folders unless kept, says how it went, and gives
    the exit status."""
    if not keep:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    print("%s after %.0fs" % ("FAILED" if failed else "all passed",
                              time.monotonic() - started))
    return 1 if failed else 0


def run_cases(cases, only=(), after_each=None):
    """Runs [(name, fn)] in order; fn() gives what it saw (a text, or a tuple
    whose first item is the text) or raises Failure or Skip. Prints PASS,
    FAIL or SKIP per case with what was seen; after_each(verdict), called
    whatever happened, may give a text to add to it. Gives [(name, verdict,
    result)], result being fn's value for a case that passed."""
    import traceback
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
        results.append((name, verdict, result))
    return results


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
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPREFIX",
                "WINEDEBUG", "WINEDLLOVERRIDES"):
        if var in os.environ:
            env[var] = os.environ[var]
    return env


# ---------------------------------------------------------------- screen

class Window:
    def __init__(self, wid, x, y, w, h, name):
        self.id, self.x, self.y, self.w, self.h, self.name = wid, x, y, w, h, name

    def __repr__(self):
        return "%s %r %dx%d+%d+%d" % (self.id, self.name, self.w, self.h, self.x, self.y)


class Image:
    """A screenshot as 8-bit RGB triples."""

    def __init__(self, width, height, data, origin=(0, 0)):
        self.width, self.height, self.data, self.origin = width, height, data, origin

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])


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
        is asked between looks; when it says False the wait ends early."""
        deadline = time.monotonic() + timeout
        while True:
            got = what()
            if got:
                return got
            if still is not None and not still():
                return None
            if time.monotonic() > deadline:
                raise Failure("timed out after %gs waiting for %s; windows: %s"
                              % (timeout, describe, self.windows()))
            time.sleep(POLL)

    def close(self, window):
        """The window's close control, as a window manager uses it."""
        self._run([self.x_win, "close", window.id])

    # input -----------------------------------------------------------
    def xdotool(self, *args):
        self._run(["xdotool"] + [str(a) for a in args])

    def point_at(self, window, x, y):
        """Moves the pointer to window-relative (x, y) and gives the window
        the keyboard (with no window manager keys follow the pointer)."""
        self.xdotool("mousemove", window.x + x, window.y + y, "windowfocus", window.id)

    def click(self, window, x, y):
        self.xdotool("mousemove", window.x + x, window.y + y,
                     "mousedown", 1, "sleep", CLICK_HOLD, "mouseup", 1)
        time.sleep(CLICK_HOLD)

    def drag(self, window, x1, y1, x2, y2):
        """Presses at (x1, y1), moves the pointer away, releases at (x2, y2)."""
        self.xdotool("mousemove", window.x + x1, window.y + y1,
                     "mousedown", 1, "sleep", CLICK_HOLD,
                     "mousemove", window.x + (x1 + x2) // 2, window.y + (y1 + y2) // 2,
                     "sleep", CLICK_HOLD,
                     "mousemove", window.x + x2, window.y + y2, "sleep", CLICK_HOLD,
                     "mouseup", 1)
        time.sleep(CLICK_HOLD)

    def keys(self, *names, delay_ms=60):
        """Key presses to whatever has the keyboard."""
        self.xdotool("key", "--delay", delay_ms, *names)
        time.sleep(delay_ms / 1000.0)

    def type_text(self, text, delay_ms=20):
        self.xdotool("type", "--delay", delay_ms, "--", text)

    # pixels ----------------------------------------------------------
    def grab(self, x, y, w, h):
        r = self._run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                       "+repage", "-depth", "8", "ppm:-"], timeout=30)
        img = parse_ppm(r.stdout)
        img.origin = (x, y)
        return img

    def grab_window(self, window):
        return self.grab(window.x, window.y, window.w, window.h)

    def save_png(self, window, path):
        self._run(["import", "-window", "root", "-crop",
                   "%dx%d+%d+%d" % (window.w, window.h, window.x, window.y),
                   "+repage", path], timeout=30)


# ---------------------------------------------------------------- runs

class EditorRun:
    """One run of the editor. The executable is copied into the run's folder
    (its debug log goes beside it); command is a prefix such as
    ["strace", "-f", "-o", "trace"] or ["wine"], to which the copy's path is
    appended."""

    def __init__(self, executable, workdir, env, command=()):
        self.workdir = workdir
        self.exe = os.path.join(workdir, os.path.basename(executable))
        if not os.path.exists(self.exe):
            shutil.copy2(executable, self.exe)
        self.env = env
        self.command = list(command)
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
            self.proc = subprocess.Popen(self.command + [self.exe], cwd=self.workdir,
                                         env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, start_new_session=True)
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
            os.killpg(self.proc.pid, signal.SIGKILL)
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


def gtk_choose(screen, chooser, path, timeout=20, running=None, watch=None, until=None):
    """Answers the GTK open-file dialog with a path: Ctrl+L, the path, Return.
    The first Return may only close the location's completion pop-up, so
    Return is pressed again while the dialog stays for a while; pressing it
    sooner can catch a dialog that is already closing and leave it stuck.
    Ends when the dialog is gone, or, given until, when a window named in it
    shows; also when running() turns false. watch(), if given, is called on
    every poll and gives the names of the windows (by default it lists them)."""
    screen.point_at(chooser, min(chooser.w, 1024) // 2, min(chooser.h, 768) // 2)
    time.sleep(0.3)
    screen.keys("ctrl+l")
    time.sleep(0.3)
    screen.type_text(path)
    time.sleep(0.3)
    screen.keys("Return")
    watch = watch or (lambda: {w.name for w in screen.windows()})
    deadline = time.monotonic() + timeout
    last_return = time.monotonic()
    while running is None or running():
        names = watch()
        if (names & set(until)) if until else CHOOSER_TITLE not in names:
            return
        if time.monotonic() > deadline:
            raise Failure("after the path was given, the dialog stayed or nothing "
                          "followed within %ds; windows: %s" % (timeout, screen.windows()))
        if CHOOSER_TITLE in names and time.monotonic() - last_return > 2.5:
            w = screen.find(CHOOSER_TITLE)
            if w:
                screen.point_at(w, min(w.w, 1024) // 2, min(w.h, 768) // 2)
                screen.keys("Return")
            last_return = time.monotonic()
        time.sleep(POLL)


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
    screen.point_at(window, 345, 320)


def wait_drawn(screen, window, timeout=20):
    """Waits for the first frame (background, panel and a list border), then
    a moment more: the toolkit follows the pointer and the keys only a little
    after it has drawn, and a focus sent sooner is not shown."""
    want = {(345, 5): shown_colour(30, 30, 30), (300, 300): shown_colour(130, 130, 130),
            (20, 100): shown_colour(0, 0, 0)}
    seen = {}

    def drawn():
        img = screen.grab_window(window)
        for (x, y), colour in want.items():
            seen[(x, y)] = img.pixel(x, y)
        return all(seen[p] == c for p, c in want.items())
    screen.wait_for(drawn, timeout, describe="the first frame (saw %s)" % seen)
    time.sleep(0.75)


# ---------------------------------------------------------------- files

def snapshot(path):
    """Content and identity of a file, as a person could check them."""
    st = os.stat(path)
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


def le16(data, offset):
    v = data[offset] | (data[offset + 1] << 8)
    return v - 0x10000 if v & 0x8000 else v


def make_save(make_save_exe, path, *args):
    r = subprocess.run([make_save_exe, path] + [str(a) for a in args],
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure("make-save failed: %s" % r.stderr.decode(errors="replace"))
    return path


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
