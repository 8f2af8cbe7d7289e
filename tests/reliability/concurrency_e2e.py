#!/usr/bin/env python3
"""Two writers on one save at once: the window's write-back, --set and
--restore, each time one of them held at a chosen system call while another
runs, and what a person must find afterwards. Every case runs the real
executable (the window in a private X server, the commands with no
display, as scripts run them).

  concurrency_e2e.py --editor PATH --make-save PATH --x-win PATH
                     [--only TEXT]... [--keep]

A race is never left to chance: the held run runs under strace with its
call delayed (inject=CALL:delay_enter=...), the case waits until the trace
shows that call begun and not returned, and only then starts the other
run; afterwards the trace must show the call marked (DELAYED), or the run
killed in it. The held runs, one table: each row says the save (its name,
whether it has a past), what is held where, what runs meanwhile and what
must hold. Among what runs meanwhile is the game's own safe save (a new
file renamed over the save), known afterwards by a byte outside every
field. Whatever the row, the save's size is sampled throughout (never
short, never missing), it stays whole (its length, every byte outside the
edited entries, as it was or as the game saved it), and no run says a
false failure. Beside the table: a burst of 2 x 50 --set at once, the lock
held by another program, failed writes and the history, a run killed in
its copy, no display, and a change of four fields killed at each of its
writes and flushes of the save.

What the program promises here: one lock per save (the file "lock" in the
save's backup folder), which a second run waits for, a bounded time, before
it says "another zkt-editor is writing this save; nothing was changed";
temporary files that no other run removes and none left after a run that
ended; a backup only for a write that was made. A run whose save the game
replaced while it wrote puts its values into the new save and says the
save was "replaced meanwhile"; a restore keeps in a backup the save it
displaces; a change of several fields is, whenever the run is killed,
all there or not at all.

Exit status 0 when all passed, 1 when any failed, 77 when some were skipped
(a failure under CI=true).
"""

import collections
import fcntl
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

# A held call waits this long: well within a command's wait for the lock.
HOLD_US = 5000000
# Each write of a run to be killed while writing waits this long.
SLOW_WRITE_US = 1000000
REACH_TIMEOUT = 60   # for a run to come to its held call
DAZE, STR, ROW_3_13 = 50, 0, 92   # the stat entries of the rows DAZE, STR and 3.13
# The game's own safe save changes a byte outside every field, by which it is
# known, and an entry no run here sets.
GAME_BYTE_AT, GAME_ENTRY = 100, 30
REPLACED = "replaced meanwhile"
# Two saves whose names agree in their first 100 bytes.
ALIKE = ("The long road north through the pass, the winter camp and the siege of "
         "the old keep, every chapter")[:100]
# A change of four fields: the name, the level, a stat and Xp.
FIELDS_CHANGE = ("Name=Zoe", "Level=30", "DAZE=1", "Xp=5")
FIELDS = (("Name", h.NAME_OFFSET, 14), ("Level", h.LEVEL_OFFSET, 1),
          ("the stat block", h.STAT_BLOCK_OFFSET, h.STAT_BLOCK_SIZE), ("Xp", h.XP_OFFSET, 2),
          ("Xp Points", h.POINTS_OFFSET, 1))
MOST_KILLS = 12   # a run still killed at its 12th write has lost its way
RENAMES = ("rename", "renameat", "renameat2")
WRITES = ("write", "pwrite64", "pwritev", "pwritev2", "copy_file_range", "sendfile")
FLUSHES = ("fsync", "fdatasync")
BUSY = "another zkt-editor is writing this save; nothing was changed"
WAITING = "waiting for another zkt-editor"
FOREIGN_WAITING = "waiting for another program that holds a lock on this save"
FUSE_NOTE = "is on a FUSE file system"
FALSE_FAILURES = ("No such file", "File exists", "cannot remove the old backup")
BURST_RUNS = 50
FAILED_WRITES = 22
# The save's lock: one byte at this offset of the save, far beyond its data.
LOCK_OFFSET = 1 << 62


class ConcurrencySuite(h.Suite):
    WORK_PREFIX = "zkt-conc-"
    TOOLS = h.Suite.TOOLS + ("strace", "bindfs")
    FIRST_WINDOW_TIMEOUT = 40     # slower under strace
    EXIT_TIMEOUT = 40

    def cases(self):
        return all_cases()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def value(data, entry):
    return h.le16(data, h.entry_offset(entry))


def values_text(data, entries):
    return ", ".join("entry %d = %d" % (e, value(data, e)) for e in sorted(entries))


# ---------------------------------------------------------------- strace

CALL_LINE = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()")


def tampered(trace, calls, action, on=None, when=None, fds=False):
    """strace's words for a run whose calls (names) are tampered with:
    action is delay_enter=USEC or error=ERRNO; with on, only
    the calls on that path; with when, only the when-th of them; with fds,
    only these calls are traced, each with the paths of its files."""
    words = ["strace", "-f", "-qq", "-o", trace]
    if fds:
        words += ["-y", "-e", "trace=" + ",".join(calls)]
    if on:
        words += ["-P", on]
    return words + ["--inject=%s:%s%s" % (",".join(calls), action,
                                          ":when=%d" % when if when else "")]


def trace_text(trace):
    try:
        with open(trace, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def open_call(trace, calls, where=None):
    """The trace's line of a call of calls that has begun and not returned
    (for which where(line) holds, if given); None when there is none."""
    pending = {}
    for line in trace_text(trace).split("\n"):
        m = CALL_LINE.match(line)
        if not m:
            continue
        if m.group(2) or re.search(r"\) += ", line) or line.rstrip().endswith("= ?"):
            pending.pop(m.group(1), None)
        else:
            pending[m.group(1)] = (m.group(3), line)
    return next((line for name, line in pending.values()
                 if name in calls and (where is None or where(line))), None)


def marked(trace, calls, mark):
    """Whether a line of a call of calls ends with mark ("(DELAYED)",
    "(INJECTED)")."""
    for line in trace_text(trace).split("\n"):
        m = CALL_LINE.match(line)
        if m and (m.group(2) or m.group(3)) in calls and line.rstrip().endswith(mark):
            return True
    return False


def files_of(line):
    """The paths strace -y shows for the files of a call."""
    return re.findall(r"<(/[^>]*)>", line)


def wait_for_call(run, trace, calls, who, where=None):
    """Waits until the run is in a call of calls (see open_call); gives the
    trace's line of it."""
    deadline = time.monotonic() + REACH_TIMEOUT
    while True:
        line = open_call(trace, calls, where)
        if line:
            return line
        if not run.running():
            raise h.Failure("%s ended before it came to %s: %s" % (who, "/".join(calls),
                                                                    run.describe()))
        if time.monotonic() > deadline:
            raise h.Failure("%s not in %s within %ds; its trace ends %r" % (
                who, "/".join(calls), REACH_TIMEOUT, trace_text(trace)[-400:]))
        time.sleep(0.01)


# ---------------------------------------------------------------- one race

class Outcome:
    """What one run said and did: its exit status, its output, the values
    it set (entry -> value), whether it said it did what it was asked (the
    window by ending with status 0 and no box), whether it was killed."""

    def __init__(self, who, status, out, err, values=None, box=None, window=False):
        self.who, self.status, self.out, self.err = who, status, out, err
        self.values = values or {}
        self.box = box
        self.killed = status == -signal.SIGKILL
        self.done = status == 0 and box is None and (window or any(
            said in out for said in ("Saved", "Restored", "already holds")))

    def __str__(self):
        return "%s: exit %s%s, stdout %r, stderr %r" % (
            self.who, self.status, ", box %r" % self.box if self.box else "",
            " / ".join(self.out.strip().splitlines())[:160], self.err.strip()[-300:])


class SizeWatch(threading.Thread):
    """Looks at the save's size every few milliseconds until stopped."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.sizes = collections.Counter()
        self.missing = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.002):
            try:
                self.sizes[os.stat(self.path).st_size] += 1
            except FileNotFoundError:
                self.missing += 1

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.join()

    def problems(self, size):
        problems = []
        short = {s: n for s, n in self.sizes.items() if s < size}
        if short:
            problems.append("the save was short (bytes: times seen) %s, not %d bytes" % (
                short, size))
        if self.missing:
            problems.append("the save was missing in %d of %d looks" % (
                self.missing, self.missing + sum(self.sizes.values())))
        return problems


class Race:
    """One case's save (named name) and the runs on it: the save made, then
    (unless fresh) row 3.13 set twice with --set, so that it has a past:
    states [first, second, now], and backups {state index: path} of the
    first two. game: the bytes of the game's safe save, once it saved."""

    def __init__(self, suite, wd, fresh=False, name="save.bin"):
        self.suite, self.wd, self.fresh = suite, wd, fresh
        self.setup = {"fresh": fresh, "name": name}
        saves = os.path.join(wd, "saves")
        os.makedirs(saves)
        self.path = suite.save(saves, "--stat", "50=7", "--stat", "0=1", "--stat", "92=0",
                               name=name)
        self.states = [read(self.path)]
        for v in () if fresh else (5, 6):
            status, out, err = suite.cli(wd, "--set", self.path, "3.13=%d" % v)
            if status != 0:
                raise h.Failure("setting up: --set 3.13=%d: exit %s, %r" % (v, status, err))
            self.states.append(read(self.path))
        self.backups = {self.states.index(d): p for p, d in h.backups_in(wd).items()
                        if d in self.states}
        if sorted(self.backups) != list(range(len(self.states) - 1)):
            raise h.Failure("setting up: the backups hold the states %s" % sorted(self.backups))
        self.outcomes = []
        self.held = None   # the held run's outcome
        self.game = None
        self.touched = {ROW_3_13}
        self.homes = [wd]   # the folders whose home (FOLDER/home) runs here used

    def all_backups(self):
        """{path: bytes} of the backups every run made, whatever its home."""
        found = {}
        for wd in self.homes:
            found.update(h.backups_in(wd))
        return found

    def said(self, outcome):
        self.outcomes.append(outcome)
        self.touched |= set(outcome.values)
        return outcome

    def run(self, who, args, values=None, wd=None, prefix=(), program=None):
        """A command run to its end, now (with its home in wd/home, if given;
        program, if given, in place of the build's)."""
        status, out, err = self.suite.cli(wd or self.wd, *args, prefix=prefix, program=program)
        return self.said(Outcome(who, status, out.decode(errors="replace"), err, values))

    def masked(self, data):
        """data with the entries the runs set zeroed."""
        data = bytearray(data)
        for e in self.touched:
            at = h.entry_offset(e)
            if at + 2 <= len(data):
                data[at:at + 2] = b"\0\0"
        return bytes(data)

    def whole(self):
        """The save's length, and every byte outside the edited entries, as
        they were (or as the game's safe save wrote them)."""
        try:
            now = read(self.path)
        except OSError as e:
            return ["the save is gone: %s" % e]
        then = self.states[-1]
        if len(now) != len(then):
            return ["the save is %d bytes, not %d" % (len(now), len(then))]
        wrong = min(([i for i, (a, b) in enumerate(zip(self.masked(now), self.masked(d)))
                      if a != b] for d in (then, self.game) if d), key=len)
        return ["%d byte(s) outside the edited entries changed, first at %d" % (
            len(wrong), wrong[0])] if wrong else []

    def false_failures(self):
        return ["%s says %r" % (o.who, text) for o in self.outcomes
                for text in FALSE_FAILURES if text in o.err]


class Held:
    """A run held in a call: a command under strace, or the editor's window;
    finish() waits for its end and gives what was wrong with the hold."""

    def __init__(self, race, who, run, trace, calls, values=None, window=None, where=None):
        self.race, self.who, self.run, self.trace, self.calls = race, who, run, trace, calls
        self.values, self.window = values, window
        self.line = wait_for_call(run, trace, calls, who, where)

    def finish(self):
        suite = self.race.suite
        box = None
        if self.window:
            box = h.answer_box(suite.screen, self.run, h.BOXES, timeout=suite.EXIT_TIMEOUT)
        status = self.run.wait(suite.EXIT_TIMEOUT)
        self.race.held = self.race.said(Outcome(self.who, status, self.run.stdout,
                                                self.run.stderr, self.values, box,
                                                window=bool(self.window)))
        if not marked(self.trace, self.calls, "(DELAYED)"):
            return ["%s was never held: no %s marked (DELAYED) in its trace (it began "
                    "as %r)" % (self.who, "/".join(self.calls), self.line)]
        return []


def hold(race, who, args_of, calls, aim, values=None):
    """A command, args_of(race), held at the first of its calls (names) for
    which aim(race, trace line) holds. Which call that is, its name and how
    many of that name come before it, is read from the trace of the same
    command in an undisturbed twin of the case (a save made and given its
    past the same way, in a folder of its own): strace counts calls, it
    cannot pick one by the path a rename goes to."""
    suite = race.suite
    twin = Race(suite, os.path.join(race.wd, "twin"), **race.setup)
    trace = os.path.join(twin.wd, "undisturbed.trace")
    traced = ["strace", "-f", "-qq", "-y", "-e", "trace=" + ",".join(calls)]
    status, out, err = suite.cli(twin.wd, *args_of(twin), prefix=traced + ["-o", trace])
    seen, nth = collections.Counter(), None
    for line in trace_text(trace).split("\n"):
        m = CALL_LINE.match(line)
        if m and m.group(3):
            seen[m.group(3)] += 1
            if aim(twin, line):
                name, nth = m.group(3), seen[m.group(3)]
                break
    if status != 0 or nth is None:
        raise h.Failure("%s: in the undisturbed twin, exit %s, stderr %r, and no call to "
                        "hold among: %s" % (who, status, err, trace_text(trace)[-600:]))
    trace = os.path.join(race.wd, "held.trace")
    run = suite.start_cli(race.wd, "held", args_of(race), prefix=traced + [
        "-o", trace, "--inject=%s:delay_enter=%d:when=%d" % (name, HOLD_US, nth)])
    return Held(race, who, run, trace, (name,), values, where=lambda line: aim(race, line))


def renamed_onto(line):
    """The path a rename in a trace's line (strace -y) goes to; a name
    relative to a folder's descriptor is joined to that folder."""
    names = re.findall(r'"((?:[^"\\]|\\.)*)"', line)
    if len(names) < 2:
        return None
    folders = files_of(line)
    return names[1] if os.path.isabs(names[1]) or not folders else \
        os.path.join(folders[-1], names[1])


def writes_save(race, line):
    return files_of(line)[:1] == [race.path]


# what is held where

def set_held_at_write(race):
    return hold(race, "A (--set DAZE=9, held at its write of the save)",
                lambda r: ["--set", r.path, "DAZE=9"], ("pwrite64",), writes_save, {DAZE: 9})


def set_held_at_flush(race):
    return hold(race, "A (--set DAZE=9, held at its flush of the save, after its write)",
                lambda r: ["--set", r.path, "DAZE=9"], FLUSHES, writes_save, {DAZE: 9})


def restore_held_at_backup(race):
    return hold(race, "A (--restore of the first backup, held at its rename of its backup "
                "of the save into the backup folder)",
                lambda r: ["--restore", r.path, r.backups[0]], RENAMES,
                lambda r, line: (renamed_onto(line) or "").endswith(".bak") and
                os.path.dirname(renamed_onto(line)) == os.path.dirname(r.backups[0]))


def restore_held_at_rename(race):
    return hold(race, "A (--restore of the first backup, held at its rename over the save)",
                lambda r: ["--restore", r.path, r.backups[0]], RENAMES,
                lambda r, line: renamed_onto(line) == r.path)


def first_set_held_at_record(race):
    return hold(race, "A (the first --set, held at its rename onto save-path.txt)",
                lambda r: ["--set", r.path, "DAZE=9"], RENAMES,
                lambda r, line: os.path.basename(renamed_onto(line) or "") == "save-path.txt",
                {DAZE: 9})


def window_held_at_write(race):
    suite = race.suite
    trace = os.path.join(race.wd, "window.trace")
    run, window = suite.open_editor(race.wd, args=[race.path], command=tampered(
        trace, ("pwrite64",), "delay_enter=%d" % HOLD_US, on=race.path, when=1))
    suite.steps(window, [h.DAZE, ("raise", 1)])
    suite.escape(window)
    return Held(race, "A (the window, DAZE stepped to 8, held at its write of the save)",
                run, trace, ("pwrite64",), {DAZE: value(race.states[-1], DAZE) + 1}, window)


# what runs meanwhile

def set_str(race, held):
    race.run("B (--set STR=3)", ["--set", race.path, "STR=3"], {STR: 3})


def game_saves(race, held=None):
    """The game's safe save: the save as the game loaded it (the save as it
    was before the runs here), a byte outside every field changed and entry
    GAME_ENTRY given a value of its own, written to a new file in the save's
    folder and renamed over the save."""
    data = bytearray(race.states[-1])
    data[GAME_BYTE_AT] ^= 0xA5
    at = h.entry_offset(GAME_ENTRY)
    v = (value(data, GAME_ENTRY) + 4321) & 0xFFFF
    data[at:at + 2] = bytes((v & 0xFF, v >> 8))
    race.game = bytes(data)
    new = os.path.join(os.path.dirname(race.path), "game-save.new")
    with open(new, "wb") as f:
        f.write(race.game)
        f.flush()
        os.fsync(f.fileno())
    os.rename(new, race.path)


def game_then_set_str(race, held):
    game_saves(race)
    set_str(race, held)


def set_other_slot(race, held):
    """--set STR=3 of slot 2, a save beside the race's whose name agrees
    with its name in the first 100 bytes."""
    other = race.suite.save(os.path.dirname(race.path), name=ALIKE + " slot 2.sav")
    race.run("B (--set STR=3 of %r)" % os.path.basename(other), ["--set", other, "STR=3"])


def restore_first(race, held):
    race.run("B (--restore of the first backup)", ["--restore", race.path, race.backups[0]])


def restore_killed_in_write(race, held):
    """--restore of the second backup, every write slowed, killed in its
    first write of a file beside the save."""
    saves = os.path.dirname(race.path)
    kill_in(race, "B (--restore of the second backup, killed while it writes beside the save)",
            ["--restore", race.path, race.backups[1]], WRITES, SLOW_WRITE_US,
            lambda line: any(os.path.dirname(p) == saves and p != race.path
                             for p in files_of(line)))


def kill_in(race, who, args, calls, delay_us, where):
    """Runs a command with each of its calls of calls slowed by delay_us,
    waits until it is in one for which where(trace line) holds and kills it
    there with SIGKILL; gives that line."""
    trace = os.path.join(race.wd, "killed.trace")
    run = race.suite.start_cli(race.wd, "killed", args, prefix=tampered(
        trace, calls, "delay_enter=%d" % delay_us, fds=True))
    line = wait_for_call(run, trace, calls, who, where)
    pid = run.editor_pid()
    if pid:
        os.kill(pid, signal.SIGKILL)
    status = run.wait(race.suite.EXIT_TIMEOUT)
    if status != -signal.SIGKILL or "+++ killed by SIGKILL +++" not in trace_text(trace):
        raise h.Failure("%s was not killed in %r: %s" % (who, line, run.describe()))
    race.said(Outcome(who, status, run.stdout, run.stderr))
    return line


# what must hold

def all_saved(race):
    """Every run said it saved, and its values are in the save."""
    now = read(race.path)
    problems = []
    for o in race.outcomes:
        if o.killed:
            continue
        if not o.done:
            problems.append("%s did not say it saved" % o)
        elif any(value(now, e) != v for e, v in o.values.items()):
            problems.append("%s said it saved %s, but the save holds %s" % (
                o.who, o.values, values_text(now, o.values)))
    return problems


def saved_or_backed_up(race):
    """Both said they did it; the value of the --set is in the save or, had
    the restore come after it, in a backup."""
    now = read(race.path)
    kept = [now] + [d for d in race.all_backups().values() if len(d) == len(now)]
    problems = ["%s did not say it was done" % o for o in race.outcomes if not o.done]
    for o in race.outcomes:
        if o.done and o.values and not any(
                all(value(d, e) == v for e, v in o.values.items()) for d in kept):
            problems.append("%s said it saved %s, which is neither in the save (%s) nor in "
                            "any of its %d backups" % (o.who, o.values,
                                                       values_text(now, o.values),
                                                       len(kept) - 1))
    return problems


def one_state_at_the_end(race):
    """The held restore said restored; the save is one backup's bytes or
    the save as it was."""
    now = read(race.path)
    problems = ["%s did not say it restored" % o for o in race.outcomes
                if not o.killed and not o.done]
    kept = list(h.backups_in(race.wd).values())
    if now not in kept + [race.states[-1]]:
        problems.append("the save (%d bytes) is neither any of the %d backups nor the save "
                        "as it was" % (len(now), len(kept)))
    return problems


def restored_first(race):
    """Both restores said done, and the save is the first backup."""
    now = read(race.path)
    problems = ["%s did not say it restored" % o for o in race.outcomes if not o.done]
    if now != race.states[0]:
        problems.append("the save is not the first backup: %s" % h.describe_changes(
            race.states[0], now))
    return problems


def game_kept(race):
    """The game's safe save (known by its byte at GAME_BYTE_AT) is the save
    or one of its backups, whole outside the entries the runs set."""
    now = read(race.path)
    found = race.all_backups()
    found[race.path] = now
    game = race.masked(race.game)
    if any(race.masked(d) == game for d in found.values()):
        return []
    known = ["%s (%s)" % (os.path.basename(p), h.describe_changes(game, race.masked(d), 4))
             for p, d in found.items()
             if len(d) > GAME_BYTE_AT and d[GAME_BYTE_AT] == race.game[GAME_BYTE_AT]]
    return ["the game's safe save (byte %d = %d, entry %d = %d) is lost: neither the save "
            "(byte %d = %d, entry %d = %d) nor any of its %d backups holds it%s" % (
                GAME_BYTE_AT, race.game[GAME_BYTE_AT], GAME_ENTRY,
                value(race.game, GAME_ENTRY), GAME_BYTE_AT, now[GAME_BYTE_AT], GAME_ENTRY,
                value(now, GAME_ENTRY), len(found) - 1,
                "; with its byte but not whole: " + ", ".join(known) if known else "")]


def game_kept_and(values_kept, said=False):
    """What values_kept says of the runs' values, the game's safe save kept
    and, with said, the held run saying that the save was replaced while it
    wrote it."""
    def must(race):
        problems = values_kept(race) + game_kept(race)
        if said and race.held.done and REPLACED not in race.held.err:
            problems.append("%s did not say the save was %s" % (race.held.who, REPLACED))
        return problems
    return must


# name, the save (Race's options), what is held where, what runs meanwhile,
# what must hold
HELD = [
    ("two --set of different rows", {}, set_held_at_write, set_str, all_saved),
    ("--restore against --set", {}, restore_held_at_rename, set_str, saved_or_backed_up),
    ("two --restore, the second killed while it writes", {}, restore_held_at_rename,
     restore_killed_in_write, one_state_at_the_end),
    ("the window's write-back against --set", {}, window_held_at_write, set_str,
     all_saved),
    ("two --restore of one backup", {}, restore_held_at_rename, restore_first,
     restored_first),
    ("two first --set on a fresh state folder", {"fresh": True}, first_set_held_at_record,
     set_str, all_saved),
    ("--set before its write, the game's safe save, then --set", {}, set_held_at_write,
     game_then_set_str, game_kept_and(all_saved, said=True)),
    ("--set after its write, before its check, the game's safe save, then --set", {},
     set_held_at_flush, game_then_set_str, game_kept_and(all_saved, said=True)),
    ("--restore at its backup's rename, the game's safe save", {}, restore_held_at_backup,
     game_saves, game_kept_and(saved_or_backed_up)),
    ("--restore at its replace of the save, the game's safe save", {},
     restore_held_at_rename, game_saves, game_kept_and(saved_or_backed_up)),
    ("--restore at its replace of the save, the game's safe save, then --set", {},
     restore_held_at_rename, game_then_set_str, game_kept_and(saved_or_backed_up)),
    ("the window's write-back, the game's safe save, then --set", {}, window_held_at_write,
     game_then_set_str, game_kept_and(all_saved, said=True)),
    ("--restore of slot 1 against --set of slot 2, names alike in 100 bytes",
     {"name": ALIKE + " slot 1.sav"}, restore_held_at_rename, set_other_slot,
     restored_first),
]


# ---------------------------------------------------------------- other names

class Name:
    """Another way to the race's save for the run that comes meanwhile: its
    path, the folder its home is in, the words before the command, and the
    program run (the build's when None)."""

    def __init__(self, what, path, wd, prefix=(), after=None, program=None):
        self.what, self.path, self.wd, self.prefix = what, path, wd, list(prefix)
        self.after = after   # what undoes the way, once the run ended
        self.program = program


def other_folder(race, name):
    folder = os.path.join(race.wd, name)
    os.makedirs(folder)
    os.chmod(folder, 0o755)
    return folder


def by_hard_link(race):
    path = os.path.join(other_folder(race, "linked"), "link.bin")
    os.link(race.path, path)
    return Name("through a hard link", path, race.wd)


def by_bind_mount(race):
    """The save's folder mounted at another place, in a mount namespace of
    the run's own: in a user namespace where the kernel lets this user make
    one, else (a normal user in a chroot, say) in one made as root through
    sudo, the run then going back to this user."""
    mounted = other_folder(race, "mounted")
    bind = ["sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh",
            os.path.dirname(race.path), mounted]
    env = h.command_env(os.path.join(race.wd, "home"))
    back = ["setpriv", "--reuid=%d" % os.getuid(), "--regid=%d" % os.getgid(),
            "--clear-groups", "--", "env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())]
    ways = [["unshare", "--user", "--map-root-user", "--mount"] + bind]
    if os.geteuid() != 0:
        ways.append(h.privileged(["unshare", "--mount"]) + bind + back)
    whys = []
    for words in ways:
        try:
            r = subprocess.run(words + ["test", "-f", os.path.join(mounted, "save.bin")],
                               capture_output=True, timeout=30)
            if r.returncode == 0:
                return Name("through a bind mount", os.path.join(mounted, "save.bin"),
                            race.wd, words)
            whys.append(r.stderr.decode(errors="replace").strip())
        except OSError as e:
            whys.append(str(e))
    raise h.Skip("no bind mount in a mount namespace here: %s" % "; ".join(whys))


def by_other_state(race):
    other = other_folder(race, "other-state")
    race.homes.append(other)
    return Name("with another XDG_STATE_HOME", race.path, other)


def by_other_user(race):
    """As user nobody, through root (sudo without a password for a normal
    user), the save open to all; the program a copy in the case's folder,
    since nobody may not enter the home the build is in."""
    other = other_folder(race, "nobody")
    program = os.path.join(other, "run", os.path.basename(race.suite.args.editor))
    os.makedirs(os.path.dirname(program))
    h.copy_program(race.suite.args.editor, program)
    home = os.path.join(other, "home")
    env = h.command_env(home)
    r = subprocess.run(h.privileged(["true"]), capture_output=True, timeout=30)
    if r.returncode != 0:
        raise h.Skip("no other user: sudo asks for a password (%s)"
                     % r.stderr.decode(errors="replace").strip())
    h.give_to_nobody(home)
    os.chmod(race.path, 0o666)
    race.homes.append(other)
    words = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())]
    prefix = [w for c in h.as_nobody() for w in (words if c == h.PASS_ENV else [c])]
    mine = "%d:%d" % (os.getuid(), os.getgid())
    return Name("as user nobody", race.path, other, prefix, after=lambda: subprocess.run(
        h.privileged(["chown", "-R", mine, home]), capture_output=True, timeout=30),
        program=program)


def set_str_by(name_of):
    def meanwhile(race, held):
        name = name_of(race)
        try:
            race.run("B (--set STR=3, %s)" % name.what, ["--set", name.path, "STR=3"],
                     {STR: 3}, wd=name.wd, prefix=name.prefix,
                     program=name.program)
        finally:
            if name.after:
                name.after()
    return meanwhile


# name, what is held where, how the other run reaches the save, what must hold
HELD_OTHER_NAMES = [
    ("two --set, the second through a hard link", set_held_at_write, by_hard_link, all_saved),
    ("two --set, the second through a bind mount", set_held_at_write, by_bind_mount,
     all_saved),
    ("two --set, the second with another state folder", set_held_at_write, by_other_state,
     all_saved),
    ("two --set, the second as another user", set_held_at_write, by_other_user, all_saved),
    ("--restore against --set through a bind mount", restore_held_at_rename, by_bind_mount,
     saved_or_backed_up),
    ("--restore against --set with another state folder", restore_held_at_rename,
     by_other_state, saved_or_backed_up),
]


def case_held(suite, wd, setup, held_at, meanwhile, must):
    race = Race(suite, wd, **setup)
    with SizeWatch(race.path) as watch:
        held = held_at(race)
        try:
            meanwhile(race, held)
        finally:
            problems = held.finish()
    problems += must(race) + race.whole() + race.false_failures() + \
        watch.problems(len(race.states[-1]))
    saw = "; ".join(str(o) for o in race.outcomes)
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + saw)
    return "%s; %d looks at the size" % (saw, sum(watch.sizes.values()))


# ---------------------------------------------------------------- beside the table

def case_lock_held(suite, wd):
    """Another program holds the save's lock (its byte) all the time a --set runs: it
    waits, then ends with status 1 and says so; nothing changed."""
    race = Race(suite, wd)
    before = h.snapshot(race.path)
    made = h.backups_in(wd)
    lock = os.open(race.path, os.O_RDWR)
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX, 1, LOCK_OFFSET)
        o = race.run("--set DAZE=9 while the lock is held", ["--set", race.path, "DAZE=9"])
    finally:
        os.close(lock)
    problems = h.file_problems(race.path, before, mtime=True)
    if o.status != 1 or BUSY not in o.err:
        problems.append("expected exit 1 and %r" % BUSY)
    if h.backups_in(wd) != made:
        problems.append("the backups changed")
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + str(o))
    return str(o)


def case_foreign_lock(suite, wd):
    """Another program holds a lock of its own over the whole save (lockf, as a
    sync client or the game may): a --set says as it begins to wait that it
    waits for another program, not for a zkt-editor, goes on once that lets
    go, and saves."""
    race = Race(suite, wd)
    lock = os.open(race.path, os.O_RDWR)
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX)   # from byte 0 to the end, and beyond
        run = suite.start_cli(wd, "waiting", ["--set", race.path, "DAZE=9"])
        deadline = time.monotonic() + REACH_TIMEOUT
        while FOREIGN_WAITING not in trace_text(run.err_path):
            if not run.running() or time.monotonic() > deadline:
                raise h.Failure("--set never said %r while the whole save was locked: %s" % (
                    FOREIGN_WAITING, trace_text(run.err_path)))
            time.sleep(0.01)
    finally:
        os.close(lock)   # lets go
    status = run.wait(suite.EXIT_TIMEOUT)
    o = race.said(Outcome("--set DAZE=9, the whole save locked by another program", status,
                          run.stdout, run.stderr, {DAZE: 9}))
    problems = all_saved(race)
    if WAITING in o.err:
        problems.append("it said it waited for a zkt-editor")
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + str(o))
    return str(o)


def case_fuse_view(suite, wd):
    """A save reached through a FUSE view of its folder (bindfs) and through
    its real path: the run through the view says once that another mount may
    not meet its lock, the run through the real path says nothing of it, and
    both values are saved."""
    race = Race(suite, wd)
    view = other_folder(race, "view")
    saves = os.path.dirname(race.path)
    r = subprocess.run(h.privileged(["bindfs", "-o", "allow_other", saves, view]),
                       capture_output=True, timeout=60)
    if r.returncode != 0:
        raise h.Failure("bindfs %s %s: %s" % (saves, view, r.stderr.decode(errors="replace")))
    try:
        through_view = race.run("--set DAZE=9 through the FUSE view",
                                ["--set", os.path.join(view, "save.bin"), "DAZE=9"], {DAZE: 9})
        direct = race.run("--set STR=3 through the real path", ["--set", race.path, "STR=3"],
                          {STR: 3})
    finally:
        subprocess.run(h.privileged(["umount", view]), capture_output=True, timeout=60)
    problems = all_saved(race)
    if through_view.err.count(FUSE_NOTE) != 1:
        problems.append("the run through the view said %r %d times" % (
            FUSE_NOTE, through_view.err.count(FUSE_NOTE)))
    if FUSE_NOTE in direct.err:
        problems.append("the run through the real path said %r" % FUSE_NOTE)
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + str(through_view) + "; " + str(direct))
    return "%s; %s" % (through_view, direct)


def case_window_waits(suite, wd):
    """The window's write-back while another program holds the save's lock:
    its title says that it waits for another zkt-editor (a window that
    would otherwise look hung); once the lock is let go, it saves and ends
    with status 0."""
    race = Race(suite, wd)
    lock = os.open(race.path, os.O_RDWR)
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX, 1, LOCK_OFFSET)
        run, window = suite.open_editor(race.wd, args=[race.path])
        suite.steps(window, [h.DAZE, ("raise", 1)])
        suite.escape(window)
        titled = suite.screen.wait_for(
            lambda: next((w.name for w in suite.screen.windows() if WAITING in w.name), None),
            30, still=run.running, describe="a window whose title says %r" % WAITING)
    finally:
        os.close(lock)
    box = h.answer_box(suite.screen, run, h.BOXES, timeout=suite.EXIT_TIMEOUT)
    o = race.said(Outcome("the window, DAZE stepped, the lock held", run.wait(suite.EXIT_TIMEOUT),
                          run.stdout, run.stderr, {DAZE: value(race.states[-1], DAZE) + 1},
                          box, window=True))
    problems = ([] if titled else ["the title never said it waits"]) + all_saved(race) + \
        race.whole()
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + str(o))
    return "title %r; then %s" % (titled, o)


def case_burst(suite, wd):
    """2 x 50 --set at once, each loop on a row of its own: every run that
    said Saved found its row as the loop's last saved run left it (no other
    run wrote an older value back meanwhile), and after it the row holds its
    value; the only failure allowed is the lock's wait running out."""
    race = Race(suite, wd, fresh=True)
    results = {}

    def loop(label, entry):
        got = results[label] = []
        for i in range(101, 101 + BURST_RUNS):   # none is the value it had
            status, out, err = suite.cli(wd, "--set", race.path, "%s=%d" % (label, i))
            got.append((i, status, out.decode(errors="replace"), err,
                        value(read(race.path), entry)))
    loops = [threading.Thread(target=loop, args=a) for a in (("DAZE", DAZE), ("STR", STR))]
    for t in loops:
        t.start()
    for t in loops:
        t.join()
    race.touched |= {DAZE, STR}
    problems, busy, now = [], 0, read(race.path)
    for label, entry in (("DAZE", DAZE), ("STR", STR)):
        last = value(race.states[0], entry)
        for i, status, out, err, held in results[label]:
            if status == 0 and "Saved" in out:
                found = re.search(r"^%s: (-?\d+) -> %d$" % (label, i), out, re.M)
                if not found or int(found.group(1)) != last:
                    problems.append("%s=%d found the row %s, not %d (the loop's last saved)"
                                    % (label, i, found.group(1) if found else "unsaid", last))
                if held != i:
                    problems.append("%s=%d said Saved, but then the save held %d" % (
                        label, i, held))
                last = i
            elif status == 1 and BUSY in err:
                busy += 1
            else:
                problems.append("%s=%d: exit %s, stdout %r, stderr %r" % (
                    label, i, status, out.strip(), err.strip()))
        if value(now, entry) != last:
            problems.append("at the end %s is %d, not %d (its last saved)" % (
                label, value(now, entry), last))
    problems += race.whole()
    if problems:
        raise h.Failure("%d problem(s): %s" % (len(problems), "; ".join(problems[:12])))
    return "%d runs, %d told the save was busy" % (2 * BURST_RUNS, busy)


def case_failed_writes(suite, wd):
    """A save with a past, then 22 --set whose write of the save fails (no
    space), then one that works: the save as it first was is still in a
    backup, which --restore puts back; no two backups hold the same bytes."""
    race = Race(suite, wd)
    problems = []
    for n in range(FAILED_WRITES):
        trace = os.path.join(wd, "failed-%d.trace" % n)
        status, out, err = suite.cli(wd, "--set", race.path, "DAZE=%d" % (20 + n), prefix=tampered(
            trace, ("pwrite64",), "error=ENOSPC", on=race.path, when=1))
        if not marked(trace, ("pwrite64",), "(INJECTED)"):
            problems.append("run %d: its write never failed" % (n + 1))
        if status != 1 or read(race.path) != race.states[-1]:
            problems.append("run %d: exit %s, the save %s, stderr %r" % (
                n + 1, status, "as it was" if read(race.path) == race.states[-1]
                else "changed", err.strip()))
    o = race.run("the good --set DAZE=9", ["--set", race.path, "DAZE=9"], {DAZE: 9})
    if not o.done:
        problems.append("%s did not save" % o)
    backups = h.backups_in(wd)
    counts = collections.Counter(backups.values())
    same = [n for n in counts.values() if n > 1]
    if same:
        problems.append("%d backups, of %d states: %s hold the same bytes" % (
            len(backups), len(counts), " and ".join("%d" % n for n in same)))
    first = [p for p, d in backups.items() if d == race.states[0]]
    if not first:
        problems.append("no backup holds the save as it first was (%d backups: %s)" % (
            len(backups), ", ".join("%d of state %s" % (n, race.states.index(d)
                                                         if d in race.states else "other")
                                    for d, n in counts.items())))
    else:
        back = race.run("--restore of the first save", ["--restore", race.path, first[0]])
        if not back.done or read(race.path) != race.states[0]:
            problems.append("%s did not bring the first save back" % back)
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d backups of %d states; the first restored" % (len(backups), len(counts))


def case_killed_in_copy(suite, wd):
    """A --set killed in its first flush of the backup's copy, then a
    --set that ends: no temporary file is left beside the save or among its
    backups."""
    race = Race(suite, wd)
    saves = os.path.dirname(race.path)
    folder = os.path.dirname(race.backups[0])
    state = h.state_home(os.path.join(wd, "home"))
    copy = "%s." % os.path.basename(race.path)
    line = kill_in(race, "--set DAZE=9, killed in its flush of the backup's copy",
                   ["--set", race.path, "DAZE=9"], FLUSHES, HOLD_US, lambda line: any(
                       p.startswith(state + os.sep) and copy in os.path.basename(p)
                       for p in files_of(line)))
    o = race.run("--set STR=3 after it", ["--set", race.path, "STR=3"], {STR: 3})
    problems = all_saved(race)
    left = sorted(set(os.listdir(saves)) - {os.path.basename(race.path)})
    left += sorted(f for f in os.listdir(folder)
                   if not f.endswith(".bak") and f != "save-path.txt")
    if left:
        problems.append("left after the run that ended: %s" % left)
    if problems:
        raise h.Failure("; ".join(problems) + " -- killed in %r; saw %s" % (line, o))
    return "killed in %r; then %s; nothing left" % (line.strip()[:120], o)


def fields_said(old, new, now):
    """Which of the save's fields now holds as old, as new, or neither."""
    said = []
    for name, at, size in FIELDS:
        part = now[at:at + size]
        said.append("%s %s" % (name, "old" if part == old[at:at + size] else
                               "new" if part == new[at:at + size] else "neither"))
    return ", ".join(said)


def case_killed_fields(suite, wd, call, window):
    """--set of four fields killed at the N-th call of call on the save, N
    from 1 until a run is no longer killed: after each kill the save is
    exactly as it was or exactly as the change makes it, and --show reads
    it; with window, the editor's window then opens the save killed last
    and, on Escape, writes nothing."""
    old = read(suite.save(wd, name="old.bin"))
    model = suite.save(wd, name="new.bin")
    status, out, err = suite.cli(wd, "--set", model, *FIELDS_CHANGE)
    new = read(model)
    if status != 0 or new == old:
        raise h.Failure("setting up: --set %s: exit %s, %r" % (" ".join(FIELDS_CHANGE),
                                                              status, err))
    problems, seen, last = [], [], None
    for n in range(1, MOST_KILLS + 1):
        folder = os.path.join(wd, "%s-%d" % (call, n))
        os.makedirs(folder)
        path = os.path.join(folder, "save.bin")
        with open(path, "wb") as f:
            f.write(old)
        trace = os.path.join(folder, "killed.trace")
        status, out, err = suite.cli(wd, "--set", path, *FIELDS_CHANGE, prefix=[
            "strace", "-f", "-qq", "-y", "-o", trace, "-P", path,
            "--inject=%s:signal=KILL:when=%d" % (call, n)])
        now = read(path)
        if status != -signal.SIGKILL:
            if status != 0 or now != new:
                problems.append("not killed at %s #%d, then exit %s, the save %s, stderr %r"
                                % (call, n, status, fields_said(old, new, now), err.strip()))
            seen.append("#%d not killed: saved" % n)
            break
        killed = [line for line in trace_text(trace).split("\n")
                  if re.match(r"\d+ +%s\(" % call, line) and line.rstrip().endswith("= ?")]
        if not killed or files_of(killed[0])[:1] != [path] or \
                "+++ killed by SIGKILL +++" not in trace_text(trace):
            problems.append("#%d: killed, but not in a %s of the save: %r" % (
                n, call, trace_text(trace)[-400:]))
        if now not in (old, new):
            problems.append("killed at %s #%d, the save is neither as it was nor as the "
                            "change makes it: %s" % (call, n, fields_said(old, new, now)))
        name = now[h.NAME_OFFSET:h.NAME_OFFSET + 14].split(b"\0")[0]
        shown, out, err = suite.cli(wd, "--show", path)
        if shown != 0 or name not in out:
            problems.append("killed at %s #%d, then --show: exit %s, no name %r in %r, "
                            "stderr %r" % (call, n, shown, name, out[:80], err.strip()))
        seen.append("#%d killed: %s" % (n, "old" if now == old else "new" if now == new
                                        else "mixed"))
        last = path
    else:
        problems.append("still killed at %s #%d" % (call, MOST_KILLS))
    if window and last:
        before = h.snapshot(last)
        run, shown = suite.open_editor(os.path.dirname(last), args=[last])
        suite.escape(shown)
        box = h.answer_box(suite.screen, run, h.BOXES, timeout=suite.EXIT_TIMEOUT)
        status = run.wait(suite.EXIT_TIMEOUT)
        after = [] if status == 0 and box is None else [
            "exit %s, box %r, stderr %r" % (status, box, run.stderr.strip()[-300:])]
        after += h.file_problems(last, before, mtime=True)
        if after:
            problems.append("the window on the save killed last: " + "; ".join(after))
        else:
            seen.append("the window opened the save killed last and wrote nothing")
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + "; ".join(seen))
    return "; ".join(seen)


# the call killed, whether the window then opens the save
KILLED_FIELDS = [("pwrite64", True), ("fsync", False)]


def case_no_display(suite, wd):
    """zkt-editor SAVE with no display: status 1 and a message that says
    so; the save untouched, nothing in the state folder."""
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    status, out, err = suite.cli(wd, path)
    problems = h.file_problems(path, before, mtime=True)
    if status != 1:
        problems.append("exit %s%s" % (status, " (killed by signal %d)" % -status
                                       if status < 0 else ""))
    if "no display" not in err.lower() and "display is not set" not in err.lower():
        problems.append("stderr does not say there is no display")
    state = h.state_home(os.path.join(wd, "home"))
    made = [os.path.relpath(os.path.join(d, f), state)
            for d, dirs, files in os.walk(state) for f in dirs + files]
    if made:
        problems.append("made in the state folder: %s" % made)
    if problems:
        raise h.Failure("; ".join(problems) + " -- stderr %r" % err.strip())
    return "exit 1, stderr %r" % err.strip()


def all_cases():
    cases = [("held: " + n, (lambda s, wd, a=a: case_held(s, wd, *a)))
             for n, *a in HELD]
    cases += [("held, another name: " + n,
               (lambda s, wd, a=a, b=b, m=m: case_held(s, wd, {}, a, set_str_by(b), m)))
              for n, a, b, m in HELD_OTHER_NAMES]
    cases += [
        ("the save's lock byte held: --set waits, then says so", case_lock_held),
        ("the whole save locked by another program: --set says whom it waits for",
         case_foreign_lock),
        ("a FUSE view of the save's folder: the run through it says its lock may not be met",
         case_fuse_view),
        ("the window waits for the lock: its title says so", case_window_waits),
        ("a burst: 2 x %d --set at once, on two rows" % BURST_RUNS, case_burst),
        ("%d failed writes, then a good one: the first save restorable, no two backups "
         "alike" % FAILED_WRITES, case_failed_writes),
        ("a --set killed in its copy, then a --set: no temporary left", case_killed_in_copy),
        ("no display, a save named: exit 1, nothing written", case_no_display),
    ]
    cases += [("a change of four fields killed at each %s of the save: old or new" % call,
               (lambda s, wd, c=call, w=window: case_killed_fields(s, wd, c, w)))
              for call, window in KILLED_FIELDS]
    return cases


if __name__ == "__main__":
    sys.exit(h.main(ConcurrencySuite, __doc__))
