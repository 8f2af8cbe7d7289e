// The platform's own dialogs, shown before the toolkit's window opens or
// after it has done its work: the open-file dialog and a warning box. Linux
// uses GTK, Windows its common dialogs.
#pragma once
#include <cstdio>
#include <string>

// What became of the open-file dialog.
enum CHOICE {
    FILE_CHOSEN,        // *path holds the file
    CHOICE_CANCELLED,   // the user closed the dialog without a file
    CHOICE_FAILED,      // the dialog could not be shown or failed; *why says so
};

// Lets the user pick one existing file. On Linux the dialog starts in the
// folder of the save opened last (see platform_remember_save).
CHOICE platform_choose_file(std::string *path, std::string *why);

// Notes the folder of a save the editor opens, for the next open-file dialog,
// in the user's state folder; a failure is not worth a word. Nothing on
// Windows, whose dialog remembers its last folder by itself.
void platform_remember_save(const std::string &path);

// The whole-number scale the desktop asks for, for a window of width x
// height at scale 1: on X11 the resources' Xft.dpi over 96, rounded, at
// least 1, and lowered while the window would not fit on the screen. 1 on
// Windows, which scales a program's window by itself.
int platform_desktop_scale(int width, int height);

// A modal warning with one OK button; returns when it is dismissed. Where no
// box can be shown, nothing is shown: every failure also goes to standard
// error.
void platform_warn(const char *caption, const char *text);

// True when the program at exe_path runs from the folder it was installed
// into (on Linux the bin folder of the installation prefix it was built for;
// on Windows the folder its "Apps" entry names): the log then goes to the
// user's state folder even when that folder could be written, as it can by
// root, or by the user in an installation of their own.
bool platform_installed_program(const char *exe_path);

// fopen and freopen for a UTF-8 path (on Windows through the wide calls, so
// that any path works).
FILE *platform_fopen(const char *path, const char *mode);
FILE *platform_freopen(const char *path, const char *mode, FILE *stream);

// Shows the command line's answer (the usage, the version, a usage error),
// which the caller has already printed on standard output or error. On
// Windows it also goes into a box, since a windowed program has no console;
// on Linux there is nothing more to do.
void platform_show_usage(const char *caption, const char *text, bool error);

// Before a command that answers on standard output and error without a
// window (--show, --set, --diff, --backups, --restore): on Windows, where
// the program has no console of its own, the console it was started from
// takes what is not already redirected to a file or a pipe. Nothing to do
// on Linux.
void platform_use_console();
