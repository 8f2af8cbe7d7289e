#!/usr/bin/env python3
"""Keys for the end-to-end tests under mutter, through its remote desktop
interface (org.gnome.Mutter.RemoteDesktop on the compositor's session bus):
they reach whatever window mutter has given the keyboard, a native Wayland
window as well as Xwayland's. mutter offers no virtual keyboard protocol
(that is wlroots'); this is its own way in, the one GNOME's remote desktop
uses.

  mutter-keys.py ADDRESS serve    lines on standard input, each
                                  "key MS NAME..." or "type MS TEXT", each
                                  answered on standard output with "ok" or
                                  "failed: REASON" (the protocol of wl-keys
                                  serve, which does the same under sway)

ADDRESS is the session bus's address (the one mutter runs on); the program
must run as the bus's user. One remote desktop session serves every line:
a test session keeps one mutter-keys serving for its whole length, as it
keeps one wl-keys under sway. Keys are named as xdotool names them
("Return", "Escape", "ctrl+l", "a"); each is pressed and released as a
keysym, mutter picking the key and the level (Shift) that give it in its
layout. A key line is answered once mutter has answered every press and
release of it, MS milliseconds after its last key."""

import sys
import time

from gi.repository import Gio, GLib

SERVICE = "org.gnome.Mutter.RemoteDesktop"

# Key names the tests use, as xdotool names them, and their keysyms.
NAMED = {
    "Return": 0xff0d,       # Enter on the main block
    "KP_Enter": 0xff8d,     # Enter on the keypad
    "Escape": 0xff1b,
    "Tab": 0xff09,
    "BackSpace": 0xff08,
    "Delete": 0xffff,
    "space": 0x20,
    "Shift_L": 0xffe1,
    "Control_L": 0xffe3,
    "Alt_L": 0xffe9,
    "F1": 0xffbe,
    "Up": 0xff52,
    "Down": 0xff54,
    "Left": 0xff51,
    "Right": 0xff53,
}
# Modifiers written before a "+" in a key name ("ctrl+l").
MODIFIERS = {"ctrl": 0xffe3, "shift": 0xffe1, "alt": 0xffe9, "super": 0xffeb}


def keysym_of_char(c):
    """The keysym of a character: Latin-1 ones are their code point, the
    others 0x01000000 plus it (X's rule)."""
    cp = ord(c)
    return cp if 0x20 <= cp <= 0x7e or 0xa0 <= cp <= 0xff else 0x01000000 + cp


def keysyms_of_name(name):
    """[(modifier keysyms), keysym] for a key name, or None."""
    *mods, key = name.split("+") if name != "+" else [name]
    if any(m.lower() not in MODIFIERS for m in mods):
        return None
    sym = NAMED.get(key) or (keysym_of_char(key) if len(key) == 1 else None)
    return None if sym is None else ([MODIFIERS[m.lower()] for m in mods], sym)


class Session:
    """A started remote desktop session of mutter."""

    def __init__(self, address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        reply = self.bus.call_sync(SERVICE, "/org/gnome/Mutter/RemoteDesktop", SERVICE,
                                   "CreateSession", None, GLib.VariantType("(o)"),
                                   Gio.DBusCallFlags.NONE, -1, None)
        self.path = reply.unpack()[0]
        self.call("Start")

    def call(self, method, args=None):
        self.bus.call_sync(SERVICE, self.path, SERVICE + ".Session", method, args, None,
                           Gio.DBusCallFlags.NONE, -1, None)

    def keysym(self, sym, pressed):
        self.call("NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, pressed)))

    def press(self, mods, sym, delay_ms):
        for m in mods:
            self.keysym(m, True)
        self.keysym(sym, True)
        self.keysym(sym, False)
        for m in reversed(mods):
            self.keysym(m, False)
        time.sleep(delay_ms / 1000.0)


def serve_line(session, line):
    """Gives the keys of one line; a text saying what is wrong, or None."""
    kind, _, rest = line.partition(" ")
    delay, _, words = rest.partition(" ")
    if kind not in ("key", "type") or not delay.isdigit():
        return "not a key line: %r" % line
    if kind == "type":
        presses = [([], keysym_of_char(c)) for c in words]
    else:
        presses = [keysyms_of_name(n) for n in words.split()]
        if None in presses:
            return "unknown key name in %r" % words
    for mods, sym in presses:
        session.press(mods, sym, int(delay))
    return None


def main(argv):
    if len(argv) != 3 or argv[2] != "serve":
        sys.stderr.write("usage: mutter-keys.py ADDRESS serve\n")
        return 2
    try:
        session = Session(argv[1])
    except GLib.Error as e:
        sys.stderr.write("mutter-keys: no remote desktop session: %s\n" % e.message)
        return 1
    for line in sys.stdin:
        try:
            wrong = serve_line(session, line.rstrip("\n"))
        except GLib.Error as e:
            wrong = "mutter refused a key: %s" % e.message
        sys.stdout.write(("failed: %s" % wrong if wrong else "ok") + "\n")
        sys.stdout.flush()
        if wrong:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
