"""One run of the editor in its own folder, from a copy of the
executable, behind any command prefix (strace, wine, setpriv, ...)."""

import os
import re
import shutil
import signal
import subprocess
import time

from .common import POLL, Failure
from .privileges import PASS_ENV, privileged


# Where the Linux zkt-editor finds the window's program it starts, from its
# own folder (in the build tree as where it is installed).
WINDOW_PROGRAM = os.path.join("..", "libexec", "zkt-editor", "zkt-editor-window")
# A line of libwayland's protocol log (WAYLAND_DEBUG=client, which a run
# under mutter is given so that its native windows can be seen): a time in
# milliseconds in brackets, then the message ("[ 4821.552]  -> wl_...").
WAYLAND_DEBUG_LINE = re.compile(r"^\[ *\d+\.\d+\] .*\n?", re.M)


def without_protocol_log(text):
    """Standard error as the program and its libraries wrote it, without
    libwayland's protocol log."""
    return WAYLAND_DEBUG_LINE.sub("", text)


def copy_program(executable, exe):
    """Copies the program to exe and, when it has one, the window's program
    it starts to the same place from the copy: a copy, not a link, so that
    another user (nobody) can run it where the build is in a home that user
    may not enter."""
    shutil.copy2(executable, exe)
    window = os.path.join(os.path.dirname(os.path.abspath(executable)), WINDOW_PROGRAM)
    link = os.path.join(os.path.dirname(exe), WINDOW_PROGRAM)
    if os.path.exists(window) and not os.path.lexists(link):
        os.makedirs(os.path.dirname(link), exist_ok=True)
        shutil.copy2(window, link)


class EditorRun:
    """One run of the editor. The executable is copied into the run's folder
    (its debug log goes beside it), with the window's program it starts
    copied beside the copy as beside the original; command is a prefix such as
    ["strace", "-f", "-o", "trace"] or ["wine"], to which the copy's path and
    then args are appended; PASS_ENV in it stands for the environment."""

    def __init__(self, executable, workdir, env, command=(), args=()):
        self.workdir = workdir
        self.exe = os.path.join(workdir, os.path.basename(executable))
        if not os.path.exists(self.exe):
            copy_program(executable, self.exe)
        self.env = env
        self.command = list(command)
        self.args = [str(a) for a in args]
        self.proc = None
        self.returncode = None
        self.stderr = ""
        self.stdout = ""
        # what was on the screen, said when a wait for the end runs out
        # (set by the suite: a window still there or gone before the kill)
        self.screen_then = None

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
            # the whole file stays in the run's folder
            self.stderr = without_protocol_log(f.read())

    def wait(self, timeout):
        """The exit status; a run that does not end in time is killed (the
        toolkit catches SIGTERM and SIGINT) and the case fails."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            seen = "; windows then: %s" % self.screen_then() if self.screen_then else ""
            self.kill()
            self._collect()
            raise Failure("the editor did not exit within %gs (killed%s); stderr: %s"
                          % (timeout, seen, self.stderr.strip()))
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

    def session_pids(self, is_it):
        """The processes of the run's session (behind any command prefix:
        strace, setpriv, wine, ...) for which is_it(pid) holds, a pid whose
        /proc entry vanishes while it is read counting as not."""
        pids = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.getsid(int(pid)) == self.proc.pid and is_it(pid):
                    pids.append(int(pid))
            except OSError:
                continue
        return pids

    def editor_pid(self):
        """The pid of the editor process itself: the process of the run's
        session whose program is the run's copy of the editor, or the
        window's program it put in its place; None when there is none."""
        if not self.running():
            return None
        exes = {os.path.realpath(self.exe),
                os.path.realpath(os.path.join(os.path.dirname(self.exe), WINDOW_PROGRAM))}
        pids = self.session_pids(lambda pid: os.readlink("/proc/%s/exe" % pid) in exes)
        return pids[0] if pids else None

    def made(self, window):
        """Whether the window is this run's: the process that made it is the
        run's or one of its descendants (behind strace, setpriv, sudo or
        wine), or another process of the run's session (a service that the
        run's private bus started, such as the desktop portal's dialog: the
        bus's daemon starts it detached from itself, its parent then being
        process 1, but in the run's session). A window whose maker the server
        cannot say counts as the run's."""
        if not window.pid:
            return True
        if self.proc is None:
            return False
        try:
            if os.getsid(window.pid) == self.proc.pid:
                return True
        except OSError:
            pass
        pid = window.pid
        for _ in range(64):
            if pid == self.proc.pid:
                return True
            try:
                with open("/proc/%d/stat" % pid) as f:
                    # pid (comm) state ppid ...: comm may hold spaces
                    pid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                return False
            if pid <= 1:
                return False
        return False

    def describe(self):
        if self.proc is None:
            return "not started"
        if self.running():
            return "still running"
        self._collect()
        return "exit %s, stderr: %r" % (self.returncode, self.stderr.strip())


def start_until_window(make_run, screen, titles, timeout=30, attempts=3):
    """Starts a run and waits for its first window with one of the titles
    (one that the run made).
    A run that ends without ever showing a window (the X server turned its
    connection away) is started again; anything else is the caller's."""
    last = None
    for _ in range(attempts):
        run = make_run().start()
        found = screen.wait_for(
            lambda: next((w for w in screen.windows() if w.name in titles and run.made(w)),
                         None),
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


# A command prefix that gives the run a session bus of its own
# (dbus-run-session: the bus ends when the run does). A run without it has
# no bus at all, as the private environment names none.
PRIVATE_BUS = ["dbus-run-session", "--"]


def private_bus_with(folder, service_dir):
    """A PRIVATE_BUS whose services are only those in service_dir (so that
    the system's portal is not there to start), configured as the system's
    session.conf is otherwise; its configuration is written into folder."""
    path = os.path.join(folder, "bus.conf")
    with open(path, "w") as f:
        f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%s</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % service_dir)
    return ["dbus-run-session", "--config-file=" + path, "--"]


def _in_folder(pid, folder):
    """Whether the process's home, runtime folder or working folder lies in
    folder: a process that a run in folder started (a daemon forks away from
    the run's session, but keeps the environment it was given). None when
    the process cannot be read (gone, or another user's)."""
    inside = folder.rstrip("/") + "/"
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            env = f.read().split(b"\0")
        cwd = os.readlink("/proc/%s/cwd" % pid)
    except OSError:
        return None
    places = [cwd] + [e.split(b"=", 1)[1].decode(errors="replace") for e in env
                      if e.startswith((b"HOME=", b"XDG_RUNTIME_DIR="))]
    return any((p + "/").startswith(inside) for p in places)


def processes_in(folder, spared=lambda exe: False):
    """[(pid, program)] of the processes that runs in folder started and
    that still run, but for the programs spared(exe) lets live."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid() or not _in_folder(pid, folder):
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if not spared(exe):
            found.append((int(pid), exe))
    return found


def left_behind(folder, spared=lambda exe: False, timeout=10):
    """The processes that runs in folder left running: what still runs after
    timeout seconds (a bus's services end on their own once the bus has
    gone). Those are killed; the text says which they were, or is empty."""
    deadline = time.monotonic() + timeout
    while True:
        found = processes_in(folder, spared)
        if not found or time.monotonic() > deadline:
            break
        time.sleep(POLL)
    for pid, _ in found:
        subprocess.run(privileged(["kill", "-KILL", str(pid)]), capture_output=True)
    return ", ".join("%s (pid %d)" % (os.path.basename(exe), pid) for pid, exe in found)
