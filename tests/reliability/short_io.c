/* short-io: a preloaded library that makes one positioned read or write on
 * one file a real short transfer, the way a kernel may: the call moves only
 * the first half of what was asked (at least one byte) and says so. Every
 * other call goes to the kernel untouched.
 *
 *   ZKT_SHORT_PATH  the file, as /proc/self/fd shows it
 *   ZKT_SHORT_OP    "pread" or "pwrite"
 *   ZKT_SHORT_NTH   which call of that kind on the file (1 = the first)
 *   ZKT_SHORT_THEN_ERRNO  if set: the short call moves all but the last byte,
 *                   and the next call of that kind on the file fails with
 *                   this errno, as a disk that fills or fails mid-write would
 *   ZKT_SHORT_LENGTH  if set: the short call moves this many bytes
 *   ZKT_FAIL_FREOPEN  if set: freopen of a path whose last part is this name
 *                   fails as a real one does, the stream closed first: the
 *                   real freopen is given a path that cannot be opened
 *
 * strace cannot do this: its retval= injection skips the call, so the
 * program would be told of bytes that never moved. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long seen;
static int fail_next;   /* errno for the call after the short one */

/* Whether fd is the chosen file and op the chosen kind of call. */
static int chosen(const char *op, int fd)
{
    const char *want_op = getenv("ZKT_SHORT_OP");
    const char *want_path = getenv("ZKT_SHORT_PATH");
    const char *nth = getenv("ZKT_SHORT_NTH");
    if (!want_op || !want_path || !nth || strcmp(op, want_op) != 0) return 0;
    char link[64], target[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, PATH_MAX);
    if (n < 0) return 0;
    target[n] = '\0';
    return strcmp(target, want_path) == 0;
}

static size_t shortened(const char *op, int fd, size_t len)
{
    if (!chosen(op, fd)) return len;
    if (++seen != atol(getenv("ZKT_SHORT_NTH")) || len < 2) return len;
    const char *length = getenv("ZKT_SHORT_LENGTH");
    if (length && (size_t)atol(length) < len) return (size_t)atol(length);
    const char *then = getenv("ZKT_SHORT_THEN_ERRNO");
    if (!then) return len / 2;
    fail_next = atoi(then);
    return len - 1;
}

/* Gives the errno that this call must fail with, or 0. */
static int failing(const char *op, int fd)
{
    if (!fail_next || !chosen(op, fd)) return 0;
    int err = fail_next;
    fail_next = 0;
    return err;
}

ssize_t pread(int fd, void *buf, size_t len, off_t offset)
{
    int err = failing("pread", fd);
    if (err) {
        errno = err;
        return -1;
    }
    return syscall(SYS_pread64, fd, buf, shortened("pread", fd, len), offset);
}

ssize_t pread64(int fd, void *buf, size_t len, off_t offset)
{
    return pread(fd, buf, len, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t offset)
{
    int err = failing("pwrite", fd);
    if (err) {
        errno = err;
        return -1;
    }
    return syscall(SYS_pwrite64, fd, buf, shortened("pwrite", fd, len), offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off_t offset)
{
    return pwrite(fd, buf, len, offset);
}

typedef FILE *FREOPEN(const char *, const char *, FILE *);

static FILE *failing_freopen(const char *name, const char *path, const char *mode,
                             FILE *stream)
{
    FREOPEN *real = (FREOPEN *)dlsym(RTLD_NEXT, name);
    const char *fail = getenv("ZKT_FAIL_FREOPEN");
    const char *last = path ? strrchr(path, '/') : NULL;
    last = last ? last + 1 : path;
    if (fail && last && strcmp(last, fail) == 0) path = "/nonexistent/short-io/freopen";
    return real(path, mode, stream);
}

FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    return failing_freopen("freopen", path, mode, stream);
}

FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    return failing_freopen("freopen64", path, mode, stream);
}
