#include "run/console.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "run/widen_win.h"

// A handle that already leads somewhere (a file or a pipe given with > or
// |) is kept; one that leads nowhere, as a windowed program's does when it
// is started from a console, is pointed at that console.
static bool leads_somewhere(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The console's code page before the program set it to UTF-8.
static UINT console_code_page;

static void give_back_code_page() { SetConsoleOutputCP(console_code_page); }

void use_console()
{
    bool out = leads_somewhere(STD_OUTPUT_HANDLE), err = leads_somewhere(STD_ERROR_HANDLE);
    if (out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;   // started without a console
    if (!out) freopen("CONOUT$", "w", stdout);
    if (!err) freopen("CONOUT$", "w", stderr);
    // The program's texts are UTF-8 (a name, a path in any script): the
    // console shows them as such while the program runs, and gets its own
    // code page back when it ends.
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) atexit(give_back_code_page);
}

// No SIGPIPE: a write to a pipe whose reader went fails, which finish_output
// takes as the quiet end (end_quietly_when_reader_goes, file_reader_gone).
void end_like_cat_when_reader_goes() {}

void usage_box(const char *caption, const char *text, bool error)
{
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
                error ? MB_ICONWARNING : MB_ICONINFORMATION);
}

#else

#include <signal.h>

#include <cstring>

void use_console()
{
    // (A standard stream that was closed holds the null device already:
    // fill_closed_standard_streams, first thing in main.)
    // A reader that went away is a failed write (EPIPE), said and given its
    // status, not a death by signal after the save was written.
    signal(SIGPIPE, SIG_IGN);
}

void end_like_cat_when_reader_goes()
{
    // Its default, whatever the program was started with (use_console
    // ignored it), and not held back by an inherited signal mask.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

void usage_box(const char *, const char *, bool) {}

#endif
