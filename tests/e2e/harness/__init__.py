"""Drives the real editor in a private X server, as a person would; one
harness for every end-to-end suite, imported as `import harness as h`: every
public name of its modules is here.

  runner      Suite (what every suite shares: a work folder with one folder
              per case, starting the editor, answering its dialog, getting
              its window open on a save, running its commands without a
              window), run_cases, verdict_status, and
              main: the command line every suite takes, the X server, the
              cases in turn with PASS, FAIL or SKIP and what was seen, the
              summary and the exit status (0 all passed, 1 any failure, 77
              none failed but some skipped; under CI=true a skip fails)
  xserver     XServer (a private Xvfb with a 24-bit screen), private_env,
              command_env, state_home,
              Display (the windows on it, real input through xdotool,
              screenshots), window_names
  inputs      what a person does in the window: select_item, press_button,
              point_and_wait, park_pointer, do_steps
  pixels      shown_colour, PIXELS, wait_drawn, pointer_drawn,
              button_has_focus, window_pixel_problems
  dialogs     gtk_choose, answer_box, watch_until_end, refusal_problems
  files       snapshot, file_problems, byte_changes, stepped, backups_in,
              make_save, make_fifo: what a person finds in the files
  privileges  privileged, as_nobody, give_to_nobody, chattr, PASS_ENV
  runs        EditorRun (one run of the editor in its own folder, behind any
              command prefix), copy_program (the program with the window's
              program it starts), start_until_window, PRIVATE_BUS (a prefix
              that gives a run a session bus of its own; private_bus_with, one whose
              services are a folder's alone), left_behind (the
              processes a case's runs left running)
  wayland     a Wayland session (--desktop): the private namespace, the
              compositor as user nobody, WaylandDisplay (Xwayland's windows
              and the compositor's native ones, each with its input)
  layout      the editor window's titles, lists, buttons and spots, the
              save's offsets
  common      Failure, Skip, POLL, CLICK_HOLD, SETTLED, EXIT_SKIPPED, temp_dir

Every wait has a time-out and raises Failure with what was seen.
"""

from .common import *  # noqa: F401,F403
from .layout import *  # noqa: F401,F403
from .pixels import *  # noqa: F401,F403
from .xserver import *  # noqa: F401,F403
from .inputs import *  # noqa: F401,F403
from .dialogs import *  # noqa: F401,F403
from .files import *  # noqa: F401,F403
from .privileges import *  # noqa: F401,F403
from .runs import *  # noqa: F401,F403
from .wayland import *  # noqa: F401,F403
from .runner import *  # noqa: F401,F403
