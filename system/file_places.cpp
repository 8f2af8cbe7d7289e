// The file layer's paths and places: names of files and folders, what a path
// leads to, the user's state folder, the environment and the clock.
#ifdef _WIN32
// GetFinalPathNameByHandleW came with Windows Vista.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>
#include <shlobj.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "system/fault_seam.h"
#include "system/fileio_own.h"
#include "system/quote.h"

static const char PROGRAM_FOLDER[] = "zkt-editor";

#ifdef _WIN32
static int errno_of(DWORD error)
{
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ENOENT;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return EACCES;
    return EIO;
}

// The path of the file or folder open as h, as the system finds it on disk:
// links resolved, every name in the case it is written in, without the
// "\\?\" that the call puts in front.
static int final_path_of(HANDLE h, std::string *final_path)
{
    std::wstring buf(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &buf[0], static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buf.size()) {
        buf.assign(n + 1, L'\0');
        n = GetFinalPathNameByHandleW(h, &buf[0], static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buf.size()) return errno_of(GetLastError());
    buf.resize(n);
    if (buf.compare(0, 8, L"\\\\?\\UNC\\") == 0) buf = L"\\\\" + buf.substr(8);
    else if (buf.compare(0, 4, L"\\\\?\\") == 0) buf = buf.substr(4);
    *final_path = file_utf8(buf.c_str());
    return final_path->empty() ? EILSEQ : 0;
}

int file_final_path(const char *path, std::string *final_path)
{
    FAULT("realpath");
    WIDEN(path, wide);
    // Opened for nothing but its name: no access asked, every sharing
    // allowed, so that a save the game holds open is found too; a folder
    // opens only with backup semantics.
    HANDLE h = CreateFileW(wide.c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
    int err = final_path_of(h, final_path);
    CloseHandle(h);
    return err;
}

bool file_same_path(const std::string &a, const std::string &b)
{
    std::wstring wa, wb;
    if (!file_wide(a.c_str(), &wa) || !file_wide(b.c_str(), &wb)) return a == b;
    return CompareStringOrdinal(wa.c_str(), -1, wb.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Only the letters A to Z: the names of the backup folders made so far
// were hashed so.
std::string file_path_key(const std::string &path)
{
    std::string key = path;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::string file_environment(const char *name)
{
    std::wstring wide;
    if (!file_wide(name, &wide)) return std::string();
    const wchar_t *value = _wgetenv(wide.c_str());
    return value ? file_utf8(value) : std::string();
}

static std::string state_folder_path(std::string *why)
{
    std::string local = file_environment("LOCALAPPDATA");
    if (local.empty()) {
        wchar_t *known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK)
            local = file_utf8(known);
        CoTaskMemFree(known);
    }
    if (local.empty()) {
        *why = "LOCALAPPDATA is not set and Windows names no local application data "
               "folder, so there is no folder for the program's own files";
        return std::string();
    }
    return file_join(local, PROGRAM_FOLDER);
}

void file_utc_calendar(int64_t seconds, struct tm *utc)
{
    time_t t = static_cast<time_t>(seconds);
    gmtime_s(utc, &t);
}

int64_t file_utc_seconds(struct tm *utc) { return _mkgmtime(utc); }

#else

int file_final_path(const char *path, std::string *final_path)
{
    FAULT("realpath");
    char *full = realpath(path, nullptr);
    if (!full) return errno;
    *final_path = full;
    free(full);
    return 0;
}

bool file_same_path(const std::string &a, const std::string &b) { return a == b; }

std::string file_path_key(const std::string &path) { return path; }

std::string file_environment(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

static std::string state_folder_path(std::string *why)
{
    std::string xdg = file_environment("XDG_STATE_HOME");
    std::string home = file_environment("HOME");
    if (!xdg.empty() && xdg[0] == '/') return file_join(xdg, PROGRAM_FOLDER);
    if (!home.empty() && home[0] == '/')
        return file_join(file_join(home, ".local/state"), PROGRAM_FOLDER);
    *why = "neither XDG_STATE_HOME nor HOME names a folder, so there is no folder for the "
           "program's own files; set HOME";
    return std::string();
}

void file_utc_calendar(int64_t seconds, struct tm *utc)
{
    time_t t = static_cast<time_t>(seconds);
    gmtime_r(&t, utc);
}

int64_t file_utc_seconds(struct tm *utc) { return timegm(utc); }

#endif

std::string file_state_folder(std::string *why, bool make_it)
{
    std::string folder = state_folder_path(why);
    std::string failed;
    int err = folder.empty() || !make_it ? 0 : file_make_folders(folder.c_str(), &failed);
    if (!err) return folder;
    *why = "cannot make the folder " + c_quoted(failed) + ": " +
           (err == EEXIST ? "a file of that name is in the way" : file_error_text(err));
    return std::string();
}

int64_t file_clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
