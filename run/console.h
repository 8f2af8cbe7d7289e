// The console, for the commands without a window.
#pragma once

// Before a command that answers on standard output and error without a
// window (--show, --set, --apply, --diff, --backups, --restore): on Windows, where
// the program has no console of its own, the console it was started from
// takes what is not already redirected to a file or a pipe. On Linux, a
// closed standard stream is given /dev/null (read-only, so that writing to
// it still fails), and a closed pipe is a failed write, not SIGPIPE.
void use_console();
