// The open-file dialog and the warning box on Windows, the platform's own.
#include <allegro.h>
#include <winalleg.h>
#include <commdlg.h>

#include <cderr.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/platform.h"

enum {
    // The older, shorter OPENFILENAMEA layout: 76 bytes in a 32-bit program;
    // its pointers make it 136 in a 64-bit one, which refuses any other size.
    // (It ends with lpTemplateName.)
    OPEN_RECORD_SIZE = offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR),
    PATH_BUFFER = 260,
};
static_assert(sizeof(void *) != 4 || OPEN_RECORD_SIZE == 76,
              "the 32-bit program gives the dialog a record of 76 bytes");

static_assert((OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY) == 0x81004,
              "explorer style, existing files only, no read-only box");

CHOICE platform_choose_file(std::string *path, std::string *why)
{
    char file[PATH_BUFFER] = "";
    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = OPEN_RECORD_SIZE;
    ofn.hwndOwner = win_get_window();   // none yet: the toolkit has no window
    ofn.lpstrFilter = "All Files (*.*)\0*.*\0";   // the literal adds the last NUL
    ofn.lpstrFile = file;
    ofn.nMaxFile = PATH_BUFFER;
    ofn.lpstrDefExt = "txt";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&ofn)) {
        *path = file;
        return FILE_CHOSEN;
    }
    // FALSE both on a cancel and on a failure; only the latter leaves an
    // error code.
    DWORD code = CommDlgExtendedError();
    if (code == 0) return CHOICE_CANCELLED;
    if (code == FNERR_BUFFERTOOSMALL) {
        *why = "the chosen path is longer than the 259 characters the editor can take";
        return CHOICE_FAILED;
    }
    char text[96];
    snprintf(text, sizeof text, "cannot open the open-file dialog: common dialog error 0x%04lX",
             static_cast<unsigned long>(code));
    *why = text;
    return CHOICE_FAILED;
}

void platform_warn(const char *caption, const char *text)
{
    MessageBoxA(win_get_window(), text, caption, MB_ICONWARNING);
}

void platform_show_usage(const char *caption, const char *text, bool error)
{
    MessageBoxA(nullptr, text, caption, error ? MB_ICONWARNING : MB_ICONINFORMATION);
}

bool platform_installed_program(const char *) { return false; }

std::string platform_state_dir()
{
    const char *local = getenv("LOCALAPPDATA");
    if (!local || !local[0]) return std::string();
    std::string dir = std::string(local) + "\\zkt-editor";
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return std::string();
    return dir;
}

// A handle that already leads somewhere (a file or a pipe given with > or
// |) is kept; one that leads nowhere, as a windowed program's does when it
// is started from a console, is pointed at that console.
static bool leads_somewhere(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void platform_use_console()
{
    bool out = leads_somewhere(STD_OUTPUT_HANDLE), err = leads_somewhere(STD_ERROR_HANDLE);
    if (out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;   // started without a console
    if (!out) freopen("CONOUT$", "w", stdout);
    if (!err) freopen("CONOUT$", "w", stderr);
}
