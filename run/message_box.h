// The program's message boxes: a GTK 3 box on Linux, a Windows message box
// on Windows.
#pragma once

// A modal warning with one OK button; returns when it is dismissed. Where no
// box can be shown, nothing is shown: every failure also goes to standard
// error.
void warn_box(const char *caption, const char *text);

// Shows the command line's answer (the usage, the version, a usage error),
// which the caller has already printed on standard output or error. On
// Windows it also goes into a box, since a windowed program has no console;
// on Linux there is nothing more to do.
void usage_box(const char *caption, const char *text, bool error);
