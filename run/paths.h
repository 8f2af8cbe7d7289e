// Paths on either system: opening a file by its UTF-8 path, the null device,
// and whether the program runs from the folder it was installed into.
#pragma once
#include <cstdio>
#include <string>

// fopen and freopen for a UTF-8 path (on Windows through the wide calls, so
// that any path works).
FILE *open_path(const char *path, const char *mode);
FILE *reopen_path(const char *path, const char *mode, FILE *stream);

// "/dev/null", or "NUL" on Windows.
extern const char NULL_DEVICE[];

// Gives each of descriptors 0 to 2 that is closed (a program started as
// "zkt-editor SAVE >&-") the null device, read-only: called first thing in
// main, before anything opens a file or a connection. Nothing on Windows.
void fill_closed_standard_streams();

// True when the program at exe_path runs from the folder it was installed
// into (on Linux the bin folder of the installation prefix it was built for;
// on Windows the folder its "Apps" entry names): the log then goes to the
// user's state folder even when that folder could be written, as it can by
// root, or by the user in an installation of their own.
bool installed_program(const char *exe_path);

// The program the user started, when it is not this one: on Linux the
// command program hands its path to the window's program (LAUNCHER_VARIABLE),
// which takes it here, once, and removes it from the environment, so that
// nothing the window starts inherits it. Empty otherwise, and on Windows.
std::string take_launcher_path();
