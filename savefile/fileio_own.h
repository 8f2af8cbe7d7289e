// What the file layer's own files share, and nothing above them uses.
#pragma once
#include <string>

#include "savefile/fileio.h"

// A new file at path, which must not exist yet; mode 0600.
int file_create_new(const char *path, int *fd);
int file_set_mode(int fd, unsigned mode);   // permission bits; nothing on Windows
// Renames from to to, replacing to. Windows replaces no file that another
// program holds open (a run waiting for the save's lock holds it open):
// there the old file is first moved aside, to a temporary name of its own
// beside it, then removed.
int file_rename(const char *from, const char *to);
// A name for a temporary of the file at target, beside it, that no other
// run is likely to pick (".NAME.<random>.zkt-tmp").
std::string file_temp_name(const std::string &target);
// The same where nothing is at to yet: EEXIST, and from kept, where
// something is.
int file_rename_new(const char *from, const char *to);

#ifdef _WIN32
// The path in wide characters, or EILSEQ from the caller.
#define WIDEN(path, wide) \
    std::wstring wide;    \
    if (!file_wide(path, &wide)) return EILSEQ
#endif
