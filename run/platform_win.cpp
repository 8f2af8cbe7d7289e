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

// The dialog itself starts in the folder last used in it.
void platform_remember_save(const std::string &) {}

// Windows scales the window of a program that does not say it knows the
// screen's dots per inch.
int platform_desktop_scale(int, int) { return 1; }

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
