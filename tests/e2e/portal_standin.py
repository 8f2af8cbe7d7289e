#!/usr/bin/python3
"""A stand-in for the desktop portal on a test's private session bus: it
owns org.freedesktop.portal.Desktop and serves the FileChooser interface
(version 3), as the real portal does, but its OpenFile fails in one of two
ways, or answers without showing a dialog:

  portal_standin.py error RECORD      OpenFile answers with a D-Bus error
  portal_standin.py response2 RECORD  OpenFile gives its request's path, and
                                      the request ends with Response 2
  portal_standin.py uri RECORD URI    the request ends at once with Response
                                      0 and URI as the file chosen, as though
                                      a person had chosen it

Each OpenFile call's arguments are written to RECORD as JSON (the parent
window, the title, and the options: current_folder as the bytes it holds,
trailing NUL included). The bus starts it (its .service file) and it ends
with the bus. Run by the system's Python, which has GObject's bindings
(python3-gi)."""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def plain(value):
    """An option's value as JSON holds it: a byte string as its bytes."""
    if isinstance(value, bytes):
        return list(value)
    return value


def main():
    mode, record = sys.argv[1], sys.argv[2]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.set_exit_on_close(False)
    bus.connect("closed", lambda *a: loop.quit())
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def call(connection, sender, path, interface, method, params, invocation):
        parent, title, options = params.unpack()
        folder = params.get_child_value(2).lookup_value("current_folder", None)
        options = {k: plain(v) for k, v in options.items()}
        if folder is not None:
            options["current_folder"] = list(folder.get_data_as_bytes().get_data())
        with open(record, "a") as f:
            f.write(json.dumps({"parent_window": parent, "title": title,
                                "options": options}) + "\n")
        if mode == "error":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed",
                                         "the stand-in portal fails on purpose")
            return
        handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"),
                                       options.get("handle_token", "t"))
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        response = (0, {"uris": GLib.Variant("as", [sys.argv[3]])}) if mode == "uri" else (2, {})
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", response))

    def get_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 3)

    bus.register_object(PATH, node.interfaces[0], call, get_property, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
