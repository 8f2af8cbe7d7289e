// The program's message boxes: a GTK 3 box on Linux, a Windows message box
// on Windows.
#pragma once

// A modal warning with one OK button; returns when it is dismissed. Where no
// box can be shown, nothing is shown: every failure also goes to standard
// error.
void warn_box(const char *caption, const char *text);
