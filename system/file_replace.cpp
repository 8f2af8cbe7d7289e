// The file layer's one way to make or replace a file: a temporary of this
// run's own beside it, written, flushed, renamed over it, the folder
// flushed.
#include <cstring>

#include "system/fileio_own.h"

enum { TRIES = 100 };   // names taken by another run at the same moment

int file_new_begin(const char *target, unsigned mode, FILE_NEW *made)
{
    int err = 0;
    for (int i = 0; i < TRIES; i++) {
        made->temp = file_temp_name(target);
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

// A rename is kept across a crash only once its folder is flushed.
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
    // a restore killed before its temporaries were named by file_temp_name
    // left ".NAME.zkt-restore", which would otherwise stay for ever
    std::string older = base.empty() ? std::string() : "." + base + ".zkt-restore";
    for (const std::string &name : names) {
        bool part = base.empty() && name.size() > 5 &&
                    name.compare(name.size() - 5, 5, ".part") == 0;
        std::string path = file_join(folder, name);
        if ((file_is_temp_of(name, base) || part || (!older.empty() && name == older)) &&
            !file_in_use(path.c_str()))
            file_remove(path.c_str());
    }
}
