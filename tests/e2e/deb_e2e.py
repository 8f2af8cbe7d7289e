#!/usr/bin/env python3
"""The .deb, end to end: made by packaging/linux/make-deb.sh, checked by
lintian (--fail-on warning), desktop-file-validate and appstreamcli; then
installed with apt into a throwaway Debian root that the suite makes with
mmdebstrap, the installed editor opened there on a save through its desktop
entry (gio launch) as user nobody, run once as root, and removed again. The
root is of the release the package was made on; a package made on Debian 12
(the oldest release it is made for, so the one to ship) goes into a Debian
13 root as well, the same way. The machine that runs the suite is never
installed into: its packages are checked to be as they were at the start.

  deb_e2e.py --source DIR --deb-build DIR --editor /usr/bin/zkt-editor
             --make-save PATH --x-win PATH [--only TEXT]... [--keep]

The root needs root or sudo without a password (mmdebstrap --mode=root,
chroot, bind mounts of /proc, /sys, /dev and the X socket folder) and
Debian's archive (the root's packages and the editor's dependencies are
downloaded afresh): where either is missing, the cases that need the root
are skipped with the reason (exit status 77; a failure under CI=true). The
cases build on each other and run in order; the roots and their mounts are
gone at the end, whatever happened.
"""

import os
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
MANUAL = "/usr/share/man/man1/zkt-editor.1.gz"
INSTALLED = "/usr/bin/zkt-editor"
WINDOW_PROGRAM = "/usr/libexec/zkt-editor/zkt-editor-window"
COMPLETION = "/usr/share/bash-completion/completions/zkt-editor"
LOG_BESIDE = "/usr/bin/Kdebug.txt"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# The releases a package made on a release is installed into: its own, and
# the newer ones it is made to run on.
ALSO_INTO = {"bookworm": ("trixie",)}
# gio for the menu entry; setpriv is in util-linux, which every root has
ROOT_PACKAGES = "ca-certificates,libglib2.0-bin"
ROOT_MOUNTS = ("proc", "sys", "dev", "dev/pts", "tmp/.X11-unix")


def this_release():
    """The code name of the Debian release this machine runs, from
    /etc/os-release."""
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError as e:
        raise h.Failure("/etc/os-release: %s" % e)
    name = fields.get("VERSION_CODENAME", "").strip('"')
    if not name:
        raise h.Failure("/etc/os-release names no release (VERSION_CODENAME)")
    return name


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


def host_package_state():
    """What this machine has of the package: its dpkg status and whether
    the installed program's path exists."""
    status, out, _ = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", PACKAGE])
    return (out.strip() if status == 0 else "not known to dpkg",
            os.path.lexists(INSTALLED))


def debian_mirror():
    """The mirror this machine's apt uses, for the root; None for
    mmdebstrap's own choice."""
    for path in ("/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"):
        try:
            with open(path) as f:
                for line in f:
                    words = line.split()
                    if words[:1] == ["URIs:"] and len(words) > 1:
                        return words[1]
                    if words[:1] == ["deb"] and len(words) > 2:
                        return words[1] if not words[1].startswith("[") else words[2]
        except OSError:
            continue
    return None


def mounts_under(path):
    """The mount points at or below path, from /proc/self/mountinfo."""
    path = os.path.realpath(path)
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split()[4].replace("\\040", " ")
            if point == path or point.startswith(path + "/"):
                found.append(point)
    return found


class ThrowawayRoot:
    """A fresh Debian root, made with mmdebstrap in the suite's work folder,
    with /proc, /sys, /dev and the X socket folder of this machine bound in;
    commands run in it as root through chroot."""

    def __init__(self, folder, release):
        self.path = os.path.join(folder, "root")
        self.log = os.path.join(folder, "mmdebstrap.log")
        self.release = release
        self.files = None          # dpkg -L in the root after installing

    def make(self):
        """Makes the root; gives (True, "") or (False, why it could not be
        made)."""
        mirror = debian_mirror()
        command = h.privileged(["mmdebstrap", "--mode=root", "--variant=apt",
                                "--include=" + ROOT_PACKAGES, self.release, self.path]
                               + ([mirror] if mirror else []))
        try:
            r = subprocess.run(command, capture_output=True, timeout=1200)
        except (OSError, subprocess.TimeoutExpired) as e:
            return False, "mmdebstrap could not make a Debian root: %s" % e
        with open(self.log, "wb") as f:
            f.write(r.stdout + r.stderr)
        if r.returncode != 0:
            tail = (r.stdout + r.stderr).decode(errors="replace").strip().splitlines()[-4:]
            return False, ("mmdebstrap could not make a Debian root (%d; Debian's archive "
                           "%s out of reach?): %s" % (r.returncode, mirror or "",
                                                      " | ".join(tail)))
        for m in ROOT_MOUNTS:
            if not os.path.isdir("/" + m):
                continue
            status, _, err = run(h.privileged(["mkdir", "-p", os.path.join(self.path, m)]))
            status, _, err = run(h.privileged(["mount", "--bind", "/" + m,
                                               os.path.join(self.path, m)]))
            if status != 0:
                raise h.Failure("mount --bind /%s into the root failed: %s" % (m, err))
        return True, ""

    def host_path(self, inside):
        """This machine's path of a path inside the root."""
        return self.path + inside

    def command(self, words, env=None):
        """words as a command run in the root as root, with env as its whole
        environment if given."""
        env_words = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())] \
            if env is not None else []
        return h.privileged(["chroot", self.path] + env_words + list(words))

    def run(self, words, env=None, timeout=600):
        return run(self.command(words, env), timeout=timeout)

    def remove(self):
        """Unmounts what was bound in and, only once nothing is mounted below
        it any more, deletes the root; gives what could not be done."""
        for point in sorted(mounts_under(self.path), key=len, reverse=True):
            run(h.privileged(["umount", "--lazy", point]))
        left = mounts_under(self.path)
        if left:
            return ["still mounted, so the root at %s was kept: %s" % (self.path, left)]
        if os.path.lexists(self.path):
            status, _, err = run(h.privileged(["rm", "-rf", "--one-file-system", "--",
                                               self.path]))
            if status != 0:
                return ["the root could not be deleted: %s" % err.strip()]
        return []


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
    TOOLS = h.Suite.TOOLS + ("dpkg-deb", "lintian", "desktop-file-validate",
                             "appstreamcli", "mmdebstrap")

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("--source", required=True, help="the repository")
        parser.add_argument("--deb-build", required=True,
                            help="the build folder for the package")

    def __init__(self, args, screen):
        super().__init__(args, screen)
        self.deb = None            # the package, once made
        self.roots = {}            # release: its throwaway root, once made
        self.no_root = None        # why no root can be made
        self.host_before = host_package_state()
        self.removal_problems = []

    def cases(self):
        made_on = this_release()
        cases = [("the package is made and passes lintian and the validators", case_made)]
        for release in (made_on,) + ALSO_INTO.get(made_on, ()):
            cases += [(name % release, (lambda s, wd, fn=fn, r=release: fn(s, wd, r)))
                      for name, fn in RELEASE_CASES]
        return cases + [("this machine's packages are as they were", case_host_untouched)]

    def installed(self, release):
        """The root of release, with the package installed in it."""
        throwaway = self.roots.get(release)
        if throwaway is None or throwaway.files is None:
            if self.no_root:
                raise h.Skip(self.no_root)
            raise h.Failure("the package is not installed in the %s root (its case failed "
                            "or did not run)" % release)
        return throwaway

    def finish(self):
        # The roots' mounts first: nothing of this machine may stay bound
        # into a folder that is deleted.
        for throwaway in self.roots.values():
            problems = throwaway.remove()
            self.removal_problems += problems
            for p in problems:
                print("deb_e2e: " + p, flush=True)

    def cleanup(self):
        if any(mounts_under(t.path) for t in self.roots.values()):
            print("deb_e2e: the work folder %s was kept: something is still mounted in it"
                  % self.root, flush=True)
            return
        super().cleanup()


def case_made(suite, wd):
    # Made under umask 002, a normal user's on Debian 13: the modes of the
    # package's files and folders must be its own (lintian says if not).
    umask = os.umask(0o002)
    try:
        status, out, err = run([os.path.join(suite.args.source, "packaging/linux/make-deb.sh"),
                                suite.args.deb_build], timeout=900)
    finally:
        os.umask(umask)
    if status != 0:
        raise h.Failure("make-deb.sh failed (%d): %s" % (status, err[-2000:]))
    suite.deb = out.strip().splitlines()[-1]
    problems = []
    # lintian leaves a scratch file in TMPDIR: this case's folder
    status, out, err = run(["lintian", "--fail-on", "warning", suite.deb],
                           env=dict(os.environ, TMPDIR=wd))
    said = [line for line in out.splitlines() if line[:2] in ("E:", "W:", "I:", "N:", "P:")]
    if status != 0 or any(line[:2] in ("E:", "W:") for line in said):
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
    return "%s, %d bytes; lintian --fail-on warning: %s" % (
        os.path.basename(suite.deb), os.path.getsize(suite.deb),
        "; ".join(said) or "nothing to say")


def case_install(suite, wd, release):
    root, why = can_be_root()
    if not root:
        suite.no_root = "no throwaway root can be made: " + why
        raise h.Skip(suite.no_root)
    if suite.deb is None:
        raise h.Failure("no package: its case failed or did not run")
    throwaway = suite.roots[release] = ThrowawayRoot(wd, release)
    made, why = throwaway.make()
    if not made:
        suite.no_root = why
        raise h.Skip(why)
    inside = "/tmp/package/" + os.path.basename(suite.deb)
    os.makedirs(os.path.dirname(throwaway.host_path(inside)))
    with open(suite.deb, "rb") as src, open(throwaway.host_path(inside), "wb") as dst:
        dst.write(src.read())
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
           "LANG": "C.UTF-8"}
    status, out, err = throwaway.run(["apt-get", "update", "-q"], env, timeout=900)
    if status != 0:
        suite.no_root = "apt-get update in the root failed (Debian's archive out of " \
                        "reach?): " + err.strip()[-500:]
        raise h.Skip(suite.no_root)
    status, out, err = throwaway.run(["apt-get", "install", "-y", "-q",
                                       "--no-install-recommends", inside], env, timeout=1200)
    if status != 0:
        raise h.Failure("apt-get install of the package in the root failed (%d): %s %s"
                        % (status, out[-1500:], err[-1500:]))
    status, out, err = throwaway.run(["dpkg", "-L", PACKAGE], env)
    if status != 0:
        raise h.Failure("dpkg -L in the root failed: " + err)
    throwaway.files = [line for line in out.splitlines() if line.startswith("/")]
    missing = [p for p in (INSTALLED, WINDOW_PROGRAM, COMPLETION, DESKTOP, METAINFO, MANUAL) if p not in throwaway.files]
    if missing:
        raise h.Failure("not installed: %s" % missing)
    status, version, _ = throwaway.run(["dpkg-query", "-W", "-f", "${Version}", PACKAGE],
                                        env)
    return "version %s in a fresh %s root, %d paths" % (version, release,
                                                        len(throwaway.files))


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


def case_folder(throwaway, wd):
    """A folder for the case inside the root, under its /tmp (open to all),
    as (its path inside, this machine's path of it)."""
    inside = "/tmp/" + os.path.basename(wd)
    host = throwaway.host_path(inside)
    os.makedirs(host)
    os.chmod(host, 0o755)
    return inside, host


def env_inside(suite, inside, host, home):
    """The private environment of a run in the root, its home made at home
    (inside the case folder), with the paths as the root sees them."""
    env = h.private_env(suite.screen.display, os.path.join(host, home))
    return {k: v.replace(host, inside) for k, v in env.items()}


def case_menu_entry(suite, wd, release):
    throwaway = suite.installed(release)
    inside, host = case_folder(throwaway, wd)
    save_host = suite.save(host, "--stat", "50=255")
    save = inside + "/" + os.path.basename(save_host)
    before = h.snapshot(save_host)
    env = env_inside(suite, inside, host, "home")
    h.give_to_nobody(host)
    # gio hands its output files on to the editor: files, not pipes, that
    # nobody waits on to close
    said = os.path.join(wd, "gio.out")
    try:
        with open(said, "wb") as out:
            status = subprocess.run(
                throwaway.command(["setpriv", "--reuid", "nobody", "--regid", "nogroup",
                                    "--clear-groups", "--", "env", "-i"]
                                   + ["%s=%s" % kv for kv in sorted(env.items())]
                                   + ["gio", "launch", DESKTOP, save]),
                stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=60).returncode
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
    problems = h.file_problems(save_host, before, h.stepped(before["data"], {50: +1}))
    log = env["XDG_STATE_HOME"] + "/zkt-editor/Kdebug.txt"
    status, logged, err = run(h.privileged(["cat", throwaway.host_path(log)]))
    if status != 0:
        problems.append("no log in the user's state folder: %s" % err.strip())
    elif logged != "\nThis program":
        problems.append("the log holds %r" % logged)
    if os.path.lexists(throwaway.host_path(LOG_BESIDE)):
        problems.append("%s exists" % LOG_BESIDE)
    if problems:
        raise h.Failure("; ".join(problems))
    return "as user nobody in the root: one edit written back, log %s" % log


def case_root_log(suite, wd, release):
    """Root may write into /usr/bin: the installed program must still keep
    its log out of it."""
    throwaway = suite.installed(release)
    inside, host = case_folder(throwaway, wd)
    save_host = suite.save(host, "--stat", "50=255")
    save = inside + "/" + os.path.basename(save_host)
    before = h.snapshot(save_host)
    env = env_inside(suite, inside, host, "roothome")
    with open(os.path.join(wd, "stderr"), "wb") as err:
        proc = subprocess.Popen(throwaway.command([INSTALLED, save], env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err)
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
    problems += h.file_problems(save_host, before, h.stepped(before["data"], {50: +1}))
    if os.path.lexists(throwaway.host_path(LOG_BESIDE)):
        problems.append("the log went beside the program, into %s" % LOG_BESIDE)
    log = env["XDG_STATE_HOME"] + "/zkt-editor/Kdebug.txt"
    status, logged, _ = run(h.privileged(["cat", throwaway.host_path(log)]))
    if status != 0 or logged != "\nThis program":
        problems.append("root's state folder log: %r" % (logged if status == 0 else
                                                         "missing"))
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit 0, one edit written back, log in %s, none in /usr/bin" % log


def case_remove(suite, wd, release):
    throwaway = suite.installed(release)
    files = throwaway.files
    status, out, err = throwaway.run(["dpkg", "-r", PACKAGE],
                                      {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
    if status != 0:
        raise h.Failure("dpkg -r in the root failed (%d): %s %s" % (status, out, err))
    throwaway.files = None
    left = []
    for path in files + [LOG_BESIDE]:
        there = throwaway.host_path(path)
        if not os.path.lexists(there):
            continue
        if os.path.isdir(there) and not os.path.islink(there):
            # A folder stays when another package owns it or it holds
            # something else.
            owned, _, _ = throwaway.run(["dpkg-query", "-S", path])
            if owned == 0 or os.listdir(there):
                continue
        left.append(path)
    status, out, _ = throwaway.run(["dpkg-query", "-W", "-f", "${Status}", PACKAGE])
    if status == 0 and "install ok installed" in out:
        left.insert(0, "the package is still installed")
    if left:
        raise h.Failure("left behind in the root: %s" % left)
    return "removed; none of its %d paths is left but shared folders" % len(files)


# The cases run in the root of each release, in order; "%s" is the release.
RELEASE_CASES = [
    ("apt installs it into a throwaway Debian %s root", case_install),
    ("%s: opened from its menu entry by user nobody: one edit, Escape", case_menu_entry),
    ("%s: run as root, the installed program logs in the state folder", case_root_log),
    ("%s: dpkg -r leaves nothing of it behind", case_remove)]


def case_host_untouched(suite, wd):
    """The package went into the throwaway root only: this machine's dpkg
    knows the package as it did at the start, and its program's path is as
    it was."""
    now = host_package_state()
    if now != suite.host_before:
        raise h.Failure("this machine's %s was %s, now %s" % (PACKAGE, suite.host_before,
                                                              now))
    return "dpkg on this machine: %s; %s %s" % (
        now[0], INSTALLED, "exists, as before" if now[1] else "does not exist")


if __name__ == "__main__":
    sys.exit(h.main(DebSuite, __doc__))
