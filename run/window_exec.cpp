// Linux: the window's program, started in the place of the command program.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/dispatch.h"
#include "run/paths.h"
#include "system/quote.h"

#ifndef ZKT_WINDOW_PROGRAM
#error "ZKT_WINDOW_PROGRAM: the window's program, relative to the command program's folder"
#endif

// This program's own path, as the system knows it.
static std::string own_path()
{
    std::string path(16384, '\0');
    ssize_t n = readlink("/proc/self/exe", &path[0], path.size() - 1);
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

int exec_window_program(int, char *argv[], const COMMAND_LINE &)
{
    std::string self = own_path();
    size_t slash = self.rfind('/');
    if (slash == std::string::npos) {
        fprintf(stderr, "zkt-editor: cannot start the editor window: cannot find the program's "
                        "own folder (/proc/self/exe: %s); is /proc mounted?\n", strerror(errno));
        return 1;
    }
    std::string window = self.substr(0, slash + 1) + ZKT_WINDOW_PROGRAM;
    // The window keeps its log beside the program the user started.
    setenv(LAUNCHER_VARIABLE, self.c_str(), 1);
    execv(window.c_str(), argv);
    fprintf(stderr, "zkt-editor: cannot start the editor window: %s: %s; reinstall "
                    "zkt-editor\n", c_quoted(window).c_str(), strerror(errno));
    return 1;
}
