"""The case runner and its command line: the Suite every suite
subclasses, the cases in turn with PASS, FAIL or SKIP, the summary and
the exit status."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import traceback

from .common import EXIT_SKIPPED, Failure, Skip, temp_dir
from .layout import CHOOSER_TITLE, EDITOR_SIZE, EDITOR_TITLE, PANEL_SPOT
from .pixels import wait_drawn
from .xserver import Display, XServer, command_env, private_env, window_names
from .inputs import do_steps, point_and_wait
from .dialogs import gtk_choose
from .files import describe_changes, file_problems, make_save, snapshot
from .privileges import privileged
from .runs import EditorRun, left_behind, start_until_window
from .wayland import (DESKTOPS, WaylandDisplay, desktop_session, inside_namespace,
                      namespace_problem, run_in_namespace)
from . import wayland


class Suite:
    """What every suite shares. A suite subclasses it, gives its cases and
    any options and tools of its own; main() runs it. Each case is
    fn(suite, wd) with wd its own fresh folder; it gives a text of what it
    saw (or a tuple whose first item is that text), or raises Failure or
    Skip."""

    WORK_PREFIX = "zkt-e2e-"       # the work folder's name in /tmp
    TOOLS = ("Xvfb", "xdotool", "xclip", "import")
    SCREEN = "1024x768x24"         # the X server's screen
    FIRST_WINDOW_TIMEOUT = 30
    EXIT_TIMEOUT = 20
    # The main cases, named as --only names them (a text their name holds):
    # what a change most often breaks. --cases main runs these, --cases
    # more the others.
    MAIN = ()

    def __init__(self, args, screen):
        self.args = args
        self.screen = screen
        self.root = temp_dir(self.WORK_PREFIX)
        os.chmod(self.root, 0o755)
        self.runs = []
        # added to every run's environment for the case under way
        # (with_env)
        self.case_env = {}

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

    def spared(self, exe):
        """Whether a program that a case's runs started may outlive the case
        (a suite's own server that its cases share); no other process may."""
        return False

    def left_behind(self):
        """After each case: fails it when its runs left a process running
        (killed now, so that it cannot disturb the next)."""
        left = left_behind(self.root, self.spared)
        if left:
            raise Failure("left running after the case: %s" % left)

    def finish(self):
        """Called once after the last case, while the X server still runs."""

    def summary(self, results):
        """A text added to the summary line."""
        return ""

    # the pieces every case uses ---------------------------------------
    def with_env(self, env, case, wd):
        """Runs the case fn(suite, wd) with env added to the environment of
        every run it starts."""
        self.case_env = dict(env)
        try:
            return case(self, wd)
        finally:
            self.case_env = {}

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
        the suite's prefix. The pointer goes away from where its window will
        open."""
        self.pointer_away()
        full_env = private_env(self.screen.display, os.path.join(workdir, "home"))
        full_env.update(self.screen.run_env())
        full_env.update(self.case_env)
        full_env.update(env or {})
        run = EditorRun(self.args.editor, workdir, full_env,
                        self.command() if command is None else command, args)
        run.screen_then = self.screen.windows
        self.runs.append(run)
        return run

    def cli(self, wd, *args, prefix=(), timeout=60, stdin=None, program=None):
        """Runs a command without a window (--set, --restore, ...) as a
        script does, with no display, its home wd/home, stdin (bytes) on
        its standard input, program in place of the build's if given; gives
        (status, stdout bytes, stderr text)."""
        r = subprocess.run(list(prefix) + [os.path.abspath(program or self.args.editor)] +
                           [str(a) for a in args],
                           env=command_env(os.path.join(wd, "home")), cwd=wd,
                           capture_output=True, timeout=timeout,
                           **({"input": stdin} if stdin is not None
                              else {"stdin": subprocess.DEVNULL}))
        return r.returncode, r.stdout, r.stderr.decode(errors="replace")

    def start_cli(self, wd, name, args, prefix=()):
        """Starts a command as cli does, in the background: a run in its own
        folder wd/name (its output there), its home wd/home."""
        folder = os.path.join(wd, name)
        os.makedirs(folder)
        run = EditorRun(self.args.editor, folder, command_env(os.path.join(wd, "home")),
                        prefix, args)
        self.runs.append(run)
        return run.start()

    def pointer_away(self):
        """Moves the pointer to the screen's bottom-right corner, away from
        where a new window opens (the top-left corner, with no window
        manager): a run's window then opens with no pointer over it, wherever
        the case before left the pointer."""
        width, height = (int(n) for n in self.SCREEN.split("x")[:2])
        self.screen.xdotool("mousemove", width - 1, height - 1)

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
        """Waits for the run's editor window; gives it when it has the
        editor's size at scale, or None when the run ended first."""
        seen = []
        size = (EDITOR_SIZE[0] * scale, EDITOR_SIZE[1] * scale)

        def sized():
            w = self.screen.find(EDITOR_TITLE, run)
            seen[:] = [w]
            if w and (w.w, w.h) == size:
                w = self.screen.placed(w)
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
    whatever happened, may give a text to add to it, or raise Failure to
    fail the case. Gives [(name, verdict,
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
            try:
                extra = after_each(verdict) if after_each else None
            except Failure as e:
                extra, verdict = "; " + str(e), "FAIL"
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


def in_group(name, main_texts, group):
    """Whether the case name belongs to group: "main" (its name holds one of
    main_texts), "more" (it does not), or None (every case)."""
    return group is None or any(t in name for t in main_texts) == (group == "main")


def share_of(text):
    """K/N, 1 <= K <= N, as (K, N)."""
    try:
        k, n = (int(v) for v in text.split("/"))
    except ValueError:
        raise argparse.ArgumentTypeError("K/N, such as 1/2, not %r" % text)
    if not 1 <= k <= n:
        raise argparse.ArgumentTypeError("K/N with 1 <= K <= N, not %r" % text)
    return k, n


def after_case(suite, verdict):
    """The suite's own end of a case, then the check that nothing its runs
    started is left running."""
    said = suite.after_case(verdict)
    try:
        suite.left_behind()
    except Failure as e:
        raise Failure(str(e) + (said or ""))
    return said


def main(suite_class, doc=None):
    """The command line of a suite: --editor, --make-save, --only TEXT (the
    cases whose name holds it; repeatable), --cases main|more (the suite's
    main cases or the others), --share K/N (the K-th of every N cases, in
    their order: N tests that run side by side share a long suite), --keep
    (the work folders stay), and the suite's own options. Runs the suite in a private X server and gives the
    exit status."""
    p = argparse.ArgumentParser(description=doc,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--editor", required=True, help="the program to test")
    p.add_argument("--make-save", required=True, help="build/tools/make-save")
    p.add_argument("--only", action="append", default=[], metavar="TEXT",
                   help="run only the cases whose name contains TEXT")
    p.add_argument("--cases", choices=("main", "more"),
                   help="run only the suite's main cases, or only the others")
    p.add_argument("--share", type=share_of, metavar="K/N", default=(1, 1),
                   help="run only the K-th of every N cases (N tests share the suite)")
    p.add_argument("--keep", action="store_true", help="keep the work folders")
    p.add_argument("--desktop", choices=DESKTOPS,
                   help="run in a Wayland session of this compositor (headless, in a private "
                   "namespace) instead of a private Xvfb")
    p.add_argument("--wl-keys", help="build/tools/wayland/wl-keys (for --desktop sway)")
    suite_class.add_arguments(p)
    args = p.parse_args()
    needed = list(suite_class.tools(args))
    if args.desktop:
        needed = [t for t in needed if t != "Xvfb"] + list(wayland.tools(args.desktop))
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        print("FAILED: missing tool(s): %s (tools/install-deps.sh test installs them)"
              % ", ".join(missing))
        return 1

    if args.desktop and not inside_namespace():
        # the suite runs again inside its namespace, or is skipped here
        why = namespace_problem()
        if why is None:
            return run_in_namespace(sys.argv)
        results = [("a %s session" % args.desktop, "SKIP", why, None)]
        print("SKIP  %s: %s" % results[0][:3:2], flush=True)
        lines, status = verdict_status(results)
        print("\n".join(lines), flush=True)
        return status

    started = time.monotonic()
    results = []
    suite = None
    xdir = temp_dir(suite_class.WORK_PREFIX + "x-")
    try:
        suite_class.prepare(args)
        if args.desktop:
            server = desktop_session(args.desktop, xdir, suite_class.SCREEN, args)
        else:
            server = XServer(xdir, size=suite_class.SCREEN)
        with server:
            suite = suite_class(args, WaylandDisplay(server, args.x_win) if args.desktop
                                else suite_class.display(server.display, args))
            print("X display %s, work in %s" % (server.display, suite.root), flush=True)
            try:
                try:
                    cases = suite.cases()
                except Failure as e:
                    print("FAIL  listing the cases: %s" % e, flush=True)
                    results.append(("listing the cases", "FAIL", str(e), None))
                    cases = []
                k, n_shares = args.share
                cases = [c for i, c in enumerate(cases) if i % n_shares == k - 1]
                results += run_cases([(n, (lambda n=n, fn=fn: fn(suite, suite.case_dir(n))))
                                      for n, fn in cases
                                      if in_group(n, suite.MAIN, args.cases)],
                                     args.only, lambda v: after_case(suite, v))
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
