#include "editor/input_queue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// How the dialog loop waits. Left to itself, the dialog manager makes a pass
// every millisecond (the yield record rests 1 ms per idle pass) and finds
// nothing to do. Instead each input wakes the loop, which otherwise sleeps:
// where the toolkit's input thread can be parked, until the X connection
// has something to read (editor/parked_wait.cpp); elsewhere it makes a pass
// every IDLE_PASS. The toolkit calls the keyboard callback just before it
// puts the key into its buffer, and some results of an input are drawn only
// on the next pass, so the loop goes on at the toolkit's pace for
// AFTER_INPUT after each input, and while the dialog manager has work left.
static const std::chrono::milliseconds IDLE_PASS(100);
static const std::chrono::milliseconds AFTER_INPUT(50);

struct MOUSE_EVENT {
    bool press;     // else a release
    int buttons;
    int x, y;
    int wheel;      // the wheel's count as it came
};

// Room for the newest PRESSES_KEPT clicks and more; should more come
// between two passes, the oldest are dropped.
enum { EVENTS_KEPT = 64 };

// The one thing the two threads share.
static struct {
    std::mutex mutex;
    std::condition_variable came;
    MOUSE_EVENT events[EVENTS_KEPT];   // event n at n % EVENTS_KEPT
    unsigned appended, taken;          // mouse events so far; taken by the loop
    unsigned inputs;                   // every input so far: mouse, keys, close
    bool close;
    RESCALE rescale;                   // the newest change of scale asked for
    bool rescale_waiting;              // and not taken yet
    void (*alarm)();                   // see set_input_alarm
} queue;

static void append(MOUSE_EVENT e)
{
    if (queue.appended - queue.taken == EVENTS_KEPT) queue.taken++;
    queue.events[queue.appended++ % EVENTS_KEPT] = e;
}

// Puts what an input brings into the queue (a key or a move brings nothing
// to keep), counts it and wakes the loop.
static void put(int pressed, int released, int x, int y, int wheel, bool close)
{
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (pressed) append({true, pressed, x, y, wheel});
        if (released) append({false, released, x, y, wheel});
        if (close) queue.close = true;
        queue.inputs++;
        if (queue.alarm) queue.alarm();
    }
    queue.came.notify_one();
}

void queue_rescale(const RESCALE &rescale)
{
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.rescale = rescale;
        queue.rescale_waiting = true;
        queue.inputs++;
        if (queue.alarm) queue.alarm();
    }
    queue.came.notify_one();
}

void queue_mouse(int pressed, int released, int x, int y, int wheel)
{
    put(pressed, released, x, y, wheel, false);
}
void queue_key() { put(0, 0, 0, 0, 0, false); }
void queue_close() { put(0, 0, 0, 0, 0, true); }

bool close_asked()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.close;
}

bool take_rescale(RESCALE *rescale)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (!queue.rescale_waiting) return false;
    queue.rescale_waiting = false;
    *rescale = queue.rescale;
    return true;
}

// The dialog loop's own, from the events it has taken.
static struct {
    MOUSE_EVENT presses[PRESSES_KEPT];   // kept presses, the oldest at first
    unsigned first, count;
    int held;                             // the buttons held after them
    unsigned inputs_seen;                 // by the last wait
    std::chrono::steady_clock::time_point last_input;
} loop;

void input_start()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.taken = queue.appended;
    loop.count = 0;
    loop.held = 0;
}

static void keep(const MOUSE_EVENT &e)
{
    if (e.press) {
        if (loop.count == PRESSES_KEPT) {
            loop.first++;
            loop.count--;
        }
        loop.presses[(loop.first + loop.count++) % PRESSES_KEPT] = e;
        loop.held |= e.buttons;
    } else {
        loop.held &= ~e.buttons;
    }
}

static void take_all()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    while (queue.taken != queue.appended) keep(queue.events[queue.taken++ % EVENTS_KEPT]);
}

// The buttons held as the events taken count them, and not let go yet as far
// as the toolkit knows: it sets its own before it calls the mouse callback.
static int held_now(int toolkit_held) { return loop.held & toolkit_held; }

PASS_START take_pass_start(int toolkit_held, bool click_wait)
{
    take_all();
    int held = held_now(toolkit_held);
    bool newest_held =
        loop.count > 0 && (held & loop.presses[(loop.first + loop.count - 1) % PRESSES_KEPT].buttons);
    if (click_wait || loop.count == (newest_held ? 1u : 0u)) {
        if (newest_held && loop.count == 1) loop.count = 0;   // seen held
        return {held, false, 0, 0, 0};   // the others wait for a later pass
    }
    const MOUSE_EVENT &oldest = loop.presses[loop.first++ % PRESSES_KEPT];
    loop.count--;
    return {oldest.buttons, true, oldest.x, oldest.y, oldest.wheel};
}

bool kept_presses_waiting(int toolkit_held)
{
    return loop.count > (held_now(toolkit_held) ? 1u : 0u);
}

bool released_in_pass(int *x, int *y)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (unsigned n = queue.taken; n != queue.appended; n++) {
        const MOUSE_EVENT &e = queue.events[n % EVENTS_KEPT];
        if (!e.press) {
            *x = e.x;
            *y = e.y;
            return true;
        }
    }
    return false;
}

// Under the queue's lock.
static bool quiet(bool busy)
{
    return queue.inputs == loop.inputs_seen && !busy &&
           std::chrono::steady_clock::now() - loop.last_input >= AFTER_INPUT;
}

static void seen()
{
    loop.inputs_seen = queue.inputs;
    loop.last_input = std::chrono::steady_clock::now();
}

bool wait_for_input(bool busy)
{
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (queue.inputs == loop.inputs_seen) {
        if (!quiet(busy)) return false;
        if (!queue.came.wait_for(lock, IDLE_PASS, [] { return queue.inputs != loop.inputs_seen; }))
            return false;
    }
    seen();
    return true;
}

bool input_quiet(bool busy)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    return quiet(busy);
}

void set_input_alarm(void (*alarm)())
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.alarm = alarm;
}

void note_woken()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    seen();
}
