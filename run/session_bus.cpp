#include "run/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The address that says there is no bus, understood by GLib and libdbus.
static const char NO_BUS[] = "disabled:";

bool session_bus_named()
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return strcmp(address, NO_BUS) != 0;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || !runtime[0]) return false;
    struct stat st;
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

void keep_bus_from_autolaunching()
{
    if (!session_bus_named()) setenv("DBUS_SESSION_BUS_ADDRESS", NO_BUS, 1);
}
