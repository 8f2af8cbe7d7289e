// The window's input on its way from the toolkit's input thread to the
// dialog loop: one queue under one mutex, and nothing else shared between
// the two threads. The toolkit's callbacks append each press and release of
// a mouse button with its place, and count each key and the close
// control's use; each of them wakes the dialog loop. The window's own
// thread (Windows) puts a change of scale there too (queue_rescale). Each
// pass of the dialog loop takes what has come, in order, and from that
// decides what the dialog manager is shown (take_pass_start). No toolkit here: its side, the
// callbacks and the dialog manager's hooks, is editor/window_input.cpp.
#pragma once

// Mouse buttons as the toolkit counts them: 1 left, 2 right, 4 middle.

// The input thread's side. x, y: the place, in the dialog's pixels; wheel:
// the wheel's count (the toolkit's mouse_z) as the event came.
void queue_mouse(int pressed, int released, int x, int y, int wheel);
void queue_key();
void queue_close();

// A change of the window's scale, asked for when the window is on a screen
// of other dots per inch: drawn at scale, and, when placed, its frame's
// top-left corner put at x, y on the desktop.
struct RESCALE {
    int scale;
    bool placed;
    int x, y;
};
// Asks for it and wakes the dialog loop; a newer request replaces one not
// taken yet.
void queue_rescale(const RESCALE &rescale);

// The dialog loop's side, from here on.

// Forgets the presses and releases queued so far, as the dialog starts; a
// close asked for stays asked for.
void input_start();

// Whether the window's close control has been used.
bool close_asked();

// Takes the change of scale asked for since the last take, if any.
bool take_rescale(RESCALE *rescale);

// What a pass of the dialog loop shows the dialog manager at its start.
struct PASS_START {
    int buttons;    // the buttons read as held
    bool kept;      // a kept press: shown at x, y, and let go before the pass
    int x, y;
    int wheel;      // a kept press: the wheel's count as it was pressed
};

// Takes what has come since the last pass and decides the pass's start.
// The dialog manager sees a click only when it reads the buttons while one
// is held. A press whose release also came before this pass (the loop woken
// late on a busy machine) is kept, with its place, and shown to one pass as
// a button held at that place and let go at once, so the click lands on
// what was under the pointer at the press, however far the pointer has
// moved since. The pass shown a kept press reads the wheel as it was at
// the press: a turn made after it is read by a later pass, where the
// pointer is, not taken to the press's place. Several kept presses are
// shown one per pass, oldest first; the newest PRESSES_KEPT are kept. A
// press still held (toolkit_held: the buttons the toolkit reads as held
// now) is the dialog manager's own to see, and counts as seen. While the dialog manager waits to tell a click from a
// double click (click_wait), which only its timer sees, kept presses wait.
enum { PRESSES_KEPT = 8 };
PASS_START take_pass_start(int toolkit_held, bool click_wait);

// Whether presses are kept for a later pass.
bool kept_presses_waiting(int toolkit_held);

// Whether a button has been released since the pass began, and where the
// first such release was made.
bool released_in_pass(int *x, int *y);

// Returns when input has come since the last call (true), at once while the
// last input is fresh or busy says the dialog manager has work left, else
// after the idle pause (false then).
bool wait_for_input(bool busy);

// For a wait of the loop's own instead (editor/parked_wait.h).
// Whether wait_for_input would wait now: nothing came since the last wait,
// busy is false and the last input is not fresh.
bool input_quiet(bool busy);
// From now on each input also calls alarm, on the thread that queued it and
// under the queue's lock (it may only signal); null stops it.
void set_input_alarm(void (*alarm)());
// The loop was woken by something outside the queue (the X connection):
// what came counts as seen, and the loop goes on at the toolkit's pace as
// after an input.
void note_woken();
