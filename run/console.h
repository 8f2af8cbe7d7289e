// The console, for the commands without a window, and the box that stands
// for it where there is none.
#pragma once

// Before a command that answers on standard output and error without a
// window (--show, --set, --apply, --diff, --backups, --restore): on Windows, where
// the program has no console of its own, the console it was started from
// takes what is not already redirected to a file or a pipe. On Linux, a
// closed pipe is a failed write, not SIGPIPE.
void use_console();

// After use_console, for the commands that only read (--show, --diff,
// --backups, --fields): a reader of standard output that has gone (a pipe
// closed: "| head -1") ends the program as it ends cat. On Linux SIGPIPE
// is put back to its default and let through, so that the first write
// after the reader went ends the program by that signal, quietly, with
// the status a shell gives cat there (128 + 13 = 141). Windows has no
// SIGPIPE: there finish_output ends the output quietly instead, when the
// write that failed was to a pipe (file_reader_gone).
void end_like_cat_when_reader_goes();

// Shows the command line's answer (the usage, the version, a usage error),
// which the caller has already printed on standard output or error. On
// Windows it also goes into a box, since a windowed program has no console;
// on Linux there is nothing more to do.
void usage_box(const char *caption, const char *text, bool error);
