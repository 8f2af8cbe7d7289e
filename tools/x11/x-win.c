/* x-win: what a test needs from the X server that xdotool cannot do, in one
 * connection each.
 *
 *   x-win list       one line per viewable top-level window:
 *                    ID<TAB>X<TAB>Y<TAB>WIDTH<TAB>HEIGHT<TAB>PID<TAB>NAME
 *                    PID is the process of the client that made the window,
 *                    as the X server knows it (X-Resource), 0 when unknown;
 *                    a window manager's frame (a top-level window holding a
 *                    client's window, the one with WM_STATE) is given as the
 *                    client's window, with its place on the screen
 *   x-win close ID   asks the window to close as a window manager does, with
 *                    a WM_DELETE_WINDOW client message (not by destroying it)
 *
 * Exit status 0 on success, 1 when the window is gone or the display cannot be
 * opened, 2 on a usage error.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int x_errors;

/* Windows come and go while we look at them; a vanished one is skipped. */
static int count_error(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    x_errors++;
    return 0;
}

static void print_name(Display *d, Window w)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success && data && type == utf8) {
        fwrite(data, 1, n, stdout);
        XFree(data);
        return;
    }
    if (data) XFree(data);
    char *name = NULL;
    if (XFetchName(d, w, &name) && name) {
        fputs(name, stdout);
        XFree(name);
    }
}

/* The pid of the client that made the window; 0 when the server cannot say. */
static long window_pid(Display *d, Window w)
{
    XResClientIdSpec asked = {w, XRES_CLIENT_ID_PID_MASK};
    XResClientIdValue *ids = NULL;
    long n = 0, pid = 0;
    x_errors = 0;
    if (XResQueryClientIds(d, 1, &asked, &n, &ids) != Success || x_errors) return 0;
    for (long i = 0; i < n; i++)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(n, ids);
    return pid > 0 ? pid : 0;
}

/* The client window a window manager's frame holds: the frame's child with
 * WM_STATE, which the manager sets on the windows it manages; 0 for a
 * window that is no frame (with no window manager, every top-level). */
static Window framed_client(Display *d, Window frame)
{
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Window root, parent, *children = NULL, found = 0;
    unsigned int count = 0;
    x_errors = 0;
    if (!XQueryTree(d, frame, &root, &parent, &children, &count) || x_errors) return 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        Atom type = None;
        int format;
        unsigned long n, after;
        unsigned char *data = NULL;
        if (XGetWindowProperty(d, children[i], wm_state, 0, 2, False, wm_state, &type, &format,
                               &n, &after, &data) == Success && type == wm_state)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return x_errors ? 0 : found;
}

static int list_windows(Display *d)
{
    Window root = DefaultRootWindow(d), parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 1;
    for (unsigned int i = 0; i < count; i++) {
        XWindowAttributes a;
        x_errors = 0;
        if (!XGetWindowAttributes(d, children[i], &a) || x_errors) continue;
        if (a.map_state != IsViewable) continue;
        Window w = children[i], child;
        Window client = framed_client(d, w);
        if (client) {
            if (!XGetWindowAttributes(d, client, &a) || a.map_state != IsViewable ||
                !XTranslateCoordinates(d, client, root, 0, 0, &a.x, &a.y, &child) || x_errors)
                continue;
            w = client;
        }
        printf("0x%lx\t%d\t%d\t%d\t%d\t%ld\t", (unsigned long)w, a.x, a.y, a.width,
               a.height, window_pid(d, w));
        print_name(d, w);
        putchar('\n');
    }
    if (children) XFree(children);
    return 0;
}

static int close_window(Display *d, const char *id)
{
    char *end;
    Window w = (Window)strtoul(id, &end, 0);
    if (*id == '\0' || *end != '\0') return 2;
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    x_errors = 0;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return x_errors ? 1 : 0;
}

int main(int argc, char **argv)
{
    int list = argc == 2 && !strcmp(argv[1], "list");
    int close = argc == 3 && !strcmp(argv[1], "close");
    if (!list && !close) {
        fputs("usage: x-win list | x-win close WINDOW-ID\n", stderr);
        return 2;
    }
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fputs("x-win: cannot open display\n", stderr);
        return 1;
    }
    XSetErrorHandler(count_error);
    int status = list ? list_windows(d) : close_window(d, argv[2]);
    fflush(stdout);
    XCloseDisplay(d);
    return status;
}
