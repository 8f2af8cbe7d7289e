"""Answering what the editor shows besides its window: GTK's open-file
dialog and the boxes; watching a run to its end."""

import os
import re
import time

from .common import Failure, POLL
from .layout import BOXES, CHOOSER_TITLE, EDITOR_TITLE
from .xserver import window_names


# Seconds after a Return that the open-file dialog may still be there, with
# no pop-up, before it is given Return again: far longer than it takes to
# close even on a busy machine, so that a dialog already closing is not
# given a second one.
RETURN_AGAIN = 5
# Times the path is typed again over what the location field held instead.
RETYPE = 3


# GTK's own warning when it hands a key to a part of the open-file dialog
# it has not set up yet (see gtk_choose), printed by the library, not by
# the program, with the blank line GLib puts before it.
GTK_DROPPED_KEY = re.compile(
    r"^\n?\(zkt-editor:\d+\): Gtk-CRITICAL \*\*: [0-9:.]+: gtk_widget_event: "
    r"assertion 'WIDGET_REALIZED_FOR_EVENT \(widget, event\)' failed\n", re.M)


def program_said(stderr):
    """What the program itself wrote to standard error: stderr without
    GTK's warnings of a dropped key (which a busy machine can make the
    dialog print), and the number of those left out."""
    said, dropped = GTK_DROPPED_KEY.subn("", stderr if stderr.endswith("\n") else stderr + "\n")
    return said.strip(), dropped


def location_text(screen):
    """What the focused field of the open-file dialog holds, as GTK holds
    it: the text selected whole and copied (Ctrl+A, Ctrl+C), then read back
    from the clipboard; None when the clipboard gave nothing. The text stays
    selected, so that what is typed next takes its place."""
    screen.keys("ctrl+a", "ctrl+c")
    got = screen.clipboard()
    return got.decode("utf-8", "replace") if got is not None else None


def gtk_choose(screen, chooser, path, timeout=20, running=None, seen=None, until=None):
    """Answers the GTK open-file dialog with a path: Ctrl+L, the path, Return.
    X hands the keys over in order, so the path follows Ctrl+L at once. A
    Return while the location's completion pop-up is open only closes the
    pop-up, and one given to a dialog that is already closing can leave it
    stuck; so Return comes when the dialog has settled with no pop-up, and
    again only when a pop-up showed and took it, or when the dialog is still
    there RETURN_AGAIN seconds after it, with no pop-up (the pop-up came and
    went between two looks: the completion, worked out on another thread,
    can show just after the dialog settled). Before a Return with no pop-up
    the location field is read back (location_text): GTK drops a key now
    and then on a busy machine (a key handed to a part of the dialog it has
    not set up yet), and a field that holds anything but the path is given
    the path again, at most RETYPE times. Ends when the dialog is gone, or,
    given until, when a window named in it shows; also when running()
    turns false. Every title shown meanwhile is added to seen, if given."""
    running = running or (lambda: True)
    deadline = time.monotonic() + timeout
    log = []

    def look():
        names = window_names(screen, seen)
        done = (names & set(until)) if until else CHOOSER_TITLE not in names
        # the pop-up: a window with no title of ours beside the dialog
        popup = CHOOSER_TITLE in names and bool(
            names - {CHOOSER_TITLE, EDITOR_TITLE, *BOXES})
        if not log or log[-1] != sorted(names):
            log.append(sorted(names))
        return names, bool(done), popup

    held = []      # what the location field held at each reading

    def check_time(what):
        if time.monotonic() > deadline:
            raise Failure("%s within %ds; windows seen in turn: %s; the location field held "
                          "in turn: %s" % (what, timeout, log, held))

    screen.point_at(chooser, min(chooser.w, 1024) // 2, min(chooser.h, 768) // 2)
    screen.keys("ctrl+l")
    screen.type_text(path)
    returns = retyped = 0
    while running():
        # ready for Return: settled, no pop-up
        names, done, popup = look()
        if done:
            return
        if returns >= 3:
            check_time("after %d Returns the dialog stayed or nothing followed" % returns)
            time.sleep(POLL)
            continue
        if not popup:
            w = screen.find(CHOOSER_TITLE)
            if w is None:
                continue   # gone since the look (the editor ended, say): look again
            try:
                # the location field and the top of the list
                screen.settle(w, (0, 0, min(w.w, 1024), min(w.h, 160)),
                              timeout=max(1, deadline - time.monotonic()))
            except Failure:
                check_time("the dialog never settled")
                continue
            names, done, popup = look()
            if done:
                return
        if popup and returns == 0:
            # a completion pop-up is showing: Return takes the completion
            # (the whole path was typed); then the dialog settles again
            pass
        elif popup:
            check_time("the completion pop-up stayed")
            time.sleep(POLL)
            continue
        w = screen.find(CHOOSER_TITLE)
        if w is None:
            continue
        screen.point_at(w, min(w.w, 1024) // 2, min(w.h, 768) // 2)
        if not popup:
            held.append(location_text(screen))
            if held[-1] != path:
                retyped += 1
                if retyped > RETYPE:
                    raise Failure("the location field held %r, not %r, after the path was "
                                  "typed %d times; windows seen in turn: %s"
                                  % (held[-1], path, retyped, log))
                screen.type_text(path)   # over the selected text
                continue
        screen.keys("Return")
        returns += 1
        # Return again only if a pop-up took this one: one shows now or
        # showed before the dialog went or something followed
        took = popup
        pressed = time.monotonic()
        while running():
            names, done, popup = look()
            if done:
                return
            took = took or popup
            if took and not popup:
                break
            if CHOOSER_TITLE in names and not popup and \
                    time.monotonic() - pressed > RETURN_AGAIN:
                break
            check_time("after Return the dialog stayed or nothing followed")
            time.sleep(POLL)


def answer_box(screen, run, titles=BOXES, seen=None, how="return", timeout=20):
    """Waits for a box with one of the titles and answers it (Return, or its
    close control with how="close"); gives its title, or None when the run
    ended first. Every title shown meanwhile is added to seen, if given."""
    deadline = time.monotonic() + timeout
    while run.running():
        names = window_names(screen, seen)
        box = next((screen.find(t, run) for t in titles if t in names), None)
        if box:
            screen.box_ready(box)
            if how == "return":
                screen.point_at(box, box.w // 2, box.h // 2)
                screen.keys("Return")
            else:
                screen.close(box)
            screen.wait_for(lambda: screen.find(box.name) is None, 10,
                            describe="the box %r to go" % box.name)
            return box.name
        if time.monotonic() > deadline:
            raise Failure("neither a box titled %s nor an exit within %ds; windows %s"
                          % (" or ".join(map(repr, titles)), timeout, screen.windows()))
        time.sleep(POLL)
    return None


def watch_until_end(screen, run, seen, timeout=20):
    """Adds every title shown to seen until the run ends."""
    deadline = time.monotonic() + timeout
    while run.running() and time.monotonic() < deadline:
        window_names(screen, seen)
        time.sleep(POLL)


def refusal_problems(status, want, seen, run=None):
    """What is wrong with a run that should have ended with status want after
    its box, the editor window never seen and, given run, no log made."""
    problems = []
    if status != want:
        problems.append("exit %s" % status)
    if EDITOR_TITLE in seen:
        problems.append("the editor window appeared")
    if run is not None and os.path.exists(run.log_path):
        problems.append("Kdebug.txt created")
    return problems
