// The command line's dispatch: the commands without a window, the help, the
// version and a usage error are answered here, without the toolkit; the
// window, when one is asked for, is started by the function the program
// gives (the Linux command program starts the window's program; the window's
// program, and the one Windows program, run it in the same process).
#pragma once
#include "run/command_line.h"

// Starts the window for the line (action RUN_EDITOR); gives back the exit
// status.
typedef int (*START_WINDOW)(int argc, char *argv[], const COMMAND_LINE &line);

// The whole run of a command line; gives back the exit status.
int dispatch_command_line(int argc, char *argv[], START_WINDOW start_window);

// The variable in which the command program hands its own path to the
// window's program (which keeps its log beside the program the user ran).
constexpr char LAUNCHER_VARIABLE[] = "ZKT_EDITOR_PROGRAM";

// Linux: the window's program, in the package's private folder, put in the
// place of this process with the same arguments (the command program links
// no GUI library); returns 1, said on standard error, only when it cannot be
// started.
int exec_window_program(int argc, char *argv[], const COMMAND_LINE &line);
