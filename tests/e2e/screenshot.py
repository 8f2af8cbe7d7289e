#!/usr/bin/env python3
"""Takes the editor's picture for the documentation: a save of a plausible
hero, the editor in a private X server, an item selected, the window cropped.

  screenshot.py --editor PATH --make-save PATH --x-win PATH OUT.png
"""

import argparse
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

STATS = {0: 14, 1: 12, 2: 16, 3: 11, 4: 9, 5: 6, 6: 4, 7: 5, 9: 3, 10: 7, 11: 2,
         12: 8, 15: 3, 16: 1, 17: 6, 18: 2, 20: 4, 21: 1, 22: 3}
STATS.update({e: v for e, v in zip(range(40, 48), (5, 2, 3, 1, 4, 0, 0, 2))})
STATS.update({50: 3, 51: 2, 52: 4, 53: 1, 54: 0, 55: 1, 56: 2, 57: 0})
STATS.update({e: 0 for e in list(range(60, 68)) + list(range(70, 78))})
STATS.update({e: v for e, v in zip(range(80, 93), (2, 5, 1, 0, 3, 7, 0, 1, 0, 2, 4, 1, 6))})


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--editor", required=True)
    p.add_argument("--make-save", required=True)
    p.add_argument("--x-win", required=True)
    p.add_argument("out")
    args = p.parse_args()
    work = h.temp_dir("zkt-shot-")
    try:
        with h.XServer(work) as server:
            screen = h.Display(server.display, args.x_win)
            save = os.path.join(work, "aldric.sav")
            options = ["--name", "Aldric", "--level", 12, "--xp", 4711, "--points", 7]
            for entry, value in sorted(STATS.items()):
                options += ["--stat", "%d=%d" % (entry, value)]
            h.make_save(args.make_save, save, *options)
            env = h.private_env(server.display, os.path.join(work, "home"))
            run, chooser = h.start_until_window(
                lambda: h.EditorRun(args.editor, work, env), screen, {h.CHOOSER_TITLE})
            if chooser is None:
                raise h.Failure("no open-file dialog; " + run.describe())
            try:
                h.gtk_choose(screen, chooser, save)
                window = screen.wait_for(lambda: screen.find(h.EDITOR_TITLE), 20,
                                         still=run.running, describe="the editor window")
                if window is None:
                    raise h.Failure("no editor window; " + run.describe())
                h.wait_drawn(screen, window)
                h.select_item(screen, window, 1, 8)      # DAZE
                h.park_pointer(screen, window)
                screen.point_at(window, 245, 195)        # over the second list's +
                time.sleep(0.5)
                screen.save_png(window, args.out)
            finally:
                run.kill()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("wrote %s" % args.out)


if __name__ == "__main__":
    sys.exit(main())
