// The open-file dialog on Windows, the platform's own. It starts in the
// folder last used in it by itself.
//
// Paths are UTF-8 inside the program; the dialog gives its path in wide
// (UTF-16) characters, so that a folder named in any script works whatever
// the ANSI code page.
#include <allegro.h>
#include <winalleg.h>
#include <commdlg.h>

#include <cderr.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "run/open_dialog.h"
#include "system/fileio.h"

enum {
    // The older, shorter OPENFILENAMEW layout: 76 bytes in a 32-bit program;
    // its pointers make it 136 in a 64-bit one, which refuses any other size.
    // (It ends with lpTemplateName.)
    OPEN_RECORD_SIZE = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR),
    // In wide characters: a path of 259 characters and its terminator. In
    // UTF-8 the same path takes up to 3 bytes a character; the path chosen is a
    // string, which holds it.
    PATH_BUFFER = 260,
};
static_assert(sizeof(void *) != 4 || OPEN_RECORD_SIZE == 76,
              "the 32-bit program gives the dialog a record of 76 bytes");

static_assert((OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY) == 0x81004,
              "explorer style, existing files only, no read-only box");

static CHOICE choose_with_windows(std::string *path, std::string *why)
{
    wchar_t file[PATH_BUFFER] = L"";
    OPENFILENAMEW ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = OPEN_RECORD_SIZE;
    ofn.hwndOwner = win_get_window();   // none yet: the toolkit has no window
    ofn.lpstrFilter = L"All Files (*.*)\0*.*\0";   // the literal adds the last NUL
    ofn.lpstrFile = file;
    ofn.nMaxFile = PATH_BUFFER;
    ofn.lpstrDefExt = L"txt";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameW(&ofn)) {
        *path = file_utf8(file);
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
static void remember_nothing(const std::string &) {}

const OPEN_DIALOG windows_open_dialog = {choose_with_windows, remember_nothing};
