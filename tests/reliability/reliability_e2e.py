#!/usr/bin/env python3
"""What the real editor does when the system fails it, and with files and
paths that are not what they seem. Every case runs the executable in a
private X server with real input (the harness, tests/e2e/harness/).

  reliability_e2e.py --part faults|hostile --editor PATH --make-save PATH
                     --x-win PATH --short-io PATH [--only TEXT]... [--keep]

faults: a first, undisturbed run under strace lists every system call the
editor makes on the save; from that list one table of cases is made, each
failing one call (or all calls from one on) in a fresh run. Each case
checks that the save afterwards is exactly the old or exactly the edited
file, with its length, inode and mode, that nothing else appeared beside it,
and that the exit status, the box and standard error tell the truth. A case
also proves that its fault happened: the trace shows the call marked
(INJECTED) in the right thread, or the editor killed by SIGKILL in the call,
or the short transfer. A fault in the editor's own thread must happen in
the first run; where it can land in another thread (a call only the dialog
makes, a kill strace cannot aim at one thread) a run that missed it is run
again, up to three times, but only once that run has been checked to be
clean (status 0, no box, no signal, the edited file). A case told "changes
not saved" must find the old file, except where the message says the block
may be part old, part new.

hostile: files that are not saves, and saves that change under the editor;
the editor as user nobody (through sudo -n setpriv when not run as root).

Exit status 0 when all passed, 1 when any failed, 77 when some were skipped
(a failure under CI=true).
"""

import errno
import os
import re
import signal
import socket
import subprocess
import sys

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

EDITED_ENTRY = 50            # second list, item 8
EDIT = (1, 8)
# The write-back writes the edited entry alone (its two bytes): a write cut
# after the first moves the entry's low byte only.
SPLIT_AT = 1
STRERROR = {"EIO": "Input/output error", "ENOSPC": "No space left on device",
            "EACCES": "Permission denied", "EINTR": "Interrupted system call"}


# ---------------------------------------------------------------- one run

class Outcome:
    """What a person saw and got: windows, the box, status, stderr, files."""

    def __init__(self):
        self.windows = set()
        self.box = None
        self.status = None
        self.stderr = ""
        self.edited = False


class ReliabilitySuite(h.Suite):
    WORK_PREFIX = "zkt-rel-"
    TOOLS = h.Suite.TOOLS + ("strace", "chattr", "setpriv")
    FIRST_WINDOW_TIMEOUT = 40     # slower under strace
    EXIT_TIMEOUT = 30

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("--part", choices=("faults", "hostile"), required=True)
        parser.add_argument("--short-io", required=True, type=os.path.abspath,
                            help="the preloaded library of short transfers")

    def cases(self):
        return faults_part(self) if self.args.part == "faults" else hostile_part(self)

    def case_dir(self, name):
        """The case's folder, and in it "saves", open to every user."""
        return self.make_saves(super().case_dir(name))

    @staticmethod
    def make_saves(wd):
        os.makedirs(os.path.join(wd, "saves"))
        os.chmod(os.path.join(wd, "saves"), 0o777)
        return wd

    @staticmethod
    def saves(wd):
        return os.path.join(wd, "saves")

    def summary(self, results):
        versions = {}
        for name, verdict, said, result in results:
            if verdict == "PASS":
                versions[result[1]] = versions.get(result[1], 0) + 1
        return "%s: files afterwards: %s" % (self.args.part, versions)

    def edit_and_close(self, wd, path, out, command=None, env=None, change=None):
        """Starts the editor, answers the dialog with path, makes one edit
        ("+" on a row), presses Escape; answers any box; waits for the end.
        change(), if given, runs between the edit and Escape."""
        s = self.screen
        run, chooser = self.start(wd, env=env, command=command)
        if chooser is None:
            out.status = run.wait(self.EXIT_TIMEOUT)
            out.stderr = run.stderr
            return run
        self.choose(run, chooser, path, seen=out.windows, until={h.EDITOR_TITLE, *h.BOXES},
                    timeout=30)
        window = s.find(h.EDITOR_TITLE, run)
        # a failed load shows its box over the window
        if window and run.running() and self.ready(run, window, h.BOXES, out.windows):
            try:
                h.select_item(s, window, *EDIT)
                h.press_button(s, window, h.RAISE[EDIT[0]])
                out.edited = True
                if change:
                    change()
                self.escape(window)
            except h.Failure:
                if run.running():
                    raise
        out.box = h.answer_box(s, run, h.BOXES, out.windows)
        out.status = run.wait(self.EXIT_TIMEOUT)
        out.stderr = run.stderr
        return run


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


def save_problems(path, before, folder_before, folder):
    """The save is the old or the edited version, with its length, inode and
    mode, and nothing else appeared in its folder; gives (version,
    problems)."""
    new = edited_version(before["data"])
    problems = h.file_problems(path, before, (before["data"], new))
    try:
        version = which_version(h.snapshot(path)["data"], before["data"], new)
    except OSError:
        version = "gone"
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


def trace_lines(trace, path):
    """[(thread id, syscall, rest of the line)] of the calls on the save, and
    the editor's own thread: the one that looks at the path with stat or
    opens it with O_NONBLOCK (the dialog's workers use statx and a plain
    open); None when none did."""
    lines = []
    with open(trace, errors="replace") as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if m and ("\"%s\"" % path in line or not m.group(3).startswith("AT_FDCWD")):
                lines.append((int(m.group(1)), m.group(2), m.group(3)))
    main = next((tid for tid, name, rest in lines
                 if name in ("openat", "open") and "O_NONBLOCK" in rest
                 or name in ("newfstatat", "stat") and rest.startswith("AT_FDCWD")), None)
    return lines, main


def calls_on_save(trace, path):
    """[(thread role, syscall, occurrence within its thread, phase, count)]
    in order. The editor's own thread's looks at the path (stat) mark the
    phases check, load, lock (the save's lock taken on the save itself),
    backup (the save copied into the user's state folder) and write-back;
    every other thread is the dialog's."""
    lines, main = trace_lines(trace, path)
    if main is None:
        raise h.Failure("the undisturbed run never opened the save; trace:\n" +
                        open(trace, errors="replace").read()[-3000:])
    calls, seen, phase = [], {}, -1
    phases = ("check", "load", "lock", "backup", "write-back")
    for tid, name, rest in lines:
        if name in ("exit", "exit_group", "+++", "---"):
            continue
        role = "editor" if tid == main else "dialog"
        key = (tid, name)
        seen[key] = seen.get(key, 0) + 1
        # each step starts with a look at the path, before it opens it
        if role == "editor" and name in ("newfstatat", "stat") \
                and rest.startswith("AT_FDCWD"):
            phase += 1
        m = re.search(r", (\d+), \d+\) += \d+", rest)
        count = int(m.group(1)) if m and name in ("pread64", "pwrite64") else None
        calls.append((role, name, seen[key],
                      phases[phase] if role == "editor" and 0 <= phase < len(phases)
                      else "dialog",
                      count))
    return calls


def fault_cases(calls):
    """The table: for each call on the save, what is done to it and what a
    person must get. Each: (name, how, setting, expected)."""
    cases = []
    # strace counts occurrences per thread, so "the first openat" fails in
    # the editor's thread and in the dialog's worker alike; a dialog call of
    # a kind the editor makes too is covered by the editor's rows.
    editor_names = {name for role, name, nth, phase, count in calls if role == "editor"}
    dialog_done = set()
    dialog_first = set()
    for role, name, nth, phase, count in calls:
        if role == "editor":
            break
        dialog_first.add((name, nth))
    for role, name, nth, phase, count in calls:
        where = "%s %s #%d (%s)" % (role, name, nth, phase)
        if role == "dialog":
            # The dialog's own look at the file: it may fail; the editor's
            # run must not care. How its workers share these calls out
            # varies from run to run, and strace counts per thread, so "the
            # third statx" may never come: one case fails every call of a
            # kind only the dialog makes.
            if name in editor_names or name in dialog_done:
                continue
            dialog_done.add(name)
            cases.append(("dialog %s (every one) EIO" % name, "strace",
                          "%s:error=EIO" % name, ("saved", None)))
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
            elif name == "fstatfs":
                # the look at the save's file system, for the note on locks
                # that other mounts may not meet: where it fails, no note
                expect = ("saved", None)
            elif name == "readlink":
                # the write-back's look for links in the save's path: where
                # it fails, the save is known by its folder's path instead,
                # which names the same file
                expect = ("saved", None)
            elif phase in ("lock", "backup", "write-back"):
                # no lock, no backup, no write: the save as it was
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
                # the new block written up to the middle of the edited entry,
                # then every write fails, putting the old block back too:
                # the person must be told the block is part old, part new
                cases.append((where + " short: %d of %d bytes, then EIO on every write"
                              % (SPLIT_AT, count), "split", (op, nth, count),
                              ("half written", STRERROR["EIO"])))
        if (name, nth) in dialog_first:
            # The kill comes at the first such call in any thread: the
            # dialog's worker makes it before the editor, and strace cannot
            # single out a thread.
            cases.append(("%s #%d SIGKILL (the dialog's worker makes it first)" % (name, nth),
                          "strace", "%s:signal=KILL:when=%d" % (name, nth),
                          ("killed", "any")))
        else:
            cases.append((where + " SIGKILL", "strace", "%s:signal=KILL:when=%d" % (name, nth),
                          ("killed", "editor")))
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


ATTEMPTS = 3     # runs of a fault case until its fault is seen to happen


def fault_proof(trace, path, how, setting, expected, status, role):
    """Whether the fault was made: (None, where it happened) or (a problem
    text, None). An injected
    error shows in the trace as the call marked (INJECTED), in the thread
    of the role (the editor's, or another: the dialog's); a kill as the
    call left unfinished and the editor killed by SIGKILL (strace then
    ends by the same signal); a short transfer as the call moving part of
    what was asked."""
    lines, main = trace_lines(trace, path)
    if how.startswith("short") or how == "split":
        op, nth, count = setting
        calls = trace_calls(trace, op + "64")
        moved = {"short": count // 2, "split": SPLIT_AT}.get(how, count - 1)
        if not any(c[0] == moved and c[2] == moved for c in calls):
            return "no %s of %d bytes moving %d in the trace: %s" % (op, moved, moved,
                                                                    calls), None
        if how == "split" and not any(tid == main and name == op + "64"
                                      and "(INJECTED)" in rest
                                      for tid, name, rest in lines):
            return "no %s64 marked (INJECTED) after the short one" % op, None
        return None, "%s moved %d of %d" % (op, moved, count)
    call = setting.split(":", 1)[0]
    kind, where = expected
    if kind == "killed":
        # a call that never returned: "fsync(8) = ?", or, when another
        # thread's line came between, "openat(... <unfinished ...>)" and
        # later "<... openat resumed>) = ?" or nothing more from the thread
        cut = [(tid, rest) for tid, name, rest in lines
               if name == call and rest.rstrip().endswith("= ?")]
        pending = {tid for tid, name, rest in lines
                   if name == call and rest.rstrip().endswith("<unfinished ...>")}
        with open(trace, errors="replace") as f:
            text = f.read()
        killed = "+++ killed by SIGKILL +++" in text
        for tid in pending:
            resumed = re.findall(r"^%d +<\.\.\. %s resumed>.*= (\S+)" % (tid, call), text,
                                 re.M)
            if not resumed or resumed[-1] == "?":
                cut.append((tid, "unfinished"))
        if status != -signal.SIGKILL or not killed or not cut:
            return ("the editor was not killed at %s: exit %s, %s in the trace, %d %s "
                    "left unfinished" % (call, status, "killed by SIGKILL" if killed
                                         else "no kill", len(cut), call)), None
        in_editor = any(tid == main for tid, rest in cut)
        at = "the editor's" if in_editor else "the dialog's"
        if where == "editor" and not in_editor:
            return "the kill came at the dialog's %s, not the editor's" % call, None
        return None, "killed by SIGKILL at %s %s" % (at, call)
    hit = [tid for tid, name, rest in lines if name == call and "(INJECTED)" in rest]
    mine = [tid for tid in hit if (tid == main) == (role == "editor")]
    if not mine:
        return "no %s marked (INJECTED) in the %s's thread (%d in others)" % (
            call, role, len(hit)), None
    return None, "%d %s injected in the %s's thread" % (len(mine), call, role)


def may_land_elsewhere(name, expected):
    """Whether the case's fault can land outside the editor's own thread, so
    that a run may miss it: a call only the dialog makes (its workers share
    those calls out differently from run to run, and strace counts per
    thread), or a kill at a call the dialog's worker makes first (strace
    cannot aim a kill at one thread). The editor's own thread makes its
    calls in the same order every run: a miss there is a failure."""
    return name.startswith("dialog") or expected == ("killed", "any")


def clean_run_problems(got):
    """What keeps a run whose fault did not happen from being an undisturbed
    one: it must have ended with status 0, no box and no signal, with the
    edited file."""
    out, version, problems = got[0], got[1], list(got[2])
    if out.status != 0:
        problems.insert(0, "exit %s" % out.status)
    if out.box:
        problems.append("a box %r" % out.box)
    if version != "new":
        problems.append("the file is %s, not the edited one" % version)
    return problems


def run_fault(suite, wd, name, how, setting, expected):
    """Runs the case and checks its outcome. Where the fault can land in
    another thread (see may_land_elsewhere), a run in which it did not
    happen is run again, at most ATTEMPTS times in all, and only after that
    run has been checked to be clean; anywhere else a missed fault fails the
    case at once."""
    role = "dialog" if name.startswith("dialog") else "editor"
    missed = []
    for attempt in range(1, ATTEMPTS + 1):
        run_dir = suite.make_saves(os.path.join(wd, "run%d" % attempt))
        got = fault_run(suite, run_dir, how, setting)
        miss, made = fault_proof(got[4], got[5], how, setting, expected, got[0].status, role)
        if miss is None:
            break
        outcome = "exit %s, box %r, file %s, stderr %r" % (
            got[0].status, got[0].box, got[1], got[0].stderr.strip()[-300:])
        if not may_land_elsewhere(name, expected):
            raise h.Failure("the fault did not happen in the editor's own thread, whose "
                            "calls come in the same order every run: %s -- run %d: %s"
                            % (miss, attempt, outcome))
        unclean = clean_run_problems(got)
        if unclean:
            raise h.Failure("run %d missed its fault (%s) and was not clean either: %s -- "
                            "%s" % (attempt, miss, "; ".join(unclean), outcome))
        missed.append("run %d: %s, a clean run (%s)" % (attempt, miss, outcome))
    else:
        raise h.Failure("the fault never happened in %d runs: %s" % (ATTEMPTS,
                                                                    "; ".join(missed)))
    out, version, problems, folder, trace, path, before = got
    kind, reason = expected
    saw = "%s; exit %s, box %r, edited %s, file %s, stderr %r%s" % (
        made, out.status, out.box, out.edited, version, out.stderr.strip()[-300:],
        " (fault missed in %s)" % "; ".join(missed) if missed else "")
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
        title = h.NOT_SAVED if kind == "not saved" else h.LOAD_FAILED
        if out.status != 1:
            problems.append("expected exit 1")
        if out.box != title:
            problems.append("expected a box titled %r" % title)
        if kind == "not saved":
            if "changes not saved: " not in out.stderr or reason not in out.stderr:
                problems.append("stderr does not say 'changes not saved: ...%s'" % reason)
            # told the changes were not saved, the person may make them
            # again: the old block must be what the file holds
            if version != "old":
                problems.append("told 'changes not saved' but the file is %s (the old "
                                "stat block was not put back)" % version)
        else:
            if reason not in out.stderr:
                problems.append("stderr does not say why (%s)" % reason)
            if version != "old":
                problems.append("the save was written although it did not load")
            if "check" in name and h.EDITOR_TITLE in out.windows:
                problems.append("the editor window opened for a file it refused")
    elif kind == "half written":
        # the low byte of the edited entry is new, the high byte old
        at = h.entry_offset(EDITED_ENTRY)
        split = before["data"][:at] + edited_version(before["data"])[at:at + 1] + \
            before["data"][at + 1:]
        problems = [p for p in problems if not p.startswith("its bytes")]
        problems += h.file_problems(path, before, split)
        if out.status != 1 or out.box != h.NOT_SAVED:
            problems.append("expected exit 1 and a box titled %r" % h.NOT_SAVED)
        if "changes not saved: cannot write to" not in out.stderr or \
                "is now part old, part new (read back)" not in out.stderr:
            problems.append("stderr does not say the block may be part old, part new")
        version = "part old, part new"
    # killed: the file checks alone
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, version


def fault_run(suite, wd, how, setting):
    """One run of a fault case in wd; gives (outcome, version of the save
    afterwards, problems with it, its folder, the trace, its path, its
    snapshot before)."""
    folder = suite.saves(wd)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    before = h.snapshot(path)
    folder_before = sorted(os.listdir(folder))
    trace = os.path.join(wd, "trace")
    env_extra = None
    if how.startswith("short") or how == "split":
        op, nth, count = setting
        env_extra = {"LD_PRELOAD": suite.args.short_io, "ZKT_SHORT_PATH": path,
                     "ZKT_SHORT_OP": op, "ZKT_SHORT_NTH": str(nth),
                     "ASAN_OPTIONS": ":".join(filter(None, [
                         os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))}
        if how == "short then EIO":
            env_extra["ZKT_SHORT_THEN_ERRNO"] = str(errno.EIO)
        command = strace_prefix(trace, path)
        if how == "split":
            env_extra["ZKT_SHORT_LENGTH"] = str(SPLIT_AT)
            command = strace_prefix(trace, path, "%s64:error=EIO:when=%d+" % (op, nth + 1))
    else:
        command = strace_prefix(trace, path, setting)
    out = Outcome()
    suite.edit_and_close(wd, path, out, command, env_extra)
    version, problems = save_problems(path, before, folder_before, folder)
    return out, version, problems, folder, trace, path, before


def faults_part(suite):
    """Gives [(name, fn)], generated from an undisturbed traced run."""
    wd = suite.case_dir("undisturbed")
    folder = suite.saves(wd)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    before = h.snapshot(path)
    folder_before = sorted(os.listdir(folder))
    trace = os.path.join(wd, "trace")
    out = Outcome()
    suite.edit_and_close(wd, path, out, strace_prefix(trace, path))
    version, problems = save_problems(path, before, folder_before, folder)
    if out.status != 0 or version != "new" or problems:
        raise h.Failure("the undisturbed run: exit %s, file %s, %s, stderr %r"
                        % (out.status, version, problems, out.stderr))
    calls = calls_on_save(trace, path)
    print("calls on the save in an undisturbed run:", flush=True)
    for c in calls:
        print("   %s %s #%d (%s)%s" % (c[0], c[1], c[2], c[3],
                                       " %d bytes" % c[4] if c[4] else ""), flush=True)
    return [(n, (lambda s, wd, a=(how, setting, exp), n=n: run_fault(s, wd, n, *a)))
            for n, how, setting, exp in fault_cases(calls)]


# ---------------------------------------------------------------- hostile

def hostile_refused(suite, wd, make, reason):
    """A path the dialog can give that is not a save: a box, no editor
    window, exit 1, nothing changed."""
    folder = suite.saves(wd)
    path = make(folder)
    before = h.snapshot(path, follow=False)
    listing = sorted(os.listdir(folder))
    out = Outcome()
    suite.edit_and_close(wd, path, out)
    problems = []
    if out.status != 1:
        problems.append("exit %s" % out.status)
    if out.box != h.LOAD_FAILED:
        problems.append("box %r" % out.box)
    if h.EDITOR_TITLE in out.windows:
        problems.append("the editor window opened")
    if reason not in out.stderr:
        problems.append("stderr lacks %r" % reason)
    problems += ["the path: " + p for p in h.file_problems(path, before, mtime=True,
                                                            follow=False)]
    if sorted(os.listdir(folder)) != listing:
        problems.append("the folder changed: %s" % sorted(os.listdir(folder)))
    saw = "exit %s, box %r, stderr %r" % (out.status, out.box, out.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, "refused"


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


def hostile_changed(suite, wd, change, expect, nobody=False):
    """A save that something else changes after the edit, before Escape.
    expect: "saved" (the edited block in the file at the path, its other
    bytes kept) or a reason for "changes not saved"."""
    folder = suite.saves(wd)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    os.chmod(path, 0o666)
    before = h.snapshot(path)
    state = {}
    command, env_extra = (), None
    if nobody:
        command = h.as_nobody()
        # the run's home is nobody's, its folder (where the log goes) open to
        # all; the save stays ours (root's or the user's who runs the tests),
        # open to all (0666) until the change takes that away
        home = h.private_env(suite.screen.display, os.path.join(wd, "home"))["HOME"]
        h.give_to_nobody(home)
        os.chmod(wd, 0o777)
    out = Outcome()

    def changed():
        change(path, state)
        # what is at the path now: its identity is to stay
        state["identity"] = h.snapshot(path)
    try:
        suite.edit_and_close(wd, path, out, command, env_extra, change=changed)
    finally:
        h.chattr(path, "-i")
    problems = []
    if not out.edited:
        problems.append("the edit was never made")
    identity = state.get("identity", before)
    if expect == "saved":
        want = state.get("want", edited_version(before["data"]))
        if out.status != 0 or out.box:
            problems.append("expected exit 0, no box")
    else:
        want = identity["data"]
        if out.status != 1 or out.box != h.NOT_SAVED:
            problems.append("expected exit 1 and the %r box" % h.NOT_SAVED)
        if "changes not saved: " not in out.stderr or expect not in out.stderr:
            problems.append("stderr lacks 'changes not saved: ...%s'" % expect)
    problems += ["the file at the path: " + p
                 for p in h.file_problems(path, identity, want)]
    extra = sorted(set(os.listdir(folder)) - {"save.bin", "old.bin", "new.bin"})
    if extra:
        problems.append("other files appeared: %s" % extra)
    saw = "exit %s, box %r, stderr %r" % (out.status, out.box, out.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, "ok"


def shrink(path, state):
    os.truncate(path, h.STAT_BLOCK_OFFSET + 100)


def rename_over(path, state):
    folder = os.path.dirname(path)
    other = os.path.join(folder, "new.bin")
    subprocess.run([state["make_save"], other, "--seed", "99", "--stat",
                    "%d=7" % EDITED_ENTRY], check=True)
    os.chmod(other, 0o666)
    theirs = open(other, "rb").read()
    ours = open(path, "rb").read()
    os.rename(other, path)
    # the edited entry as the user left it (from the first file), every other
    # byte the new file's, the rest of its stat block too
    want = bytearray(theirs)
    at = h.entry_offset(EDITED_ENTRY)
    want[at:at + 2] = edited_version(ours)[at:at + 2]
    state["want"] = bytes(want)


def make_unreadable(path, state):
    os.chmod(path, 0o600)       # ours alone: user nobody may not open it


def make_immutable(path, state):
    ok, why = h.chattr(path, "+i")
    if not ok:
        raise h.Skip("chattr +i does not work here: %s" % why)


def hostile_part(suite):
    cases = [
        ("refused: a FIFO", lambda s, n: hostile_refused(
            s, n, h.make_fifo, "it is a FIFO, not a regular file")),
        ("refused: /dev/zero", lambda s, n: hostile_refused(
            s, n, lambda f: "/dev/zero", "it is a character device")),
        ("refused: a socket", lambda s, n: hostile_refused(
            s, n, make_socket, "it is a socket, not a regular file")),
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
        def case(s, wd, fn=fn, expect=expect, nobody=nobody):
            def change(p, state):
                state["make_save"] = mk
                fn(p, state)
            return hostile_changed(s, wd, change, expect, nobody)
        cases.append((n, case))
    cases.append(("the log's reopen fails after its probe: standard output goes to "
                  "/dev/null", log_reopen_fails))
    cases.append(("a name with spaces is edited",
                  lambda s, wd: named_save(s, wd, "my save 1.bin")))
    return cases


def log_reopen_fails(suite, wd):
    """The debug log's probe succeeds and its reopen onto standard output
    fails (freopen made to fail by the preloaded library, beside the program
    and in the state folder alike): standard output must not be left
    closed, where F1 would write into a closed stream and the next file
    opened would take its descriptor; it goes to the null device, and
    standard error says so. The edit is still written back."""
    folder = suite.saves(wd)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY)
    before = h.snapshot(path)
    env = {"LD_PRELOAD": suite.args.short_io, "ZKT_FAIL_FREOPEN": "Kdebug.txt",
           "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""),
                                                  "verify_asan_link_order=0"]))}
    run, window = suite.open_editor(wd, args=[path], env=env)
    try:
        out = os.readlink("/proc/%d/fd/1" % run.proc.pid)
    except OSError as e:
        out = "closed (%s)" % e.strerror
    suite.screen.point_at(window, *h.PANEL_SPOT)
    suite.screen.keys("F1")
    suite.steps(window, [h.DAZE, ("raise", 1)])
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.file_problems(path, before, edited_version(before["data"]))
    if out != "/dev/null":
        problems.append("standard output is %s, not /dev/null" % out)
    if status != 0:
        problems.append("exit %s" % status)
    if run.stderr.count("cannot reopen standard output onto ") != 2 or \
            "goes to the null device instead" not in run.stderr or \
            run.stderr.count("no debug log") != 1:
        problems.append("stderr does not say twice that standard output could not be "
                        "reopened, and once that there is no log")
    if "This program" in run.stdout:
        problems.append("F1 wrote into the run's own standard output")
    saw = "standard output %s, exit %s, stderr %r" % (out, status, run.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, "ok"


def named_save(suite, wd, filename):
    folder = suite.saves(wd)
    path = suite.save(folder, "--stat", "%d=255" % EDITED_ENTRY, name=filename)
    before = h.snapshot(path)
    listing = sorted(os.listdir(folder))
    out = Outcome()
    suite.edit_and_close(wd, path, out)
    version, problems = save_problems(path, before, listing, folder)
    if out.status != 0 or version != "new":
        problems.append("expected exit 0 and the edited file")
    saw = "exit %s, file %s, stderr %r" % (out.status, version, out.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return saw, version


if __name__ == "__main__":
    sys.exit(h.main(ReliabilitySuite, __doc__))
