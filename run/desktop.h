// What the desktop asks of the window: its scale, and what to do when there
// is no display.
#pragma once
#include <string>

// The whole-number scale the desktop asks for, for a window of width x
// height at scale 1: the screen's dots per inch over 96, rounded (144 and
// 192 give 2), at least 1, at most 4, and lowered while the window would not
// fit. On X11 the dots per inch are the resources' Xft.dpi and the room the
// screen; on Windows, before the window opens, the system's dots per inch
// and the work area of the main screen (follow_screen_dpi then looks at the
// window's own screen).
int desktop_scale(int width, int height);

// Windows: from now on, while the window is on a screen whose dots per inch
// ask for another scale than the one it is drawn at (it opened there, or
// was moved there: WM_DPICHANGED), asks the dialog loop for that scale
// (editor/input_queue.h: queue_rescale), and for the place Windows suggests
// after a move. For a window of width x height at scale 1, drawn at scale.
// Nothing on X11.
void follow_screen_dpi(int width, int height, int scale);

// Windows: puts the window's frame with its top-left corner at x, y on the
// desktop. Nothing on X11.
void place_window(int x, int y);

// Advice to add when the window found no display: on Linux, when DISPLAY is
// not set, where to run the editor instead; else empty.
std::string no_display_advice();
