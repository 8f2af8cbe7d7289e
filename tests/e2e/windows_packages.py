#!/usr/bin/env python3
"""The Windows installer and the portable zip, checked as a person would
use them: the installer run silently under Wine in a prefix of its own,
made fresh for this run; the installed program started with a save as its
argument, one value stepped, Escape, the save's bytes checked; the
shortcut and the "Apps" entry read back; the uninstaller run silently and
nothing of ours left behind; the zip's contents.

  windows_packages.py --editor BUILT.exe --make-save PATH
                      --packages DIR --package-version VERSION
                      [--only NAME]... [--keep]

DIR holds zkt-editor-VERSION-TAG-setup.exe and zkt-editor-VERSION-TAG.zip
(TAG win32 or win64, the architecture of BUILT.exe), as
packaging/windows/make-packages.sh makes them. The cases run in order: the
program is started and uninstalled where the installer put it.
"""

import os
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import harness as h  # noqa: E402
import wine_e2e as w  # noqa: E402

INSTALL_DIR = r"C:\Program Files\zkt-editor"
PROGRAM = INSTALL_DIR + r"\zkt-editor.exe"
UNINSTALLER = INSTALL_DIR + r"\uninstall.exe"
SHORTCUT = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ZKT Editor.lnk"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\zkt-editor"
SETUP_TIMEOUT = 120
# The folders whose every file is compared before the install and after the
# uninstall.
WATCHED = (r"C:\Program Files", r"C:\Program Files (x86)",
           r"C:\ProgramData\Microsoft\Windows\Start Menu")


def the_registry_key(suite):
    """The values of the Uninstall key as `reg query` shows them, or None
    when there is no such key."""
    r = subprocess.run([suite.wine, "reg", "query", UNINSTALL_KEY], env=suite.env(),
                       capture_output=True, timeout=60)
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.decode("utf-8", errors="replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2])
    return values


class PackagesSuite(w.WineSuite):
    WORK_PREFIX = "zkt-winpkg-"

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--packages", required=True,
                            help="the folder with the installer and the zip")
        parser.add_argument("--package-version", required=True,
                            help="the version the packages must carry")

    @classmethod
    def prepare(cls, args):
        try:
            arch = w.wine_arch(args.editor)
        except OSError as err:
            raise h.Failure("cannot read %s: %s" % (args.editor, err))
        base = "zkt-editor-%s-%s" % (args.package_version, arch)   # win32 or win64
        cls.installer = os.path.join(args.packages, base + "-setup.exe")
        cls.zip = os.path.join(args.packages, base + ".zip")
        for path in (cls.installer, cls.zip):
            if not os.path.isfile(path):
                raise h.Failure("no %s (packaging/windows/make-packages.sh makes it); %s "
                                "holds %s" % (os.path.basename(path), args.packages,
                                              sorted(os.listdir(args.packages))
                                              if os.path.isdir(args.packages) else "nothing"))
        if w.wine_arch(cls.installer) != arch:
            raise h.Failure("%s is not for %s like %s" % (cls.installer, arch, args.editor))
        # A prefix of its own, made fresh: nothing installed before.
        started = time.monotonic()
        cls.prefix = h.temp_dir("zkt-winpkg-prefix-")
        cls.wine = w.wine_environment(cls.prefix, arch)
        if not shutil.which(cls.wine):
            raise h.Failure("missing tool: %s (tools/mingw/install-deps.sh installs it)"
                            % cls.wine)
        print("%s prefix %s made, programs run with %s (%.0fs); packages %s, %s"
              % (arch, cls.prefix, cls.wine, time.monotonic() - started,
                 os.path.basename(cls.installer), os.path.basename(cls.zip)), flush=True)

    def cases(self):
        self.before = None      # the watched files before the install
        self.program = None     # when set, runs start this program in place
        return [
            ("the installer with /S installs the program, its shortcut and its Apps entry",
             case_install),
            ("the installed program opens the save named as its argument",
             case_installed_program),
            ("the uninstaller with /S leaves nothing of ours", case_uninstall),
            ("the zip holds the built program and a read-me", case_zip),
        ]

    def cleanup(self):
        super().cleanup()
        shutil.rmtree(self.prefix, ignore_errors=True)

    def new_run(self, workdir, args=(), env=None, command=None):
        run = super().new_run(workdir, args, env, command)
        if self.program:
            run.exe = self.program
        return run

    # Wine pieces ------------------------------------------------------
    def env(self):
        return h.private_env(self.screen.display, os.path.join(self.root, "home"))

    def unix(self, windows_path):
        """Where a C: path of the prefix is on this machine."""
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def run_silently(self, program, what):
        """Runs an installer or uninstaller with /S and gives its exit status."""
        r = subprocess.run([self.wine, program, "/S"], env=self.env(), capture_output=True,
                           timeout=SETUP_TIMEOUT)
        if r.returncode != 0:
            raise h.Failure("%s /S: exit %d, %s" % (what, r.returncode,
                                                     r.stderr.decode(errors="replace")[-300:]))

    def files(self):
        """Every file and folder under the watched folders."""
        found = set()
        for top in WATCHED:
            root = self.unix(top)
            for folder, dirs, names in os.walk(root):
                for name in dirs + names:
                    found.add(os.path.relpath(os.path.join(folder, name), self.prefix))
        return found


def case_install(suite, wd):
    suite.before = suite.files()
    suite.run_silently(suite.installer, "the installer")
    problems = []
    with open(suite.args.editor, "rb") as f:
        built = f.read()
    for path in (PROGRAM, UNINSTALLER, SHORTCUT):
        if not os.path.isfile(suite.unix(path)):
            problems.append("no %s" % path)
    if not problems:
        with open(suite.unix(PROGRAM), "rb") as f:
            if f.read() != built:
                problems.append("%s is not the built program" % PROGRAM)
        with open(suite.unix(SHORTCUT), "rb") as f:
            link = f.read()
        if PROGRAM.encode() not in link and PROGRAM.encode("utf-16-le") not in link:
            problems.append("the shortcut does not point at %s" % PROGRAM)
    values = the_registry_key(suite)
    if values is None:
        raise h.Failure("; ".join(problems + ["no registry key %s" % UNINSTALL_KEY]))
    want = {
        "DisplayName": ("REG_SZ", "ZKT Editor"),
        "DisplayVersion": ("REG_SZ", suite.args.package_version),
        "Publisher": ("REG_SZ", "The zkt-editor developers"),
        "InstallLocation": ("REG_SZ", INSTALL_DIR),
        "DisplayIcon": ("REG_SZ", PROGRAM + ",0"),
        "UninstallString": ("REG_SZ", '"%s"' % UNINSTALLER),
        "QuietUninstallString": ("REG_SZ", '"%s" /S' % UNINSTALLER),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    for name, value in want.items():
        if values.get(name) != value:
            problems.append("%s is %s, expected %s" % (name, values.get(name), value))
    # In KiB: the program and the uninstaller.
    kind, size = values.get("EstimatedSize", (None, "0"))
    kib = sum(os.path.getsize(suite.unix(p)) for p in (PROGRAM, UNINSTALLER)
              if os.path.isfile(suite.unix(p))) / 1024
    if kind != "REG_DWORD" or abs(int(size, 16) - kib) > 1:
        problems.append("EstimatedSize is %s %s, expected %d KiB" % (kind, size, kib))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%s, %s and the Uninstall key (%d values) in place" % (
        PROGRAM, os.path.basename(SHORTCUT), len(values))


def case_installed_program(suite, wd):
    """The program where the installer put it, with the save's Windows path
    as its one argument: its window comes up with no open-file dialog. One
    click on the first list's "+" steps its first line, selected from the
    start (one click: keys typed into the list are the flakier input under
    Wine)."""
    path = suite.save(wd, "--stat", "0=255", name="save.dat")
    before = h.snapshot(path)
    want = bytearray(before["data"])
    want[27390], want[27391] = 0x00, 0x01       # entry 0: 255 + 1
    installed = suite.unix(PROGRAM)
    if not os.path.isfile(installed):
        raise h.Failure("nothing installed at %s" % PROGRAM)
    suite.program = installed
    try:
        run, first = suite.start(wd, args=(w.windows_path(path),),
                                 titles=(h.EDITOR_TITLE, h.CHOOSER_TITLE))
    finally:
        suite.program = None
    if first is None:
        raise h.Failure("no window; " + run.describe())
    if first.name == h.CHOOSER_TITLE:
        raise h.Failure("the open-file dialog showed although a save was named")
    window = suite.editor_window(run)
    if window is None or not suite.ready(run, window):
        raise h.Failure("the editor window never took input; " + run.describe())
    suite.steps(window, [("raise", 0)])
    return "no dialog, " + suite.close_and_check(run, window, path, before, bytes(want))


def case_uninstall(suite, wd):
    if suite.before is None:
        raise h.Failure("nothing to compare with: the install case did not run")
    uninstaller = suite.unix(UNINSTALLER)
    if not os.path.isfile(uninstaller):
        raise h.Failure("no %s" % UNINSTALLER)
    suite.run_silently(UNINSTALLER, "the uninstaller")
    seen = {}

    def gone():
        # The uninstaller goes on from a copy of itself after the one
        # started has ended.
        seen["new"] = sorted(suite.files() - suite.before)
        seen["missing"] = sorted(suite.before - suite.files())
        seen["key"] = the_registry_key(suite)
        return not seen["new"] and not seen["missing"] and seen["key"] is None
    try:
        suite.screen.wait_for(gone, 60, describe="the uninstall to finish")
    except h.Failure:
        raise h.Failure("60s after the uninstall: left behind %s; gone that was there "
                        "before %s; Uninstall key %s" % (seen["new"], seen["missing"],
                                                         seen["key"]))
    return "Program Files and the Start menu as before the install, no Uninstall key"


def case_zip(suite, wd):
    with open(suite.args.editor, "rb") as f:
        built = f.read()
    problems = []
    with zipfile.ZipFile(suite.zip) as z:
        names = sorted(z.namelist())
        if names != ["README.txt", "zkt-editor.exe"]:
            raise h.Failure("the zip holds %s" % names)
        if z.read("zkt-editor.exe") != built:
            problems.append("its zkt-editor.exe is not the built one")
        readme = z.read("README.txt")
    if b"\n" in readme.replace(b"\r\n", b""):
        problems.append("README.txt has line ends other than CR LF")
    if ("ZKT Editor %s" % suite.args.package_version).encode() not in readme:
        problems.append("README.txt does not name version %s" % suite.args.package_version)
    if problems:
        raise h.Failure("; ".join(problems))
    return "%s: zkt-editor.exe (%d bytes, as built) and README.txt (%d lines, CR LF)" % (
        os.path.basename(suite.zip), len(built), readme.count(b"\r\n"))


if __name__ == "__main__":
    sys.exit(h.main(PackagesSuite, __doc__))
