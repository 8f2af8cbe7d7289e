"""A Wayland desktop session for the window cases (--desktop): a compositor
started headless as user nobody in a private mount and network namespace,
the editor's window on the compositor's Xwayland (driven with xdotool and
looked at with import, as on Xvfb), a native Wayland window (GTK's
open-file dialog and boxes) driven with the compositor's own keyboard
input and seen through the compositor (sway) or through the compositor's
events in the run's own protocol log (mutter)."""

import glob
import json
import os
import re
import stat
import subprocess
import sys
import time

from .common import Failure, POLL, SETTLED
from .privileges import privileged
from .xserver import Display, Window, parse_ppm


DESKTOPS = ("sway", "mutter")
# Set in the environment of the suite run again inside its namespace.
INSIDE = "ZKT_E2E_DESKTOP_NAMESPACE"
# What the namespace's shell does before it runs the suite again: a fresh
# /tmp. Every compositor gives its Xwayland the first free display from :0,
# with its socket in /tmp/.X11-unix and an abstract socket of the same name
# in the network namespace: in a namespace of its own each session has :0
# to itself, and no other X server (a suite's Xvfb, a person's desktop)
# sees or is seen by it. unshare makes the new mounts private, so the
# tmpfs never reaches the machine's /tmp.
FRESH_TMP = "mount -t tmpfs -o mode=1777 tmpfs /tmp"
# The compositor's user: never root, as a desktop's compositor runs.
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
START_TIMEOUT = 30
STOP_TIMEOUT = 10


def tools(desktop):
    """The programs a session of the desktop needs."""
    return {"sway": ("sway", "swaymsg", "grim", "wl-paste", "xhost", "unshare"),
            "mutter": ("mutter", "dbus-run-session", "xhost", "unshare")}[desktop]


def inside_namespace():
    return os.environ.get(INSIDE) == "1"


def namespace_problem():
    """Why no private mount and network namespace with a fresh /tmp can be
    made here (a normal user with neither root nor sudo without a
    password, a chroot that forbids it), or None."""
    try:
        r = subprocess.run(privileged(["unshare", "--mount", "--net", "--", "sh", "-c",
                                       FRESH_TMP]),
                           capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        return ("no private namespace for the Wayland session (it needs root or sudo "
                "without a password): %s" % e)
    if r.returncode != 0:
        return ("no private mount and network namespace with a fresh /tmp for the Wayland "
                "session (it needs root or sudo without a password, and a system that "
                "lets a namespace be made: a chroot does not): %s"
                % r.stderr.decode(errors="replace").strip())
    return None


def run_in_namespace(argv):
    """Runs the suite again (its arguments argv) in a private mount and
    network namespace whose /tmp is a fresh tmpfs, as the user who started
    it, with its environment; gives its exit status. Everything the suite
    made in /tmp goes with the namespace."""
    env_words = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(os.environ.items())] + [
        INSIDE + "=1"]
    as_user = [] if os.geteuid() == 0 else [
        "setpriv", "--reuid=%d" % os.geteuid(), "--regid=%d" % os.getegid(), "--init-groups",
        "--"]
    command = privileged(["unshare", "--mount", "--net", "--", "sh", "-c",
                          FRESH_TMP + ' && exec "$@"', "sh"] + as_user + env_words +
                         [sys.executable] + list(argv))
    return subprocess.run(command, stdin=subprocess.DEVNULL).returncode


def session_pids(sid):
    """The live processes of the session sid (an ended one that its parent
    has not yet reaped is gone)."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getsid(int(pid)) != sid:
                continue
            with open("/proc/%s/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    pids.append(int(pid))
        except (OSError, IndexError):
            continue
    return pids


def program_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def is_socket(path):
    try:
        return stat.S_ISSOCK(os.stat(path).st_mode)
    except OSError:
        return False


class Session:
    """A compositor in its own process session, as user nobody, with a
    runtime folder open to the runs (its sockets are made under umask 0, so
    that root and the suite's user can connect). Subclasses say how it
    starts and what it offers."""

    NAME = "?"

    def __init__(self, workdir, size, args):
        self.workdir = workdir
        self.size = size
        self.args = args
        self.proc = None
        self.display = None
        self.runtime = os.path.join(workdir, "runtime")
        self.log_path = os.path.join(workdir, self.NAME + ".log")

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return "(no log)"

    def launch(self, env, command):
        """Starts command as user nobody, env its whole environment, in a
        session of its own, its output in the log."""
        os.chmod(self.workdir, 0o755)   # nobody reaches its runtime folder
        os.makedirs(self.runtime, exist_ok=True)
        os.chmod(self.runtime, 0o755)
        subprocess.run(privileged(["chown", "nobody:nogroup", self.runtime]), check=True,
                       capture_output=True, timeout=30)
        words = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())] + command
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                privileged(NOBODY + ["sh", "-c", 'umask 0; exec "$@"', "sh"] + words),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)

    def wait_until(self, what, describe, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            got = what()
            if got:
                return got
            if self.proc.poll() is not None:
                raise Failure("%s ended (status %s) before %s; its log: %s"
                              % (self.NAME, self.proc.returncode, describe, self.log()))
            if time.monotonic() > deadline:
                raise Failure("%s: no %s within %ds; its log: %s"
                              % (self.NAME, describe, timeout, self.log()))
            time.sleep(POLL)

    def x_display(self):
        """Xwayland's display: the namespace's /tmp is fresh, so the one X
        socket there is the compositor's Xwayland's."""
        sockets = sorted(glob.glob("/tmp/.X11-unix/X*"))
        return ":" + sockets[0].rsplit("X", 1)[1] if sockets else None

    def processes(self):
        """The compositor's live processes: those of its process session,
        and those that left it (a program it starts as a daemon, in a
        session of its own) but still have its runtime folder in their
        environment (read as root: they are nobody's)."""
        pids = set(session_pids(self.proc.pid))
        r = subprocess.run(privileged(["sh", "-c", 'grep -l -s -z -x -F -- "$1" '
                                       '/proc/[0-9]*/environ; true', "sh",
                                       "XDG_RUNTIME_DIR=" + self.runtime]),
                           capture_output=True, timeout=30)
        for line in r.stdout.decode().split():
            pid = line.split("/")[2]
            if pid.isdigit() and int(pid) != os.getpid() and program_of(int(pid)) != "?":
                pids.add(int(pid))
        return sorted(pids)

    def stop(self):
        """Ends the compositor and waits until nothing of it is left (its
        Xwayland and helpers end with it); kills what is still there after
        STOP_TIMEOUT and fails saying what it was. Its keyboard goes
        first."""
        if getattr(self, "keyboard", None):
            self.keyboard.close()
            self.keyboard = None
        if self.proc is None:
            return
        sid = self.proc.pid
        first = [p for p in session_pids(sid) if program_of(p) == self.NAME] or \
            session_pids(sid)
        subprocess.run(privileged(["kill", "-TERM"] + [str(p) for p in first]),
                       capture_output=True)
        deadline = time.monotonic() + STOP_TIMEOUT
        while self.proc.poll() is None or self.processes():
            if time.monotonic() > deadline:
                break
            time.sleep(POLL)
        left = self.processes()
        if left:
            said = ["%d %s" % (p, program_of(p)) for p in left]
            subprocess.run(privileged(["kill", "-KILL"] + [str(p) for p in left]),
                           capture_output=True)
        self.proc.wait()
        self.proc = None
        if left:
            raise Failure("%s left %s running %ds after it was asked to end (killed); "
                          "its log: %s" % (self.NAME, ", ".join(said), STOP_TIMEOUT,
                                           self.log()))

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()


# sway's configuration: the headless output of the suite's screen size at
# the origin, Xwayland, every window floating at the size it asks for (a
# tiled window is resized to fill the screen) and without borders, so that
# the editor's window is the editor's size and its picture the editor's.
SWAY_CONFIG = """output HEADLESS-1 resolution {width}x{height} position 0 0
xwayland enable
default_border none
default_floating_border none
for_window [title=".*"] floating enable
"""


class SwaySession(Session):
    """sway, headless (wlroots' headless backend, no input devices)."""

    NAME = "sway"
    NATIVE = True     # its native windows are seen and driven

    def start(self):
        width, height = self.size.split("x")[:2]
        config = os.path.join(self.workdir, "sway.config")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG.format(width=width, height=height))
        os.chmod(config, 0o644)
        self.launch({"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
                     "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless",
                     "WLR_LIBINPUT_NO_DEVICES": "1"}, ["sway", "--config", config])
        self.socket = os.path.join(self.runtime, "wayland-1")
        self.wait_until(lambda: is_socket(self.socket) and glob.glob(
            os.path.join(self.runtime, "sway-ipc.*.sock")), "Wayland and IPC sockets")
        self.ipc = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))[0]
        self.display = self.wait_until(self.x_display, "Xwayland socket in /tmp/.X11-unix")
        # Xwayland lets in only its own user: the runs are root's, the
        # suite's user's or nobody's, all in this namespace alone.
        self.wait_until(lambda: subprocess.run(
            privileged(NOBODY + ["env", "DISPLAY=" + self.display, "xhost", "+local:"]),
            capture_output=True, timeout=30).returncode == 0, "Xwayland taking clients")
        if not self.args.wl_keys:
            raise Failure("--wl-keys is needed for a sway session's keyboard")
        self.keyboard = Keyboard([self.args.wl_keys, "serve"], self.tool_env(), "wl-keys")
        return self

    def tool_env(self):
        return dict(os.environ, WAYLAND_DISPLAY=self.socket, SWAYSOCK=self.ipc,
                    DISPLAY=self.display or "")

    def run_env(self):
        return {"WAYLAND_DISPLAY": self.socket}

    def _swaymsg(self, *words):
        r = subprocess.run(["swaymsg"] + list(words), env=self.tool_env(),
                           capture_output=True, timeout=15)
        if r.returncode != 0:
            raise Failure("swaymsg %s failed (%d): %s %s; sway's log: %s"
                          % (" ".join(words), r.returncode, r.stdout.decode(errors="replace"),
                             r.stderr.decode(errors="replace"), self.log()))
        return r.stdout

    def nodes(self):
        """Every window of sway's tree, as (node, focused)."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self._swaymsg("-t", "get_tree")))
        return found

    def toplevels(self):
        """The native Wayland windows (xdg-shell toplevels) as sway's tree
        shows them: the compositor's own account of what is mapped, its
        title, its place and the process whose connection made it.
        Xwayland's windows are in the X server's list already."""
        return [Window("wl:%d" % n["id"], n["rect"]["x"], n["rect"]["y"], n["rect"]["width"],
                       n["rect"]["height"], n.get("name") or "", n.get("pid") or 0)
                for n in self.nodes() if n.get("shell") == "xdg_shell"]

    def focus(self, window):
        """Gives the window the seat's keyboard and waits until sway's tree
        says it has it."""
        con = window.id.split(":", 1)[1]
        self._swaymsg("[con_id=%s]" % con, "focus")

        def focused():
            return any(str(n["id"]) == con and n.get("focused") for n in self.nodes())
        deadline = time.monotonic() + 10
        while not focused():
            if time.monotonic() > deadline:
                raise Failure("sway never gave %r the keyboard; windows: %s"
                              % (window, self.toplevels()))
            time.sleep(POLL)

    def close(self, window):
        """The window's close, as a window's close control asks it."""
        self._swaymsg("[con_id=%s]" % window.id.split(":", 1)[1], "kill")

    def grab(self, x, y, w, h):
        """The screen's region as the compositor shows it (grim, through
        wlroots' screen copy)."""
        r = subprocess.run(["grim", "-g", "%d,%d %dx%d" % (x, y, w, h), "-t", "ppm", "-"],
                           env=self.tool_env(), capture_output=True, timeout=30)
        if r.returncode != 0:
            raise Failure("grim failed (%d): %s" % (r.returncode,
                                                   r.stderr.decode(errors="replace")))
        img = parse_ppm(r.stdout)
        img.origin = (x, y)
        return img

    def clipboard(self):
        r = subprocess.run(["wl-paste", "--no-newline"], env=self.tool_env(),
                           capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
        return r.stdout if r.returncode == 0 else None

    def keys(self, names, delay_ms):
        self.keyboard.send(("key", names), delay_ms)

    def type_text(self, text, delay_ms):
        self.keyboard.send(("type", text), delay_ms)


# What a client's protocol log (libwayland's, WAYLAND_DEBUG=client) says
# of its windows: requests ("->") it made, events the compositor sent.
PROTOCOL = {
    # a window's surface, made by the client
    "create_surface": re.compile(r"-> wl_compositor@\d+\.create_surface\("
                                 r"new id wl_surface@(\d+)\)"),
    # its xdg-shell role: a surface given to xdg_wm_base
    "xdg_surface": re.compile(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), "
                              r"wl_surface@(\d+)\)"),
    # that role made a toplevel (a window) or a pop-up (the completion's list)
    "toplevel": re.compile(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)"),
    "popup": re.compile(r"-> xdg_surface@(\d+)\.get_popup\(new id xdg_popup@(\d+)"),
    "title": re.compile(r'-> xdg_toplevel@(\d+)\.set_title\("(.*)"\)$'),
    # the window or pop-up taken away (a hidden GTK window destroys its role)
    "gone": re.compile(r"-> xdg_(toplevel|popup)@(\d+)\.destroy\(\)"),
    "surface_gone": re.compile(r"-> wl_surface@(\d+)\.destroy\(\)"),
    # the compositor's: the size it gives a toplevel
    "configure": re.compile(r"^\[[ \d.]+\] xdg_toplevel@(\d+)\.configure\((\d+), (\d+),"),
    # the compositor's: a surface shown on its output, or no longer
    "shown": re.compile(r"^\[[ \d.]+\] wl_surface@(\d+)\.enter\(wl_output@"),
    "hidden": re.compile(r"^\[[ \d.]+\] wl_surface@(\d+)\.leave\(wl_output@"),
    # the compositor's: the keyboard given to a surface, or taken from it
    "key_enter": re.compile(r"^\[[ \d.]+\] wl_keyboard@\d+\.enter\(\d+, wl_surface@(\d+),"),
    "key_leave": re.compile(r"^\[[ \d.]+\] wl_keyboard@\d+\.leave\(\d+, wl_surface@(\d+)\)"),
    # the client drew something
    "commit": re.compile(r"-> wl_surface@\d+\.commit\(\)"),
}


class ProtocolLog:
    """A run's windows as its protocol log tells them (the run's standard
    error under WAYLAND_DEBUG=client), read on from where it was left: the
    toplevels and pop-ups the client made and has not destroyed, which of
    their surfaces the compositor shows on its output, which surface has
    the keyboard, and how many times the client has drawn. Object ids are
    used again once freed: a new object of an id takes its place."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.roles = {}       # xdg_surface id -> wl_surface id
        self.toplevels = {}   # xdg_toplevel id -> [wl_surface id, title, w, h]
        self.popups = {}      # xdg_popup id -> wl_surface id
        self.shown = set()    # surfaces the compositor shows
        self.keyboard = None  # the surface with the keyboard
        self.commits = 0

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except OSError:
            return self
        end = chunk.rfind(b"\n") + 1     # a line not yet whole waits
        self.offset += end
        for line in chunk[:end].decode(errors="replace").splitlines():
            if line.startswith("["):
                self.take(line)
        return self

    def take(self, line):
        for what, pattern in PROTOCOL.items():
            m = pattern.search(line)
            if m:
                break
        else:
            return
        g = m.groups()
        if what in ("create_surface", "surface_gone"):
            self.shown.discard(g[0])
            if self.keyboard == g[0]:
                self.keyboard = None
        elif what == "xdg_surface":
            self.roles[g[0]] = g[1]
        elif what == "toplevel":
            self.toplevels[g[1]] = [self.roles.get(g[0]), "", 0, 0]
        elif what == "popup":
            self.popups[g[1]] = self.roles.get(g[0])
        elif what == "title" and g[0] in self.toplevels:
            self.toplevels[g[0]][1] = g[1]   # libwayland writes it as it is
        elif what == "gone":
            (self.toplevels if g[0] == "toplevel" else self.popups).pop(g[1], None)
        elif what == "configure" and g[0] in self.toplevels and int(g[1]) and int(g[2]):
            self.toplevels[g[0]][2:] = [int(g[1]), int(g[2])]
        elif what == "shown":
            self.shown.add(g[0])
        elif what == "hidden":
            self.shown.discard(g[0])
        elif what == "key_enter":
            self.keyboard = g[0]
        elif what == "key_leave" and self.keyboard == g[0]:
            self.keyboard = None
        elif what == "commit":
            self.commits += 1

    def windows(self, pid):
        """The toplevels (with their titles) and pop-ups (untitled) that the
        compositor shows, as Windows made by pid; their place is not known
        (0, 0)."""
        found = [Window("wl:%d:%s" % (pid, t), 0, 0, w, h, title, pid)
                 for t, (surface, title, w, h) in self.toplevels.items()
                 if surface in self.shown]
        found += [Window("wl:%d:p%s" % (pid, p), 0, 0, 0, 0, "", pid)
                  for p, surface in self.popups.items() if surface in self.shown]
        return found

    def has_keyboard(self, window):
        t = window.id.split(":")[2]
        return self.keyboard is not None and t in self.toplevels and \
            self.toplevels[t][0] == self.keyboard


class MutterSession(Session):
    """mutter, GNOME's compositor, headless with one virtual monitor of the
    suite's screen size, on a session bus of its own (dbus-run-session, in
    its process session: the bus ends with it; a shell between them writes
    the bus's address to the runtime folder). Its Xwayland lets in only the
    holders of the cookie mutter writes to its runtime folder
    (.mutter-Xwaylandauth.*, readable by nobody alone); with it, nobody
    lets in the other local users of the namespace (xhost). mutter alone
    offers no list of its native windows (GNOME Shell's window list is
    GNOME Shell's) and no picture of them without PipeWire: a run's native
    windows are seen in the run's own protocol log (WAYLAND_DEBUG=client,
    its standard error), where the compositor's events say which surface
    it shows and which has the keyboard. Keys come through mutter's remote
    desktop interface on its bus (tools/wayland/mutter-keys.py, as user
    nobody, the bus's)."""

    NAME = "mutter"
    NATIVE = True     # its native windows are seen (in the runs' logs) and typed into
    KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                        "tools", "wayland", "mutter-keys.py")

    def start(self):
        self.runs = []
        self.logs = {}
        self.bus_file = os.path.join(self.runtime, "bus-address")
        self.launch({"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
                     "XDG_RUNTIME_DIR": self.runtime},
                    ["dbus-run-session", "--", "sh", "-c",
                     'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec "$@"', self.bus_file,
                     "mutter", "--headless", "--wayland",
                     "--virtual-monitor", "x".join(self.size.split("x")[:2])])

        def socket():
            found = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*"))
                     if is_socket(p)]
            return found[0] if found else None
        self.socket = self.wait_until(socket, "Wayland socket")

        def public_display():
            # mutter says which of its Xwayland's displays is the one for
            # clients ("Using public X11 display :0, (using :1 for managed
            # services)")
            m = re.search(r"Using public X11 display (:\d+)", self.log())
            auth = glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*"))
            return (m.group(1), auth[0]) if m and auth else None
        self.display, self.xauthority = self.wait_until(public_display,
                                                        "Xwayland display and its cookie")
        self.wait_until(lambda: subprocess.run(
            privileged(NOBODY + ["env", "DISPLAY=" + self.display,
                                 "XAUTHORITY=" + self.xauthority, "xhost", "+local:"]),
            capture_output=True, timeout=30).returncode == 0, "Xwayland taking clients")

        def bus():
            try:
                with open(self.bus_file) as f:
                    return f.read().strip()
            except OSError:
                return None
        address = self.wait_until(bus, "session bus address")
        # the keys' program, where nobody (the bus's user) can read it
        keys = os.path.join(self.workdir, "mutter-keys.py")
        with open(self.KEYS, "rb") as f, open(keys, "wb") as out:
            out.write(f.read())
        os.chmod(keys, 0o644)
        self.keyboard = Keyboard(privileged(NOBODY + [
            # the system's Python, whose GObject bindings (python3-gi) it uses
            "env", "-i", "PATH=/usr/bin:/bin",
            "HOME=" + self.runtime, "python3", keys, address, "serve"]), dict(os.environ),
            "mutter-keys")
        return self

    def tool_env(self):
        return dict(os.environ, WAYLAND_DISPLAY=self.socket, DISPLAY=self.display or "")

    def run_env(self):
        # libwayland writes every message of the run's connection to its
        # standard error: the compositor's account of its windows
        return {"WAYLAND_DISPLAY": self.socket, "WAYLAND_DEBUG": "client"}

    def watch(self, run):
        self.runs = [r for r in self.runs if r.running()] + [run]

    def log_of(self, pid):
        run = next((r for r in self.runs if r.proc is not None and r.proc.pid == pid), None)
        if run is None:
            return None
        if run.err_path not in self.logs:
            self.logs[run.err_path] = ProtocolLog(run.err_path)
        return self.logs[run.err_path].update()

    def toplevels(self):
        """The native windows of the runs still running, as their protocol
        logs tell them."""
        found = []
        for run in self.runs:
            if run.running():
                found += self.log_of(run.proc.pid).windows(run.proc.pid)
        return found

    def focus(self, window):
        """Waits until mutter has given the window the keyboard (the
        keyboard's enter on its surface, in the run's log): mutter gives a
        new window the keyboard itself, and offers no way to ask it to."""
        pid = int(window.id.split(":")[1])
        deadline = time.monotonic() + 10
        while True:
            log = self.log_of(pid)
            if log is not None and log.has_keyboard(window):
                return
            if time.monotonic() > deadline:
                raise Failure("mutter never gave %r the keyboard (it is on surface %s); "
                              "windows: %s" % (window, log and log.keyboard,
                                               self.toplevels()))
            time.sleep(POLL)

    def settle(self, window, quiet, timeout):
        """Waits until the window's client has drawn nothing (no surface
        committed) for quiet seconds: mutter shows no picture of it."""
        pid = int(window.id.split(":")[1])
        last, since = None, time.monotonic()
        deadline = since + timeout
        while True:
            log = self.log_of(pid)
            if log is None:
                return
            if log.commits != last:
                last, since = log.commits, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            if time.monotonic() > deadline:
                raise Failure("%r kept drawing for %gs" % (window.name, timeout))
            time.sleep(POLL)

    def close(self, window):
        raise Failure("mutter offers no close control of a native window to the tests")

    def grab(self, x, y, w, h):
        raise Failure("mutter shows no picture of a native window without PipeWire")

    def clipboard(self):
        """The clipboard, read from Xwayland: mutter gives a native
        window's copy to X's clipboard as well."""
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                           env=dict(self.tool_env(), XAUTHORITY=""), capture_output=True,
                           timeout=10, stdin=subprocess.DEVNULL)
        return r.stdout if r.returncode == 0 else None

    def keys(self, names, delay_ms):
        self.keyboard.send(("key", names), delay_ms)

    def type_text(self, text, delay_ms):
        self.keyboard.send(("type", text), delay_ms)


class Keyboard:
    """The compositor's keyboard for the tests, one for the whole session
    (command: wl-keys serve under sway, mutter-keys.py serve under mutter):
    sway lost the keys of a second virtual keyboard made after a first was
    gone. Its first key is Shift alone, given before any window is there:
    sway handed a window the keymap of a keyboard that had just become the
    seat's with that keyboard's first key, and the window lost the key;
    under mutter the seat has no keyboard at all until the remote desktop's
    first key, and a window that had the focus then lost that key."""

    def __init__(self, command, env, name):
        self.error = ""
        self.name = name
        self.proc = subprocess.Popen(command, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.send(("key", ["Shift_L"]), 60)

    def send(self, what, delay_ms):
        """Gives keys ("key", names) or a text ("type", text), delay_ms
        apart, and waits until the compositor has read them all."""
        kind, words = what
        line = "%s %d %s" % (kind, delay_ms, " ".join(words) if kind == "key" else words)
        if "\n" in line:
            raise Failure("a key line with a line break: %r" % line)
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().decode(errors="replace").strip()
        if answer != "ok":
            self.close()
            raise Failure("%s %r: %s %s" % (self.name, line, answer or "ended", self.error))

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.error = self.proc.stderr.read().decode(errors="replace").strip()
        self.proc.stderr.close()
        self.proc.stdout.close()


SESSIONS = {"sway": SwaySession, "mutter": MutterSession}


def desktop_session(desktop, workdir, size, args):
    return SESSIONS[desktop](workdir, size, args)


class WaylandDisplay(Display):
    """The desktop of a Wayland session as the cases see it: the X windows
    of its Xwayland (xdotool, x-win, import, as on Xvfb) and the native
    Wayland windows the compositor shows, each with its input: keys go to
    the window last pointed at, through xdotool for an X window and through
    the compositor's keyboard for a native one."""

    def __init__(self, session, x_win):
        super().__init__(session.display, x_win)
        self.session = session
        self.env.update(session.tool_env())
        self.keyboard_on = None       # the native window keys go to, if any
        self.compositor_grab = False  # grab through the compositor

    @staticmethod
    def native(window):
        return window.id.startswith("wl:")

    def run_env(self):
        return self.session.run_env()

    def watch(self, run):
        if hasattr(self.session, "watch"):
            self.session.watch(run)

    def windows(self):
        """The X windows of the runs (not the compositor's own: mutter keeps
        windows of its own on its Xwayland, a guard window over the whole
        screen among them, and its frames while their client is not yet
        shown) and the compositor's native windows."""
        own = set(session_pids(self.session.proc.pid))
        return [w for w in super().windows() if w.pid not in own] + self.session.toplevels()

    def placed(self, window):
        """The window once its place holds: the compositor places a new
        window after it is mapped (centred, floating), so the place is read
        again until two looks agree."""
        last = [window]

        def held():
            now = self.find(window.name)
            same = now is not None and now.id == last[0].id and \
                (now.x, now.y, now.w, now.h) == (last[0].x, last[0].y, last[0].w, last[0].h)
            last[0] = now or last[0]
            return now if same else None
        got = self.wait_for(held, 10, describe="%r to keep its place" % window.name)
        got.pid = window.pid
        return got

    def point_at(self, window, x, y):
        if self.native(window):
            self.session.focus(window)
            self.keyboard_on = window
            return
        self.keyboard_on = None
        super().point_at(window, x, y)

    def keys(self, *names, delay_ms=60):
        if self.keyboard_on is None:
            return super().keys(*names, delay_ms=delay_ms)
        self.session.keys(names, delay_ms)

    def type_text(self, text, delay_ms=20):
        if self.keyboard_on is None:
            return super().type_text(text, delay_ms)
        self.session.type_text(text, delay_ms)

    def close(self, window):
        if self.native(window):
            return self.session.close(window)
        super().close(window)

    def settle(self, window, region=None, **kw):
        if self.native(window) and hasattr(self.session, "settle"):
            # no picture of it: its client's drawing, seen in its log
            return self.session.settle(window, kw.get("quiet", SETTLED),
                                       kw.get("timeout", 20))
        self.compositor_grab = self.native(window)
        try:
            return super().settle(window, region, **kw)
        finally:
            self.compositor_grab = False

    def grab(self, x, y, w, h):
        """The screen's region: a native window's through the compositor,
        an X window's from the window itself (Xwayland has no picture of its
        root window: import of the root fails there)."""
        if self.compositor_grab:
            return self.session.grab(x, y, w, h)
        inside = [v for v in self.windows() if not self.native(v) and
                  v.x <= x and v.y <= y and x + w <= v.x + v.w and y + h <= v.y + v.h]
        if not inside:
            raise Failure("no X window holds the region %dx%d+%d+%d to look at" % (w, h, x, y))
        v = inside[-1]   # the topmost
        r = self._run(["import", "-window", v.id, "-crop",
                       "%dx%d+%d+%d" % (w, h, x - v.x, y - v.y), "+repage", "-depth", "8",
                       "ppm:-"], timeout=30)
        img = parse_ppm(r.stdout)
        img.origin = (x, y)
        return img

    def save_png(self, window, path):
        self._run(["import", "-window", window.id, path], timeout=30)

    def clipboard(self):
        if self.keyboard_on is None:
            return super().clipboard()
        return self.session.clipboard()
