// What the desktop asks of the window: its scale, and what to do when there
// is no display.
#pragma once
#include <string>

// The whole-number scale the desktop asks for, for a window of width x
// height at scale 1: on X11 the resources' Xft.dpi over 96, rounded, at
// least 1, and lowered while the window would not fit on the screen. 1 on
// Windows, which scales a program's window by itself.
int desktop_scale(int width, int height);

// Advice to add when the window found no display: on Linux, when DISPLAY is
// not set, where to run the editor instead; else empty.
std::string no_display_advice();
