#!/usr/bin/env python3
"""What the real editor does when the system fails it, and with files and
paths that are not what they seem. Every case runs the executable in a
private X server with real input (tests/e2e/harness.py).

  reliability_e2e.py --part faults|hostile --editor PATH --make-save PATH
                     --x-win PATH --short-io PATH [--only TEXT]... [--keep]

faults: a first, undisturbed run under strace lists every system call the
editor makes on the save; from that list one table of cases is made, each
failing one call (or all calls from one on) in a fresh run. Each case
checks that the save afterwards is exactly the old or exactly the edited
file, with its length, inode and mode, that nothing else appeared beside it,
and that the exit status, the box and standard error tell the truth.

hostile: files that are not saves, and saves that change under the editor.
"""

import argparse
import errno
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

LOAD_FAILED = "Load of file failed."
NOT_SAVED = "Changes not saved"
BOXES = (LOAD_FAILED, NOT_SAVED)
EDITED_ENTRY = 50            # second list, item 8
EDIT = (1, 8)
STRERROR = {"EIO": "Input/output error", "ENOSPC": "No space left on device",
            "EACCES": "Permission denied", "EINTR": "Interrupted system call"}


Skip = h.Skip


# ---------------------------------------------------------------- one run

class Outcome:
    """What a person saw and got: windows, the box, status, stderr, files."""

    def __init__(self):
        self.windows = set()
        self.box = None
        self.status = None
        self.stderr = ""
        self.edited = False


class Suite:
    def __init__(self, args, screen):
        self.args = args
        self.screen = screen
        self.root = h.temp_dir("zkt-rel-")
        self.runs = []

    def case_dir(self, name):
        d = os.path.join(self.root, re.sub(r"[^A-Za-z0-9_.-]", "_", name))
        os.makedirs(d)
        os.chmod(d, 0o755)
        saves = os.path.join(d, "saves")
        os.makedirs(saves)
        os.chmod(saves, 0o777)
        return d, saves

    def new_run(self, wd, command=(), env_extra=None):
        home = os.path.join(wd, "home")
        env = h.private_env(self.screen.display, home)
        env.update(env_extra or {})
        run = h.EditorRun(self.args.editor, wd, env, command)
        self.runs.append(run)
        return run

    def save(self, folder, *make_args, name="save.bin"):
        return h.make_save(self.args.make_save, os.path.join(folder, name), *make_args)

    def watch(self, out, run):
        names = {w.name for w in self.screen.windows()}
        out.windows |= names
        return names

    def answer_chooser(self, run, chooser, path, out, timeout=30):
        """Gives the dialog the path; returns once the editor window or a box
        shows, or the run ends."""
        h.gtk_choose(self.screen, chooser, path, timeout, running=run.running,
                     watch=lambda: self.watch(out, run), until={h.EDITOR_TITLE, *BOXES})

    def dismiss_box(self, run, out, timeout=20):
        """Waits for a box (or the end of the run); answers it with Return."""
        s = self.screen
        deadline = time.monotonic() + timeout
        while run.running():
            names = self.watch(out, run)
            box = next((s.find(b) for b in BOXES if b in names), None)
            if box:
                out.box = box.name
                s.point_at(box, box.w // 2, box.h // 2)
                s.keys("Return")
                s.wait_for(lambda: s.find(box.name) is None, 10, describe="the box to go")
                return
            if time.monotonic() > deadline:
                raise h.Failure("neither a box nor an exit within %ds; windows %s"
                                % (timeout, s.windows()))
            time.sleep(h.POLL)

    def drawn_or_box(self, run, window, out, timeout=20):
        """Waits for the window's first frame; gives False when a box comes
        first (a failed load shows its box over the window) or the run ends."""
        want = {(345, 5): h.shown_colour(30, 30, 30),
                (300, 300): h.shown_colour(130, 130, 130),
                (20, 100): h.shown_colour(0, 0, 0)}
        deadline = time.monotonic() + timeout
        seen = {}
        while run.running():
            if any(b in self.watch(out, run) for b in BOXES):
                return False
            img = self.screen.grab_window(window)
            seen = {p: img.pixel(*p) for p in want}
            if seen == want:
                return True
            if time.monotonic() > deadline:
                raise h.Failure("the editor window was not drawn within %ds (saw %s)"
                                % (timeout, seen))
            time.sleep(h.POLL)
        return False

    def edit_and_close(self, run, path, out, command=(), env_extra=None, wd=None,
                       change=None):
        """Starts the editor, answers the dialog with path, makes one edit
        ("+" on a row), presses Escape; dismisses any box; waits for the
        end. change(), if given, runs between the edit and Escape."""
        run_, chooser = h.start_until_window(
            lambda: self.new_run(wd, command, env_extra), self.screen, {h.CHOOSER_TITLE},
            timeout=40)
        if chooser is None:
            out.status = run_.wait(30)
            out.stderr = run_.stderr
            return run_
        self.answer_chooser(run_, chooser, path, out)
        window = self.screen.find(h.EDITOR_TITLE)
        if window and run_.running() and self.drawn_or_box(run_, window, out):
            try:
                h.select_item(self.screen, window, *EDIT)
                h.press_button(self.screen, window, h.RAISE[EDIT[0]])
                out.edited = True
                if change:
                    change()
                self.screen.point_at(window, 300, 300)
                self.screen.keys("Escape")
            except h.Failure:
                if run_.running():
                    raise
        self.dismiss_box(run_, out)
        out.status = run_.wait(30)
        out.stderr = run_.stderr
        return run_


def edited_version(data):
    """The save after one "+" on the edited entry."""
    at = h.entry_offset(EDITED_ENTRY)
    v = (h.le16(data, at) + 1) & 0xFFFF
    b = bytearray(data)
    b[at], b[at + 1] = v & 0xFF, v >> 8
    return bytes(b)


def which_version(after, before, new):
    if after == before:
        return "old"
    if after == new:
        return "new"
    ch = h.byte_changes(before, after)
    return "NEITHER (%d byte(s) differ from the old: %s)" % (
        len(ch), ", ".join("@%s %s->%s" % c for c in ch[:8]))


def file_problems(path, before, folder_before, folder):
    """The whole-file comparison and identity checks; gives (version, problems)."""
    problems = []
    try:
        after = h.snapshot(path)
    except OSError as e:
        return "gone", ["the save is gone: %s" % e]
    new = edited_version(before["data"])
    version = which_version(after["data"], before["data"], new)
    if version not in ("old", "new"):
        problems.append("the save is " + version)
    for key in ("size", "ino", "mode"):
        if after[key] != before[key]:
            problems.append("%s %s -> %s" % (key, before[key], after[key]))
    now = sorted(os.listdir(folder))
    if now != folder_before:
        problems.append("the save's folder held %s, now %s" % (folder_before, now))
    return version, problems


# ---------------------------------------------------------------- faults

TRACE_LINE = re.compile(r"^(\d+) +(\w+)\((.*)$")


def strace_prefix(trace, path, inject=None):
    cmd = ["strace", "-f", "-qq", "-o", trace, "-P", path]
    if inject:
        cmd.append("--inject=" + inject)
    return cmd


def calls_on_save(trace, path):
    """[(thread role, syscall, occurrence within its thread, phase, count)]
    in order. The editor's own thread is the one that opens the save with
    O_NONBLOCK; its opens mark the phases check, load and write-back."""
    lines = []
    with open(trace, errors="replace") as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if m and ("\"%s\"" % path in line or not m.group(3).startswith("AT_FDCWD")):
                lines.append((int(m.group(1)), m.group(2), m.group(3)))
    main = next((tid for tid, name, rest in lines
                 if name in ("openat", "open") and "O_NONBLOCK" in rest), None)
    if main is None:
        raise h.Failure("the undisturbed run never opened the save; trace:\n" +
                        open(trace, errors="replace").read()[-3000:])
    calls, seen, phase = [], {}, -1
    phases = ("check", "load", "write-back")
    for tid, name, rest in lines:
        if name in ("exit", "exit_group", "+++", "---"):
            continue
        role = "editor" if tid == main else "dialog"
        key = (tid, name)
        seen[key] = seen.get(key, 0) + 1
        if role == "editor" and name in ("openat", "open"):
            phase += 1
        m = re.search(r", (\d+), \d+\) += \d+", rest)
        count = int(m.group(1)) if m and name in ("pread64", "pwrite64") else None
        calls.append((role, name, seen[key],
                      phases[phase] if role == "editor" and 0 <= phase < 3 else "dialog",
                      count))
    return calls


def fault_cases(calls):
    """The table: for each call on the save, what is done to it and what a
    person must get. Each: (name, how, setting, expected)."""
    cases = []
    # strace counts occurrences per thread, so "the first openat" fails in
    # the editor's thread and in the dialog's worker alike; a dialog call that
    # shares its name and number with one of the editor's is covered by the
    # editor's row.
    editor_calls = {(name, nth) for role, name, nth, phase, count in calls
                    if role == "editor"}
    for role, name, nth, phase, count in calls:
        where = "%s %s #%d (%s)" % (role, name, nth, phase)
        if role == "dialog":
            # several workers may each make "the first statx": one case fails
            # them all
            if (name, nth) in editor_calls:
                continue
            editor_calls.add((name, nth))
            # The dialog's own look at the file: it may fail; the editor's
            # run must not care.
            cases.append((where + " EIO", "strace", "%s:error=EIO:when=%d" % (name, nth),
                          ("saved", None)))
            continue
        errors = ["EIO"]
        if name in ("openat", "open"):
            errors.append("EACCES")
        if name in ("pwrite64", "fsync") or (name in ("openat", "open")
                                             and phase == "write-back"):
            errors.append("ENOSPC")
        for err in errors:
            if name == "close":
                expect = ("saved", None)          # the data went before the close
            elif phase == "write-back":
                expect = ("not saved", STRERROR[err])
            else:
                expect = ("not loaded", STRERROR[err])
            cases.append(("%s %s" % (where, err), "strace",
                          "%s:error=%s:when=%d" % (name, err, nth), expect))
        cases.append((where + " EINTR once", "strace",
                      "%s:error=EINTR:when=%d" % (name, nth), ("saved", None)))
        if count and count > 1:
            op = name[:-2]      # pread64 -> pread
            cases.append((where + " short: %d of %d bytes" % (count // 2, count), "short",
                          (op, nth, count), ("saved", None)))
            if name == "pwrite64":
                # most of the new block written, then the disk fails: the
                # old block must be put back
                cases.append((where + " short: %d of %d bytes, then EIO" % (count - 1, count),
                              "short then EIO", (op, nth, count), ("not saved", STRERROR["EIO"])))
        cases.append((where + " SIGKILL", "strace", "%s:signal=KILL:when=%d" % (name, nth),
                      ("killed", None)))
    return cases


def trace_calls(trace, name):
    """(count, offset, result) of every pread64/pwrite64 line in the trace."""
    found = []
    pat = re.compile(r"^\d+ +%s\(\d+, .*, (\d+), (\d+)\) += (-?\d+)" % name)
    with open(trace, errors="replace") as f:
        for line in f:
            m = pat.match(line)
            if m:
                found.append(tuple(int(g) for g in m.groups()))
    return found


def run_fault(suite, name, how, setting, expected):
    wd, folder = suite.case_dir(name)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    before = h.snapshot(path)
    folder_before = sorted(os.listdir(folder))
    trace = os.path.join(wd, "trace")
    env_extra = None
    if how.startswith("short"):
        op, nth, count = setting
        env_extra = {"LD_PRELOAD": suite.args.short_io, "ZKT_SHORT_PATH": path,
                     "ZKT_SHORT_OP": op, "ZKT_SHORT_NTH": str(nth),
                     "ASAN_OPTIONS": ":".join(filter(None, [
                         os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))}
        if how == "short then EIO":
            env_extra["ZKT_SHORT_THEN_ERRNO"] = str(errno.EIO)
        command = strace_prefix(trace, path)
    else:
        command = strace_prefix(trace, path, setting)
    out = Outcome()
    suite.edit_and_close(None, path, out, command, env_extra, wd)
    version, problems = file_problems(path, before, folder_before, folder)
    kind, reason = expected
    saw = "exit %s, box %r, edited %s, file %s, stderr %r" % (
        out.status, out.box, out.edited, version, out.stderr.strip()[-300:])
    if kind == "saved":
        if out.status != 0 or version != "new" or out.box:
            problems.append("expected exit 0 and the edited file, no box")
        if how == "short":
            op, nth, count = setting
            calls = trace_calls(trace, op + "64")
            half = count // 2
            # the kernel was asked for half (the library's doing), then the
            # editor asked for the rest, just after it
            if not any(a == (half, a[1], half) and b == (count - half, a[1] + half,
                                                             count - half)
                       for a, b in zip(calls, calls[1:])):
                problems.append("no short %s of %d then the rest: %s" % (op, half, calls))
    elif kind in ("not saved", "not loaded"):
        title = NOT_SAVED if kind == "not saved" else LOAD_FAILED
        if out.status != 1:
            problems.append("expected exit 1")
        if out.box != title:
            problems.append("expected a box titled %r" % title)
        if kind == "not saved":
            if "changes not saved: " not in out.stderr or reason not in out.stderr:
                problems.append("stderr does not say 'changes not saved: ...%s'" % reason)
            if how == "short then EIO" and version != "old":
                problems.append("the half-written block was not put back")
        else:
            if reason not in out.stderr:
                problems.append("stderr does not say why (%s)" % reason)
            if version != "old":
                problems.append("the save was written although it did not load")
            if "check" in name and h.EDITOR_TITLE in out.windows:
                problems.append("the editor window opened for a file it refused")
    # killed: the file checks alone
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, version


def faults_part(suite):
    """Gives [(name, fn)], generated from an undisturbed traced run."""
    wd, folder = suite.case_dir("undisturbed")
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    before = h.snapshot(path)
    folder_before = sorted(os.listdir(folder))
    trace = os.path.join(wd, "trace")
    out = Outcome()
    suite.edit_and_close(None, path, out, strace_prefix(trace, path), None, wd)
    version, problems = file_problems(path, before, folder_before, folder)
    if out.status != 0 or version != "new" or problems:
        raise h.Failure("the undisturbed run: exit %s, file %s, %s, stderr %r"
                        % (out.status, version, problems, out.stderr))
    calls = calls_on_save(trace, path)
    print("calls on the save in an undisturbed run:", flush=True)
    for c in calls:
        print("   %s %s #%d (%s)%s" % (c[0], c[1], c[2], c[3],
                                       " %d bytes" % c[4] if c[4] else ""), flush=True)
    return [(n, (lambda s, a=(how, setting, exp), n=n: run_fault(s, n, *a)))
            for n, how, setting, exp in fault_cases(calls)]


# ---------------------------------------------------------------- hostile

def setpriv_prefix():
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def chattr(path, flag):
    r = subprocess.run(["chattr", flag, path], capture_output=True)
    return r.returncode == 0


def hostile_refused(suite, name, make, reason):
    """A path the dialog can give that is not a save: a box, no editor
    window, exit 1, nothing changed."""
    wd, folder = suite.case_dir(name)
    path = make(folder)
    lst = os.lstat(path)
    listing = sorted(os.listdir(folder))
    out = Outcome()
    suite.edit_and_close(None, path, out, (), None, wd)
    problems = []
    if out.status != 1:
        problems.append("exit %s" % out.status)
    if out.box != LOAD_FAILED:
        problems.append("box %r" % out.box)
    if h.EDITOR_TITLE in out.windows:
        problems.append("the editor window opened")
    if reason not in out.stderr:
        problems.append("stderr lacks %r" % reason)
    after = os.lstat(path)
    if (after.st_mtime_ns, after.st_size, after.st_ino) != \
            (lst.st_mtime_ns, lst.st_size, lst.st_ino):
        problems.append("the path was changed")
    if sorted(os.listdir(folder)) != listing:
        problems.append("the folder changed: %s" % sorted(os.listdir(folder)))
    saw = "exit %s, box %r, stderr %r" % (out.status, out.box, out.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, "refused"


def make_fifo(folder):
    p = os.path.join(folder, "save.fifo")
    os.mkfifo(p)
    return p


def make_socket(folder):
    p = os.path.join(folder, "save.sock")
    s = socket.socket(socket.AF_UNIX)
    s.bind(p)
    make_socket.keep = s        # stays bound for the case
    return p


def make_dangling(folder):
    p = os.path.join(folder, "save.bin")
    os.symlink(os.path.join(folder, "gone.bin"), p)
    return p


def make_loop(folder):
    a, b = os.path.join(folder, "a.bin"), os.path.join(folder, "b.bin")
    os.symlink(b, a)
    os.symlink(a, b)
    return a


def hostile_changed(suite, name, change, expect, nobody=False, control=False):
    """A save that something else changes after the edit, before Escape.
    expect: "saved" (the edited block in the file at the path, its other
    bytes kept) or a reason for "changes not saved"."""
    wd, folder = suite.case_dir(name)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    os.chmod(path, 0o666)
    before = h.snapshot(path)
    state = {}
    command, env_extra = (), None
    if nobody:
        command = setpriv_prefix()
        # the run's folder and home are nobody's; the save stays root's,
        # open to all (0666) until the change takes that away
        h.private_env(suite.screen.display, os.path.join(wd, "home"))
        subprocess.run(["chown", "-R", "nobody:nogroup", wd], check=True)
        os.chown(path, 0, 0)
    out = Outcome()
    try:
        suite.edit_and_close(None, path, out, command, env_extra, wd,
                             change=lambda: change(path, state))
    finally:
        chattr(path, "-i")
    problems = []
    if not out.edited:
        problems.append("the edit was never made")
    data = open(path, "rb").read() if os.path.exists(path) else None
    if expect == "saved":
        want = state.get("want", edited_version(before["data"]))
        if out.status != 0 or out.box:
            problems.append("expected exit 0, no box")
        if data != want:
            problems.append("the file at the path is %s" % (
                "gone" if data is None else
                "%d byte(s) off" % len(h.byte_changes(want, data))))
    else:
        if out.status != 1 or out.box != NOT_SAVED:
            problems.append("expected exit 1 and the %r box" % NOT_SAVED)
        if "changes not saved: " not in out.stderr or expect not in out.stderr:
            problems.append("stderr lacks 'changes not saved: ...%s'" % expect)
        want = state.get("want", before["data"])
        if data != want:
            problems.append("the file changed")
    extra = sorted(set(os.listdir(folder)) - {"save.bin", "old.bin", "new.bin"})
    if extra:
        problems.append("other files appeared: %s" % extra)
    saw = "exit %s, box %r, stderr %r" % (out.status, out.box, out.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, "ok"


def shrink(path, state):
    os.truncate(path, h.STAT_BLOCK_OFFSET + 100)
    state["want"] = open(path, "rb").read()


def rename_over(path, state):
    folder = os.path.dirname(path)
    other = os.path.join(folder, "new.bin")
    subprocess.run([state["make_save"], other, "--seed", "99", "--stat",
                    "%d=7" % EDITED_ENTRY], check=True)
    os.chmod(other, 0o666)
    theirs = open(other, "rb").read()
    ours = open(path, "rb").read()
    os.rename(other, path)
    # the block as edited (from the first file), every other byte the new file's
    want = bytearray(theirs)
    edited = edited_version(ours)
    want[h.STAT_BLOCK_OFFSET:h.STAT_BLOCK_OFFSET + 186] = \
        edited[h.STAT_BLOCK_OFFSET:h.STAT_BLOCK_OFFSET + 186]
    state["want"] = bytes(want)


def make_unreadable(path, state):
    os.chmod(path, 0o600)       # owned by root: user nobody may not open it


def make_immutable(path, state):
    if not chattr(path, "+i"):
        raise Skip("chattr +i does not work on this file system")


def hostile_part(suite):
    cases = [
        ("refused: a FIFO", lambda s, n: hostile_refused(
            s, n, make_fifo, "it is a FIFO, not a regular file")),
        ("refused: /dev/zero", lambda s, n: hostile_refused(
            s, n, lambda f: "/dev/zero", "it is a character device")),
        ("refused: a socket", lambda s, n: hostile_refused(
            s, n, make_socket, "No such device or address")),
        ("refused: a dangling symlink", lambda s, n: hostile_refused(
            s, n, make_dangling, "No such file or directory")),
        ("refused: a symlink loop", lambda s, n: hostile_refused(
            s, n, make_loop, "Too many levels of symbolic links")),
        ("refused: a name with spaces, too short", lambda s, n: hostile_refused(
            s, n, lambda f: h.make_save(s.args.make_save, os.path.join(f, "my old save.bin"),
                                        "--size", 27000),
            "too short to be a save")),
    ]
    mk = suite.args.make_save
    changed = [
        ("changed while open: shrunk below the block", shrink,
         "too short to be a save: it holds 27490 bytes", False),
        ("changed while open: another file renamed over it", rename_over, "saved", False),
        ("changed while open: made unreadable, editor as user nobody", make_unreadable,
         "Permission denied", True),
        ("changed while open: nothing, editor as user nobody (control)",
         lambda p, s: None, "saved", True),
        ("changed while open: made immutable", make_immutable,
         "Operation not permitted", False),
        ("changed while open: nothing (control)", lambda p, s: None, "saved", False),
    ]
    for n, fn, expect, nobody in changed:
        def case(s, name, fn=fn, expect=expect, nobody=nobody):
            def change(p, state):
                state["make_save"] = mk
                fn(p, state)
            return hostile_changed(s, name, change, expect, nobody)
        cases.append((n, case))
    cases.append(("a name with spaces is edited", lambda s, n: named_save(s, n, "my save 1.bin")))
    return [(n, (lambda s, fn=fn, n=n: fn(s, n))) for n, fn in cases]


def named_save(suite, name, filename):
    wd, folder = suite.case_dir(name)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY, name=filename)
    before = h.snapshot(path)
    listing = sorted(os.listdir(folder))
    out = Outcome()
    suite.edit_and_close(None, path, out, (), None, wd)
    version, problems = file_problems(path, before, listing, folder)
    if out.status != 0 or version != "new":
        problems.append("expected exit 0 and the edited file")
    saw = "exit %s, file %s, stderr %r" % (out.status, version, out.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, version


# ---------------------------------------------------------------- main

def main():
    p = argparse.ArgumentParser()
    p.add_argument("--part", choices=("faults", "hostile"), required=True)
    p.add_argument("--editor", required=True)
    p.add_argument("--make-save", required=True)
    p.add_argument("--x-win", required=True)
    p.add_argument("--short-io", required=True)
    p.add_argument("--only", action="append", default=[])
    p.add_argument("--keep", action="store_true")
    args = p.parse_args()
    for tool in ("Xvfb", "xdotool", "import", "strace", "chattr", "setpriv"):
        if not shutil.which(tool):
            print("missing tool: %s" % tool)
            return 1
    args.short_io = os.path.abspath(args.short_io)

    counts = {"run": 0, "kept": 0, "failed": 0, "skipped": 0}
    versions = {}
    started = time.monotonic()
    xdir = h.temp_dir("zkt-rel-x-")
    with h.XServer(xdir) as server:
        screen = h.Display(server.display, args.x_win)
        suite = Suite(args, screen)
        os.chmod(suite.root, 0o755)
        print("X display %s, work in %s" % (server.display, suite.root), flush=True)
        try:
            cases = faults_part(suite) if args.part == "faults" else hostile_part(suite)
        except h.Failure as e:
            print("FAIL  listing the calls: %s" % e)
            cases, counts["failed"] = [], 1

        def after_each(verdict):
            for run in suite.runs:
                run.kill()
            suite.runs.clear()

        results = h.run_cases([(n, (lambda fn=fn: fn(suite))) for n, fn in cases],
                              args.only, after_each)
        for name, verdict, result in results:
            counts["run"] += verdict != "SKIP"
            counts[{"PASS": "kept", "FAIL": "failed", "SKIP": "skipped"}[verdict]] += 1
            if verdict == "PASS":
                versions[result[1]] = versions.get(result[1], 0) + 1
    if not args.keep:
        subprocess.run(["chattr", "-R", "-i", suite.root], capture_output=True)
        shutil.rmtree(suite.root, ignore_errors=True)
        shutil.rmtree(xdir, ignore_errors=True)
    print("%s: %d case(s) run, %d kept the promise, %d failed, %d skipped; "
          "files afterwards: %s; %.0fs"
          % (args.part, counts["run"], counts["kept"], counts["failed"], counts["skipped"],
             versions, time.monotonic() - started), flush=True)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
