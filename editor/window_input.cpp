// The toolkit's side of the window's input: its keyboard and mouse callbacks
// and the close control feed the queue (editor/input_queue.h), and the
// dialog manager reads the buttons, the pointer and the wheel through its
// hooks gui_mouse_b, gui_mouse_x, gui_mouse_y and gui_mouse_z, answered from
// what the pass of the dialog loop took from the queue.
#include "editor/window_input.h"

#include "editor/editor.h"

#include <thread>

#include <allegro/internal/aintern.h>   // _mouse_x, _mouse_y: see pointer_x

#include "editor/input_queue.h"
#include "editor/parked_wait.h"

// The scale the dialog is drawn at: at scale N the dialog's pixels are N x N
// blocks of the window's.
static int scale = 1;

// The pointer's place in the dialog's pixels, taken from the mouse driver
// itself. The toolkit holds mouse_x and mouse_y still (freeze_mouse_flag)
// while it draws; at scale N a click that came in such a moment was seen
// where the previous click had been, on another button.
static int pointer_x() { return _mouse_x / scale; }
static int pointer_y() { return _mouse_y / scale; }

static void key_input(int) { queue_key(); }

// Runs on the toolkit's input thread, after the mouse driver has moved the
// pointer to the press or release.
static void mouse_input(int flags)
{
    int pressed = (flags & MOUSE_FLAG_LEFT_DOWN ? 1 : 0) |
                  (flags & MOUSE_FLAG_RIGHT_DOWN ? 2 : 0) |
                  (flags & MOUSE_FLAG_MIDDLE_DOWN ? 4 : 0);
    int released = (flags & MOUSE_FLAG_LEFT_UP ? 1 : 0) |
                   (flags & MOUSE_FLAG_RIGHT_UP ? 2 : 0) |
                   (flags & MOUSE_FLAG_MIDDLE_UP ? 4 : 0);
    // a move only wakes the loop: the dialog manager reads the pointer itself
    int x = 0, y = 0;
    if (pressed || released) {
        x = pointer_x();
        y = pointer_y();
    }
    queue_mouse(pressed, released, x, y, mouse_z);
}

// The dialog loop's own: what the present pass shows the dialog manager.
static std::thread::id dialog_thread;
static PASS_START pass_start;
static bool start_given = true;   // the pass's first read of the buttons has been answered

static bool in_dialog_thread() { return std::this_thread::get_id() == dialog_thread; }

static int toolkit_buttons()
{
    if (mouse_needs_poll()) poll_mouse();
    return mouse_b;
}

// Answers the dialog manager's reads of the buttons. The toolkit's timer
// thread reads them too, to tell a click from a double click: it gets the
// buttons held now. In a pass of the dialog loop, the first read (the dialog
// manager makes it first in update_dialog) is answered with the pass's start,
// and marks it given; a later one, from a button's or a list's tracking of
// the press the pass began with, reads the buttons as up once a button has
// been released since the pass began, or when the pass was shown a kept
// press (let go before the pass): the tracking ends there, and does not run
// on into a press made after that release, which waits for a later pass.
static int give_buttons()
{
    int now = toolkit_buttons();
    if (!in_dialog_thread()) return now;
    if (!start_given) {
        start_given = true;
        return pass_start.buttons;
    }
    int x, y;
    if (pass_start.kept || released_in_pass(&x, &y)) return 0;
    return now;
}

// The pointer as the dialog manager reads it, once the pass's start is given:
// where a kept press was made, for the pass shown that press; where the
// first release since the pass began was made, once there has been one;
// else where it is.
static int pointer_for_dialog(bool horizontal)
{
    if (mouse_needs_poll()) poll_mouse();
    int now = horizontal ? pointer_x() : pointer_y();
    if (!in_dialog_thread() || !start_given) return now;
    if (pass_start.kept) return horizontal ? pass_start.x : pass_start.y;
    int x, y;
    if (released_in_pass(&x, &y)) return horizontal ? x : y;
    return now;
}

static int give_pointer_x() { return pointer_for_dialog(true); }
static int give_pointer_y() { return pointer_for_dialog(false); }

// The wheel as the dialog manager reads it: for the pass shown a kept
// press, as it was at that press. The dialog manager hands a turn of the
// wheel to the object under the pointer it reads in the same pass, which
// for that pass is the press's place: a turn made after the click, over
// another object, would go to the one clicked.
static int give_wheel()
{
    if (mouse_needs_poll()) poll_mouse();
    if (in_dialog_thread() && start_given && pass_start.kept) return pass_start.wheel;
    return mouse_z;
}

static int (*toolkit_mouse_b)();
static int (*toolkit_mouse_x)();
static int (*toolkit_mouse_y)();
static int (*toolkit_mouse_z)();

void start_window_input(int dialog_scale)
{
    scale = dialog_scale;
    dialog_thread = std::this_thread::get_id();
    input_start();
    toolkit_mouse_b = gui_mouse_b;
    toolkit_mouse_x = gui_mouse_x;
    toolkit_mouse_y = gui_mouse_y;
    toolkit_mouse_z = gui_mouse_z;
    gui_mouse_b = give_buttons;
    gui_mouse_x = give_pointer_x;
    gui_mouse_y = give_pointer_y;
    gui_mouse_z = give_wheel;
    keyboard_lowlevel_callback = key_input;
    mouse_callback = mouse_input;
    start_parked_wait();
}

void end_window_input()
{
    end_parked_wait();
    mouse_callback = nullptr;
    gui_mouse_x = toolkit_mouse_x;
    gui_mouse_y = toolkit_mouse_y;
    gui_mouse_z = toolkit_mouse_z;
    gui_mouse_b = toolkit_mouse_b;
    keyboard_lowlevel_callback = nullptr;
    scale = 1;
}

int window_input_pass(DIALOG_PLAYER *player)
{
    if (close_asked()) return 0;
    pass_start = take_pass_start(toolkit_buttons(), player->click_wait);
    start_given = false;
    int going = update_dialog(player);
    start_given = true;
    pass_start.kept = false;
    return going;
}

void wait_for_window_input(const DIALOG_PLAYER *player)
{
    bool busy = player->click_wait || keypressed() || kept_presses_waiting(toolkit_buttons());
    if (!wait_parked(busy)) wait_for_input(busy);
}

void request_editor_close() { queue_close(); }
