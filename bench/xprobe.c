/* bench-xprobe: times what a person sees, read from the X server itself
 * (not from the program's own clock).
 *
 *   bench-xprobe start TITLE [X Y RRGGBB] -- PROGRAM ARG...
 *       Starts PROGRAM in a session of its own and waits until a top-level
 *       window named TITLE is on screen and, given X Y RRGGBB, until the
 *       window's pixel at (X, Y) shows that colour (8 levels of leeway per
 *       channel, for the 16-bit colours). Prints
 *           PID <TAB> MS_TO_WINDOW <TAB> MS_TO_PIXEL
 *       counted from just before the program was started; the program keeps
 *       running, its standard output and error going to our standard error.
 *       MS_TO_PIXEL is 0 when no pixel was asked for.
 *
 *   bench-xprobe react TITLE click X1 Y1 X2 Y2 RX RY RW RH N
 *   bench-xprobe react TITLE key KEY1 KEY2 RX RY RW RH N
 *       Alternates two actions on the window: a click at (X1, Y1) then one at
 *       (X2, Y2), or a press of the key named KEY1 then of KEY2 (X keysym
 *       names). Each action must turn the window's region (RX, RY, RW, RH)
 *       into a picture of its own, the second one back into the first; two
 *       unmeasured rounds learn the two pictures. Then N actions are timed,
 *       each from the moment its event is sent (the release of the button,
 *       which is when a button acts; the press of the key) to the moment the
 *       region shows the learned picture. Prints one time in milliseconds per
 *       line.
 *
 * Input is sent with XTest. The region is read with XGetImage whenever the
 * DAMAGE extension reports drawing on the window, and at least every 2 ms.
 * Exit status 0 on success, 1 on a failure (said on standard error), 2 on a
 * usage error. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static Display *dpy;
static int damage_event_base;
static int have_damage;

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)((ms - 1000 * (long)(ms / 1000)) * 1e6)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static void fail(const char *what)
{
    fprintf(stderr, "bench-xprobe: %s\n", what);
    exit(1);
}

static int ignore_error(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0;
}

static int has_name(Window w, const char *title)
{
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    int same = 0;
    if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success && data && type == utf8) {
        same = strlen(title) == n && memcmp(data, title, n) == 0;
        XFree(data);
        return same;
    }
    if (data) XFree(data);
    char *name = NULL;
    if (XFetchName(dpy, w, &name) && name) {
        same = strcmp(name, title) == 0;
        XFree(name);
    }
    return same;
}

/* A viewable top-level window named title, or 0. */
static Window find_window(const char *title)
{
    Window root = DefaultRootWindow(dpy), parent, *children = NULL, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
        if (has_name(children[i], title)) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

/* Waits up to ms for an X event or a DAMAGE report; drains them. */
static void wait_for_drawing(Damage damage, double ms)
{
    if (XPending(dpy) == 0) {
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)(ms + 0.999));
    }
    while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
    }
    if (damage) XDamageSubtract(dpy, damage, None, None);
}

static Damage watch_drawing(Window w)
{
    return have_damage ? XDamageCreate(dpy, w, XDamageReportNonEmpty) : 0;
}

static int pixel_is(Window w, int x, int y, unsigned long rgb)
{
    XImage *img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    int ok = 1;
    unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
    for (int c = 0; c < 3; c++) {
        unsigned long m = masks[c];
        int shift = 0;
        while (m && !(m & 1)) {
            m >>= 1;
            shift++;
        }
        int got = (int)((p >> shift) & m) * 255 / (int)(m ? m : 1);
        int want = (int)(rgb >> (16 - 8 * c)) & 0xff;
        if (abs(got - want) > 8) ok = 0;
    }
    XDestroyImage(img);
    return ok;
}

static int start(int argc, char **argv)
{
    /* start TITLE [X Y RRGGBB] -- PROGRAM ARG... */
    if (argc < 5) return 2;
    const char *title = argv[2];
    int dash = 3;
    while (dash < argc && strcmp(argv[dash], "--") != 0) dash++;
    if (dash + 1 >= argc || (dash != 3 && dash != 6)) return 2;
    int want_pixel = dash == 6;
    int px = want_pixel ? atoi(argv[3]) : 0, py = want_pixel ? atoi(argv[4]) : 0;
    unsigned long rgb = want_pixel ? strtoul(argv[5], NULL, 16) : 0;

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;   /* the program's output goes to our stderr */
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, 2, 1);
    pid_t pid;
    double t0 = now_ms();
    if (posix_spawnp(&pid, argv[dash + 1], &files, &attr, argv + dash + 1, environ) != 0)
        fail("cannot start the program");

    Window w = 0;
    double t_window = 0, t_pixel = 0;
    Damage damage = 0;
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) fail("the program ended before it was drawn");
        if (now_ms() - t0 > 60000) {
            kill(-pid, SIGKILL);
            fail(w ? "the window was not drawn within 60 s" : "no window within 60 s");
        }
        if (!w) {
            w = find_window(title);
            if (w) {
                t_window = now_ms() - t0;
                damage = watch_drawing(w);
                if (!want_pixel) break;
            } else {
                sleep_ms(1);
                continue;
            }
        }
        if (pixel_is(w, px, py, rgb)) {
            t_pixel = now_ms() - t0;
            break;
        }
        wait_for_drawing(damage, 2);
    }
    printf("%d\t%.2f\t%.2f\n", (int)pid, t_window, t_pixel);
    return 0;
}

typedef struct {
    Window w;
    int x, y, wd, ht;
    Damage damage;
} REGION;

static XImage *grab(const REGION *r)
{
    XImage *img = XGetImage(dpy, r->w, r->x, r->y, r->wd, r->ht, AllPlanes, ZPixmap);
    if (!img) fail("cannot read the window's region");
    return img;
}

static int same_picture(XImage *a, XImage *b)
{
    return memcmp(a->data, b->data, (size_t)a->bytes_per_line * a->height) == 0;
}

/* Waits until the region shows want (or, want being NULL, until it differs
 * from unlike and then stays still for 300 ms); gives the time it was seen
 * and, in the second case, the picture. */
static double await_picture(const REGION *r, XImage *want, XImage *unlike, XImage **settled)
{
    double start = now_ms(), changed = start;
    XImage *last = NULL;
    for (;;) {
        XImage *img = grab(r);
        double t = now_ms();
        if (want && same_picture(img, want)) {
            XDestroyImage(img);
            return t;
        }
        if (!want) {
            if (!last || !same_picture(img, last)) changed = t;
            if (last) XDestroyImage(last);
            last = img;
            if (t - changed >= 300 && !same_picture(img, unlike)) {
                *settled = last;
                return changed;
            }
        } else {
            XDestroyImage(img);
        }
        if (t - start > 5000)
            fail(want ? "the region did not show the learned picture within 5 s"
                      : "the region did not change and settle within 5 s of the action");
        wait_for_drawing(r->damage, 2);
    }
}

static void pointer_to(Window w, int x, int y)
{
    int rx, ry;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
    XFlush(dpy);
}

/* Sends one action; gives the time its deciding event went out. */
static double act(const REGION *r, int click, int x, int y, KeyCode key)
{
    /* a pause of 150 to 170 ms, so the event falls at any point of the
     * toolkit's 10 ms input cycle */
    sleep_ms(150 + rand() % 21);
    if (click) {
        pointer_to(r->w, x, y);
        sleep_ms(60);
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XFlush(dpy);
        sleep_ms(100);   /* the dialog misses shorter clicks */
        wait_for_drawing(r->damage, 0);
        double t = now_ms();
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        return t;
    }
    wait_for_drawing(r->damage, 0);
    double t = now_ms();
    XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    XFlush(dpy);
    return t;
}

static void end_action(int click, KeyCode key)
{
    if (!click) {
        XTestFakeKeyEvent(dpy, key, False, CurrentTime);
        XFlush(dpy);
    }
}

static int react(int argc, char **argv)
{
    /* react TITLE click X1 Y1 X2 Y2 RX RY RW RH N | react TITLE key K1 K2 RX RY RW RH N */
    if (argc < 4) return 2;
    int click = strcmp(argv[3], "click") == 0;
    if (!click && strcmp(argv[3], "key") != 0) return 2;
    int first_region = click ? 8 : 6;
    if (argc != first_region + 5) return 2;
    REGION r;
    r.w = find_window(argv[2]);
    if (!r.w) fail("no window with that name");
    r.x = atoi(argv[first_region]);
    r.y = atoi(argv[first_region + 1]);
    r.wd = atoi(argv[first_region + 2]);
    r.ht = atoi(argv[first_region + 3]);
    int n = atoi(argv[first_region + 4]);
    int xs[2] = {0, 0}, ys[2] = {0, 0};
    KeyCode keys[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        if (click) {
            xs[i] = atoi(argv[4 + 2 * i]);
            ys[i] = atoi(argv[5 + 2 * i]);
        } else {
            KeySym s = XStringToKeysym(argv[4 + i]);
            if (s == NoSymbol || !(keys[i] = XKeysymToKeycode(dpy, s))) fail("unknown key name");
        }
    }
    if (!click) XSetInputFocus(dpy, r.w, RevertToPointerRoot, CurrentTime);
    r.damage = watch_drawing(r.w);

    /* learn the two pictures */
    XImage *pictures[2], *before = grab(&r);
    for (int i = 0; i < 2; i++) {
        act(&r, click, xs[i], ys[i], keys[i]);
        await_picture(&r, NULL, i ? pictures[0] : before, &pictures[i]);
        end_action(click, keys[i]);
    }
    if (!same_picture(pictures[1], before))
        fail("the second action did not bring back the picture from before the first");

    for (int i = 0; i < n; i++) {
        int k = i % 2;
        double sent = act(&r, click, xs[k], ys[k], keys[k]);
        double seen = await_picture(&r, pictures[k], NULL, NULL);
        end_action(click, keys[k]);
        printf("%.2f\n", seen - sent);
        fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    dpy = XOpenDisplay(NULL);
    if (!dpy) fail("cannot open the display");
    XSetErrorHandler(ignore_error);
    int error_base, major, minor;
    have_damage = XDamageQueryExtension(dpy, &damage_event_base, &error_base);
    if (!XTestQueryExtension(dpy, &error_base, &error_base, &major, &minor))
        fail("the X server has no XTest extension");
    srand((unsigned)getpid());
    int status = 2;
    if (argc >= 2 && strcmp(argv[1], "start") == 0) status = start(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "react") == 0) status = react(argc, argv);
    if (status == 2)
        fprintf(stderr, "usage: bench-xprobe start TITLE [X Y RRGGBB] -- PROGRAM ARG...\n"
                        "       bench-xprobe react TITLE click X1 Y1 X2 Y2 RX RY RW RH N\n"
                        "       bench-xprobe react TITLE key KEY1 KEY2 RX RY RW RH N\n");
    XCloseDisplay(dpy);
    return status;
}
