// The file layer's calls on files and folders.
#include "system/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <string>
#include <windows.h>
#define O_NONBLOCK 0
#define O_NOCTTY 0
#define O_CLOEXEC 0
#else
#define O_BINARY 0
#include <dirent.h>
#endif

#include "system/fault_seam.h"
#include "system/fileio_own.h"

// Opens what is at path with flags, again when a signal interrupts; 0 or
// the error.
static int open_existing(const char *path, int flags, int *fd)
{
#ifdef _WIN32
    std::wstring wide;
    if (!file_wide(path, &wide)) return EILSEQ;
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

int file_open_existing(const char *path, bool writable, int *fd)
{
    FAULT("open");
    // O_NONBLOCK: a FIFO put at the path after the caller looked at it must
    // not hang the open. No O_CREAT: a save that has gone is never made anew.
    return open_existing(path,
                         (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                             O_BINARY,
                         fd);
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
    if (S_ISLNK(mode)) return "symbolic link";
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
#ifdef _WIN32
    facts->fifo = false;   // no FIFO has a path there; a pipe is standard input alone
#else
    facts->fifo = S_ISFIFO(st.st_mode);
#endif
    facts->kind = kind_of(st.st_mode);
    facts->size = st.st_size;
    facts->mode = static_cast<unsigned>(st.st_mode) & 07777;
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
    FAULT("stat");
    STAT_RECORD st;
    int rc;
#ifdef _WIN32
    std::wstring wide;
    if (!file_wide(path, &wide)) return EILSEQ;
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

int file_entry_facts(const char *path, FILE_FACTS *facts)
{
#ifdef _WIN32
    // A symbolic link or a junction is a reparse point; stat would follow it.
    WIDEN(path, wide);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *facts = FILE_FACTS();
        facts->kind = "symbolic link";
        return 0;
    }
    return file_facts_at(path, facts);
#else
    FAULT("stat");
    STAT_RECORD st;
    int rc;
    do {
        rc = lstat(path, &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno;
    fill_facts(st, facts);
    return 0;
#endif
}

int file_facts(int fd, FILE_FACTS *facts)
{
    FAULT("fstat");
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
    FAULT("read");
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
    FAULT("write");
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
    FAULT("sync");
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
#ifndef _WIN32
    if (zkt_fault_seam) {
        int injected = zkt_fault_seam("close");
        if (injected) {
            close(fd);
            return injected;
        }
    }
#endif
    // On Linux the descriptor is gone even when close reports EINTR, so it
    // must not be closed again; what was written is already synced.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

int file_read_some(int fd, void *buf, size_t len, int64_t offset, size_t *got)
{
    FAULT("read");
    for (;;) {
        ssize_t n = read_at(fd, buf, len, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        *got = static_cast<size_t>(n);
        return 0;
    }
}

int file_open_stream(const char *path, int *fd)
{
    FAULT("open");
    // Blocking, as cat opens it: the open waits for a writer.
    return open_existing(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_BINARY, fd);
}

int file_standard_input(int *fd)
{
    *fd = 0;
#ifdef _WIN32
    // The save's bytes as they are: no CR LF made LF, no Ctrl-Z an end.
    if (_setmode(0, _O_BINARY) < 0) return errno;
#endif
    return 0;
}

bool file_is_terminal(int fd)
{
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

bool file_reader_gone(int fd, int err)
{
    if (err == EPIPE) return true;
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE;
#else
    (void)fd;
    return false;
#endif
}

int file_read_stream(int fd, size_t most, std::string *bytes)
{
    FAULT("read");
    enum { CHUNK = 64 * 1024 };
    bytes->clear();
    size_t limit = most + 1;   // one byte more than most tells a longer stream
    while (bytes->size() < limit) {
        size_t had = bytes->size();
        size_t want = std::min<size_t>(CHUNK, limit - had);
        // Room grows by doubling, never past the limit.
        if (bytes->capacity() < had + want)
            bytes->reserve(std::min(limit, std::max(had + want, 2 * bytes->capacity())));
        bytes->resize(had + want);
#ifdef _WIN32
        int n = read(fd, &(*bytes)[had], static_cast<unsigned>(want));
#else
        ssize_t n = read(fd, &(*bytes)[had], want);
#endif
        bytes->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;   // its end
    }
    return 0;
}

int file_create_new(const char *path, int *fd)
{
    FAULT("create");
    int flags = O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_BINARY;
#ifdef _WIN32
    WIDEN(path, wide);
    *fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
    do {
        *fd = open(path, flags, 0600);
    } while (*fd < 0 && errno == EINTR);
#endif
    return *fd < 0 ? errno : 0;
}

int file_set_mode(int fd, unsigned mode)
{
    FAULT("chmod");
#ifdef _WIN32
    (void)fd;
    (void)mode;
    return 0;
#else
    return fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
#endif
}

static int make_dir(const char *path)
{
    FAULT("mkdir");
#ifdef _WIN32
    WIDEN(path, wide);
    int rc = _wmkdir(wide.c_str());
#else
    int rc = mkdir(path, 0700);
#endif
    if (rc == 0) return 0;
    int err = errno;
    FILE_FACTS facts;
    if (err == EEXIST && file_facts_at(path, &facts) == 0 && facts.kind != nullptr &&
        strcmp(facts.kind, "directory") == 0)
        return 0;
    return err;
}

int file_make_folders(const char *path, std::string *failed)
{
    std::string folder(path);
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at < folder.size() && !file_is_separator(folder[at])) continue;
        *failed = folder.substr(0, at);
#ifdef _WIN32
        if (failed->size() == 2 && (*failed)[1] == ':') continue;   // a drive
#endif
        int err = make_dir(failed->c_str());
        if (err) return err;
    }
    failed->clear();
    return 0;
}

int file_rename(const char *from, const char *to)
{
    FAULT("rename");
#ifdef _WIN32
    // rename() refuses to replace a file on Windows.
    WIDEN(from, wide_from);
    WIDEN(to, wide_to);
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return EIO;
    // The old file is open elsewhere (shared for deleting, as the save's
    // lock holds it): moved aside, it leaves the name free.
    WIDEN(file_temp_name(to).c_str(), wide_aside);
    if (!MoveFileExW(wide_to.c_str(), wide_aside.c_str(), MOVEFILE_WRITE_THROUGH)) return EACCES;
    if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        MoveFileExW(wide_aside.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH);
        return EACCES;
    }
    DeleteFileW(wide_aside.c_str());   // else removed as a leftover, under the lock
    return 0;
#else
    return rename(from, to) == 0 ? 0 : errno;
#endif
}

int file_rename_new(const char *from, const char *to)
{
    FAULT("rename");
#ifdef _WIN32
    WIDEN(from, wide_from);
    WIDEN(to, wide_to);
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
           : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                       : EIO;
#else
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // a file system without it: a second name, then the first taken away
    if (link(from, to) == 0) return unlink(from) == 0 ? 0 : errno;
    return errno;
#endif
}

int file_swap(const char *from, const char *to, std::string *displaced)
{
    FAULT("swap");
#ifdef _WIN32
    WIDEN(from, wide_from);
    WIDEN(to, wide_to);
    WIDEN(displaced->c_str(), wide_aside);
    // The old file goes to the name aside as the new one takes its place.
    if (ReplaceFileW(wide_to.c_str(), wide_from.c_str(), wide_aside.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The old file is aside already, the name empty: the new one goes there.
        if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
        MoveFileExW(wide_aside.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH);
        return EACCES;
    }
    // Else nothing moved: the same by two moves, the old one first.
    if (!MoveFileExW(wide_to.c_str(), wide_aside.c_str(), MOVEFILE_WRITE_THROUGH))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    MoveFileExW(wide_aside.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH);
    return EACCES;
#else
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
        *displaced = from;
        return 0;
    }
    return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP ? FILE_NO_EXCHANGE : errno;
#endif
}

int file_unswap(const char *to, const char *displaced)
{
    FAULT("swap");
#ifdef _WIN32
    return file_rename(displaced, to);
#else
    return renameat2(AT_FDCWD, displaced, AT_FDCWD, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

int file_remove(const char *path)
{
    FAULT("remove");
#ifdef _WIN32
    WIDEN(path, wide);
    return _wremove(wide.c_str()) == 0 ? 0 : errno;
#else
    return remove(path) == 0 ? 0 : errno;
#endif
}

int file_sync_dir(const char *dir)
{
    FAULT("syncdir");
#ifdef _WIN32
    // Windows has no handle on a folder's entries to flush; a rename with
    // MOVEFILE_WRITE_THROUGH is on disk when it returns.
    (void)dir;
    return 0;
#else
    int fd;
    do {
        fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int rc;
    do {
        rc = fsync(fd);
    } while (rc != 0 && errno == EINTR);
    int err = rc == 0 ? 0 : errno;
    close(fd);
    return err;
#endif
}

int file_list_dir(const char *dir, std::vector<std::string> *names)
{
    FAULT("list");
    names->clear();
#ifdef _WIN32
    WIDEN(dir, wide);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND
                   ? ENOENT
                   : EIO;
    do {
        std::string name = file_utf8(found.cFileName);
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return 0;
#else
    DIR *d = opendir(dir);
    if (!d) return errno;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
        errno = 0;
    }
    int err = errno;
    closedir(d);
    return err;
#endif
}

const char *file_error_text(int err)
{
    if (err == FILE_ENDED) return "the file ended early";
    if (err == FILE_LOCK_BUSY) return "another run holds its lock";
    if (err == FILE_LOCK_FOREIGN) return "another program holds a lock on it";
    if (err == FILE_NO_EXCHANGE) return "the file system cannot swap two files";
    if (err == FILE_LOCK_HELD) return "another program or run holds a lock on it";
    return strerror(err);
}
