// The idle dialog loop's wait with the toolkit's input thread parked.
//
// Why this reaches into the toolkit's internals. On Unix the toolkit runs a
// background thread (src/unix/uthreads.c in its source) that sleeps 1 ms at
// a time and every 10 ms, under its interrupt mutex, runs its handlers: the
// X one flushes what the program drew (XSync) and reads and handles the X
// events, calling the keyboard, mouse and close callbacks. It does so
// whether anything happened or not: about a thousand wake-ups a second for
// a window at rest. The toolkit has no public switch for it, but its
// internal headers, which Debian ships (allegro/platform/aintunix.h and
// xalleg.h), declare the two things needed, and its shared library exports
// them:
//   - _unix_bg_man->disable_interrupts() and enable_interrupts() (DISABLE,
//     ENABLE): while interrupts are disabled the background thread finishes
//     the round it is in, then waits on a condition variable: it is parked.
//   - _xwin: the X connection (display) and the toolkit's X lock (XLOCK,
//     XUNLOCK), under which every use of the connection is made.
// The other place that reads the toolkit's internals is
// editor/window_input.cpp (the pointer's place, _mouse_x and _mouse_y).
//
// The wait, when the loop is quiet: interrupts disabled (once the handler's
// round in progress is over), then under the X lock what was drawn is sent
// and the X events that have come are counted, those on the connection and
// those already read into Xlib's queue (XEventsQueued, QueuedAfterFlush);
// with none there, no input queued and the toolkit's mouse out of its warped
// mode, poll waits on the connection and on a pipe that any input writes to
// (set_input_alarm). The warped mode (_xwin.mouse_warped: set when the
// program places the pointer, as install_mouse does) is counted down by the
// handler's rounds, about 250 ms of them; until it ends the toolkit reads
// the pointer's moves as relative ones, and a first move into the window
// would leave the toolkit's pointer where it was placed. The X lock is held
// through poll, so no other thread can read an event into Xlib's queue
// behind the wait's back; the toolkit's timer thread, which draws the
// pointer (and, the pointer off the window, tries to every 10 ms), waits
// for the lock meanwhile, and holds nothing the wait needs. Once the connection is readable (or input came),
// the lock is let go, interrupts are enabled, and the background thread
// reads and handles the events at once, as it would have; the loop goes on
// at the toolkit's pace as after an input, and parks again when quiet.
#include "editor/parked_wait.h"

#include <allegro.h>

#include "editor/input_queue.h"

#if defined(ALLEGRO_UNIX) && defined(ALLEGRO_WITH_XWINDOWS) && \
    defined(ALLEGRO_HAVE_LIBPTHREAD) && defined(ALLEGRO_MULTITHREADED)

#include <xalleg.h>   // also allegro/platform/aintunix.h

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

static int alarm_pipe[2] = {-1, -1};   // read end, write end
static bool parking;

// Called under the input queue's lock, on the thread that queued the input.
static void ring()
{
    char c = 0;
    ssize_t written = write(alarm_pipe[1], &c, 1);   // full pipe: rung already
    (void)written;
}

static void drain()
{
    char buf[64];
    while (read(alarm_pipe[0], buf, sizeof buf) > 0) {
    }
}

bool start_parked_wait()
{
    parking = system_driver && system_driver->id == SYSTEM_XWINDOWS &&
              _unix_bg_man == &_bg_man_pthreads && _xwin.display && _xwin.mutex &&
              pipe(alarm_pipe) == 0;
    if (!parking) return false;
    for (int fd : alarm_pipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    set_input_alarm(ring);
    return true;
}

void end_parked_wait()
{
    if (!parking) return;
    set_input_alarm(nullptr);
    close(alarm_pipe[0]);
    close(alarm_pipe[1]);
    alarm_pipe[0] = alarm_pipe[1] = -1;
    parking = false;
}

bool wait_parked(bool busy)
{
    if (!parking || !input_quiet(busy)) return false;
    DISABLE();   // waits for the handlers' round in progress to end
    XLOCK();
    drain();
    // input that came in that round rang the pipe; while the toolkit's
    // mouse is in its warped mode, the rounds count down its way back
    if (XEventsQueued(_xwin.display, QueuedAfterFlush) == 0 && !_xwin.mouse_warped &&
        input_quiet(busy)) {
        struct pollfd fds[2] = {{ConnectionNumber(_xwin.display), POLLIN, 0},
                                {alarm_pipe[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        drain();
    }
    XUNLOCK();
    ENABLE();
    note_woken();
    return true;
}

#else   // no background thread of this kind: the usual wait

bool start_parked_wait() { return false; }
void end_parked_wait() {}
bool wait_parked(bool) { return false; }

#endif
