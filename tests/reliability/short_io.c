/* short-io: a preloaded library that makes one positioned read or write on
 * one file a real short transfer, the way a kernel may: the call moves only
 * the first half of what was asked (at least one byte) and says so. Every
 * other call goes to the kernel untouched.
 *
 *   ZKT_SHORT_PATH  the file, as /proc/self/fd shows it
 *   ZKT_SHORT_OP    "pread" or "pwrite"
 *   ZKT_SHORT_NTH   which call of that kind on the file (1 = the first)
 *
 * strace cannot do this: its retval= injection skips the call, so the
 * program would be told of bytes that never moved. */
#define _GNU_SOURCE
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long seen;

static size_t shortened(const char *op, int fd, size_t len)
{
    const char *want_op = getenv("ZKT_SHORT_OP");
    const char *want_path = getenv("ZKT_SHORT_PATH");
    const char *nth = getenv("ZKT_SHORT_NTH");
    if (!want_op || !want_path || !nth || strcmp(op, want_op) != 0) return len;
    char link[64], target[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, PATH_MAX);
    if (n < 0) return len;
    target[n] = '\0';
    if (strcmp(target, want_path) != 0) return len;
    if (++seen != atol(nth) || len < 2) return len;
    return len / 2;
}

ssize_t pread(int fd, void *buf, size_t len, off_t offset)
{
    return syscall(SYS_pread64, fd, buf, shortened("pread", fd, len), offset);
}

ssize_t pread64(int fd, void *buf, size_t len, off_t offset)
{
    return pread(fd, buf, len, offset);
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t offset)
{
    return syscall(SYS_pwrite64, fd, buf, shortened("pwrite", fd, len), offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off_t offset)
{
    return pwrite(fd, buf, len, offset);
}
