// The console, for the commands without a window.
#pragma once

// Before a command that answers on standard output and error without a
// window (--show, --set, --apply, --diff, --backups, --restore): on Windows, where
// the program has no console of its own, the console it was started from
// takes what is not already redirected to a file or a pipe. Nothing to do
// on Linux.
void use_console();
