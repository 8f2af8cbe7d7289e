#!/usr/bin/env python3
"""End-to-end cases of the open-file dialog through the desktop portal: the
real editor in a private X server, each run with a session bus of its own
(dbus-run-session), on which the real portal (xdg-desktop-portal with its
GTK or its KDE backend), no portal, or a stand-in portal that fails
(portal_standin.py) answers. Checked by which process made the dialog,
the save's bytes, the boxes, the exit status and what the bus started.

  portal_e2e.py --editor PATH --make-save PATH --x-win PATH [--only TEXT]...
                [--keep]

Exit status 0 when all passed, 1 when any failed, 77 when some were skipped
(a failure under CI=true): a case whose portal or backend is not installed
is skipped, saying which.
"""

import json
import os
import shutil
import signal
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "portal_standin.py")
SERVICES = "/usr/share/dbus-1/services"
PORTALS = "/usr/share/xdg-desktop-portal/portals"
PORTAL_NAME = "org.freedesktop.portal.Desktop"
# The system's Python, which has GObject's bindings (python3-gi), for the
# stand-in portal.
SYSTEM_PYTHON = "/usr/bin/python3"

# The portal's backends: the .portal file that names it, the desktop that
# picks it (its UseIn, and portals.conf where the portal reads one), its
# bus name, and the titles of its open-file dialog (KDE's 5 names it after
# the portal, KDE's 6 as GTK does; the dialog's maker tells them apart).
BACKENDS = {
    "gtk": ("gtk.portal", "GNOME", "org.freedesktop.impl.portal.desktop.gtk",
            (h.CHOOSER_TITLE,)),
    "kde": ("kde.portal", "KDE", "org.freedesktop.impl.portal.desktop.kde",
            ("Open \u2014 Portal", h.CHOOSER_TITLE)),
}

# The programs of the portal's packages, which a session bus starts and
# which end with it; the KDE backend outlives its bus, as it outlives a
# desktop session until the session's end ends it.
PORTAL_PROGRAMS = ("xdg-desktop-portal", "xdg-document-portal", "xdg-permission-store",
                   "xdg-desktop-portal-gtk", "xdg-desktop-portal-kde", "fusermount3")


class PortalSuite(h.Suite):
    WORK_PREFIX = "zkt-portal-"
    TOOLS = h.Suite.TOOLS + ("dbus-run-session", "gdb")

    def cases(self):
        return all_cases()


def service_program(name):
    """The program the session bus starts for the bus name, from its
    .service file; None when none is installed."""
    try:
        with open(os.path.join(SERVICES, name + ".service")) as f:
            for line in f:
                if line.startswith("Exec="):
                    program = line[5:].split()[0]
                    return program if os.access(program, os.X_OK) else None
    except OSError:
        return None
    return None


def real_portal(wd, backend):
    """The bus and environment of a run whose bus starts the real portal
    with the backend: a bus whose services are the portal's and the
    backend's, as installed in /usr/share/dbus-1/services (not the document
    portal, which would mount a FUSE file system in the run's runtime
    folder: only a sandboxed program needs it), a folder of .portal files
    holding the backend's alone (XDG_DESKTOP_PORTAL_DIR), the desktop its
    UseIn names, and portals.conf preferring it for a portal that reads
    one. The backend's program, or a Skip."""
    portal_file, desktop, bus_name, _ = BACKENDS[backend]
    for name in (PORTAL_NAME, bus_name):
        if service_program(name) is None:
            raise h.Skip("%s is not installed (no %s in %s; tools/install-deps.sh test "
                         "installs it)" % (name, name + ".service", SERVICES))
    portals = os.path.join(wd, "portals")
    os.makedirs(portals)
    shutil.copy(os.path.join(PORTALS, portal_file), portals)
    config = os.path.join(wd, "home", ".config", "xdg-desktop-portal")
    os.makedirs(config)
    with open(os.path.join(config, "portals.conf"), "w") as f:
        f.write("[preferred]\ndefault=%s\n" % backend)
    services = os.path.join(wd, "services")
    os.makedirs(services)
    for name in (PORTAL_NAME, bus_name):
        shutil.copy(os.path.join(SERVICES, name + ".service"), services)
    env = {"XDG_CURRENT_DESKTOP": desktop, "XDG_DESKTOP_PORTAL_DIR": portals}
    return h.private_bus_with(wd, services), env, os.path.realpath(service_program(bus_name))


def standin_portal(wd, mode, uri=""):
    """A bus whose portal is the stand-in (mode: error or response2, which
    fail, or uri, which answers with uri as the file chosen), recording its
    calls in wd/openfile.json."""
    if not os.path.exists(SYSTEM_PYTHON) or \
            os.system("%s -c 'import gi' 2>/dev/null" % SYSTEM_PYTHON) != 0:
        raise h.Skip("the stand-in portal needs the system's Python with python3-gi "
                     "(tools/install-deps.sh test installs it)")
    services = os.path.join(wd, "services")
    os.makedirs(services)
    with open(os.path.join(services, PORTAL_NAME + ".service"), "w") as f:
        f.write("[D-BUS Service]\nName=%s\nExec=%s %s %s %s %s\n"
                % (PORTAL_NAME, SYSTEM_PYTHON, STANDIN, mode,
                   os.path.join(wd, "openfile.json"), uri))
    return h.private_bus_with(wd, services)


def no_portal(wd):
    """A bus on which nothing provides the portal."""
    services = os.path.join(wd, "services")
    os.makedirs(services)
    return h.private_bus_with(wd, services)


def session_programs(run):
    """{pid: program's name} of the processes in the run's session."""
    names = {}
    for pid in run.session_pids(lambda pid: True):
        try:
            names[pid] = os.path.basename(os.readlink("/proc/%d/exe" % pid))
        except OSError:
            continue
    return names


def end_session(run):
    """After the run: what its session still runs once its bus is gone. The
    portal's programs end with the bus, but for the KDE backend, which
    outlives it as it outlives a desktop session until the session's end:
    those are ended (SIGTERM) as a session's end does. Anything else still
    there fails the case. Gives the names of the programs ended."""
    deadline = time.monotonic() + 5
    left = session_programs(run)
    while left and time.monotonic() < deadline:
        time.sleep(h.POLL)
        left = session_programs(run)
    others = {pid: n for pid, n in left.items() if n not in PORTAL_PROGRAMS}
    if others:
        raise h.Failure("left running in the run's session: %s" % sorted(others.values()))
    for pid in left:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + 10
    while session_programs(run) and time.monotonic() < deadline:
        time.sleep(h.POLL)
    if session_programs(run):
        raise h.Failure("the portal's programs did not end at SIGTERM: %s"
                        % sorted(session_programs(run).values()))
    return sorted(set(left.values()))


def portal_kde_choose(suite, run, dialog, path, timeout=30):
    """Answers the KDE backend's open-file dialog with a path: its name
    field has the focus from the start (its caret blinks: the dialog never
    stays still). The path is typed and read back (h.location_text) until
    the field holds it, at most h.RETYPE times, then Return."""
    held = []
    for _ in range(h.RETYPE + 1):
        suite.screen.point_at(dialog, dialog.w // 2, dialog.h // 2)
        held.append(h.location_text(suite.screen))   # selects what the field holds
        if held[-1] == path:
            break
        suite.screen.type_text(path)
        time.sleep(h.POLL)
    else:
        raise h.Failure("the KDE dialog's name field held in turn %r, never %r" % (held, path))
    suite.screen.keys("Return")
    suite.screen.wait_for(lambda: suite.screen.find(dialog.name) is None, timeout,
                          still=run.running, describe="the KDE dialog to go")


# gdb, stopping at the first start of GTK and at every ask for the session
# bus (every session-bus connection of GIO's looks for the bus's address
# first; the portal's dialog also makes its own connection), notes each in
# the run's standard output and goes on.
GDB_SCRIPT = r"""set breakpoint pending on
set pagination off
break gtk_init_check
commands
silent
echo ZKT-GTK-STARTS\n
continue
end
""" + "".join("""break %s
commands
silent
echo ZKT-BUS-ASKED\\n
bt 8
continue
end
""" % asked for asked in ("g_dbus_address_get_for_bus_sync",
                          "g_dbus_connection_new_for_address_sync")) + "run\n"


def traced(wd):
    """The run's prefix: gdb with GDB_SCRIPT."""
    script = os.path.join(wd, "bus.gdb")
    with open(script, "w") as f:
        f.write(GDB_SCRIPT)
    return ["gdb", "-q", "-nx", "-batch", "-return-child-result", "-x", script, "--args"]


def asked_before_gtk(stdout):
    """What gdb saw asked of a bus before GTK started; None when GTK never
    started (the trace says nothing then)."""
    lines = stdout.splitlines()
    if "ZKT-GTK-STARTS" not in lines:
        return None
    before = lines[:lines.index("ZKT-GTK-STARTS")]
    return [line for line in before if line == "ZKT-BUS-ASKED" or line.startswith("#")]


def remember_folder(suite, wd, path):
    """A first run, with no bus, opens the save named on the command line:
    its folder becomes the one the dialogs start in."""
    run, window = suite.open_editor(wd, args=[path])
    suite.escape(window)
    if run.wait(suite.EXIT_TIMEOUT) != 0:
        raise h.Failure("the first run, naming the save: " + run.describe())


def recorded_calls(wd):
    try:
        with open(os.path.join(wd, "openfile.json")) as f:
            return [json.loads(line) for line in f]
    except OSError:
        return []


def case_portal(suite, wd, bus, answer):
    """One run whose bus is bus (a backend of the real portal, "none" for a
    bus with no portal, "standin error"/"standin response2" for a portal
    that fails, None for no bus at all), answered as answer says: "edit"
    (the save chosen, DAZE stepped, the save's bytes checked), "cancel"
    (the dialog's Cancel button: the refusal box, exit 0) or "escape"
    (Escape: GTK's own dialog follows, and Escape there gives the refusal
    box). Where the portal cannot
    show its dialog, GTK's own comes, in the editor's process, and starts
    in the last save's folder, the memory both dialogs share: the bare
    name is typed there."""
    saves = os.path.join(wd, "saves")
    os.makedirs(saves)
    # a name that a URI must escape
    path = suite.save(saves, "--stat", "50=7", name="my save 100%.bin")
    before = h.snapshot(path)
    # A runtime folder with a short path: the KDE backend's helpers make
    # their sockets there, and a socket's path holds at most 107 bytes.
    runtime = os.path.join(suite.root, "rt%d" % len(os.listdir(suite.root)))
    os.makedirs(runtime, mode=0o700)
    env, portal_program, said = {"XDG_RUNTIME_DIR": runtime}, None, []
    if bus in BACKENDS:
        command, backend_env, portal_program = real_portal(wd, bus)
        env.update(backend_env)
        titles = BACKENDS[bus][3]
    else:
        remember_folder(suite, wd, path)
        before = h.snapshot(path)
        uri = {"answers file": "file://" + urllib.parse.quote(path),
               "answers web": WEB_URI}.get(bus[8:] if bus else "", "")
        command = (traced(wd) if bus is None else no_portal(wd) if bus == "none"
                   else standin_portal(wd, "uri" if uri else bus.split()[1], uri))
        titles = {"direct": (h.EDITOR_TITLE,), "refused": h.BOXES}.get(answer,
                                                                       (h.CHOOSER_TITLE,))
    run, dialog = suite.start(wd, env=env, command=command, titles=titles)
    if dialog is None:
        raise h.Failure("no open-file dialog; " + run.describe())

    # whose dialog it is
    editor = run.editor_pid()
    if answer in ("direct", "refused"):
        said.append("no dialog shown: the stand-in answered %s" % uri)
    elif portal_program:
        try:
            maker = os.path.realpath("/proc/%d/exe" % dialog.pid)
        except OSError:
            maker = None
        if dialog.pid == editor or maker != portal_program:
            raise h.Failure("the dialog was made by pid %d (%s), not by the portal's %s; the "
                            "editor is pid %s" % (dialog.pid, maker, portal_program, editor))
        said.append("the dialog made by %s" % os.path.basename(portal_program))
    else:
        if dialog.pid != editor:
            raise h.Failure("GTK's own dialog was expected, in the editor's process (pid %s); "
                            "it was made by pid %d" % (editor, dialog.pid))
        started = sorted(set(session_programs(run).values()) & set(PORTAL_PROGRAMS))
        if started:
            raise h.Failure("GTK's own dialog, but the bus started %s" % started)
        said.append("GTK's own dialog, in the editor's process")

    if answer == "escape":
        # GTK's backend ends its request with response 2 when its dialog is
        # closed so: GTK's own dialog follows, and Escape there cancels
        suite.screen.settle(dialog)
        suite.screen.point_at(dialog, dialog.w // 2, dialog.h // 2)
        suite.screen.keys("Escape")
        own = suite.screen.wait_for(
            lambda: next((w for w in suite.screen.windows()
                          if w.name == h.CHOOSER_TITLE and w.pid == run.editor_pid()), None),
            suite.FIRST_WINDOW_TIMEOUT, still=run.running,
            describe="GTK's own dialog, in the editor's process")
        if own is None:
            raise h.Failure("GTK's own dialog never came; " + run.describe())
        said.append("after Escape, GTK's own dialog")
        dialog = own
    if answer in ("cancel", "escape"):
        suite.screen.settle(dialog)
        suite.screen.point_at(dialog, dialog.w // 2, dialog.h // 2)
        # the portal's Cancel button (Escape gives response 2 there: above)
        suite.screen.keys("alt+c" if answer == "cancel" else "Escape")
        seen = set()
        box = h.answer_box(suite.screen, run, seen=seen)
        h.watch_until_end(suite.screen, run, seen, suite.EXIT_TIMEOUT)
        status = run.wait(suite.EXIT_TIMEOUT)
        problems = h.refusal_problems(status, 0, seen)
        if box != h.LOAD_FAILED:
            problems.append("no box %r (saw %s)" % (h.LOAD_FAILED, box))
        problems += ["the save: " + p for p in h.file_problems(path, before, mtime=True)]
        if problems:
            raise h.Failure("; ".join(problems) + "; the run's session: %s; stderr %r"
                            % (session_programs(run), run.stderr[-500:]))
        said.append("cancelled: the box, exit 0, the save untouched")
    elif answer == "refused":
        seen = set()
        box = h.answer_box(suite.screen, run, seen=seen)
        status = run.wait(suite.EXIT_TIMEOUT)
        problems = h.refusal_problems(status, 1, seen)
        if box != h.LOAD_FAILED:
            problems.append("no box %r (saw %s)" % (h.LOAD_FAILED, box))
        said_line = "zkt-editor: " + NOT_LOCAL % WEB_URI
        if said_line not in run.stderr.splitlines():
            problems.append("stderr does not say %r" % said_line)
        problems += ["the save: " + p for p in h.file_problems(path, before, mtime=True)]
        if problems:
            raise h.Failure("; ".join(problems) + "; stderr %r" % run.stderr[-800:])
        said.append("refused: the box, exit 1, %r" % said_line)
    else:
        if bus == "kde":
            portal_kde_choose(suite, run, dialog, path)
        elif answer == "direct":
            pass
        else:
            suite.choose(run, dialog, path if portal_program else os.path.basename(path))
        window = suite.editor_window(run)
        if window is None or not suite.ready(run, window):
            raise h.Failure("the editor window never came; " + run.describe())
        suite.steps(window, [h.DAZE, ("raise", 1)])
        said.append(suite.close_and_check(run, window, path, before,
                                          h.stepped(before["data"], {50: +1})))

    if bus is None:
        asked = asked_before_gtk(run.stdout)
        if asked is None:
            raise h.Failure("gdb never saw GTK start; its output: %r" % run.stdout[-1500:])
        if asked:
            raise h.Failure("asked of a bus before GTK started: %s" % "\n".join(asked))
        said.append("nothing asked of any bus before GTK started (gdb)")
    if bus is not None and bus.startswith("standin"):
        calls = recorded_calls(wd)
        want = list(os.fsencode(saves)) + [0]
        if len(calls) != 1:
            raise h.Failure("the stand-in portal saw %d OpenFile calls: %s" % (len(calls), calls))
        got = calls[0]["options"].get("current_folder")
        if got != want or calls[0]["parent_window"] != "":
            raise h.Failure("OpenFile was given the parent %r and current_folder %r, not \"\" "
                            "and %r" % (calls[0]["parent_window"],
                                        bytes(got or []), bytes(want)))
        said.append("OpenFile asked with current_folder %r, no parent" % bytes(want))
    ended = end_session(run)
    if ended:
        said.append("ended with the session: %s" % ", ".join(ended))
    return "; ".join(said)


# A file chosen that is no file on this computer, and what the editor says.
WEB_URI = "https://example.org/saves/save.bin"
NOT_LOCAL = ("the open-file dialog chose \"%s\", which is not a file on this computer; "
             "choose a save on a local disk")

# The cases: the run's bus, and how the dialog is answered.
PORTAL_CASES = [
    ("the GTK backend's dialog chooses the save: the edit is written", "gtk", "edit"),
    ("the KDE backend's dialog chooses the save: the edit is written", "kde", "edit"),
    ("cancel in the portal's dialog: the refusal box, exit 0", "gtk", "cancel"),
    ("Escape in the GTK backend's dialog (response 2): GTK's own dialog follows", "gtk",
     "escape"),
    ("a bus with no portal: GTK's own dialog, in the last save's folder", "none", "edit"),
    ("a portal whose OpenFile fails: GTK's own dialog", "standin error", "edit"),
    ("a portal whose request ends with response 2: GTK's own dialog", "standin response2",
     "edit"),
    ("no bus at all: nothing asked of any bus, GTK's own dialog", None, "edit"),
    ("a portal that answers with a file's URI: the path unescaped, the edit written",
     "standin answers file", "direct"),
    ("a portal that answers with a URI that is no local file: the box, exit 1",
     "standin answers web", "refused"),
]


def all_cases():
    return [(name, (lambda s, wd, c=c: case_portal(s, wd, *c))) for name, *c in PORTAL_CASES]


if __name__ == "__main__":
    sys.exit(h.main(PortalSuite, __doc__))
