// The window's input for the editor's dialog loop: the toolkit's callbacks
// queue it (editor/input_queue.h), and the dialog manager reads it through
// its mouse hooks, one pass of the dialog loop at a time.
#pragma once
#include <allegro.h>

// Installs the callbacks and the hooks, for a dialog drawn at scale (the
// mouse read at 1/scale of the window's coordinates); end_window_input
// gives the toolkit its own back.
void start_window_input(int scale);
void end_window_input();

// One pass of the dialog loop: update_dialog, shown what came since the last
// pass. False once the dialog has ended, or the window's close control has
// been used (then without a pass).
int window_input_pass(DIALOG_PLAYER *player);

// Returns when input has come, or at once while the last input is fresh or
// the dialog manager has work left; else, with the toolkit's input thread
// parked, when the X connection has something to read (editor/parked_wait.h),
// or where it cannot be parked after the idle pause.
void wait_for_window_input(const DIALOG_PLAYER *player);
