#include "run/desktop.h"

#include <cstdlib>

#ifdef _WIN32

// Windows scales the window of a program that does not say it knows the
// screen's dots per inch.
int desktop_scale(int, int) { return 1; }

std::string no_display_advice() { return std::string(); }

#else

// The desktop's scale on X11: the Xft.dpi of the display's resources (what
// `xrdb -query` shows; desktops set 192 for 200 %) and the screen's size.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>

enum { BASE_DPI = 96, MAX_DESKTOP_SCALE = 4 };

// Xft.dpi from the resources the display was given, or 0 when there is none.
static double resource_dpi(Display *display)
{
    const char *resources = XResourceManagerString(display);
    if (!resources) return 0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db) return 0;
    char *type = nullptr;
    XrmValue value;
    double dpi = 0;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        char *end = nullptr;
        dpi = strtod(value.addr, &end);
        if (end == value.addr || !std::isfinite(dpi)) dpi = 0;
    }
    XrmDestroyDatabase(db);
    return dpi;
}

int desktop_scale(int width, int height)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) return 1;   // the window cannot open either; it will say so
    double dpi = resource_dpi(display);
    int screen_w = DisplayWidth(display, DefaultScreen(display));
    int screen_h = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);

    double wanted = std::floor(dpi / BASE_DPI + 0.5);
    int scale = wanted < 1 ? 1 : wanted > MAX_DESKTOP_SCALE ? MAX_DESKTOP_SCALE
                                                              : static_cast<int>(wanted);
    while (scale > 1 && (width * scale > screen_w || height * scale > screen_h)) scale--;
    return scale;
}

std::string no_display_advice()
{
    const char *display = getenv("DISPLAY");
    if (display && display[0]) return std::string();
    return " (DISPLAY is not set); run zkt-editor from a desktop session, or use "
           "--show and --set without a window";
}

#endif
