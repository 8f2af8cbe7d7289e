// The idle dialog loop's wait with the toolkit's input thread parked: on X11
// the toolkit's background thread wakes every millisecond and reads the X
// connection every 10 ms whether anything happened or not; while nothing
// happens the loop stops it and waits on the X connection itself
// (editor/parked_wait.cpp says how, and why it reaches into the toolkit).
#pragma once

// Whether the loop can wait parked in this program (the toolkit's X11 system
// with its background thread); sets the wait up. end_parked_wait undoes it.
bool start_parked_wait();
void end_parked_wait();

// When the loop would wait for input (input_quiet), waits with the toolkit's
// input thread parked until the X connection has something to read or input
// comes, and gives the thread its work back; true then. False, at once, when
// the loop is not quiet or cannot wait parked: wait_for_input's wait is
// the one to use.
bool wait_parked(bool busy);
