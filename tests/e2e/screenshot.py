#!/usr/bin/env python3
"""Takes the editor's picture for the documentation: a save of a plausible
hero, the editor in a private X server, an item selected, the window cropped.

  screenshot.py --editor PATH --make-save PATH --x-win PATH OUT.png
"""

import os
import sys

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

STATS = {0: 14, 1: 12, 2: 16, 3: 11, 4: 9, 5: 6, 6: 4, 7: 5, 9: 3, 10: 7, 11: 2,
         12: 8, 15: 3, 16: 1, 17: 6, 18: 2, 20: 4, 21: 1, 22: 3}
STATS.update({e: v for e, v in zip(range(40, 48), (5, 2, 3, 1, 4, 0, 0, 2))})
STATS.update({50: 3, 51: 2, 52: 4, 53: 1, 54: 0, 55: 1, 56: 2, 57: 0})
STATS.update({e: 0 for e in list(range(60, 68)) + list(range(70, 78))})
STATS.update({e: v for e, v in zip(range(80, 93), (2, 5, 1, 0, 3, 7, 0, 1, 0, 2, 4, 1, 6))})


class ScreenshotSuite(h.Suite):
    WORK_PREFIX = "zkt-shot-"

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("out", help="the picture to write (PNG)")

    def cases(self):
        return [("the editor's picture", take)]


def take(suite, wd):
    options = ["--name", "Aldric", "--level", 12, "--xp", 4711, "--points", 7]
    for entry, value in sorted(STATS.items()):
        options += ["--stat", "%d=%d" % (entry, value)]
    save = suite.save(wd, *options, name="aldric.sav")
    run, window = suite.open_editor(wd, save)
    # DAZE selected, the pointer over the second list's +, which shows the focus
    suite.steps(window, [h.DAZE, ("hover", 245, 195), ("focused", 1, "+")])
    suite.screen.save_png(window, suite.args.out)
    return "wrote %s" % suite.args.out


if __name__ == "__main__":
    sys.exit(h.main(ScreenshotSuite, __doc__))
