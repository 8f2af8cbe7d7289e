#!/usr/bin/env python3
"""The .deb, end to end: made by packaging/linux/make-deb.sh, checked by
lintian, desktop-file-validate and appstreamcli, installed into this machine
with dpkg, the installed editor opened on a save through its desktop entry
(gio launch) as an unprivileged user, run once as root, and removed again.

  deb_e2e.py --source DIR --deb-build DIR --editor /usr/bin/zkt-editor
             --make-save PATH --x-win PATH [--only TEXT]... [--keep]

Installing needs root or sudo without a password: without either, the cases
that need it are skipped (exit status 77). A machine where a package named
zkt-editor is installed already is left alone (skipped too). The cases
build on each other and run in order.
"""

import os
import pwd
import grp
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

PACKAGE = "zkt-editor"
APP_ID = "org.zkteditor.Editor"
DESKTOP = "/usr/share/applications/%s.desktop" % APP_ID
METAINFO = "/usr/share/metainfo/%s.metainfo.xml" % APP_ID
INSTALLED = "/usr/bin/zkt-editor"
LOG_BESIDE = "/usr/bin/Kdebug.txt"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
DPKG_LOCK_WAIT = 180     # seconds to wait for another apt or dpkg to finish


def run(command, timeout=600, env=None):
    """Runs command; gives (status, standard output, standard error)."""
    try:
        r = subprocess.run(command, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise h.Failure("%s did not finish within %ds" % (" ".join(command), timeout))
    except OSError as e:
        raise h.Failure("%s: %s" % (command[0], e))
    return (r.returncode, r.stdout.decode(errors="replace"),
            r.stderr.decode(errors="replace"))


def can_be_root():
    """(True, "") when this suite can act as root; else (False, why not)."""
    if os.geteuid() == 0:
        return True, ""
    try:
        status, _, err = run(["sudo", "-n", "true"], timeout=30)
    except h.Failure as e:
        return False, str(e)
    return status == 0, "neither root nor sudo without a password: %s" % err.strip()


def dpkg(*args):
    """dpkg as root; waits while another dpkg or apt holds the lock."""
    deadline = time.monotonic() + DPKG_LOCK_WAIT
    while True:
        status, out, err = run(h.privileged(["dpkg"] + list(args)))
        if status == 0 or "lock" not in err or time.monotonic() > deadline:
            return status, out, err
        time.sleep(2)


def installed_version():
    status, out, _ = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", PACKAGE])
    return out.split()[-1] if status == 0 and "install ok installed" in out else None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def editor_processes(save):
    """The pids of the editors running on save (looked up in /proc)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if len(argv) >= 2 and os.path.basename(argv[0]) == b"zkt-editor" \
                and argv[1] == os.fsencode(save):
            found.append(int(pid))
    return found


class DebSuite(h.Suite):
    WORK_PREFIX = "zkt-deb-"
    TOOLS = h.Suite.TOOLS + ("dpkg", "dpkg-deb", "lintian", "desktop-file-validate",
                             "appstreamcli", "gio", "setpriv")

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("--source", required=True, help="the repository")
        parser.add_argument("--deb-build", required=True,
                            help="the build folder for the package")

    def __init__(self, args, screen):
        super().__init__(args, screen)
        self.deb = None            # the package, once made
        self.files = None          # dpkg -L after installing
        self.not_installed = None  # why the installed cases cannot run

    def cases(self):
        return [("the package is made and passes lintian and the validators", case_made),
                ("dpkg -i installs it", case_install),
                ("opened from its menu entry by an unprivileged user: one edit, Escape",
                 case_menu_entry),
                ("run as root, the installed program logs in the state folder",
                 case_root_log),
                ("dpkg -r leaves nothing of it behind", case_remove)]

    def need_installed(self):
        if self.files is None:
            if self.not_installed:
                raise h.Skip(self.not_installed)
            raise h.Failure("the package is not installed (its case failed or did "
                            "not run)")

    def finish(self):
        # A failed or interrupted run must not leave the package on the machine.
        if self.files is not None:
            dpkg("-r", PACKAGE)
            if os.path.exists(LOG_BESIDE):
                run(h.privileged(["rm", "-f", LOG_BESIDE]))


def case_made(suite, wd):
    status, out, err = run([os.path.join(suite.args.source, "packaging/linux/make-deb.sh"),
                            suite.args.deb_build], timeout=900)
    if status != 0:
        raise h.Failure("make-deb.sh failed (%d): %s" % (status, err[-2000:]))
    suite.deb = out.strip().splitlines()[-1]
    problems = []
    status, out, err = run(["lintian", "--fail-on", "error", suite.deb])
    said = [line for line in out.splitlines() if line[:2] in ("E:", "W:", "I:")]
    if status != 0 or any(line.startswith("E:") for line in said):
        problems.append("lintian (%d): %s %s" % (status, out, err))
    tree = os.path.join(wd, "tree")
    status, _, err = run(["dpkg-deb", "-x", suite.deb, tree])
    if status != 0:
        raise h.Failure("dpkg-deb -x failed: " + err)
    for command in (["desktop-file-validate", tree + DESKTOP],
                    ["appstreamcli", "validate", "--no-net", tree + METAINFO]):
        status, out, err = run(command)
        # desktop-file-validate says nothing when all is well
        if status != 0 or (command[0] == "desktop-file-validate" and (out + err).strip()):
            problems.append("%s (%d): %s %s" % (command[0], status, out, err))
    for size in ICON_SIZES:
        icon = "%s/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (tree, size, size, APP_ID)
        got = png_size(icon) if os.path.exists(icon) else "missing"
        if got != (size, size):
            problems.append("icon %dx%d: %s" % (size, size, got))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%s, %d bytes; lintian: %s" % (os.path.basename(suite.deb),
                                          os.path.getsize(suite.deb),
                                          "; ".join(said) or "nothing to say")


def case_install(suite, wd):
    root, why = can_be_root()
    if not root:
        suite.not_installed = why
        raise h.Skip(why)
    there = installed_version()
    if there:
        suite.not_installed = ("%s %s is installed on this machine already; the test "
                               "would replace and remove it" % (PACKAGE, there))
        raise h.Skip(suite.not_installed)
    if suite.deb is None:
        raise h.Failure("no package: its case failed or did not run")
    status, out, err = dpkg("-i", suite.deb)
    if status != 0:
        dpkg("-r", PACKAGE)
        raise h.Failure("dpkg -i failed (%d): %s %s" % (status, out, err))
    status, out, err = run(["dpkg", "-L", PACKAGE])
    if status != 0:
        raise h.Failure("dpkg -L failed: " + err)
    suite.files = [line for line in out.splitlines() if line.startswith("/")]
    missing = [p for p in (INSTALLED, DESKTOP, METAINFO) if p not in suite.files]
    if missing:
        raise h.Failure("not installed: %s" % missing)
    status, out, err = run(["man", "-w", "zkt-editor"])
    if status != 0:
        raise h.Failure("man finds no zkt-editor(1): " + err)
    return "version %s, %d paths" % (installed_version(), len(suite.files))


def as_unprivileged(wd):
    """The command prefix and (uid, gid) of the unprivileged user who opens
    the save: when the suite runs as root, user nobody (setpriv); else the
    suite's own user."""
    if os.geteuid() != 0:
        return [], (os.getuid(), os.getgid())
    nobody = pwd.getpwnam("nobody")
    group = grp.getgrgid(nobody.pw_gid).gr_name
    return (["setpriv", "--reuid", "nobody", "--regid", group, "--clear-groups"],
            (nobody.pw_uid, nobody.pw_gid))


def give(path, owner):
    """Hands path (and what is under it) to owner (uid, gid)."""
    if os.geteuid() == 0:
        for folder, dirs, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.chown(name, *owner)


def end_editors(save):
    """Ends any editor still running on save (a failed case's), by its pid."""
    for pid in editor_processes(save):
        run(h.privileged(["kill", "-KILL", str(pid)]))


def wait_gone(suite, save, timeout):
    """Waits until no editor runs on save; fails otherwise."""
    deadline = time.monotonic() + timeout
    while editor_processes(save):
        if time.monotonic() > deadline:
            raise h.Failure("the editor did not end within %ds after Escape" % timeout)
        time.sleep(h.POLL)


def edit_in_window(suite, wd, save, still=None):
    """The editor window, as a person finds it: drawn, no open-file dialog
    first; F1, one step of DAZE, Escape."""
    def sized():
        w = suite.screen.find(h.EDITOR_TITLE)
        return w if w and (w.w, w.h) == h.EDITOR_SIZE else None
    window = suite.screen.wait_for(sized, suite.FIRST_WINDOW_TIMEOUT, still=still,
                                   describe="the editor window")
    if window is None:
        return "the editor ended without a window"
    if suite.screen.find(h.CHOOSER_TITLE):
        raise h.Failure("the open-file dialog showed")
    if not h.wait_drawn(suite.screen, window):
        raise h.Failure("the editor window was never drawn")
    h.point_and_wait(suite.screen, window, *h.PANEL_SPOT)    # it takes input
    suite.screen.keys("F1")
    suite.steps(window, [h.DAZE, ("raise", 1)])
    suite.escape(window)
    return None


def case_menu_entry(suite, wd):
    suite.need_installed()
    prefix, owner = as_unprivileged(wd)
    save = suite.save(wd, "--stat", "50=255")
    before = h.snapshot(save)
    home = os.path.join(wd, "home")
    env = h.private_env(suite.screen.display, home)
    give(wd, owner)
    # gio hands its output files on to the editor: files, not pipes, that
    # nobody waits on to close
    said = os.path.join(wd, "gio.out")
    try:
        with open(said, "wb") as out:
            status = subprocess.run(prefix + ["gio", "launch", DESKTOP, save], env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    timeout=60).returncode
        with open(said, errors="replace") as f:
            said = f.read().strip()
        if status != 0:
            raise h.Failure("gio launch failed (%d): %s" % (status, said))
        trouble = edit_in_window(suite, wd, save)
        if trouble:
            raise h.Failure(trouble + "; gio said %r" % said)
        wait_gone(suite, save, suite.EXIT_TIMEOUT)
    finally:
        end_editors(save)
    problems = h.file_problems(save, before, h.stepped(before["data"], {50: +1}))
    log = os.path.join(env["XDG_STATE_HOME"], "zkt-editor", "Kdebug.txt")
    try:
        with open(log, "rb") as f:
            logged = f.read()
        if logged != b"\nThis program":
            problems.append("the log holds %r" % logged)
    except OSError as e:
        problems.append("no log in the user's state folder: %s" % e)
    if os.path.exists(LOG_BESIDE):
        problems.append("%s exists" % LOG_BESIDE)
    if problems:
        raise h.Failure("; ".join(problems))
    return "as uid %d: one edit written back, log %s" % (owner[0], log)


def case_root_log(suite, wd):
    """Root may write into /usr/bin: the installed program must still keep
    its log out of it."""
    suite.need_installed()
    save = suite.save(wd, "--stat", "50=255")
    before = h.snapshot(save)
    env = h.private_env(suite.screen.display, os.path.join(wd, "roothome"))
    command = h.privileged(["env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())]
                           + [INSTALLED, save])
    with open(os.path.join(wd, "stderr"), "wb") as err:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
    try:
        trouble = edit_in_window(suite, wd, save, still=lambda: proc.poll() is None)
        if trouble:
            raise h.Failure(trouble)
        status = proc.wait(suite.EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise h.Failure("the editor did not end within %ds after Escape"
                        % suite.EXIT_TIMEOUT)
    finally:
        if proc.poll() is None:
            end_editors(save)
            proc.wait()
    problems = [] if status == 0 else ["exit %s" % status]
    problems += h.file_problems(save, before, h.stepped(before["data"], {50: +1}))
    if os.path.exists(LOG_BESIDE):
        problems.append("the log went beside the program, into %s" % LOG_BESIDE)
        run(h.privileged(["rm", "-f", LOG_BESIDE]))
    log = os.path.join(env["XDG_STATE_HOME"], "zkt-editor", "Kdebug.txt")
    status, logged, _ = run(h.privileged(["cat", log]))
    if status != 0 or logged != "\nThis program":
        problems.append("root's state folder log: %r" % (logged if status == 0 else
                                                         "missing"))
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 0, one edit written back, log in %s, none in /usr/bin" % log


def case_remove(suite, wd):
    suite.need_installed()
    files = suite.files
    status, out, err = dpkg("-r", PACKAGE)
    if status != 0:
        raise h.Failure("dpkg -r failed (%d): %s %s" % (status, out, err))
    suite.files = None
    left = []
    for path in files + [LOG_BESIDE]:
        if not os.path.lexists(path):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            # A folder stays when another package owns it or it holds
            # something else.
            owned, _, _ = run(["dpkg-query", "-S", path])
            if owned == 0 or os.listdir(path):
                continue
        left.append(path)
    if installed_version():
        left.insert(0, "the package is still installed")
    if left:
        raise h.Failure("left behind: %s" % left)
    return "removed; none of its %d paths is left but shared folders" % len(files)


if __name__ == "__main__":
    sys.exit(h.main(DebSuite, __doc__))
