// The zkt-editor that users and the desktop run on Linux: the commands, the
// help and the version without any GUI library; the window's program is
// started in its place only when a window is needed.
#include "run/dispatch.h"
#include "run/paths.h"

int main(int argc, char *argv[])
{
    fill_closed_standard_streams();
    return dispatch_command_line(argc, argv, exec_window_program);
}
