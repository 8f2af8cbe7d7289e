// The file layer: every call the program makes on files and folders, for
// Linux and Windows alike, each giving back 0 or an errno value. Nothing
// above this layer knows which system it runs on.
//
// What it keeps:
// - Reads and writes are positioned, loop over EINTR and short transfers,
//   and never create, truncate or extend the file they are given.
// - A save is opened, never created: what has gone is not made anew.
// - A file the program makes or replaces (a backup, a record, a restored
//   save) is written whole into a temporary file of its own beside it, with
//   a name no other run can take, flushed, renamed over the old one, and the
//   folder flushed: the file is at every moment either old or new. A
//   temporary is removed only by the run that made it, or by a run that
//   holds the lock under which it was made (file_remove_leftovers).
// - A save's lock is a byte-range lock on the save itself, far beyond its
//   data, which the system releases when its run ends, however it ends: no
//   lock is ever left stale, and every name of the save meets the same one.
// - Paths are UTF-8 everywhere (Windows takes them in wide characters).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
    FILE_ENDED = -1,        // a read met the end of the file
    FILE_LOCK_BUSY = -2,    // another run held the lock for the whole wait
    FILE_LOCK_FOREIGN = -3, // another program held a lock over it for the whole wait
    FILE_NO_EXCHANGE = -4,  // the file system cannot swap two files
    FILE_LOCK_HELD = -5,    // another run or program held it: the system cannot tell which
};

struct FILE_FACTS {
    bool regular;
    bool fifo;          // a FIFO or a pipe (/dev/fd/N of a process substitution); never on Windows
    const char *kind;   // "regular file", "directory", "FIFO", ...
    int64_t size;
    unsigned mode;      // the permission bits (07777)
    // Which file it is: the same pair means the same file. Windows gives no
    // inode through these calls; there both are 0, so any two files compare
    // equal and the pair tells nothing apart.
    uint64_t device;
    uint64_t inode;
};

// ---------------------------------------------------------------- files

// What is at path (symlinks followed), without opening it.
int file_facts_at(const char *path, FILE_FACTS *facts);
// The same, but a symbolic link at path is not followed: it is one (kind
// "symbolic link", not regular).
int file_entry_facts(const char *path, FILE_FACTS *facts);
int file_open_existing(const char *path, bool writable, int *fd);
int file_facts(int fd, FILE_FACTS *facts);
int file_read_at(int fd, void *buf, size_t len, int64_t offset);
int file_write_at(int fd, const void *buf, size_t len, int64_t offset);
int file_sync(int fd);
int file_close(int fd);
const char *file_error_text(int err);

// Reads up to len bytes at offset; *got says how many came (0 at the end).
int file_read_some(int fd, void *buf, size_t len, int64_t offset, size_t *got);

// ---------------------------------------------------------------- streams
//
// A save that a command only reads (--show, --diff) may come through a
// pipe: standard input, a FIFO, a process substitution. Such a stream is
// read from where it stands to its end, once; it cannot be read at an
// offset, locked or written.

// Opens the FIFO at path for reading as cat opens it: blocking until a
// writer opens it too (no O_NONBLOCK: the user named it to be read), never
// as a controlling terminal. Only for a path that its caller looked at and
// found a FIFO; a save to be written is opened by file_open_existing.
int file_open_stream(const char *path, int *fd);
// Standard input, to be read as bytes: its descriptor (on Windows put in
// binary mode first, so that no CR LF or Ctrl-Z is translated).
int file_standard_input(int *fd);
// Whether fd is a terminal (a console on Windows).
bool file_is_terminal(int fd);
// Whether a write to fd that failed with err (0 when not known) failed
// because the reader of its pipe has gone: EPIPE. On Windows, whose C
// library gives no EPIPE there (a write to a pipe whose reader has gone
// fails with ERROR_NO_DATA, or under Wine ERROR_PIPE_NOT_CONNECTED, which
// it makes EINVAL, and printf and fflush may not say even that), any
// failed write to a pipe: nothing else fails one.
bool file_reader_gone(int fd, int err);
// Reads fd from where it stands to its end into *bytes, but never more
// than most + 1 bytes: when bytes->size() > most the stream is longer than
// most, and the rest of it was left unread. Memory: at most about twice
// most + 1.
int file_read_stream(int fd, size_t most, std::string *bytes);

int file_remove(const char *path);
// Makes the folder and every folder above it that is missing (mode 0700);
// an existing folder is fine. EEXIST: a file of that name is in the way,
// *failed names the step that failed.
int file_make_folders(const char *path, std::string *failed);
int file_sync_dir(const char *dir);   // flushes a folder's entries; nothing on Windows
// The names in a folder, but "." and "..", in no particular order.
int file_list_dir(const char *dir, std::vector<std::string> *names);

// ---------------------------------------------------------------- the safe replace

// A file being made: its temporary, open for reading and writing (what is
// copied in can be read back and changed), and where it goes.
struct FILE_NEW {
    int fd = -1;
    std::string temp;     // ".NAME.<random>.zkt-tmp" beside target
    std::string target;
    bool in_place = false;   // renamed over its target (set by file_new_finish)
    bool no_replace = false; // given before the finish: only where no target is
    // The temporary's own lock (the save's lock byte, on the temporary), held
    // from its making until it is in place or removed: a run cleaning up
    // leftovers leaves a temporary alone while it is held (file_in_use).
    int held = -1;
};

// Makes the temporary of target, empty, mode 0600 (then mode, if not 0).
int file_new_begin(const char *target, unsigned mode, FILE_NEW *made);
// Flushes, closes and renames the temporary over its target, then flushes
// the folder (file_new_close, then file_new_place). On failure the temporary is removed and the target is as it
// was; *step says what failed ("cannot flush to disk", "cannot close",
// "cannot rename", "cannot flush the folder of"). After a failure at the
// last, made->in_place: the target is new but may not be on disk yet. With
// made->no_replace, a target that is there fails the rename with EEXIST.
int file_new_finish(FILE_NEW *made, const char **step);
int file_new_close(FILE_NEW *made, const char **step);
int file_new_place(FILE_NEW *made, const char **step);
// Puts the closed temporary in place of its target so that the file it
// displaces stays in hand: the two swapped (renameat2's RENAME_EXCHANGE), or
// on Windows the old moved to a name of its own as the new takes its place
// (ReplaceFileW). Then *displaced names where the displaced file now is (the
// temporary's name, or that other), and the folder is flushed. Where the
// file system cannot swap, FILE_NO_EXCHANGE and nothing changed: the
// temporary is still there, for file_new_place.
int file_new_swap(FILE_NEW *made, const char **step, std::string *displaced);
// Swaps back what file_new_swap swapped: the displaced file at the target
// again, the new one at *displaced's name.
int file_new_unswap(const FILE_NEW &made, const std::string &displaced);
// Closes and removes the temporary: the target stays as it was.
void file_new_abandon(FILE_NEW *made);
// A small file written whole through the above.
int file_replace_with(const char *target, const std::string &bytes);
// Removes what earlier runs left in folder: the temporaries of the file
// named base (every temporary there, when base is empty), but those that
// the run making them still holds (file_in_use). Only a run that holds the
// lock under which those files are made may call it.
void file_remove_leftovers(const char *folder, const std::string &base);
// Whether name is what file_remove_leftovers removes from a folder where it
// is given no base: a temporary of any file, and those of earlier versions.
bool file_is_temporary(const std::string &name);

// ---------------------------------------------------------------- locks

// Who holds the lock a run waits for: another run of this program, another
// program (a lock of its own over the save), or, where the system cannot
// tell (Windows), either.
enum LOCK_HOLDER { HELD_BY_RUN, HELD_BY_OTHER, HELD_BY_ANYONE };
// Told once, when the lock is found held and the wait begins.
struct LOCK_WAITING {
    void (*begins)(LOCK_HOLDER holder, void *context);
    void *context;
};

// Takes the lock of the save at path (an exclusive byte-range lock on the
// file itself, which no read or write of the save meets), waiting at most
// wait_ms for another to let it go: FILE_LOCK_BUSY when another run held
// it all along, FILE_LOCK_FOREIGN when another program did, FILE_LOCK_HELD
// when the system cannot tell which (Windows). Once taken,
// the name must still lead to the file locked; if another run or the game
// put a new file there meanwhile, the lock is taken on that one. ENOENT
// when there is no save at path. *fd holds the lock until file_unlock and
// is open for reading and writing; without writable, for reading only
// where this user may not write the save. waiting (if given) is told once,
// when the wait begins.
int file_lock_save(const char *path, int wait_ms, bool writable, int *fd,
                   const LOCK_WAITING *waiting = nullptr);
// Whether path still leads to the open file fd (*same); a path that leads
// nowhere is not the same. And whether two open files are one.
int file_still_at(int fd, const char *path, bool *same);
int file_same_file(int a, int b, bool *same);
// The kind of file system ("FUSE", "NFS", "SMB", "9p") of the open file when
// it is one whose locks a run that reaches the file through another mount
// may not meet; null for a local one.
const char *file_lock_reach(int fd);
// Takes the same lock on a file being made, which no other run knows yet,
// so that it is held once the file is renamed into its place; *fd holds it
// until file_unlock (-1 where the system cannot: Windows).
int file_lock_new(const FILE_NEW &made, int *fd);
void file_unlock(int fd);
// Whether a run holds the lock of the temporary at path (FILE_NEW.held):
// it is being made. Windows removes no file open elsewhere anyway: false.
bool file_in_use(const char *path);

// ---------------------------------------------------------------- paths and places

bool file_is_separator(char c);
// The first bytes of a name, at most most of them, not cut inside a UTF-8
// character.
std::string file_utf8_cut(const std::string &name, size_t most);
std::string file_join(const std::string &dir, const std::string &name);
// "a/b/c" -> "a/b" and "c"; "c" -> "." and "c"; "/c" -> "/" and "c".
void file_split(const std::string &path, std::string *dir, std::string *base);
// The full path of what is at path, with every link, "." and ".." resolved
// (on Windows also the letter case as on disk); it must exist.
int file_final_path(const char *path, std::string *final_path);
// Whether two full paths name one place (letter case aside on Windows).
bool file_same_path(const std::string &a, const std::string &b);
// The path as it goes into a hash that names the place: as it is, or with
// its letters in lower case where the system ignores their case.
std::string file_path_key(const std::string &path);

// The program's folder in the user's state folder, for the log, the backups
// and the open-file dialog's last folder (made, with the folders above it,
// when make_it):
//   Linux    $XDG_STATE_HOME/zkt-editor, else ~/.local/state/zkt-editor
//   Windows  %LOCALAPPDATA%\zkt-editor, else that of the known folder
// Empty, with *why saying so, when there is none.
std::string file_state_folder(std::string *why, bool make_it = false);

// An environment variable in UTF-8; empty when it is not set.
std::string file_environment(const char *name);

// The time now in milliseconds since 1970 (UTC), and the calendar of a
// time in seconds, both ways.
int64_t file_clock_ms();
void file_utc_calendar(int64_t seconds, struct tm *utc);
int64_t file_utc_seconds(struct tm *utc);

#ifdef _WIN32
// UTF-8 from the wide characters Windows gives names and paths in; empty
// when they cannot be converted.
std::string file_utf8(const wchar_t *wide);
// The wide characters of a UTF-8 text; false for bytes that are not UTF-8.
bool file_wide(const char *utf8, std::wstring *wide);
#endif
