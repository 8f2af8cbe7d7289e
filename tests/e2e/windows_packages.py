#!/usr/bin/env python3
"""The Windows installer and the portable zip, checked as a person would
use them: the installer run silently under Wine in a prefix of its own,
made fresh for this run, whose user's %LOCALAPPDATA% is named in
Cyrillic, Japanese and accented letters. Installed first "for me only"
(/S /CurrentUser), then "for everyone" (/S /AllUsers): each time the files,
the shortcut and the "Apps" entry read back; the installed program started
with a save as its argument, one value stepped, F1, Escape, the save's
bytes and the log in the user's folder checked; the uninstaller run
silently and nothing of the program left behind, the user's log kept; once
more while uninstall.exe is kept in use, as the uninstaller started keeps it
until it has ended. Then the zip's contents, and the shipped program: stripped, its manifest asking
for the user's own rights and UTF-8.

  windows_packages.py --editor BUILT.exe --make-save PATH
                      --packages DIR --package-version VERSION
                      [--only NAME]... [--keep]

The installer is also started as a person starts it, to read its licence
page. DIR holds zkt-editor-VERSION-TAG-setup.exe and zkt-editor-VERSION-TAG.zip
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

import struct  # noqa: E402

KEY_PATH = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\zkt-editor"
SETUP_TIMEOUT = 120
# Where the user's %LOCALAPPDATA% is made to be, in their profile.
LOCAL_NAME = "AppData\\" + w.FAR_NAME
START_MENU = r"Microsoft\Windows\Start Menu\Programs\ZKT Editor.lnk"
LOG_NAME = "Kdebug.txt"
# How long uninstall.exe stays in use after the uninstaller has deleted the
# program beside it.
IN_USE_FOR = 3
# Exit status of /AllUsers without administrator rights.
ERROR_ELEVATION_REQUIRED = 740


class Mode:
    """An installation for the user or for everyone: the installer's flag
    and where its program, shortcut and "Apps" entry go."""

    def __init__(self, name, flag, folder, shortcut, root, other_root):
        self.name, self.flag, self.folder = name, flag, folder
        self.program = folder + r"\zkt-editor.exe"
        self.uninstaller = folder + r"\uninstall.exe"
        self.shortcut, self.root, self.other_root = shortcut, root, other_root
        self.before = None      # the watched files before the install


def unquote(text):
    """A value of a .reg file: "..." with \\ and \" escaped, or dword:."""
    if text.startswith("dword:"):
        return ("REG_DWORD", int(text[6:], 16))
    if text.startswith('"') and text.endswith('"'):
        return ("REG_SZ", text[1:-1].replace('\\"', '"').replace("\\\\", "\\"))
    return ("OTHER", text)


def the_registry_key(suite, root):
    """The values of the Uninstall key under root (HKCU or HKLM), read
    through `reg export` (UTF-16, so that any letter survives), or None when
    there is no such key."""
    out = os.path.join(suite.root, "key.reg")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([suite.wine, "reg", "export", root + "\\" + KEY_PATH,
                        w.windows_path(out), "/y"],
                       env=suite.env(), capture_output=True, timeout=60)
    if r.returncode != 0 or not os.path.isfile(out):
        return None
    with open(out, "rb") as f:
        text = f.read().decode("utf-16")
    values = {}
    for line in text.splitlines():
        if line.startswith('"') and '"=' in line:
            name, _, value = line[1:].partition('"=')
            values[name] = unquote(value)
    return values


def registry_value(suite, key, name):
    """The data of one value, ASCII, as `reg query` shows it."""
    value = w.registry_value(suite, key, name, suite.env())
    if value is None:
        raise h.Failure("no value %s in %s" % (name, key))
    return value[1]


def set_registry_value(suite, key, name, kind, data):
    w.put_registry_value(suite, key, name, (kind, data), suite.env())


def pe_problems(data, what):
    """What keeps a program from shipping as it should: symbols or debug
    information left in it, or a manifest that does not ask for the user's
    own rights and UTF-8 as the code page."""
    problems = []
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, _, symbols_at, symbols = struct.unpack_from("<HIII", data, pe + 6)
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    names = []
    for i in range(sections):
        raw = data[pe + 24 + optional + 40 * i:][:8]
        names.append(raw.rstrip(b"\0").decode(errors="replace"))
    if symbols_at or symbols:
        problems.append("%s carries a symbol table (%d symbols)" % (what, symbols))
    # Long section names (/4 and the like) are the debug sections'.
    debug = [n for n in names if n.startswith((".debug", "/"))]
    if debug:
        problems.append("%s carries debug sections %s" % (what, debug))
    for want in (b'requestedExecutionLevel level="asInvoker"',
                 b'<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/'
                 b'WindowsSettings">UTF-8</activeCodePage>'):
        if want not in data:
            problems.append("the manifest in %s lacks %s" % (what, want.decode()))
    return problems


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
        self.program = None     # when set, runs start this program in place
        self.far_local()
        profile = self.profile
        self.me = Mode("for me only", "/CurrentUser", self.local + r"\Programs\zkt-editor",
                       profile + r"\AppData\Roaming\\" + START_MENU, "HKCU", "HKLM")
        self.everyone = Mode("for everyone", "/AllUsers", r"C:\Program Files\zkt-editor",
                             r"C:\ProgramData\\" + START_MENU, "HKLM", "HKCU")
        # The folders whose every file is compared before the install and
        # after the uninstall.
        self.watched = (r"C:\Program Files", r"C:\Program Files (x86)",
                        r"C:\ProgramData\Microsoft\Windows\Start Menu", self.local,
                        profile + r"\AppData\Roaming\Microsoft\Windows\Start Menu")
        cases = [("the installer shows the licence first", case_licence)]
        for mode in (self.me, self.everyone):
            cases += [
                ("%s, silently (/S %s): the program, its shortcut and its Apps entry"
                 % (mode.name, mode.flag), lambda s, wd, m=mode: case_install(s, wd, m)),
                ("installed %s: the program opens the save named as its argument, its log "
                 "in the user's folder" % mode.name,
                 lambda s, wd, m=mode: case_installed_program(s, wd, m)),
                ("installed %s: the uninstaller with /S leaves nothing of the program, the "
                 "user's log stays" % mode.name, lambda s, wd, m=mode: case_uninstall(s, wd, m)),
            ]
        cases += [
            ("for me only again, then the uninstaller with /S while uninstall.exe is still "
             "in use (as while the one started has not ended): it waits, and leaves nothing",
             lambda s, wd: case_uninstall(s, wd, s.me, installed_again=True, in_use=True)),
            ("for me only again, then the uninstaller with /S /RemoveUserFiles: the user's "
             "log and its folder go too",
             lambda s, wd: case_uninstall(s, wd, s.me, installed_again=True)),
            ("the zip holds the built program, a read-me and the licence", case_zip),
            ("the shipped programs: stripped, asking for the user's rights and UTF-8",
             case_shipped),
        ]
        return cases

    def far_local(self):
        """Names the user's %LOCALAPPDATA% in the prefix in letters outside
        the ANSI code page, as a Cyrillic or Japanese user name makes it:
        in the environment every program starts with and in the shell's
        folders, which the installer asks."""
        self.profile = registry_value(self, r"HKCU\Volatile Environment", "USERPROFILE")
        self.local = self.profile + "\\" + LOCAL_NAME
        set_registry_value(self, r"HKCU\Volatile Environment", "LOCALAPPDATA", "REG_SZ",
                           self.local)
        shell = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
        set_registry_value(self, shell + r"\User Shell Folders", "Local AppData",
                           "REG_EXPAND_SZ", self.local)
        set_registry_value(self, shell + r"\Shell Folders", "Local AppData", "REG_SZ",
                           self.local)
        os.makedirs(self.unix(self.local), exist_ok=True)
        subprocess.run(["wineserver", "-w"], timeout=60)

    def cleanup(self):
        super().cleanup()
        w.end_wine_sockets(self.prefix)
        shutil.rmtree(self.prefix, ignore_errors=True)

    # Wine pieces ------------------------------------------------------
    def env(self):
        return dict(h.private_env(self.screen.display, os.path.join(self.root, "home")),
                    **w.WINE_LOCALE)

    def unix(self, windows_path):
        """Where a C: path of the prefix is on this machine."""
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def run_silently(self, program, what, *flags, want=0):
        """Runs an installer or uninstaller with /S and the flags; fails
        unless it ends with the status wanted."""
        r = subprocess.run([self.wine, program, "/S"] + list(flags), env=self.env(),
                           capture_output=True, timeout=SETUP_TIMEOUT)
        if r.returncode != want:
            raise h.Failure("%s /S %s: exit %d, %s" % (
                what, " ".join(flags), r.returncode, r.stderr.decode(errors="replace")[-300:]))

    def files(self):
        """Every file and folder under the watched folders."""
        found = set()
        for top in self.watched:
            root = self.unix(top)
            for folder, dirs, names in os.walk(root):
                for name in dirs + names:
                    found.add(os.path.relpath(os.path.join(folder, name), self.prefix))
        return found

    def log(self):
        """The user's debug log: its path here, and what it holds (None
        when there is none)."""
        path = self.unix(self.local + r"\zkt-editor\\" + LOG_NAME)
        try:
            with open(path, "rb") as f:
                return path, f.read()
        except OSError:
            return path, None


def licence_text():
    with open(os.path.join(HERE, "..", "..", "LICENSE"), "rb") as f:
        return f.read()


def plain(text):
    """Text with its line ends made one kind and its ends trimmed."""
    return text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").strip()


def wait_titled(screen, title, what):
    """Waits for the installer's or uninstaller's window named title (its
    title ends with a space) and gives it."""
    return screen.wait_for(
        lambda: next((w for w in screen.windows() if w.name.strip() == title), None), 60,
        describe="%s %r" % (what, title))


def case_licence(suite, wd):
    """The installer started as a person starts it: its first page holds
    the project's licence, read back by selecting all of its text and
    copying it; Escape then leaves the installer with nothing installed."""
    title = "ZKT Editor %s Setup" % suite.args.package_version
    screen = suite.screen
    before = suite.files()
    proc = subprocess.Popen([suite.wine, suite.installer], env=suite.env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    copied = {}
    try:
        window = wait_titled(screen, title, "the installer's window")
        want = plain(licence_text())

        def shown():
            # A click in the licence's text, then select all and copy.
            screen.xdotool("mousemove", window.x + window.w // 2, window.y + window.h // 2,
                           "click", 1)
            screen.keys("ctrl+a", "ctrl+c")
            r = screen._run(["xclip", "-selection", "clipboard", "-o"], check=False)
            copied["text"] = r.stdout
            return plain(r.stdout) == want
        screen.wait_for(shown, 20, describe=lambda: "the licence in the installer's first "
                        "page (copied from it: %r)" % copied.get("text", b"")[:200])
        screen.keys("Escape")
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            raise h.Failure("the installer still runs 30s after Escape")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 9)
            proc.wait()
    if suite.files() != before:
        raise h.Failure("leaving the installer changed %s" % sorted(suite.files() ^ before))
    return "the first page holds LICENSE (%d lines); Escape left, nothing installed" % (
        want.count(b"\n") + 1)


def case_install(suite, wd, mode):
    mode.before = suite.files()
    suite.run_silently(suite.installer, "the installer", mode.flag)
    problems = []
    with open(suite.args.editor, "rb") as f:
        built = f.read()
    for path in (mode.program, mode.uninstaller, mode.shortcut):
        if not os.path.isfile(suite.unix(path)):
            problems.append("no %s" % path)
    if not problems:
        with open(suite.unix(mode.program), "rb") as f:
            if f.read() != built:
                problems.append("%s is not the built program" % mode.program)
        with open(suite.unix(mode.shortcut), "rb") as f:
            link = f.read()
        if mode.program.encode("utf-16-le") not in link and \
                mode.program.encode("utf-8", errors="replace") not in link:
            problems.append("the shortcut does not point at %s" % mode.program)
    # Nothing anywhere else: what is new is the program's folder, its
    # shortcut (and the folders above them that the install made).
    new = suite.files() - mode.before
    ours = [os.path.relpath(suite.unix(p), suite.prefix)
            for p in (mode.folder, mode.shortcut)]
    stray = sorted(f for f in new
                   if not any(f == o or f.startswith(o + os.sep) or o.startswith(f + os.sep)
                              for o in ours))
    if stray:
        problems.append("the install also made %s" % stray)
    if the_registry_key(suite, mode.other_root) is not None:
        problems.append("an Uninstall key under %s too" % mode.other_root)
    values = the_registry_key(suite, mode.root)
    if values is None:
        raise h.Failure("; ".join(problems + ["no registry key %s\\%s" % (mode.root, KEY_PATH)]))
    want = {
        "DisplayName": ("REG_SZ", "ZKT Editor"),
        "DisplayVersion": ("REG_SZ", suite.args.package_version),
        "Publisher": ("REG_SZ", "The zkt-editor developers"),
        "InstallLocation": ("REG_SZ", mode.folder),
        "DisplayIcon": ("REG_SZ", mode.program + ",0"),
        "UninstallString": ("REG_SZ", '"%s"' % mode.uninstaller),
        "QuietUninstallString": ("REG_SZ", '"%s" /S' % mode.uninstaller),
        "NoModify": ("REG_DWORD", 1),
        "NoRepair": ("REG_DWORD", 1),
    }
    for name, value in want.items():
        if values.get(name) != value:
            problems.append("%s is %s, expected %s" % (name, values.get(name), value))
    # In KiB: the program and the uninstaller.
    kind, size = values.get("EstimatedSize", (None, 0))
    kib = sum(os.path.getsize(suite.unix(p)) for p in (mode.program, mode.uninstaller)
              if os.path.isfile(suite.unix(p))) / 1024
    if kind != "REG_DWORD" or abs(size - kib) > 1:
        problems.append("EstimatedSize is %s %s, expected %d KiB" % (kind, size, kib))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%s, its shortcut and the %s Uninstall key (%d values) in place" % (
        mode.program, mode.root, len(values))


def case_installed_program(suite, wd, mode):
    """The program where the installer put it, with the save's Windows path
    as its one argument: its window comes up with no open-file dialog. One
    click on the first list's "+" steps its first line, selected from the
    start (one click: keys typed into the list are the flakier input under
    Wine). F1 writes the log, which goes to the user's own folder, not
    beside the installed program."""
    path = suite.save(wd, "--stat", "0=255", name="save.dat")
    before = h.snapshot(path)
    want = bytearray(before["data"])
    want[27390], want[27391] = 0x00, 0x01       # entry 0: 255 + 1
    installed = suite.unix(mode.program)
    if not os.path.isfile(installed):
        raise h.Failure("nothing installed at %s" % mode.program)
    log_path, _ = suite.log()
    if os.path.exists(log_path):
        os.remove(log_path)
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
    window, _ = w.raise_first_and_log(suite, run, log_path)
    said = suite.close_and_check(run, window, path, before, bytes(want))
    beside = os.path.join(os.path.dirname(installed), LOG_NAME)
    if os.path.exists(beside):
        raise h.Failure("a log beside the installed program too: %s" % beside)
    return "no dialog, log in %s\\zkt-editor, %s" % (suite.local, said)


def case_uninstall(suite, wd, mode, installed_again=False, in_use=False):
    """The uninstaller with /S; installed_again: the program is installed
    once more, and the uninstaller is asked to remove the user's files as
    well, unless in_use: uninstall.exe is kept in use while the uninstaller
    gets to it."""
    state = suite.unix(suite.local + r"\zkt-editor")
    flags = ()
    if installed_again:
        case_install(suite, wd, mode)
        flags = () if in_use else ("/RemoveUserFiles",)
        if flags and not os.path.isdir(state):
            raise h.Failure("no %s to remove: the installed program did not run" % state)
    if mode.before is None:
        raise h.Failure("nothing to compare with: the install case did not run")
    uninstaller = suite.unix(mode.uninstaller)
    if not os.path.isfile(uninstaller):
        raise h.Failure("no %s" % mode.uninstaller)
    log_path, log = suite.log()
    # The user's own files, made since the install (the log, and the backups
    # of the saves the installed program edited), stay, unless asked.
    kept = {os.path.relpath(os.path.join(folder, name), suite.prefix)
            for folder, dirs, names in os.walk(state) for name in dirs + names}
    kept.add(os.path.relpath(state, suite.prefix))
    backups = {f for f in kept if f.endswith(".bak")}
    if in_use:
        uninstall_while_in_use(suite, mode)
    else:
        suite.run_silently(mode.uninstaller, "the uninstaller", *flags)
    if installed_again and not in_use:
        # Asked: what was in the user's folder goes, and nothing else.
        mode.before = {f for f in mode.before
                       if not (f + os.sep).startswith(os.path.relpath(state, suite.prefix)
                                                      + os.sep)}
        kept = set()
    seen = {}

    def gone():
        # The uninstaller goes on from a copy of itself after the one
        # started has ended.
        seen["new"] = sorted(suite.files() - mode.before - kept)
        seen["missing"] = sorted(mode.before - suite.files())
        seen["key"] = the_registry_key(suite, mode.root)
        return not seen["new"] and not seen["missing"] and seen["key"] is None
    try:
        suite.screen.wait_for(gone, 60, describe="the uninstall to finish")
    except h.Failure:
        raise h.Failure("60s after the uninstall: left behind %s; gone that was there "
                        "before %s; Uninstall key %s" % (seen["new"], seen["missing"],
                                                         seen["key"]))
    if installed_again and not in_use:
        if os.path.exists(state):
            raise h.Failure("%s is still there" % state)
        return "the watched folders as before the install, less %s" % os.path.basename(state)
    if log is not None and suite.log()[1] != log:
        raise h.Failure("the user's log %s was %r, after the uninstall %r"
                        % (log_path, log, suite.log()[1]))
    lost = sorted(f for f in backups if not os.path.isfile(os.path.join(suite.prefix, f)))
    if lost:
        raise h.Failure("the user's backups went: %s" % lost)
    return ("the watched folders as before the install, no Uninstall key, the log kept "
            "(%r), %d backups kept" % (log, len(backups)))


def uninstall_while_in_use(suite, mode):
    """The uninstaller with /S while another of it runs in place (_?=, its
    first page on the screen): uninstall.exe is in use until that one ends,
    as it is on a busy machine while the uninstaller started, which goes on
    from a copy of itself, has not ended yet. That other one is ended
    IN_USE_FOR seconds after the program has gone."""
    title = "ZKT Editor %s Uninstall" % suite.args.package_version
    program = suite.unix(mode.program)
    uninstaller = suite.unix(mode.uninstaller)
    # "_?=FOLDER" is the command line's end, taken as it stands, unquoted
    # (Wine quotes an argument with spaces in it): one argument per word.
    holder = subprocess.Popen([suite.wine, mode.uninstaller]
                              + ("_?=" + mode.folder).split(" "),
                              env=suite.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def holding(what):
        if holder.poll() is not None:
            raise h.Failure("the other uninstaller ended (exit %d) %s: nothing kept %s in "
                            "use" % (holder.returncode, what, mode.uninstaller))
    try:
        wait_titled(suite.screen, title, "the other uninstaller's window")
        holding("once its window showed")
        # Not waited for: the copy it goes on from keeps its output open
        # until the copy has ended.
        uninstall = subprocess.Popen([suite.wine, mode.uninstaller, "/S"], env=suite.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        suite.screen.wait_for(lambda: not os.path.exists(program), 60,
                              describe="the uninstaller to delete %s" % mode.program)
        time.sleep(IN_USE_FOR)
        holding("before the uninstaller got to its own file")
        if not os.path.exists(uninstaller):
            raise h.Failure("%s went while in use" % mode.uninstaller)
    finally:
        holder.kill()
        holder.wait()
    if uninstall.wait(timeout=SETUP_TIMEOUT) != 0:
        raise h.Failure("the uninstaller /S: exit %d" % uninstall.returncode)


def case_zip(suite, wd):
    with open(suite.args.editor, "rb") as f:
        built = f.read()
    licence = licence_text()
    problems = []
    with zipfile.ZipFile(suite.zip) as z:
        names = sorted(z.namelist())
        if names != ["LICENSE.txt", "README.txt", "zkt-editor.exe"]:
            raise h.Failure("the zip holds %s" % names)
        if z.read("zkt-editor.exe") != built:
            problems.append("its zkt-editor.exe is not the built one")
        readme = z.read("README.txt")
        shipped_licence = z.read("LICENSE.txt")
    for name, text in (("README.txt", readme), ("LICENSE.txt", shipped_licence)):
        if b"\n" in text.replace(b"\r\n", b""):
            problems.append("%s has line ends other than CR LF" % name)
    if ("ZKT Editor %s" % suite.args.package_version).encode() not in readme:
        problems.append("README.txt does not name version %s" % suite.args.package_version)
    if shipped_licence.replace(b"\r\n", b"\n") != licence:
        problems.append("LICENSE.txt is not the project's LICENSE")
    if problems:
        raise h.Failure("; ".join(problems))
    return "%s: zkt-editor.exe (%d bytes, as built), README.txt (%d lines, CR LF) and " \
        "LICENSE.txt (%d lines)" % (os.path.basename(suite.zip), len(built),
                                    readme.count(b"\r\n"), shipped_licence.count(b"\r\n"))


def case_shipped(suite, wd):
    """The program as the zip carries it (the installer carries the built
    one, compared byte for byte when installed)."""
    with zipfile.ZipFile(suite.zip) as z:
        data = z.read("zkt-editor.exe")
    problems = pe_problems(data, "the zip's zkt-editor.exe")
    if problems:
        raise h.Failure("; ".join(problems))
    return "no symbol table, no debug sections; asInvoker and UTF-8 in its manifest " \
        "(%d bytes)" % len(data)


if __name__ == "__main__":
    sys.exit(h.main(PackagesSuite, __doc__))
