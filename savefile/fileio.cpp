#include "savefile/fileio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <string>
#include <windows.h>
#define O_NONBLOCK 0
#define O_NOCTTY 0
#define O_CLOEXEC 0
#else
#define O_BINARY 0
#endif

#ifdef _WIN32
// Paths are UTF-8 throughout the program; Windows takes them in wide
// characters, so that a folder name outside the ANSI code page (Cyrillic or
// Japanese on a Western Windows) reaches the file. False for bytes that are
// not UTF-8.
static bool widen(const char *path, std::wstring *wide)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return false;
    wide->assign(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &(*wide)[0], n) != n)
        return false;
    wide->resize(static_cast<size_t>(n - 1));   // without the terminator
    return true;
}
#endif

int file_open_existing(const char *path, bool writable, int *fd)
{
    // O_NONBLOCK: a FIFO put at the path after the caller looked at it must
    // not hang the open. No O_CREAT: a save that has gone is never made anew.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY |
                O_CLOEXEC | O_BINARY;
#ifdef _WIN32
    std::wstring wide;
    if (!widen(path, &wide)) return EILSEQ;
    do {
        *fd = _wopen(wide.c_str(), flags);
    } while (*fd < 0 && errno == EINTR);
#else
    do {
        *fd = open(path, flags);
    } while (*fd < 0 && errno == EINTR);
#endif
    return *fd < 0 ? errno : 0;
}

static const char *kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return "regular file";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISCHR(mode)) return "character device";
#ifndef _WIN32
    if (S_ISBLK(mode)) return "block device";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
#endif
    return "special file";
}

#ifdef _WIN32
// The 64-bit size: plain stat gives a 32-bit one on 32-bit Windows.
typedef struct _stati64 STAT_RECORD;
#else
typedef struct stat STAT_RECORD;
#endif

static void fill_facts(const STAT_RECORD &st, FILE_FACTS *facts)
{
    facts->regular = S_ISREG(st.st_mode);
    facts->kind = kind_of(st.st_mode);
    facts->size = st.st_size;
#ifdef _WIN32
    // stat gives the drive number, fstat 0: neither tells files apart.
    facts->device = 0;
    facts->inode = 0;
#else
    facts->device = static_cast<uint64_t>(st.st_dev);
    facts->inode = static_cast<uint64_t>(st.st_ino);
#endif
}

int file_facts_at(const char *path, FILE_FACTS *facts)
{
    STAT_RECORD st;
    int rc;
#ifdef _WIN32
    std::wstring wide;
    if (!widen(path, &wide)) return EILSEQ;
#endif
    do {
#ifdef _WIN32
        rc = _wstati64(wide.c_str(), &st);
#else
        rc = stat(path, &st);
#endif
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    fill_facts(st, facts);
    return 0;
}

int file_facts(int fd, FILE_FACTS *facts)
{
    STAT_RECORD st;
    int rc;
    do {
#ifdef _WIN32
        rc = _fstati64(fd, &st);
#else
        rc = fstat(fd, &st);
#endif
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    fill_facts(st, facts);
    return 0;
}

#ifdef _WIN32
static ssize_t read_at(int fd, void *buf, size_t len, int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return read(fd, buf, static_cast<unsigned>(len));
}
static ssize_t write_at(int fd, const void *buf, size_t len, int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return write(fd, buf, static_cast<unsigned>(len));
}
#else
static ssize_t read_at(int fd, void *buf, size_t len, int64_t offset)
{
    return pread(fd, buf, len, offset);
}
static ssize_t write_at(int fd, const void *buf, size_t len, int64_t offset)
{
    return pwrite(fd, buf, len, offset);
}
#endif

int file_read_at(int fd, void *buf, size_t len, int64_t offset)
{
    char *p = static_cast<char *>(buf);
    while (len > 0) {
        ssize_t n = read_at(fd, p, len, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return FILE_ENDED;
        p += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return 0;
}

int file_write_at(int fd, const void *buf, size_t len, int64_t offset)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write_at(fd, p, len, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;   // no progress: give up rather than spin
        p += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return 0;
}

int file_sync(int fd)
{
#ifdef _WIN32
    return _commit(fd) == 0 ? 0 : errno;
#else
    int rc;
    do {
        rc = fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
#endif
}

int file_close(int fd)
{
    // On Linux the descriptor is gone even when close reports EINTR, so it
    // must not be closed again; what was written is already synced.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

const char *file_error_text(int err)
{
    if (err == FILE_ENDED) return "the file ended early";
    return strerror(err);
}
