// The open-file dialog and the warning box on Windows, the platform's own.
//
// Paths and texts are UTF-8 inside the program; every call that takes or
// gives a path or a text goes through the wide (UTF-16) form, so that a
// folder named in any script works whatever the ANSI code page. (The
// manifest also asks for UTF-8 as the ANSI code page, for the C runtime's
// own narrow calls on Windows 10 version 1903 and later.)
#include <allegro.h>
#include <winalleg.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cderr.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "run/platform.h"
#include "savefile/fileio.h"

enum {
    // The older, shorter OPENFILENAMEW layout: 76 bytes in a 32-bit program;
    // its pointers make it 136 in a 64-bit one, which refuses any other size.
    // (It ends with lpTemplateName.)
    OPEN_RECORD_SIZE = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR),
    // In wide characters: a path of 259 characters and its terminator. In
    // UTF-8 the same path takes up to 3 bytes a character; save_path is a
    // string, which holds it.
    PATH_BUFFER = 260,
};
static_assert(sizeof(void *) != 4 || OPEN_RECORD_SIZE == 76,
              "the 32-bit program gives the dialog a record of 76 bytes");

static_assert((OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY) == 0x81004,
              "explorer style, existing files only, no read-only box");

static const wchar_t UNINSTALL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zkt-editor";

// UTF-8 to wide characters (back with file_utf8).
static std::wstring widen(const char *utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

CHOICE platform_choose_file(std::string *path, std::string *why)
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
void platform_remember_save(const std::string &) {}

// Windows scales the window of a program that does not say it knows the
// screen's dots per inch.
int platform_desktop_scale(int, int) { return 1; }

void platform_warn(const char *caption, const char *text)
{
    MessageBoxW(win_get_window(), widen(text).c_str(), widen(caption).c_str(),
                MB_ICONWARNING);
}

void platform_show_usage(const char *caption, const char *text, bool error)
{
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
                error ? MB_ICONWARNING : MB_ICONINFORMATION);
}

// The folder the installer put the program in, as its "Apps" entry names
// it (for this user, or for everyone, in either registry view); empty when
// there is none.
static std::wstring installed_folder(HKEY root, REGSAM view)
{
    HKEY key;
    if (RegOpenKeyExW(root, UNINSTALL_KEY, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t folder[32768];
    DWORD type = 0, size = sizeof folder - sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, L"InstallLocation", nullptr, &type,
                               reinterpret_cast<BYTE *>(folder), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::wstring();
    folder[size / sizeof(wchar_t)] = L'\0';
    return folder;
}

bool platform_installed_program(const char *exe_path)
{
    std::wstring exe = widen(exe_path);
    size_t slash = exe.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    std::wstring folder = exe.substr(0, slash);
    static const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    static const REGSAM views[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    for (HKEY root : roots)
        for (REGSAM view : views) {
            std::wstring installed = installed_folder(root, view);
            while (!installed.empty() && (installed.back() == L'\\' || installed.back() == L'/'))
                installed.pop_back();
            if (!installed.empty() && _wcsicmp(installed.c_str(), folder.c_str()) == 0)
                return true;
        }
    return false;
}

FILE *platform_fopen(const char *path, const char *mode)
{
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

FILE *platform_freopen(const char *path, const char *mode, FILE *stream)
{
    return _wfreopen(widen(path).c_str(), widen(mode).c_str(), stream);
}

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

void platform_use_console()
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
