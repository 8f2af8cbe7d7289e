// The file layer's one way to make or replace a file: a temporary of this
// run's own beside it, written, flushed, renamed over it, the folder
// flushed.
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "savefile/fileio_own.h"

static const char TEMP_SUFFIX[] = ".zkt-tmp";
enum { STEM_MAX = 64, RANDOM_DIGITS = 12, TRIES = 100 };

// A 64-bit FNV-1a hash of a name, in 16 hex digits.
static std::string name_hash(const std::string &name)
{
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// ".NAME." for the temporaries of the file named base. A name longer than
// STEM_MAX bytes is cut, not inside a UTF-8 character, so that the rest
// still fits in a file name, and the hash of the whole name follows: the
// temporaries of two long names that begin alike are told apart.
static std::string temp_stem(const std::string &base)
{
    if (base.size() <= STEM_MAX) return "." + base + ".";
    return "." + file_utf8_cut(base, STEM_MAX - 17) + "~" + name_hash(base) + ".";
}

// RANDOM_DIGITS hex digits that another run is most unlikely to pick at the
// same moment: the process, the clock and a count, mixed (splitmix64). The
// name is made with O_EXCL, so one taken after all is never opened: the
// next is tried.
static std::string random_part()
{
    static uint64_t count;
    uint64_t x = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= static_cast<uint64_t>(getpid()) << 40 ^ ++count * 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    char text[RANDOM_DIGITS + 1];
    snprintf(text, sizeof text, "%012llx",
             static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFULL));
    return text;
}

// Whether name is a temporary whose name starts with stem (any temporary
// when stem is empty).
static bool is_temp(const std::string &name, const std::string &stem)
{
    size_t suffix = sizeof TEMP_SUFFIX - 1;
    if (name.size() < suffix + RANDOM_DIGITS + 2) return false;
    if (name.compare(name.size() - suffix, suffix, TEMP_SUFFIX) != 0) return false;
    if (!stem.empty())
        return name.size() == stem.size() + RANDOM_DIGITS + suffix &&
               name.compare(0, stem.size(), stem) == 0;
    return name[0] == '.';
}

std::string file_temp_name(const std::string &target)
{
    std::string dir, base;
    file_split(target, &dir, &base);
    return file_join(dir, temp_stem(base) + random_part() + TEMP_SUFFIX);
}

int file_new_begin(const char *target, unsigned mode, FILE_NEW *made)
{
    std::string dir, base;
    file_split(target, &dir, &base);
    std::string stem = temp_stem(base);
    int err = 0;
    for (int i = 0; i < TRIES; i++) {
        made->temp = file_join(dir, stem + random_part() + TEMP_SUFFIX);
        err = file_create_new(made->temp.c_str(), &made->fd);
        if (err != EEXIST) break;
    }
    if (err) {   // nothing was made, so nothing is to be removed
        made->fd = -1;
        made->temp.clear();
        return err;
    }
    made->target = target;
    made->in_place = false;
    // Held until it is in place or gone; where the system keeps no locks,
    // nothing is held (and no run takes the save's lock there either).
    if (file_lock_new(*made, &made->held) != 0) made->held = -1;
    if (mode != 0 && mode != 0600) err = file_set_mode(made->fd, mode);
    if (err) file_new_abandon(made);
    return err;
}

// The temporary removed, and its own lock let go.
static void release(FILE_NEW *made)
{
    if (!made->temp.empty()) file_remove(made->temp.c_str());
    file_unlock(made->held);
    made->held = -1;
}

int file_new_close(FILE_NEW *made, const char **step)
{
    *step = "cannot flush to disk";
    int err = file_sync(made->fd);
    int closed = file_close(made->fd);
    made->fd = -1;
    if (!err && closed) {
        *step = "cannot close";
        err = closed;
    }
    if (err) release(made);
    return err;
}

// Flushes the folder of the file made, once it is in place.
static int flush_folder(const FILE_NEW &made, const char **step)
{
    *step = "cannot flush the folder of";
    std::string dir, base;
    file_split(made.target, &dir, &base);
    return file_sync_dir(dir.c_str());
}

int file_new_place(FILE_NEW *made, const char **step)
{
    *step = "cannot rename";
    int err = made->no_replace ? file_rename_new(made->temp.c_str(), made->target.c_str())
                               : file_rename(made->temp.c_str(), made->target.c_str());
    if (err) {
        release(made);
        return err;
    }
    made->in_place = true;
    file_unlock(made->held);
    made->held = -1;
    return flush_folder(*made, step);
}

int file_new_finish(FILE_NEW *made, const char **step)
{
    int err = file_new_close(made, step);
    return err ? err : file_new_place(made, step);
}

int file_new_swap(FILE_NEW *made, const char **step, std::string *displaced)
{
    *step = "cannot swap";
    *displaced = file_temp_name(made->target);
    int err = file_swap(made->temp.c_str(), made->target.c_str(), displaced);
    if (err) return err;   // the temporary stays, for file_new_place or removal
    made->in_place = true;
    file_unlock(made->held);
    made->held = -1;
    return flush_folder(*made, step);
}

int file_new_unswap(const FILE_NEW &made, const std::string &displaced)
{
    int err = file_unswap(made.target.c_str(), displaced.c_str());
    if (err) return err;
    const char *step;
    return flush_folder(made, &step);
}

void file_new_abandon(FILE_NEW *made)
{
    if (made->fd >= 0) file_close(made->fd);
    made->fd = -1;
    release(made);
}

int file_replace_with(const char *target, const std::string &bytes)
{
    FILE_NEW made;
    int err = file_new_begin(target, 0, &made);
    if (err) return err;
    err = file_write_at(made.fd, bytes.data(), bytes.size(), 0);
    if (err) {
        file_new_abandon(&made);
        return err;
    }
    const char *step;
    return file_new_finish(&made, &step);
}

void file_remove_leftovers(const char *folder, const std::string &base)
{
    std::vector<std::string> names;
    if (file_list_dir(folder, &names) != 0) return;
    std::string stem = base.empty() ? std::string() : temp_stem(base);
    // and what earlier versions named their temporaries
    std::string older = base.empty() ? std::string() : "." + base + ".zkt-restore";
    for (const std::string &name : names) {
        bool part = base.empty() && name.size() > 5 &&
                    name.compare(name.size() - 5, 5, ".part") == 0;
        std::string path = file_join(folder, name);
        if ((is_temp(name, stem) || part || (!older.empty() && name == older)) &&
            !file_in_use(path.c_str()))
            file_remove(path.c_str());
    }
}

bool file_is_temporary(const std::string &name)
{
    bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    return is_temp(name, std::string()) || part;
}
