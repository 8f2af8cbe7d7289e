#!/usr/bin/env python3
"""End-to-end cases: the real editor in a private X server, driven with real
input, checked by windows, pixels, the save's bytes, the log and the exit
status.

  editor_e2e.py --editor PATH --make-save PATH --x-win PATH [--only TEXT]...
                [--prefix=COMMAND] [--keep] [--desktop sway|mutter --wl-keys PATH]

--prefix gives words put before the editor's path in the command that starts
it (shell-quoted, e.g. --prefix="strace -f -o trace"); --only runs the cases
whose name contains the text; --desktop runs the cases of DESKTOP_CASES
in a Wayland session of that compositor instead of a private Xvfb, each
with the open-file dialog native and on Xwayland. Exit status
0 when all passed, 1 when any failed, 77 when some were skipped (a failure
under CI=true).
"""

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402


class EditorSuite(h.Suite):
    TOOLS = h.Suite.TOOLS + ("chattr", "strace", "gdb", "xmessage")
    # What a change to the core, the commands or the window most often
    # breaks: editing in each list and writing back, the log, cancelling,
    # a refusal, a failed write-back, the backups, the command line.
    MAIN = ("one edit:", "second list's +", "wrap at both ends", "close control writes back",
            "Escape with no edit", "F1 writes the log", "cancel in the open-file dialog: Escape",
            "refused: a file of", "write-back failure is shown", "backups: made before",
            "command line:", "no display")

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("--prefix", default="", type=shlex.split,
                            help="command words put before the editor, shell-quoted")
        parser.add_argument("--expect-version", metavar="X.Y.Z",
                            help="the version --version must print (the project's)")

    def command(self):
        return self.args.prefix

    def cases(self):
        if not self.args.desktop:
            return all_cases()
        dialogs = [(d, env) for d, env in DIALOGS
                   if self.screen.session.NATIVE or env.get("GDK_BACKEND") == "x11"]
        return [("%s [%s]" % (name, dialog),
                 (lambda s, wd, fn=fn, env=env: s.with_env(env, fn, wd)))
                for name, fn in all_cases() if any(t in name for t in DESKTOP_CASES)
                for dialog, env in dialogs]


# The cases run in a Wayland session (--desktop): the whole road from the
# open-file dialog to the save written, the cancel box, a short file
# refused; each with GTK's dialog and boxes as native Wayland windows (where
# the session can see and drive them: sway and mutter) and with them on
# Xwayland.
DESKTOP_CASES = ("one edit:", "cancel in the open-file dialog: Escape",
                 "refused: a file of")
DIALOGS = [("native Wayland dialog", {}),
           ("dialog on Xwayland, GDK_BACKEND=x11", {"GDK_BACKEND": "x11"})]


# Editing cases: fixture options, what the person does, how the window is
# closed, and the expected steps per stat entry (all other bytes unchanged).
DAZE = h.DAZE
EDIT_CASES = [
    ("one edit: DAZE +1 across the low byte", ["--stat", "50=255"],
     [DAZE, ("raise", 1)], "escape", {50: +1}),
    ("second list's + uses only its own selection",
     ["--stat", "3=10", "--stat", "85=10", "--stat", "40=10"],
     [("select", 0, 3), ("select", 2, 5), ("raise", 1)], "escape", {40: +1}),
    ("first and third lists keep their selections when the second changes",
     ["--stat", "0=10", "--stat", "80=10", "--stat", "43=10"],
     [("select", 1, 3), ("raise", 0), ("lower", 2)], "escape", {0: +1, 80: -1}),
    ("selection below the visible lines, several steps",
     ["--stat", "22=5", "--stat", "92=5"],
     [("select", 0, 18), ("raise", 0), ("raise", 0), ("raise", 0),
      ("select", 2, 12), ("lower", 2), ("lower", 2)], "escape", {22: +3, 92: -2}),
    ("wrap at both ends", ["--stat", "50=32767", "--stat", "85=-32768"],
     [DAZE, ("raise", 1), ("select", 2, 5), ("lower", 2)], "escape",
     {50: +1, 85: -1}),
    ("press +, move off, release on the panel: one step", ["--stat", "50=7"],
     [DAZE, ("drag", 1, "+", 150, 300)], "escape", {50: +1}),
    ("press -, move off, release on the other button: one step", ["--stat", "50=7"],
     [DAZE, ("drag", 1, "-", 245, 195)], "escape", {50: -1}),
    ("Enter and Space on a button under the pointer step nothing", [],
     [("hover", 245, 195), ("focused", 1, "+"),
      ("keys", "Return", "space", "KP_Enter", "space"),
      ("hover", 285, 115), ("focused", 0, "-"), ("keys", "Return", "space")], "escape", {}),
    ("Enter and Space on a button focused with Tab step nothing", [],
     [("hover", 300, 300), ("keys", "Tab", "Tab", "Tab", "Tab"), ("focused", 0, "+"),
      ("keys", "Return", "space", "Return"), ("keys", "Tab", "Tab"), ("focused", 1, "+"),
      ("keys", "space", "Return", "space")], "escape", {}),
    ("close control writes back", ["--stat", "50=255"],
     [DAZE, ("raise", 1)], "close", {50: +1}),
    ("close control with no edit leaves the file as it was", [], [], "close", {}),
    ("Escape with no edit leaves the file as it was", [], [], "escape", {}),
]


def edit_case(suite, wd, fixture, steps, ending, changes):
    path = suite.save(wd, *fixture)
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    suite.steps(window, steps)
    return suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], changes), ending)


# ---------------------------------------------------------------- other cases

IDLE_PAUSE = 20   # seconds without any input
# At rest the toolkit's timer thread wakes 100 to 150 times a second, the
# rest of the editor not at all; this guards the waiting, the benchmark
# measures the figure.
IDLE_WAKEUPS = 300   # a second, the whole process


def held_up(suite, run):
    """Stops the editor process itself (SIGSTOP, all its threads, behind
    any prefix such as strace) for the with-block: input given meanwhile
    waits in its X connection, and the toolkit takes it all in one go when
    it goes on, so a press and its release both come between two looks of
    the dialog manager."""
    class Stopped:
        def __enter__(self):
            self.pid = run.editor_pid()
            if self.pid is None:
                raise h.Failure("no editor process to stop; " + run.describe())
            os.kill(self.pid, signal.SIGSTOP)
            return self

        def __exit__(self, *exc):
            os.kill(self.pid, signal.SIGCONT)
    return Stopped()


def centre(origin):
    return origin[0] + h.BUTTON_SIZE[0] // 2, origin[1] + h.BUTTON_SIZE[1] // 2


# A quick click on "+" (its press and release at once): whether it is made
# while the editor is held up, what comes just before it, where the pointer
# goes after it, the entry that must be stepped. The click must land where it
# was made, whatever the pointer does after it, and once.
HELD_UP_CASES = [
    ("made while held up, released on +", True, None, None, 50),
    ("made while held up, the pointer then moved onto -", True, None, centre(h.LOWER[1]), 50),
    ("made while held up, the pointer then moved onto a row of the first list", True, None,
     h.item_point(0, 3), 50),
    # a click on a row starts the dialog manager's wait to tell a click from
    # a double click, which only its timer sees; the quick click comes 50 ms
    # after that click's release, during that wait
    ("made just after a click on a row of the first list", False, ("click", 0, 0),
     centre(h.PANEL_SPOT), 0),
    # the row held down, its list tracking the pointer; the release and the
    # quick click come while the editor is held up: the list's tracking
    # ends at that release and does not run on into the quick click's press
    ("made while held up, with the release of a row of the first list held till then",
     True, ("held", 0, 2), centre(h.PANEL_SPOT), 2),
]


def case_quick_click(suite, wd, stopped, row_first, then, entry):
    """A quick click on "+" whose press and release both come between two
    looks of the dialog manager (made while the editor is stopped, as a busy
    machine may hold it up, or during its wait for a double click) steps the
    value of the list's selection once, though the pointer has moved on by
    the time the editor looks."""
    path = suite.save(wd, "--stat", "50=7", "--stat", "0=7", "--stat", "2=7", "--stat",
                      "4=7")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    list_index = 1 if entry == 50 else 0
    if entry == 50:
        suite.steps(window, [DAZE])
    words = []
    if row_first:
        how, lst, item = row_first
        x, y = h.item_point(lst, item)
        suite.screen.xdotool("mousemove", window.x + x, window.y + y, "mousedown", 1,
                             "sleep", h.CLICK_HOLD)
        # a click of the usual length, then the quick one; or the release
        # with the quick one
        words = ["mouseup", 1] + (["sleep", 0.05] if how == "click" else [])
    x, y = centre(h.RAISE[list_index])
    words += ["mousemove", window.x + x, window.y + y, "mousedown", 1, "mouseup", 1]
    if then:
        words += ["mousemove", window.x + then[0], window.y + then[1]]
    if stopped:
        with held_up(suite, run):
            suite.screen.xdotool(*words)
    else:
        suite.screen.xdotool(*words)
    # the window has drawn what the clicks did before Escape comes: keys the
    # toolkit finds in the same look as a release would be taken first
    suite.screen.settle(window)
    return suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], {entry: +1}))


def case_wheel_after_held_click(suite, wd):
    """A click on the panel, then the pointer onto the second list and a
    turn of the wheel down, all while the editor is held up: the dialog
    manager is shown the click at its place, and the turn where the pointer
    was when it was made, so the list scrolls by three lines. Its row 5
    then shows entry 50 (item 8), which "+" steps; had the turn been taken
    at the click's place, the row would hold item 5."""
    path = suite.save(wd, "--stat", "50=7", "--stat", "47=7")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    lx, ly = h.LISTS[1]
    words = ["mousemove", window.x + h.PANEL_SPOT[0], window.y + h.PANEL_SPOT[1],
             "mousedown", 1, "mouseup", 1, "mousemove", window.x + lx + 100,
             window.y + ly + 35, "click", 5]
    with held_up(suite, run):
        suite.screen.xdotool(*words)
    suite.screen.settle(window)
    suite.steps(window, [("click", *h.item_point(1, 5)), ("raise", 1)])
    suite.screen.settle(window)
    return suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], {50: +1}))


# The editor's mouse callback, run on a press, is held for a while by gdb in
# non-stop mode (the toolkit's input thread alone stops there), while the
# dialog loop goes on: the toolkit has set its buttons to held before it
# calls the callback, so the loop's looks find the button down before the
# callback has counted the press, as they may when the input thread is
# preempted at that point on a busy machine.
CALLBACK_HELD_S = 0.5
# gdb's batch mode ends at the end of its script, so the script holds each
# stop and lets all go on in a loop, which ends when the editor has exited;
# gdb then exits with the editor's status.
GDB_SCRIPT = """set pagination off
set confirm off
set non-stop on
break mouse_input if (flags & 2) != 0
run
while $_isvoid($_exitcode)
shell sleep %s
continue -a
end
""" % CALLBACK_HELD_S


def case_press_seen_before_counted(suite, wd):
    """A click on "+" whose press the dialog loop can see held before the
    mouse callback has counted it steps the value once: the loop must not
    take it both for a press of its own and, once counted, for a kept one."""
    if any(os.path.basename(w) == "gdb" for w in suite.command()):
        raise h.Skip("the suite's prefix is gdb already; this case runs the editor in gdb")
    script = os.path.join(wd, "hold-callback.gdb")
    with open(script, "w") as f:
        f.write(GDB_SCRIPT)
    command = ["gdb", "-q", "-nx", "-batch", "-return-child-result", "-x", script,
               "--args"] + suite.command()
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, args=[path], command=command)
    suite.steps(window, [DAZE, ("raise", 1)])
    time.sleep(2 * CALLBACK_HELD_S)   # the held callback's time, not a wait for a result
    suite.screen.settle(window)
    return suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], {50: +1}))


def wakeups(pid):
    """How many times the threads of a process have gone to sleep so far:
    the sum of their voluntary context switches."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                total += next(int(line.split()[1]) for line in f
                              if line.startswith("voluntary_ctxt_switches:"))
        except (OSError, StopIteration):
            continue   # a thread that has just ended
    return total


# Tracers stop the program at its calls, and each stop counts as a sleep.
TRACERS = ("strace", "ltrace", "gdb", "valgrind")


def case_click_after_idle(suite, wd):
    """The idle editor sleeps until input comes, and input wakes it: over a
    long pause with no input, the pointer resting over the window, the
    editor's whole process wakes fewer than IDLE_WAKEUPS times a second (its
    dialog loop and the toolkit's input thread wait on the X connection;
    left to itself that thread alone wakes about a thousand times a
    second), and the click that follows steps the value once."""
    if any(os.path.basename(w) in TRACERS for w in suite.command()):
        raise h.Skip("the suite's prefix traces the editor: its stops would count as the "
                     "editor's wake-ups")
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    suite.steps(window, [DAZE])
    suite.screen.point_at(window, 300, 300)   # resting over the window
    pid = run.editor_pid()
    if pid is None:
        raise h.Failure("no editor process to watch; " + run.describe())
    first, t0 = wakeups(pid), time.monotonic()
    time.sleep(IDLE_PAUSE)   # the pause is the input under test, not a wait
    rate = (wakeups(pid) - first) / (time.monotonic() - t0)
    if rate >= IDLE_WAKEUPS:
        raise h.Failure("over %d s without input the editor woke %.0f times a second; "
                        "expected fewer than %d" % (IDLE_PAUSE, rate, IDLE_WAKEUPS))
    suite.steps(window, [("raise", 1)])
    said = suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], {50: +1}))
    return "over %d s idle the editor woke %.0f times a second; the click then %s" % (
        IDLE_PAUSE, rate, said)


# Long past the toolkit's own first rounds after it placed its pointer, in
# which it reads the pointer's moves as relative ones.
FRESH_REST = 1.0   # seconds


def case_first_move_after_rest(suite, wd):
    """A person's first move into a newly opened window, once it has come to
    rest, and a click there step the value under the pointer: a loop at rest
    must let the toolkit's input thread end its relative reading of the
    pointer first (else the click lands where the toolkit placed its
    pointer, on the second list)."""
    path = suite.save(wd, "--stat", "0=7")
    before = h.snapshot(path)
    suite.screen.xdotool("mousemove", 1000, 740)   # off the window to come
    run, window = suite.start(wd, [path], titles=(h.EDITOR_TITLE,))
    if window is None:
        raise h.Failure("the editor window never appeared; " + run.describe())
    if not h.wait_drawn(suite.screen, window, run=run):
        raise h.Failure("the editor window was never drawn; " + run.describe())
    time.sleep(FRESH_REST)   # the rest is the input under test, not a wait
    x, y = centre(h.RAISE[0])
    suite.screen.xdotool("mousemove", window.x + x, window.y + y, "sleep", h.CLICK_HOLD,
                         "mousedown", 1, "sleep", h.CLICK_HOLD, "mouseup", 1)
    suite.screen.settle(window)
    return suite.close_and_check(run, window, path, before,
                                 h.stepped(before["data"], {0: +1}))


def case_help_log(suite, wd):
    path = suite.save(wd)
    run, window = suite.open_editor(wd, path)
    suite.screen.point_at(window, *h.PANEL_SPOT)
    suite.screen.keys("F1")
    suite.screen.keys("F1")
    want = b"\nThis program\nThis program"
    seen = {}

    def logged():
        with open(run.log_path, "rb") as f:
            seen["log"] = f.read()
        return seen["log"] == want
    # read while the editor runs: the lines are in the file at once
    suite.screen.wait_for(logged, 10, still=run.running,
                          describe=lambda: "Kdebug.txt to read %r (saw %r)" % (want, seen))
    log = seen["log"]
    if suite.screen.find(h.EDITOR_TITLE, run) is None:
        raise h.Failure("the editor window went away after F1; " + run.describe())
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    if log != want:
        raise h.Failure("log after F1 twice is %r" % log)
    if status != 0:
        raise h.Failure("first run: " + run.describe())
    # a second run with no F1 empties the log
    run, window = suite.open_editor(wd, path)
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    with open(run.log_path, "rb") as f:
        again = f.read()
    if again != b"" or status != 0:
        raise h.Failure("second run: log %r, %s" % (again, run.describe()))
    return "log %r, then empty" % log


def case_log_elsewhere(suite, wd):
    """The folder of the program cannot take the log: it goes to the user's
    state folder; when that cannot be made either, the editor runs without a
    log and says so once."""
    path = suite.save(wd)
    beside = os.path.join(wd, "Kdebug.txt")
    with open(beside, "wb") as f:
        f.write(b"kept")
    beside_before = h.snapshot(beside)
    ok, why = h.chattr(beside, "+i")
    if not ok:
        raise h.Skip("chattr +i does not work here: %s" % why)
    try:
        said = []
        for state_usable in (True, False):
            run, window = suite.open_editor(wd, path)
            state = os.path.join(run.env["XDG_STATE_HOME"], "zkt-editor")
            suite.screen.point_at(window, *h.PANEL_SPOT)
            # the toolkit takes the keys in order: F1 is done before Escape
            suite.screen.keys("F1")
            suite.escape(window)
            status = run.wait(suite.EXIT_TIMEOUT)
            touched = h.file_problems(beside, beside_before, mtime=True)
            if touched:
                raise h.Failure("the log beside the program was written to: "
                                + "; ".join(touched))
            notices = run.stderr.count("no debug log")
            if state_usable:
                with open(os.path.join(state, "Kdebug.txt"), "rb") as f:
                    log = f.read()
                if status != 0 or log != b"\nThis program" or notices:
                    raise h.Failure("state-folder log %r; %s" % (log, run.describe()))
                said.append("log in the state folder: %r" % log)
                # next run: a file where the state folder would be
                shutil.rmtree(state)
                open(state, "wb").close()
            else:
                if status != 0 or notices != 1:
                    raise h.Failure("no log anywhere: %d notice(s); %s"
                                    % (notices, run.describe()))
                said.append("then no log, one notice: %r" % run.stderr.strip())
        return "; ".join(said)
    finally:
        h.chattr(beside, "-i")


def warned(suite, run, title=h.LOAD_FAILED, how="return", editor_window_allowed=False):
    """Answers the box and watches the run to its end; fails when no box
    came or, unless allowed, the editor window was open beside it. Gives
    every title seen."""
    seen = set()
    if h.answer_box(suite.screen, run, (title,), seen, how) is None:
        raise h.Failure("no box titled %r; %s" % (title, run.describe()))
    if h.EDITOR_TITLE in seen and not editor_window_allowed:
        raise h.Failure("the editor window was open beside the box: %s" % sorted(seen))
    h.watch_until_end(suite.screen, run, seen, suite.EXIT_TIMEOUT)
    return seen


CANCEL_WAYS = [("Escape", ["Escape"]), ("Cancel via the dialog's close control", None)]


def case_cancel(suite, wd, way):
    path = suite.save(wd)
    before = h.snapshot(path)
    log = os.path.join(wd, "Kdebug.txt")
    with open(log, "w") as f:
        f.write("from an earlier run\n")
    os.utime(log, ns=(1_500_000_000_000_000_000, 1_500_000_000_000_000_000))
    log_before = h.snapshot(log)
    run, chooser = suite.start_dialog(wd)
    if way:
        suite.screen.point_at(chooser, 500, 380)
        suite.screen.keys(*way)
    else:
        suite.screen.close(chooser)
    seen = warned(suite, run)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.refusal_problems(status, 0, seen)
    problems += ["Kdebug.txt touched: " + p for p in h.file_problems(log, log_before,
                                                                      mtime=True)]
    problems += ["the save: " + p for p in h.file_problems(path, before, mtime=True)]
    if problems:
        raise h.Failure("; ".join(problems) + "; stderr %r" % run.stderr)
    return "box shown, exit 0, windows seen %s" % sorted(seen)


REFUSED = [("a file of 27834 bytes",
            lambda suite, wd: suite.save(wd, "--size", h.SAVE_MIN_SIZE - 1)),
           ("a FIFO", lambda suite, wd: h.make_fifo(wd))]


def case_refused(suite, wd, make_path):
    path = make_path(suite, wd)
    before = h.snapshot(path)
    run, chooser = suite.start_dialog(wd)
    suite.choose(run, chooser, path)
    seen = warned(suite, run)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.refusal_problems(status, 1, seen, run)
    problems += ["the file: " + p for p in h.file_problems(path, before, mtime=True)]
    # the program's own words: one line naming the file (a run under
    # mutter also wrote its protocol log there, which the run leaves out)
    said, _ = h.program_said(run.stderr)
    if "\n" in said or not said.startswith("zkt-editor: ") or path not in said:
        problems.append("the program said more or less than its one line naming the file")
    if problems:
        raise h.Failure("; ".join(problems) + "; stderr %r" % run.stderr[-2000:])
    return "refused with the box, exit 1, stderr %r" % run.stderr.strip()


def case_pixels(suite, wd):
    path = suite.save(wd)
    run, window = suite.open_editor(wd, path)
    # the pointer, drawn into the window, away from every point checked
    h.point_and_wait(suite.screen, window, *h.PARK_SPOT)
    wrong = h.window_pixel_problems(suite.screen.grab_window(window))
    suite.escape(window)
    run.wait(suite.EXIT_TIMEOUT)
    if wrong:
        raise h.Failure("; ".join(wrong))
    return "%d pixels as expected, every list line with its text" % len(h.PIXELS)


def case_exposed(suite, wd):
    """Another window put over the resting editor and taken away again: the
    editor draws what it covered again (its pixels as expected), although it
    rests with the toolkit's input thread parked until the X server tells it
    something."""
    path = suite.save(wd)
    run, window = suite.open_editor(wd, path)
    h.point_and_wait(suite.screen, window, *h.PARK_SPOT)
    time.sleep(FRESH_REST)   # the rest is the input under test, not a wait
    cover = subprocess.Popen(["xmessage", "-geometry", "%dx%d+%d+%d" % (
        window.w, window.h, window.x, window.y), "-title", "cover", "cover"],
        env=suite.screen.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        suite.screen.wait_for(
            lambda: h.window_pixel_problems(suite.screen.grab_window(window)), 10,
            describe="the covering window over the editor's pixels")
    finally:
        cover.kill()
        cover.wait()
    seen = []

    def restored():
        seen[:] = h.window_pixel_problems(suite.screen.grab_window(window))
        return not seen
    suite.screen.wait_for(restored, 10, describe=lambda: "the editor drawn again: %s"
                          % "; ".join(seen))
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    if status != 0:
        raise h.Failure("exit status %s; %s" % (status, run.describe()))
    return "covered and drawn again, %d pixels as expected; exit 0" % len(h.PIXELS)


def case_not_saved(suite, wd):
    path = suite.save(wd, "--stat", "50=255")
    ok, why = h.chattr(path, "+i")
    if not ok:
        raise h.Skip("chattr +i does not work here: %s" % why)
    h.chattr(path, "-i")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    try:
        suite.steps(window, [DAZE, ("raise", 1)])
        ok, why = h.chattr(path, "+i")
        if not ok:
            raise h.Failure("chattr +i failed: %s" % why)
        suite.escape(window)
        warned(suite, run, h.NOT_SAVED, editor_window_allowed=True)
        status = run.wait(suite.EXIT_TIMEOUT)
    finally:
        h.chattr(path, "-i")
    problems = []
    if status != 1:
        problems.append("exit %s" % status)
    if "changes not saved" not in run.stderr:
        problems.append("stderr lacks 'changes not saved': %r" % run.stderr)
    problems += ["the save: " + p for p in h.file_problems(path, before)]
    if problems:
        raise h.Failure("; ".join(problems))
    return "box shown, exit 1, stderr %r" % run.stderr.strip()


# ---------------------------------------------------------------- backups

def case_backups(suite, wd):
    """An edit through the window leaves a backup of the save as it was in
    the state folder, nothing beside the save; a run without an edit makes
    none; --backups names the edited stat, and --restore puts the backup
    back, keeping the replaced save as a backup of its own."""
    saves = os.path.join(wd, "saves")
    os.makedirs(saves)
    path = suite.save(saves, "--stat", "50=7")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, path)
    suite.steps(window, [DAZE, ("raise", 1)])
    edited = h.stepped(before["data"], {50: +1})
    suite.close_and_check(run, window, path, before, edited)
    problems = []
    if list(h.backups_in(wd).values()) != [before["data"]]:
        problems.append("after the edit, the backups are not one copy of the save as it "
                        "was: %s" % sorted(h.backups_in(wd)))
    if os.listdir(saves) != ["save.bin"]:
        problems.append("beside the save: %s" % os.listdir(saves))

    after_edit = h.snapshot(path)
    made = len(h.backups_in(wd))
    run, window = suite.open_editor(wd, path)
    suite.close_and_check(run, window, path, after_edit, edited)
    if len(h.backups_in(wd)) != made:
        problems.append("a run without an edit made a backup")

    run, seen = windowless(suite, wd, ["--backups", path])
    listing = run.stdout
    if run.returncode != 0 or seen or "    DAZE: 8 -> 7\n" not in listing:
        problems.append("--backups: exit %s, windows %s, stdout %r, stderr %r" % (
            run.returncode, sorted(seen), listing, run.stderr))

    run, seen = windowless(suite, wd, ["--restore", path])
    if run.returncode != 0 or seen:
        problems.append("--restore: exit %s, windows %s, stderr %r" % (
            run.returncode, sorted(seen), run.stderr))
    with open(path, "rb") as f:
        if f.read() != before["data"]:
            problems.append("--restore did not put the save as it was back")
    if sorted(h.backups_in(wd).values()) != sorted([before["data"], edited]):
        problems.append("after --restore, the backups are not the save before and after "
                        "the edit")
    if os.listdir(saves) != ["save.bin"]:
        problems.append("beside the save after --restore: %s" % os.listdir(saves))
    if problems:
        raise h.Failure("; ".join(problems))
    return "one backup per edit, --backups: %r" % listing.splitlines()[1:3]


def case_set_as_window(suite, wd):
    """One edit made with --set gives the same bytes as the same edit made in
    the window, and --show --json then shows the new value."""
    for folder in ("window", "set"):
        os.makedirs(os.path.join(wd, folder))
    by_window = suite.save(os.path.join(wd, "window"), "--stat", "50=7")
    by_set = suite.save(os.path.join(wd, "set"), "--stat", "50=7")
    before = h.snapshot(by_window)
    run, window = suite.open_editor(wd, by_window)
    suite.steps(window, [DAZE, ("raise", 1)])
    suite.close_and_check(run, window, by_window, before, h.stepped(before["data"], {50: +1}))
    run, seen = windowless(suite, wd, ["--set", by_set, "DAZE=8"])
    problems = []
    if run.returncode != 0 or seen:
        problems.append("--set: exit %s, windows %s, stderr %r" % (run.returncode, sorted(seen),
                                                                   run.stderr))
    with open(by_window, "rb") as a, open(by_set, "rb") as b:
        if a.read() != b.read():
            problems.append("--set and the window made different bytes")
    run, seen = windowless(suite, wd, ["--show", by_set, "--json"])
    rows = [r for r in json.loads(run.stdout)["rows"] if r["label"] == "DAZE"]
    if run.returncode != 0 or [r["value"] for r in rows] != [8]:
        problems.append("--show --json: exit %s, DAZE rows %r" % (run.returncode, rows))
    if problems:
        raise h.Failure("; ".join(problems))
    return "the same bytes; --show --json: DAZE = 8"


def case_no_backup_no_write(suite, wd):
    """Where no backup can be made (a file stands where the state folder
    should be), the edit is not written: the box, exit 1, the save as it
    was, and standard error says where the backup should have gone."""
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    state = os.path.join(wd, "home", ".local", "state")
    os.makedirs(state)
    with open(os.path.join(state, "zkt-editor"), "w") as f:
        f.write("in the way")
    run, window = suite.open_editor(wd, path)
    suite.steps(window, [DAZE, ("raise", 1)])
    suite.escape(window)
    warned(suite, run, h.NOT_SAVED, editor_window_allowed=True)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.file_problems(path, before)
    where = os.path.join(state, "zkt-editor", "backups", "save.bin-")
    if status != 1 or "changes not saved: no backup" not in run.stderr \
            or where not in run.stderr:
        problems.append("exit %s, stderr %r" % (status, run.stderr))
    if problems:
        raise h.Failure("; ".join(problems))
    return "box shown, exit 1, stderr %r" % run.stderr.strip()


# ---------------------------------------------------------------- command line

def case_named_save(suite, wd, args_of):
    """A save named on the command line: the editor window opens at once
    (the open-file dialog would wait for an answer that never comes), one
    edit, Escape, the edit written back and the log beside the program."""
    path = suite.save(wd, "--stat", "50=255", name="-save.bin")
    before = h.snapshot(path)
    run, window = suite.open_editor(wd, args=args_of(path))
    suite.steps(window, [DAZE, ("raise", 1)])
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.file_problems(path, before, h.stepped(before["data"], {50: +1}))
    if status != 0:
        problems.insert(0, "exit %s, stderr %r" % (status, run.stderr.strip()))
    if not os.path.exists(run.log_path):
        problems.append("no Kdebug.txt beside the program")
    if problems:
        raise h.Failure("; ".join(problems))
    return "no dialog, exit 0, %s" % h.describe_changes(before["data"],
                                                        h.snapshot(path)["data"])


def case_named_refused(suite, wd):
    path = suite.save(wd, "--size", h.SAVE_MIN_SIZE - 1)
    before = h.snapshot(path)
    run = suite.new_run(wd, args=[path]).start()
    seen = warned(suite, run)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.refusal_problems(status, 1, seen, run)
    if h.CHOOSER_TITLE in seen:
        problems.append("the open-file dialog showed")
    if "too short to be a save" not in run.stderr:
        problems.append("stderr does not say why")
    problems += ["the file: " + p for p in h.file_problems(path, before, mtime=True)]
    if problems:
        raise h.Failure("; ".join(problems) + "; stderr %r" % run.stderr)
    return "refused with the box, exit 1, stderr %r" % run.stderr.strip()


# Standard streams closed, as a launcher or a service may start the editor:
# the shell words that start it, after which the suite's prefix, the
# program and the save follow. The last row starts the window's program
# itself, as the command program would but with its streams closed, and
# runs it without the prefix.
CLOSED_STREAMS = [
    ("standard input closed", 'exec "$@" <&-', True),
    ("standard output closed", 'exec "$@" >&-', True),
    ("standard error closed", 'exec "$@" 2>&-', True),
    ("all three closed", 'exec "$@" <&- >&- 2>&-', True),
    ("standard output closed, the window's program started by itself",
     'export %s="$1"; shift; exec "${%s%%/*}/%s" "$@" >&-'
     % ("ZKT_EDITOR_PROGRAM", "ZKT_EDITOR_PROGRAM", h.WINDOW_PROGRAM), False),
]


def case_closed_streams(suite, wd, shell, with_prefix):
    """Started with standard streams closed: the window opens and takes
    input, the edit is written back, F1 writes the log (standard output
    reopened onto it must not take the X connection's place) and the run
    ends with status 0."""
    path = suite.save(wd, "--stat", "50=255")
    before = h.snapshot(path)
    command = ["bash", "-c", shell, "bash"] + (suite.command() if with_prefix else [])
    run, window = suite.open_editor(wd, args=[path], command=command)
    suite.steps(window, [DAZE, ("raise", 1)])
    suite.screen.point_at(window, *h.PANEL_SPOT)
    # the toolkit takes the keys in order: F1 is done before Escape
    suite.screen.keys("F1")
    suite.escape(window)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.file_problems(path, before, h.stepped(before["data"], {50: +1}))
    log = None
    if os.path.exists(run.log_path):
        with open(run.log_path, "rb") as f:
            log = f.read()
    if log != b"\nThis program":
        problems.append("the log holds %r" % log)
    if status != 0:
        problems.insert(0, "exit %s, stderr %r" % (status, run.stderr.strip()[-300:]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 0, log %r, %s" % (log, h.describe_changes(before["data"],
                                                           h.snapshot(path)["data"]))


def windowless(suite, wd, args):
    """Runs the editor with args where it must answer without any window;
    gives the run, ended, and every title seen meanwhile."""
    run = suite.new_run(wd, args=args).start()
    seen = set()
    h.watch_until_end(suite.screen, run, seen, suite.EXIT_TIMEOUT)
    run.wait(suite.EXIT_TIMEOUT)
    return run, seen


USAGE_HEAD = "Usage: zkt-editor [--scale N] [--] [SAVE]\n"
# A usage error says what is wrong and where to look, not the whole help.
TRY_HELP = "Try 'zkt-editor --help' for more.\n"
BAD_SCALE = '--scale takes a whole number from 1 to 4, not "%s"\n' + TRY_HELP


def case_answer(suite, wd, args, status, out, err):
    """--help, --version and usage errors: the exit status, what standard
    output and standard error must hold (a text each holds; "" for empty),
    no window, no log, any saves named untouched."""
    saves = [suite.save(wd, name=n) for n in ("a.bin", "b.bin")]
    befores = [h.snapshot(p) for p in saves]
    args = [a.format(a=saves[0], b=saves[1]) for a in args]
    err = err.format(a=saves[0], b=saves[1])
    out = out.format(version=suite.args.expect_version or "?")
    run, seen = windowless(suite, wd, args)
    problems = []
    if run.returncode != status:
        problems.append("exit %s, expected %s" % (run.returncode, status))
    for name, got, want in (("stdout", run.stdout, out), ("stderr", run.stderr, err)):
        if (want == "" and got != "") or want not in got:
            problems.append("%s is %r, expected %s" % (name, got, repr(want) if want
                                                       else "nothing"))
    if status == 2 and (USAGE_HEAD in run.stderr or not run.stderr.endswith(TRY_HELP)):
        problems.append("a usage error must end with %r, without the help: %r"
                        % (TRY_HELP, run.stderr))
    if seen:
        problems.append("windows shown: %s" % sorted(seen))
    if os.path.exists(run.log_path):
        problems.append("Kdebug.txt created")
    for p, b in zip(saves, befores):
        problems += [os.path.basename(p) + ": " + x for x in h.file_problems(p, b, mtime=True)]
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit %d, stdout %r, stderr %r" % (status, run.stdout[:40], run.stderr[:60])


# name, arguments ({a} and {b} are two saves), exit status, a text standard
# output holds, a text standard error holds ("": must be empty)
ANSWER_CASES = [
    ("--help", ["--help"], 0, USAGE_HEAD, ""),
    ("-h with a save: it goes alone", ["-h", "{a}"], 2, "", "-h goes alone, not with "),
    ("--version", ["--version"], 0, "zkt-editor {version}\n"
     "Copyright (c) 2026 The zkt-editor developers\n"
     "MIT License: free to use, copy, change and share; no warranty.\n", ""),
    ("an unknown option", ["--frobnicate", "{a}"], 2, "",
     'unknown option "--frobnicate"\n' + TRY_HELP),
    ("two saves", ["{a}", "{b}"], 2, "", "one save at a time"),
    ("two saves, the second after --", ["{a}", "--", "{b}"], 2, "", "one save at a time"),
    ("--scale 0", ["--scale", "0", "{a}"], 2, "", BAD_SCALE % "0"),
    ("--scale 5", ["--scale", "5", "{a}"], 2, "", BAD_SCALE % "5"),
    ("--scale x", ["--scale", "x", "{a}"], 2, "", BAD_SCALE % "x"),
    ("--scale=2.0", ["--scale=2.0", "{a}"], 2, "", BAD_SCALE % "2.0"),
    ("--scale followed by the save, no number", ["--scale", "{a}"], 2, "",
     BAD_SCALE % "{a}"),
    ("--scale with nothing after it", ["{a}", "--scale"], 2, "",
     "--scale needs a number: a whole number from 1 to 4\n" + TRY_HELP),
]


def case_answer_unwritable(suite, wd, args):
    """--help or --version with standard output on a full device: the
    answer cannot be written, so the status is 1 and standard error says
    why."""
    run = suite.new_run(wd, args=args)
    with open("/dev/full", "wb") as full:
        r = subprocess.run([run.exe] + args, env=run.env, cwd=wd, stdin=subprocess.DEVNULL,
                           stdout=full, stderr=subprocess.PIPE, timeout=suite.EXIT_TIMEOUT)
    err = r.stderr.decode(errors="replace")
    want = "zkt-editor: cannot write to standard output: No space left on device\n"
    if r.returncode != 1 or err != want:
        raise h.Failure("exit %s, stderr %r; expected exit 1, stderr %r"
                        % (r.returncode, err, want))
    return "exit 1, stderr %r" % err


# ---------------------------------------------------------------- what is written back

def rewrite_entries(path, values):
    """Another program (a separate process) rewrites stat entries of the
    save in place: values maps entry -> value."""
    script = ("import sys\n"
              "with open(sys.argv[1], 'r+b') as f:\n"
              "    for a in sys.argv[2:]:\n"
              "        at, v = (int(x) for x in a.split('='))\n"
              "        f.seek(at)\n"
              "        f.write((v & 0xFFFF).to_bytes(2, 'little'))\n")
    args = ["%d=%d" % (h.entry_offset(e), v) for e, v in values.items()]
    subprocess.run([sys.executable, "-c", script, path] + args, check=True, timeout=30)


def with_entries(data, values):
    b = bytearray(data)
    for e, v in values.items():
        at = h.entry_offset(e)
        b[at:at + 2] = (v & 0xFFFF).to_bytes(2, "little")
    return bytes(b)


# The save rewritten by another program while the editor is open: what the
# person did, what the other program wrote, and the entries that must end
# with the person's values; every other byte is the other program's.
REWRITTEN_CASES = [
    ("rewritten while open, DAZE edited: the other program's entries survive",
     [DAZE, ("raise", 1)], {3: 111, 60: -222, 92: 333}, {50: 256}),
    ("rewritten while open, the edited entry too: the person's value wins",
     [DAZE, ("raise", 1)], {50: 999, 60: -222}, {50: 256}),
    ("rewritten while open, nothing edited: the save is not written",
     [], {3: 111, 60: -222}, {}),
]


def case_rewritten(suite, wd, steps, theirs, ours):
    path = suite.save(wd, "--stat", "50=255")
    run, window = suite.open_editor(wd, path)
    suite.steps(window, steps)
    rewrite_entries(path, theirs)
    # an old time stamp on the other program's version: a write would move it
    os.utime(path, ns=(1_500_000_000_000_000_000, 1_500_000_000_000_000_000))
    disk = h.snapshot(path)
    suite.escape(window)
    seen = set()
    h.watch_until_end(suite.screen, run, seen, suite.EXIT_TIMEOUT)
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = h.file_problems(path, disk, with_entries(disk["data"], ours), mtime=not ours)
    if status != 0 or h.NOT_SAVED in seen:
        problems.insert(0, "exit %s, windows seen %s (stderr %r)"
                        % (status, sorted(seen), run.stderr.strip()))
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 0, against the other program's version %s" % h.describe_changes(
        disk["data"], h.snapshot(path)["data"])


def make_read_only(suite, path, wd, how):
    """Makes the save one the editor may not write; gives the command
    prefix the editor must run under for that to bind."""
    if how == "immutable":
        ok, why = h.chattr(path, "+i")
        if not ok:
            raise h.Skip("chattr +i does not work here: %s" % why)
        return None
    os.chmod(path, 0o444)
    if os.geteuid() != 0:
        return None
    # root ignores the mode: the editor runs as user nobody, with a home of
    # nobody's, in a folder open to all (the log goes there); the save stays
    # root's
    home = h.private_env(suite.screen.display, os.path.join(wd, "home"))["HOME"]
    h.give_to_nobody(home)
    os.chmod(wd, 0o777)
    return h.as_nobody()


# A save that may not be written: looked at only, it closes as it was, with
# no box and status 0; edited, the person is told.
READ_ONLY_CASES = [
    ("read-only save (0444), no edit: status 0, no box, untouched", "0444", []),
    ("read-only save (0444), edited: changes not saved", "0444", [DAZE, ("raise", 1)]),
    ("immutable save, no edit: status 0, no box, untouched", "immutable", []),
]


def case_read_only(suite, wd, how, steps):
    path = suite.save(wd, "--stat", "50=255")
    try:
        command = make_read_only(suite, path, wd, how)
        before = h.snapshot(path)
        run, window = suite.open_editor(wd, path, command=command)
        suite.steps(window, steps)
        suite.escape(window)
        seen = set()
        if steps:
            seen = warned(suite, run, h.NOT_SAVED, editor_window_allowed=True)
        else:
            h.watch_until_end(suite.screen, run, seen, suite.EXIT_TIMEOUT)
        status = run.wait(suite.EXIT_TIMEOUT)
    finally:
        h.chattr(path, "-i")
    problems = ["the save: " + p for p in h.file_problems(path, before, mtime=True)]
    said, dropped = h.program_said(run.stderr)
    if steps:
        if status != 1 or "changes not saved: " not in said:
            problems.append("expected exit 1 and 'changes not saved' on stderr")
    elif status != 0 or h.NOT_SAVED in seen or said:
        problems.append("expected exit 0, no box, nothing on stderr from the program")
    seen_text = "exit %s, windows seen %s, stderr %r" % (status, sorted(seen), run.stderr.strip())
    if problems:
        raise h.Failure("; ".join(problems) + " -- saw " + seen_text)
    if dropped:
        seen_text += " (GTK's warning of a dropped key in the dialog, %d time(s))" % dropped
    return seen_text


NO_DISPLAY = "cannot open the open-file dialog: no display; run it from a desktop session"


def case_no_display(suite, wd):
    """Started where there is no display: the dialog cannot open, which is
    a failure (status 1), said on standard error."""
    run = suite.new_run(wd)
    run.env.pop("DISPLAY", None)
    run.env.pop("WAYLAND_DISPLAY", None)
    run.start()
    status = run.wait(suite.EXIT_TIMEOUT)
    problems = []
    if status != 1:
        problems.append("exit %s" % status)
    if run.stderr.strip() != "zkt-editor: " + NO_DISPLAY:
        problems.append("stderr is %r" % run.stderr.strip())
    if os.path.exists(run.log_path):
        problems.append("Kdebug.txt created")
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 1, stderr %r" % run.stderr.strip()


def all_cases():
    cases = [(name, (lambda s, wd, c=c: edit_case(s, wd, *c)))
             for name, *c in EDIT_CASES]
    cases.append(("after %d s without input the editor has slept, and a click steps the "
                  "value" % IDLE_PAUSE, case_click_after_idle))
    cases.append(("the first move into a new window at rest, and a click there, step the "
                  "value", case_first_move_after_rest))
    cases += [("a quick click on + steps the value once: " + name,
               (lambda s, wd, c=c: case_quick_click(s, wd, *c)))
              for name, *c in HELD_UP_CASES]
    cases.append(("a click seen held before the mouse callback counted it steps once",
                  case_press_seen_before_counted))
    cases.append(("a turn of the wheel made while held up, after a click elsewhere, "
                  "scrolls the list under the pointer", case_wheel_after_held_click))
    cases.append(("F1 writes the log, a new run empties it", case_help_log))
    cases.append(("log in the state folder when the program's folder refuses it",
                  case_log_elsewhere))
    cases += [("cancel in the open-file dialog: " + name,
               (lambda s, wd, w=way: case_cancel(s, wd, w))) for name, way in CANCEL_WAYS]
    cases += [("refused: " + name, (lambda s, wd, m=make: case_refused(s, wd, m)))
              for name, make in REFUSED]
    cases.append(("window colours", case_pixels))
    cases.append(("a window put over the resting editor and taken away: drawn again",
                  case_exposed))
    cases.append(("write-back failure is shown", case_not_saved))
    cases.append(("backups: made before an edit is written, listed, restored",
                  case_backups))
    cases.append(("backups: none possible, so the edit is not written",
                  case_no_backup_no_write))
    cases.append(("--set makes the bytes the window makes", case_set_as_window))
    cases += [("command line: a save named: " + name,
               (lambda s, wd, a=args_of: case_named_save(s, wd, a)))
              for name, args_of in [("full path", lambda p: [p]),
                                    ("after --, relative, named -save.bin",
                                     lambda p: ["--", os.path.basename(p)])]]
    cases.append(("command line: a refused save", case_named_refused))
    cases += [("started with closed standard streams: " + name,
               (lambda s, wd, c=c: case_closed_streams(s, wd, *c)))
              for name, *c in CLOSED_STREAMS]
    cases += [("command line: " + name, (lambda s, wd, c=c: case_answer(s, wd, *c)))
              for name, *c in ANSWER_CASES]
    cases += [("command line: %s > /dev/full: exit 1, the reason on standard error" % a,
               (lambda s, wd, a=a: case_answer_unwritable(s, wd, [a])))
              for a in ("--version", "--help")]
    cases += [(name, (lambda s, wd, c=c: case_rewritten(s, wd, *c)))
              for name, *c in REWRITTEN_CASES]
    cases += [(name, (lambda s, wd, c=c: case_read_only(s, wd, *c)))
              for name, *c in READ_ONLY_CASES]
    cases.append(("no display: status 1 and the reason on standard error",
                  case_no_display))
    return cases


if __name__ == "__main__":
    sys.exit(h.main(EditorSuite, __doc__))
