// The few file operations the save needs, each giving back 0 or an errno
// value. Reads and writes are positioned, loop over EINTR and short
// transfers, and never create, truncate or extend a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
    FILE_ENDED = -1,   // a read met the end of the file
};

struct FILE_FACTS {
    bool regular;
    const char *kind;   // "regular file", "directory", "FIFO", ...
    int64_t size;
    unsigned mode;      // the permission bits (07777)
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

// Reads up to len bytes at offset; *got says how many came (0 at the end).
int file_read_some(int fd, void *buf, size_t len, int64_t offset, size_t *got);

// Files and folders of the program's own: the backups, and the temporary
// file of a restore.
int file_create_new(const char *path, int *fd);   // fails if path exists; mode 0600
int file_set_mode(int fd, unsigned mode);        // permission bits; nothing on Windows
int file_make_dir(const char *path);             // mode 0700; an existing folder is fine
int file_replace(const char *from, const char *to);   // renames, replacing to
int file_remove(const char *path);
int file_sync_dir(const char *dir);   // flushes a folder's entries; nothing on Windows
// The names in a folder, but "." and "..", in no particular order.
int file_list_dir(const char *dir, std::vector<std::string> *names);
// The full path of what is at path, with every link and "." or ".."
// resolved; it must exist.
int file_real_path(const char *path, std::string *real);

// An environment variable in UTF-8 (Windows keeps them in wide characters);
// empty when it is not set.
std::string file_environment(const char *name);

#ifdef _WIN32
// UTF-8 from the wide characters Windows gives names and paths in; empty
// when they cannot be converted.
std::string file_utf8(const wchar_t *wide);
#endif

// For tests only: when set, every operation above asks it first, naming
// itself ("open", "read", "write", "sync", "close", "create", "mkdir",
// "rename", ...), and fails with the errno value it gives back, if not 0. A
// close that is made to fail still closes.
extern int (*file_fault)(const char *operation);
