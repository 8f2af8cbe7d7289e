// The file layer's locks: an advisory lock on a lock file, which the system
// lets go of when the run that holds it ends, however it ends.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "savefile/fault_seam.h"
#include "savefile/fileio_own.h"

enum { FIRST_PAUSE_MS = 2, LONGEST_PAUSE_MS = 50 };

// Tries once to take the lock of the open lock file: 0, EWOULDBLOCK while
// another holds it, or another errno value.
#ifdef _WIN32
static int try_lock(int fd)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED whole = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        return 0;
    DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : EIO;
}

static int open_lock_file(const char *path, int *fd)
{
    WIDEN(path, wide);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? EACCES
               : GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT
                                                        : EIO;
    *fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (*fd < 0) {
        CloseHandle(h);
        return EMFILE;
    }
    return 0;
}

static void pause_for(int ms) { Sleep(static_cast<DWORD>(ms)); }
#else
static int try_lock(int fd)
{
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno == EAGAIN ? EWOULDBLOCK : errno;
}

static int open_lock_file(const char *path, int *fd)
{
    do {
        *fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    } while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
}

static void pause_for(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}
#endif

int file_lock(const char *path, int wait_ms, int *fd)
{
    FAULT("lock");
    int err = open_lock_file(path, fd);
    if (err) return err;
    using namespace std::chrono;
    const steady_clock::time_point end = steady_clock::now() + milliseconds(wait_ms);
    int pause = FIRST_PAUSE_MS;
    // Polled, with pauses that grow: the system offers no wait with a time
    // limit on these locks.
    while ((err = try_lock(*fd)) == EWOULDBLOCK) {
        steady_clock::time_point now = steady_clock::now();
        if (now >= end) {
            err = FILE_LOCK_BUSY;
            break;
        }
        int left = static_cast<int>(duration_cast<milliseconds>(end - now).count()) + 1;
        pause_for(std::min(pause, left));
        pause = std::min(pause * 2, static_cast<int>(LONGEST_PAUSE_MS));
    }
    if (err) {
        file_close(*fd);
        *fd = -1;
    }
    return err;
}

void file_unlock(int fd)
{
    if (fd >= 0) file_close(fd);   // closing lets go of the lock
}
