// The desktop's session bus on Linux: whether the environment names one, and
// keeping the libraries the window uses from starting one of their own.
#pragma once

// Whether the environment names a session bus: DBUS_SESSION_BUS_ADDRESS set
// to an address (not "disabled:"), or the bus of the user's session at
// $XDG_RUNTIME_DIR/bus. Asks nothing of any bus.
bool session_bus_named();

// Where no session bus is named, tells GLib and libdbus that there is none
// (DBUS_SESSION_BUS_ADDRESS=disabled:): otherwise the first library to ask
// for the bus (GTK's file chooser, its accessibility, GVfs) autolaunches a
// dbus-daemon through dbus-launch, which forks away and outlives the editor.
// Called before GTK starts.
void keep_bus_from_autolaunching();
