// The file layer's lock on a save: a byte-range lock on the save file
// itself, one byte at SAVE_LOCK_OFFSET, far beyond any save's data, where
// no read or write ever goes. Every name, mount, user and state folder that
// reaches the file meets the same lock, and the system lets go of it when
// the run that holds it ends, however it ends.
//
// Linux: an open-file-description lock (fcntl F_OFD_SETLK), which belongs to
// the open file, not to the process, so that closing another descriptor of
// the save (a read, the write-back's own) never drops it. Windows:
// LockFileEx on the handle.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "system/fault_seam.h"
#include "system/fileio_own.h"

enum { FIRST_PAUSE_MS = 2, LONGEST_PAUSE_MS = 50 };

// 2^62: far beyond any file a save could be, and within what every system
// (and Wine's server) takes as a lock's offset.
static const int64_t SAVE_LOCK_OFFSET = INT64_C(1) << 62;

#ifdef _WIN32
static HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Tries once to take the lock on the open file: 0, EWOULDBLOCK while
// another holds it, or another errno value.
static int try_lock(int fd)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(SAVE_LOCK_OFFSET & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(SAVE_LOCK_OFFSET >> 32);
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                   0, &at))
        return 0;
    DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : EIO;
}

// The save, opened to be locked (and written, when writable): shared every
// way, so that the game, a reader and a restore's rename are not kept out.
static int open_to_lock(const char *path, bool writable, int *fd)
{
    WIDEN(path, wide);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT    ? EACCES
               : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
               : error == ERROR_SHARING_VIOLATION                              ? EBUSY
                                                                                : EIO;
    }
    // Binary: the save's bytes are read and written as they are.
    *fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                          _O_BINARY | (writable ? 0 : _O_RDONLY));
    if (*fd < 0) {
        CloseHandle(h);
        return EMFILE;
    }
    return 0;
}

static bool file_id(HANDLE h, BY_HANDLE_FILE_INFORMATION *info)
{
    return GetFileInformationByHandle(h, info) != 0;
}

int file_same_file(int a, int b, bool *same)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    *same = false;
    if (!file_id(handle_of(a), &x) || !file_id(handle_of(b), &y)) return EIO;
    *same = x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
            x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    return 0;
}

int file_still_at(int fd, const char *path, bool *same)
{
    *same = false;
    int other;
    int err = open_to_lock(path, false, &other);
    if (err == ENOENT) return 0;
    if (err) return err;
    err = file_same_file(fd, other, same);
    _close(other);
    return err;
}

// LockFileEx tells nobody who holds a range.
static LOCK_HOLDER holder_of(int) { return HELD_BY_ANYONE; }

static void pause_for(int ms) { Sleep(static_cast<DWORD>(ms)); }
#else
// The save's lock: one byte at SAVE_LOCK_OFFSET.
static struct flock lock_byte(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = SAVE_LOCK_OFFSET;
    lock.l_len = 1;
    return lock;
}

// The first lock of another open file that keeps a write lock of the
// save's byte out (F_OFD_GETLK); false when there is none, or none can be
// asked for.
static bool lock_in_the_way(int fd, struct flock *lock)
{
    *lock = lock_byte(F_WRLCK);
    int rc;
    do {
        rc = fcntl(fd, F_OFD_GETLK, lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 && lock->l_type != F_UNLCK;
}

static int try_lock(int fd)
{
    // A write lock needs a file open for writing; a save this user may not
    // write (a restore replaces it by a rename) is met with a read lock,
    // which still keeps out every writer that takes the write lock.
    int flags;
    do {
        flags = fcntl(fd, F_GETFL);
    } while (flags < 0 && errno == EINTR);
    if (flags < 0) return errno;
    struct flock lock = lock_byte((flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK);
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

static int open_flags(const char *path, int flags)
{
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

static int open_to_lock(const char *path, bool writable, int *fd)
{
    // O_NONBLOCK: a FIFO at the path must not hang the open. Read-only only
    // where this user may not write the save at all, and only for a run
    // that does not write into it (a restore replaces it by a rename).
    *fd = open_flags(path, O_RDWR);
    if (*fd < 0 && !writable && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        int err = errno;
        if (access(path, W_OK) == 0 || (errno != EACCES && errno != EROFS)) return err;
        *fd = open_flags(path, O_RDONLY);
    }
    return *fd < 0 ? errno : 0;
}

static int facts_of(int fd, struct stat *st)
{
    int rc;
    do {
        rc = fstat(fd, st);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int file_same_file(int a, int b, bool *same)
{
    struct stat x, y;
    *same = false;
    int err = facts_of(a, &x);
    if (!err) err = facts_of(b, &y);
    if (!err) *same = x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    return err;
}

// Looked at through a descriptor of its own (O_PATH), which needs no
// permission on the file.
int file_still_at(int fd, const char *path, bool *same)
{
    FAULT("identity");
    *same = false;
    int there = open_flags(path, O_PATH);
    if (there < 0) return errno == ENOENT ? 0 : errno;
    int err = file_same_file(fd, there, same);
    close(there);
    return err;
}

// Who holds the lock that keeps this run's out: a run of this program locks
// the one byte at SAVE_LOCK_OFFSET and nothing else; any other range over
// it (a whole-file lockf, say) is another program's.
static LOCK_HOLDER holder_of(int fd)
{
    struct flock lock;
    if (!lock_in_the_way(fd, &lock)) return HELD_BY_RUN;   // let go meanwhile
    return lock.l_start == SAVE_LOCK_OFFSET && lock.l_len == 1 ? HELD_BY_RUN : HELD_BY_OTHER;
}

static void pause_for(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}
#endif

int file_lock_save(const char *path, int wait_ms, bool writable, int *fd,
                   const LOCK_WAITING *waiting)
{
    FAULT("lock");
    using namespace std::chrono;
    const steady_clock::time_point end = steady_clock::now() + milliseconds(wait_ms);
    int pause = FIRST_PAUSE_MS;
    bool told = false;
    for (bool found = false;; found = true) {
        int err = open_to_lock(path, writable, fd);
        // A save that was there a moment ago: Windows moves the old file
        // aside before it puts a restored one at the name.
        while (err == ENOENT && found && steady_clock::now() < end) {
            pause_for(FIRST_PAUSE_MS);
            err = open_to_lock(path, writable, fd);
        }
        if (err) return err;
        // Polled, with pauses that grow: the system offers no wait with a
        // time limit on these locks.
        while ((err = try_lock(*fd)) == EWOULDBLOCK) {
            if (waiting && !told) waiting->begins(holder_of(*fd), waiting->context);
            told = true;
            steady_clock::time_point now = steady_clock::now();
            if (now >= end) {
                LOCK_HOLDER holder = holder_of(*fd);
                err = holder == HELD_BY_RUN     ? FILE_LOCK_BUSY
                      : holder == HELD_BY_OTHER ? FILE_LOCK_FOREIGN
                                                : FILE_LOCK_HELD;
                break;
            }
            int left = static_cast<int>(duration_cast<milliseconds>(end - now).count()) + 1;
            pause_for(std::min(pause, left));
            pause = std::min(pause * 2, static_cast<int>(LONGEST_PAUSE_MS));
        }
        // The run that held the lock may have put a new file at the name
        // (a restore, or the game saving by a rename): the lock of the file
        // that was there is then no lock of the save. Start over on the new one.
        bool same = false;
        if (!err) err = file_still_at(*fd, path, &same);
        if (!err && same) return 0;
        file_close(*fd);
        *fd = -1;
        if (err) return err;
    }
}

int file_lock_new(const FILE_NEW &made, int *fd)
{
    *fd = -1;
#ifdef _WIN32
    // Windows replaces no file that is open, the temporary included: the
    // new save is locked by the next run that opens it.
    (void)made;
    return 0;
#else
    // A descriptor of its own on the same open file: the lock stays when
    // the safe replace closes the temporary's.
    do {
        *fd = fcntl(made.fd, F_DUPFD_CLOEXEC, 0);
    } while (*fd < 0 && errno == EINTR);
    if (*fd < 0) return errno;
    int err = try_lock(*fd);   // no other run knows this file yet
    if (err) {
        file_close(*fd);
        *fd = -1;
    }
    return err == EWOULDBLOCK ? EIO : err;
#endif
}

const char *file_lock_reach(int fd)
{
#ifdef _WIN32
    (void)fd;   // a network drive's locks go through its server
    return nullptr;
#else
    struct statfs fs;
    int rc;
    do {
        rc = fstatfs(fd, &fs);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return nullptr;
    // The kernel keeps a FUSE file's locks apart from the file beneath it,
    // and a network file system's from the same file reached elsewhere.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546UL: return "FUSE";
    case 0x6969UL: return "NFS";
    case 0x517BUL:
    case 0xFF534D42UL:
    case 0xFE534D42UL: return "SMB";
    case 0x01021997UL: return "9p";
    default: return nullptr;
    }
#endif
}

bool file_in_use(const char *path)
{
#ifdef _WIN32
    (void)path;
    return false;
#else
    int fd = open_flags(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock lock;
    bool held = lock_in_the_way(fd, &lock);
    close(fd);
    return held;
#endif
}

void file_unlock(int fd)
{
    if (fd >= 0) file_close(fd);   // closing lets go of the lock
}
