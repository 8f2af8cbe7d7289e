// The few file operations the save needs, each giving back 0 or an errno
// value. Reads and writes are positioned, loop over EINTR and short
// transfers, and never create, truncate or extend a file.
#pragma once
#include <cstddef>
#include <cstdint>

enum {
    FILE_ENDED = -1,   // a read met the end of the file
};

struct FILE_FACTS {
    bool regular;
    const char *kind;   // "regular file", "directory", "FIFO", ...
    int64_t size;
    // Which file it is: the same pair means the same file. Windows gives no
    // inode through these calls; there both are 0, so any two files compare
    // equal and the pair tells nothing apart.
    uint64_t device;
    uint64_t inode;
};

// What is at path (symlinks followed), without opening it.
int file_facts_at(const char *path, FILE_FACTS *facts);
int file_open_existing(const char *path, bool writable, int *fd);
int file_facts(int fd, FILE_FACTS *facts);
int file_read_at(int fd, void *buf, size_t len, int64_t offset);
int file_write_at(int fd, const void *buf, size_t len, int64_t offset);
int file_sync(int fd);
int file_close(int fd);
const char *file_error_text(int err);
