#!/usr/bin/env python3
"""Times the desktop portal's open-file dialog deciding whether it can be
shown, as the editor decides before its first dialog
(bench-portal-decision), in four states: no session bus, a bus with no
portal, a bus whose portal is not running yet (the first ask starts it:
the cold start), and a bus whose portal runs. Each state RUNS times, each
run with a bus of its own (dbus-run-session) and a display (a private Xvfb,
which the portal's backend needs). Prints a table of milliseconds: min,
median, max.

  bench/portal.py --build BUILD [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness as h  # noqa: E402

PORTAL_DIR = "/usr/share/xdg-desktop-portal/portals"


def start_xvfb():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return proc, ":" + number.decode().strip()


def decisions(program, env, prefix, count):
    """The milliseconds of count decisions in one process, and its answers."""
    r = subprocess.run(prefix + [program, str(count)], env=env, capture_output=True,
                       text=True, timeout=120, start_new_session=True)
    rows = [line.split("\t", 1) for line in r.stdout.splitlines()]
    if len(rows) != count:
        raise SystemExit("%s: %s" % (program, r.stderr[-2000:]))
    return [(float(ms), said) for ms, said in rows]


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True)
    p.add_argument("--runs", type=int, default=7)
    args = p.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bench", "bench-portal-decision"))
    work = tempfile.mkdtemp(prefix="zkt-bench-portal-")
    xvfb, display = start_xvfb()
    try:
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        # the GTK backend alone (the KDE one would start too, for other portals)
        portals = os.path.join(work, "portals")
        os.makedirs(portals)
        shutil.copy(os.path.join(PORTAL_DIR, "gtk.portal"), portals)
        empty = os.path.join(work, "services")
        os.makedirs(empty)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display,
               "HOME": work, "XDG_RUNTIME_DIR": runtime, "LANG": "C.UTF-8",
               "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1",
               "XDG_CURRENT_DESKTOP": "GNOME", "XDG_DESKTOP_PORTAL_DIR": portals}
        states = {"no session bus": [], "a bus, no portal": [],
                  "a bus, the portal not running (cold start)": [],
                  "a bus, the portal running": []}
        said = {}
        bus = h.PRIVATE_BUS
        for _ in range(args.runs):
            for state, prefix, count in (("no session bus", [], 1),
                                         ("a bus, no portal",
                                          h.private_bus_with(work, empty), 1)):
                (ms, why), = decisions(program, env, prefix, count)
                states[state].append(ms)
                said[state] = why
            cold, *warm = decisions(program, env, bus, 4)
            states["a bus, the portal not running (cold start)"].append(cold[0])
            said["a bus, the portal not running (cold start)"] = cold[1]
            states["a bus, the portal running"] += [ms for ms, _ in warm]
            said["a bus, the portal running"] = warm[-1][1]
        print("| The portal's dialog decides, with | runs | min (ms) | median (ms) | max (ms) "
              "| answer |")
        print("|---|---|---|---|---|---|")
        for state, times in states.items():
            print("| %s | %d | %.3f | %.3f | %.3f | %s |"
                  % (state, len(times), min(times), statistics.median(times), max(times),
                     said[state].replace("the desktop portal's open-file dialog: ", "")))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
