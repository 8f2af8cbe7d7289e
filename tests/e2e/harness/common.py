"""What every part of the harness shares: its two outcomes besides a pass
(Failure, Skip), the pace of its looks and clicks, and scratch folders."""

import tempfile


POLL = 0.25          # seconds between looks at the screen; Xvfb dislikes floods
# The toolkit reads the mouse's state, not its events: a button must stay
# down, and then up, long enough for it to see each; the dialog misses
# shorter clicks.
CLICK_HOLD = 0.1
SETTLED = 0.5        # a window whose pixels stay the same this long has settled
EXIT_SKIPPED = 77    # the exit status of a suite that skipped something


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
