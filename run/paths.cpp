#include "run/paths.h"

#include <string>

#ifdef _WIN32

#include <windows.h>

#include <cwchar>

#include "run/widen_win.h"

const char NULL_DEVICE[] = "NUL";

FILE *open_path(const char *path, const char *mode)
{
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

FILE *reopen_path(const char *path, const char *mode, FILE *stream)
{
    return _wfreopen(widen(path).c_str(), widen(mode).c_str(), stream);
}

static const wchar_t UNINSTALL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zkt-editor";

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

bool installed_program(const char *exe_path)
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

std::string take_launcher_path() { return std::string(); }

// The C library keeps descriptors 0 to 2 for the standard streams, even in
// a program started without them, and the toolkit's window holds no
// descriptor: nothing a standard stream could lose its number to.
void fill_closed_standard_streams() {}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "run/dispatch.h"

std::string take_launcher_path()
{
    const char *path = getenv(LAUNCHER_VARIABLE);
    std::string taken = path ? path : "";
    unsetenv(LAUNCHER_VARIABLE);
    return taken;
}

const char NULL_DEVICE[] = "/dev/null";

// A closed standard stream's number is the lowest free one, and the next
// file opened takes it: the X connection, then taken from the toolkit by the
// debug log's reopening of standard output (a fatal I/O error, or a hang in
// the toolkit's exit), or the save, into which a message would then be
// written. Read-only, so that writing to a standard stream that was closed
// still fails: a command whose output was closed says so and keeps its
// status (3 when it wrote the save), as with the stream closed.
void fill_closed_standard_streams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        int null = open(NULL_DEVICE, O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

FILE *open_path(const char *path, const char *mode) { return fopen(path, mode); }

FILE *reopen_path(const char *path, const char *mode, FILE *stream)
{
    return freopen(path, mode, stream);
}

bool installed_program(const char *exe_path)
{
    std::string dir(exe_path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return false;
    dir.erase(slash == 0 ? 1 : slash);
    // The same folder, whatever way either path reaches it (/bin is /usr/bin).
    struct stat here, installed;
    return stat(dir.c_str(), &here) == 0 && stat(ZKT_INSTALL_BINDIR, &installed) == 0 &&
           here.st_dev == installed.st_dev && here.st_ino == installed.st_ino;
}

#endif
