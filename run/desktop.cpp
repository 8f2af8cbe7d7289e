#include "run/desktop.h"

#include <cmath>
#include <cstdlib>

enum { BASE_DPI = 96, MAX_DESKTOP_SCALE = 4 };

// The scale for a screen of dpi dots per inch with room_w x room_h pixels
// of room, for a window of width x height at scale 1.
static int scale_for(double dpi, int width, int height, int room_w, int room_h)
{
    double wanted = std::floor(dpi / BASE_DPI + 0.5);
    int scale = wanted < 1 ? 1 : wanted > MAX_DESKTOP_SCALE ? MAX_DESKTOP_SCALE
                                                              : static_cast<int>(wanted);
    while (scale > 1 && (width * scale > room_w || height * scale > room_h)) scale--;
    return scale;
}

#ifdef _WIN32

#include <allegro.h>
#include <winalleg.h>

#include "editor/input_queue.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The calls for dots per inch that user32 has from Windows 10 version 1607
// on, looked up when the program runs: older Windows have none of them.
typedef UINT(WINAPI *DPI_FOR_WINDOW)(HWND);
typedef UINT(WINAPI *DPI_FOR_SYSTEM)();
typedef BOOL(WINAPI *FRAME_FOR_DPI)(RECT *, DWORD, BOOL, DWORD, UINT);

template <typename CALL>
static CALL user32_call(const char *name)
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC found = user32 ? GetProcAddress(user32, name) : nullptr;
    return reinterpret_cast<CALL>(reinterpret_cast<void *>(found));
}

// The system's dots per inch: GetDpiForSystem, else the screen's device
// context (which is what older Windows give a program aware of them).
static int system_dpi()
{
    if (DPI_FOR_SYSTEM for_system = user32_call<DPI_FOR_SYSTEM>("GetDpiForSystem"))
        return static_cast<int>(for_system());
    HDC screen_dc = GetDC(nullptr);
    if (!screen_dc) return BASE_DPI;
    int dpi = GetDeviceCaps(screen_dc, LOGPIXELSX);
    ReleaseDC(nullptr, screen_dc);
    return dpi;
}

// The dots per inch of the screen the window is on.
static int window_dpi(HWND window)
{
    if (DPI_FOR_WINDOW for_window = user32_call<DPI_FOR_WINDOW>("GetDpiForWindow"))
        if (UINT dpi = for_window(window)) return static_cast<int>(dpi);
    return system_dpi();
}

// The work area (the screen less the task bar) of a screen; the main
// screen's when it is not known.
static RECT work_area(HMONITOR monitor)
{
    MONITORINFO info;
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
    RECT area = {0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

static int scale_in(double dpi, int width, int height, const RECT &area)
{
    return scale_for(dpi, width, height, area.right - area.left, area.bottom - area.top);
}

int desktop_scale(int width, int height)
{
    return scale_in(system_dpi(), width, height, work_area(nullptr));
}

// The window's size at scale 1; set before its messages are watched.
static int picture_w, picture_h;

// The toolkit sizes its window for a drawing area of the mode's size with
// AdjustWindowRect, which gives the frame at the system's dots per inch,
// and refuses the mode when the drawing area it gets is not that size. On
// a screen of other dots per inch Windows draws the frame of a program
// aware of each screen (PerMonitorV2) at that screen's: a size asked for so
// for the picture at a whole scale gets the frame at the window's dots per
// inch instead.
static void fit_frame(HWND window, WINDOWPOS *pos)
{
    if (pos->flags & SWP_NOSIZE) return;
    FRAME_FOR_DPI frame_for = user32_call<FRAME_FOR_DPI>("AdjustWindowRectExForDpi");
    if (!frame_for) return;   // before Windows 10 version 1607 frames are not scaled
    UINT system = static_cast<UINT>(system_dpi()), here = static_cast<UINT>(window_dpi(window));
    if (here == system) return;
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    RECT frame = {0, 0, 0, 0};
    if (!frame_for(&frame, style, FALSE, 0, system)) return;
    int w = pos->cx - (frame.right - frame.left), h = pos->cy - (frame.bottom - frame.top);
    if (w <= 0 || w % picture_w || h % picture_h || w / picture_w != h / picture_h) return;
    RECT wanted = {0, 0, w, h};
    if (!frame_for(&wanted, style, FALSE, 0, here)) return;
    pos->cx = wanted.right - wanted.left;
    pos->cy = wanted.bottom - wanted.top;
}

// Sees each message of the window before the toolkit, on the window's
// thread. A move to a screen of other dots per inch (WM_DPICHANGED: the new
// dots per inch in wparam, the place and size Windows suggests in lparam)
// asks the dialog loop for that screen's scale, the window at the suggested
// place; the mode is opened there, not here. 0: handled.
static int window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, int *result)
{
    if (message == WM_WINDOWPOSCHANGING) fit_frame(window, reinterpret_cast<WINDOWPOS *>(lparam));
    if (message != WM_DPICHANGED) return 1;
    const RECT *suggested = reinterpret_cast<const RECT *>(lparam);
    RECT area = work_area(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST));
    queue_rescale({scale_in(LOWORD(wparam), picture_w, picture_h, area), true,
                   static_cast<int>(suggested->left), static_cast<int>(suggested->top)});
    *result = 0;
    return 0;
}

void follow_screen_dpi(int width, int height, int scale)
{
    picture_w = width;
    picture_h = height;
    HWND window = win_get_window();
    if (!window) return;
    win_set_msg_pre_proc(window_message);
    // Opened on a screen whose dots per inch differ from the system's: drawn
    // at that screen's scale, where the toolkit places it.
    int wanted = scale_in(window_dpi(window), width, height,
                          work_area(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)));
    if (wanted != scale) queue_rescale({wanted, false, 0, 0});
}

void place_window(int x, int y)
{
    SetWindowPos(win_get_window(), nullptr, x, y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string no_display_advice() { return std::string(); }

#else

// The desktop's scale on X11: the Xft.dpi of the display's resources (what
// `xrdb -query` shows; desktops set 192 for 200 %) and the screen's size.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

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

    return scale_for(dpi, width, height, screen_w, screen_h);
}

void follow_screen_dpi(int, int, int) {}

void place_window(int, int) {}

std::string no_display_advice()
{
    const char *display = getenv("DISPLAY");
    if (display && display[0]) return std::string();
    return " (DISPLAY is not set); run zkt-editor from a desktop session, or use "
           "--show and --set without a window";
}

#endif
