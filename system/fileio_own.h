// What the file layer's own files share, and nothing above them uses.
#pragma once
#include <string>

#include "system/fileio.h"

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
// Whether name is a temporary of the file named base (file_temp_name), or of
// any file when base is empty.
bool file_is_temp_of(const std::string &name, const std::string &base);
// The same where nothing is at to yet: EEXIST, and from kept, where
// something is.
int file_rename_new(const char *from, const char *to);

// Puts the file at from in place of the file at to, which stays in hand:
// on Linux the two are swapped, so that *displaced becomes from; on Windows
// the old one is moved to *displaced (a temporary name beside it) as the
// new one takes its place. FILE_NO_EXCHANGE where the file system cannot:
// nothing changed.
int file_swap(const char *from, const char *to, std::string *displaced);
// Undoes file_swap: the displaced file back at to, the new one where the
// displaced was (Linux) or gone (Windows).
int file_unswap(const char *to, const char *displaced);

#ifdef _WIN32
// The path in wide characters, or EILSEQ from the caller.
#define WIDEN(path, wide) \
    std::wstring wide;    \
    if (!file_wide(path, &wide)) return EILSEQ
#endif
