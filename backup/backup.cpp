#include "backup/backup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "savefile/fileio.h"
#include "savefile/savefile.h"

#ifdef _WIN32
static const char SEP = '\\';
static bool is_sep(char c) { return c == '\\' || c == '/'; }
#else
#include <unistd.h>
static const char SEP = '/';
static bool is_sep(char c) { return c == '/'; }
#endif

static const char PATH_RECORD[] = "save-path.txt";
static const char BACKUP_SUFFIX[] = ".bak";
static const char PART_SUFFIX[] = ".part";
// "2026-12-12T19-04-05.123Z": sortable, and a valid file name everywhere.
static const char STAMP_FORM[] = "dddd-dd-ddTdd-dd-dd.dddZ";
enum { STAMP_LENGTH = sizeof STAMP_FORM - 1, NAME_PART_MAX = 64, COPY_CHUNK = 1 << 18 };

static std::string quoted(const std::string &s) { return "\"" + s + "\""; }

static std::string join(const std::string &dir, const std::string &name)
{
    if (!dir.empty() && is_sep(dir.back())) return dir + name;
    return dir + SEP + name;
}

static void split_path(const std::string &path, std::string *dir, std::string *base)
{
    size_t at = path.size();
    while (at > 0 && !is_sep(path[at - 1])) at--;
    *base = path.substr(at);
    if (at == 0) *dir = ".";
    else if (at == 1) *dir = path.substr(0, 1);   // the root
    else *dir = path.substr(0, at - 1);
}

// ---------------------------------------------------------------- the places

// The folder all backups go into, or a message saying why there is none.
static RESULT backup_root(std::string *root)
{
#ifdef _WIN32
    std::string local = file_environment("LOCALAPPDATA");
    if (local.empty())
        return failure("LOCALAPPDATA is not set, so there is no folder for backups");
    *root = local + "\\zkt-editor\\backups";
#else
    std::string xdg = file_environment("XDG_STATE_HOME");
    std::string home = file_environment("HOME");
    if (xdg[0] == '/')
        *root = xdg + "/zkt-editor/backups";
    else if (home[0] == '/')
        *root = home + "/.local/state/zkt-editor/backups";
    else
        return failure("neither XDG_STATE_HOME nor HOME names a folder, so there is no "
                       "folder for backups; set HOME");
#endif
    return success();
}

// A 64-bit FNV-1a hash of the save's path, so that saves of one name in two
// folders get two backup folders. Windows paths differ in case only for the
// same file.
static std::string path_hash(const std::string &path)
{
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : path) {
#ifdef _WIN32
        c = static_cast<unsigned char>(tolower(c));
#endif
        h = (h ^ c) * 1099511628211ULL;
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The save's file name as it starts the names of its backups: at most
// NAME_PART_MAX bytes, not cut inside a UTF-8 character.
static std::string name_part(const std::string &base)
{
    if (base.size() <= NAME_PART_MAX) return base;
    size_t end = NAME_PART_MAX;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) end--;
    return base.substr(0, end);
}

static std::string save_base(const BACKUP_PLACE &place)
{
    std::string dir, base;
    split_path(place.save, &dir, &base);
    return name_part(base);
}

RESULT backup_place(const char *path, BACKUP_PLACE *place)
{
    if (!path[0]) return failure("no save was named");
    std::string dir, base;
    split_path(path, &dir, &base);
    if (base.empty() || base == "." || base == "..")
        return failure(quoted(path) + " names a folder, not a save");
    std::string real_dir;
    int err = file_real_path(dir.c_str(), &real_dir);
    if (err)
        return failure("cannot find the folder of " + quoted(path) + ": " +
                       file_error_text(err));
    place->save = join(real_dir, base);
    std::string root;
    RESULT r = backup_root(&root);
    if (!r.ok) return r;
    place->folder = join(root, name_part(base) + "-" + path_hash(place->save));
    return success();
}

// Makes the folder and every folder above it that is missing.
static RESULT make_folders(const std::string &folder)
{
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at < folder.size() && !is_sep(folder[at])) continue;
        std::string prefix = folder.substr(0, at);
#ifdef _WIN32
        if (prefix.size() == 2 && prefix[1] == ':') continue;   // a drive
#endif
        int err = file_make_dir(prefix.c_str());
        if (err == EEXIST)
            return failure("cannot make the folder " + quoted(prefix) +
                           ": a file of that name is in the way");
        if (err)
            return failure("cannot make the folder " + quoted(prefix) + ": " +
                           file_error_text(err));
    }
    return success();
}

// ---------------------------------------------------------------- small files

// Reads a small file whole (at most limit bytes).
static int read_small(const std::string &path, size_t limit, std::string *text)
{
    int fd;
    int err = file_open_existing(path.c_str(), false, &fd);
    if (err) return err;
    std::vector<char> buf(limit);
    size_t got = 0;
    err = file_read_some(fd, buf.data(), buf.size(), 0, &got);
    file_close(fd);
    if (err) return err;
    text->assign(buf.data(), got);
    return 0;
}

// Writes path anew from a temporary file: flushed, renamed, folder flushed.
static int write_small(const std::string &folder, const std::string &name,
                       const std::string &text)
{
    std::string path = join(folder, name);
    std::string part = path + PART_SUFFIX;
    file_remove(part.c_str());   // left by a run that was stopped half-way
    int fd;
    int err = file_create_new(part.c_str(), &fd);
    if (err) return err;
    err = file_write_at(fd, text.data(), text.size(), 0);
    if (!err) err = file_sync(fd);
    int closed = file_close(fd);
    if (!err) err = closed;
    if (!err) err = file_replace(part.c_str(), path.c_str());
    if (err) {
        file_remove(part.c_str());
        return err;
    }
    return file_sync_dir(folder.c_str());
}

// The save whose backups the folder holds, as its record says; empty when
// it has no record.
static RESULT recorded_save(const std::string &folder, std::string *save)
{
    std::string text;
    int err = read_small(join(folder, PATH_RECORD), 65536, &text);
    save->clear();
    if (err == ENOENT) return success();
    if (err)
        return failure("cannot read " + quoted(join(folder, PATH_RECORD)) + ": " +
                       file_error_text(err));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    *save = text;
    return success();
}

// Makes sure the folder records the save's path, or refuses a folder that
// records another (two paths of one hash).
static RESULT record_save(const BACKUP_PLACE &place)
{
    std::string recorded;
    RESULT r = recorded_save(place.folder, &recorded);
    if (!r.ok) return r;
    if (recorded == place.save) return success();
    if (!recorded.empty())
        return failure("the backup folder " + quoted(place.folder) +
                       " holds the backups of another save, " + quoted(recorded) +
                       "; move that folder away");
    int err = write_small(place.folder, PATH_RECORD, place.save + "\n");
    if (err)
        return failure("cannot write " + quoted(join(place.folder, PATH_RECORD)) + ": " +
                       file_error_text(err));
    return success();
}

// ---------------------------------------------------------------- names and times

static int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "2026-12-12T19-04-05.123Z" for a time in milliseconds since 1970 (UTC).
static std::string stamp_at(int64_t ms)
{
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm utc;
#ifdef _WIN32
    gmtime_s(&utc, &secs);
#else
    gmtime_r(&secs, &utc);
#endif
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d.%03dZ", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
             static_cast<int>(ms % 1000));
    return text;
}

// The time of a stamp as stamp_at writes it, in milliseconds since 1970.
static int64_t stamp_ms(const std::string &stamp)
{
    struct tm utc = {};
    utc.tm_year = atoi(stamp.substr(0, 4).c_str()) - 1900;
    utc.tm_mon = atoi(stamp.substr(5, 2).c_str()) - 1;
    utc.tm_mday = atoi(stamp.substr(8, 2).c_str());
    utc.tm_hour = atoi(stamp.substr(11, 2).c_str());
    utc.tm_min = atoi(stamp.substr(14, 2).c_str());
    utc.tm_sec = atoi(stamp.substr(17, 2).c_str());
#ifdef _WIN32
    int64_t secs = _mkgmtime(&utc);
#else
    int64_t secs = timegm(&utc);
#endif
    return secs * 1000 + atoi(stamp.substr(20, 3).c_str());
}

// Whether name is one of the save's backups; *time is then its time as a
// person reads it.
static bool backup_name(const std::string &base, const std::string &name, std::string *time)
{
    size_t suffix = sizeof BACKUP_SUFFIX - 1;
    if (name.size() != base.size() + 1 + STAMP_LENGTH + suffix) return false;
    if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
    if (name.compare(name.size() - suffix, suffix, BACKUP_SUFFIX) != 0) return false;
    std::string stamp = name.substr(base.size() + 1, STAMP_LENGTH);
    for (int i = 0; i < STAMP_LENGTH; i++) {
        bool digit = isdigit(static_cast<unsigned char>(stamp[i])) != 0;
        if (STAMP_FORM[i] == 'd' ? !digit : stamp[i] != STAMP_FORM[i]) return false;
    }
    // "2026-12-12T19-04-05.123Z" -> "2026-12-12 19:04:05 UTC"
    *time = stamp.substr(0, 10) + " " + stamp.substr(11, 2) + ":" + stamp.substr(14, 2) + ":" +
            stamp.substr(17, 2) + " UTC";
    return true;
}

// ---------------------------------------------------------------- copying

// Copies the open file from, size bytes long when it was opened, into the
// new file at to, with the mode given, flushed and closed; on failure
// removes it. *step says what failed. Reads what was there at the open in
// as few calls as the system allows, then asks for one byte more to find the
// end; should the file have grown, that is copied too.
static int copy_into_new(int from, int64_t size, const std::string &to, unsigned mode,
                         const char **step)
{
    int out;
    *step = "cannot create";
    int err = file_create_new(to.c_str(), &out);
    if (err) return err;
    *step = "cannot set the mode of";
    err = mode == 0600 ? 0 : file_set_mode(out, mode);
    std::vector<char> buf(COPY_CHUNK);
    int64_t at = 0;
    while (!err) {
        size_t got = 0;
        size_t want = at < size ? static_cast<size_t>(std::min<int64_t>(COPY_CHUNK, size - at))
                                : 1;
        *step = "cannot read what goes into";
        err = file_read_some(from, buf.data(), want, at, &got);
        if (err || got == 0) break;
        *step = "cannot write";
        err = file_write_at(out, buf.data(), got, at);
        if (err) break;
        at += static_cast<int64_t>(got);
    }
    if (!err) {
        *step = "cannot flush to disk";
        err = file_sync(out);
    }
    int closed = file_close(out);
    if (!err && closed) {
        *step = "cannot close";
        err = closed;
    }
    if (err) file_remove(to.c_str());
    return err;
}

// Copies the save at place.save into a new backup; *made is its path.
static RESULT copy_to_backup(const BACKUP_PLACE &place, int save_fd, int64_t size,
                             std::string *made)
{
    // A new backup's name sorts after every one before it: two backups
    // within one millisecond, or a clock set back, take the millisecond
    // after the newest.
    std::vector<BACKUP> found;
    RESULT listed = list_backups(place, &found);
    if (!listed.ok) return listed;
    std::string base = save_base(place);
    int64_t ms = now_ms();
    if (!found.empty()) {
        int64_t newest = stamp_ms(found.front().name.substr(base.size() + 1, STAMP_LENGTH));
        if (ms <= newest) ms = newest + 1;
    }
    std::string name, path;
    FILE_FACTS facts;
    for (;; ms++) {   // a name taken meanwhile by another run
        name = base + "." + stamp_at(ms) + BACKUP_SUFFIX;
        path = join(place.folder, name);
        if (file_facts_at(path.c_str(), &facts) != 0) break;
    }
    std::string part = path + PART_SUFFIX;
    const char *step;
    int err = copy_into_new(save_fd, size, part, 0600, &step);
    if (!err) {
        step = "cannot name";
        err = file_replace(part.c_str(), path.c_str());
        if (err) file_remove(part.c_str());
    }
    if (!err) {
        step = "cannot flush the folder of";
        err = file_sync_dir(place.folder.c_str());
        if (err) file_remove(path.c_str());
    }
    if (err) return failure(std::string(step) + " the backup " + quoted(path) + ": " +
                            file_error_text(err));
    *made = path;
    return success();
}

RESULT make_backup(const BACKUP_PLACE &place, std::string *made)
{
    made->clear();
    RESULT r = make_folders(place.folder);
    if (r.ok) r = record_save(place);
    if (!r.ok) return r;
    int fd;
    int64_t size;
    r = open_regular_file(place.save.c_str(), 0, &fd, &size);
    if (!r.ok) return r;
    r = copy_to_backup(place, fd, size, made);
    file_close(fd);   // read-only: nothing to lose if closing fails
    return r;
}

// ---------------------------------------------------------------- listing

RESULT list_backups(const BACKUP_PLACE &place, std::vector<BACKUP> *found)
{
    found->clear();
    std::vector<std::string> names;
    int err = file_list_dir(place.folder.c_str(), &names);
    if (err == ENOENT) return success();
    if (err)
        return failure("cannot list the backups in " + quoted(place.folder) + ": " +
                       file_error_text(err));
    std::string base = save_base(place);
    for (const std::string &name : names) {
        BACKUP b;
        if (!backup_name(base, name, &b.time)) continue;
        b.name = name;
        b.path = join(place.folder, name);
        FILE_FACTS facts;
        err = file_facts_at(b.path.c_str(), &facts);
        if (err == ENOENT || (!err && !facts.regular)) continue;   // gone, or not a file
        if (err)
            return failure("cannot look at the backup " + quoted(b.path) + ": " +
                           file_error_text(err));
        b.size = facts.size;
        found->push_back(b);
    }
    std::sort(found->begin(), found->end(),
              [](const BACKUP &a, const BACKUP &b) { return a.name > b.name; });
    return success();
}

RESULT prune_backups(const BACKUP_PLACE &place)
{
    std::vector<BACKUP> found;
    RESULT r = list_backups(place, &found);
    if (!r.ok) return r;
    if (found.size() <= BACKUPS_KEPT) return success();
    for (size_t i = BACKUPS_KEPT; i < found.size(); i++) {
        int err = file_remove(found[i].path.c_str());
        if (err)
            return failure("cannot remove the old backup " + quoted(found[i].path) + ": " +
                           file_error_text(err));
    }
    int err = file_sync_dir(place.folder.c_str());
    if (err)
        return failure("cannot flush the folder " + quoted(place.folder) + ": " +
                       file_error_text(err));
    return success();
}

// ---------------------------------------------------------------- the write-back

RESULT write_back_with_backup(std::string *made, std::string *warning)
{
    made->clear();
    warning->clear();
    if (!stats_edited()) return success();
    BACKUP_PLACE place;
    RESULT r = backup_place(save_path.c_str(), &place);
    if (!r.ok)
        return failure("changes not saved: no backup of the save could be made, so it was "
                       "not touched: " + r.message);
    r = make_backup(place, made);
    if (!r.ok)
        return failure("changes not saved: no backup of the save could be made in " +
                       quoted(place.folder) + ", so it was not touched: " + r.message);
    r = write_back_stats();
    if (!r.ok) return r;
    r = prune_backups(place);
    if (!r.ok) *warning = "the changes were saved, but old backups were not removed: " +
                          r.message;
    return success();
}

// ---------------------------------------------------------------- restoring

// The backup that which names, among the save's: a name from list_backups,
// a path to one, or the newest when which is empty.
static RESULT chosen_backup(const BACKUP_PLACE &place, const char *which, BACKUP *chosen)
{
    std::vector<BACKUP> found;
    RESULT r = list_backups(place, &found);
    if (!r.ok) return r;
    std::string name = which ? which : "";
    if (name.empty()) {
        if (found.empty())
            return failure("there are no backups of " + quoted(place.save) + " (they would be in " +
                           quoted(place.folder) + ")");
        *chosen = found.front();
        return success();
    }
    bool is_path = std::any_of(name.begin(), name.end(), is_sep);
    if (is_path) {
        std::string dir, base, real_dir, real_ours;
        split_path(name, &dir, &base);
        int err = file_real_path(dir.c_str(), &real_dir);
        if (err) return failure("cannot find the backup " + quoted(name) + ": " +
                                file_error_text(err));
        if (file_real_path(place.folder.c_str(), &real_ours) != 0 || real_dir != real_ours) {
            std::string other;
            recorded_save(real_dir, &other);
            if (!other.empty() && other != place.save)
                return failure(quoted(name) + " is a backup of " + quoted(other) + ", not of " +
                               quoted(place.save) +
                               ": a backup goes back only to the save it was made from");
            return failure(quoted(name) + " is not one of the backups of " +
                           quoted(place.save) + " (they are in " + quoted(place.folder) + ")");
        }
        name = base;
    }
    for (const BACKUP &b : found)
        if (b.name == name) {
            *chosen = b;
            return success();
        }
    return failure("there is no backup named " + quoted(name) + " of " + quoted(place.save) +
                   "; zkt-editor --backups " + place.save + " lists them");
}

// Whether two open files hold the same bytes.
static int same_bytes(int a, int b, bool *same)
{
    std::vector<char> x(COPY_CHUNK), y(COPY_CHUNK);
    *same = false;
    for (int64_t at = 0;;) {
        size_t got_x = 0, got_y = 0;
        int err = file_read_some(a, x.data(), x.size(), at, &got_x);
        if (!err) err = file_read_some(b, y.data(), got_x ? got_x : 1, at, &got_y);
        if (err) return err;
        if (got_x == 0 || got_y == 0) {
            *same = got_x == got_y;
            return 0;
        }
        size_t n = std::min(got_x, got_y);
        if (memcmp(x.data(), y.data(), n) != 0) return 0;
        at += static_cast<int64_t>(n);
    }
}

// Puts the open backup in place of the file at target (mode given): a
// flushed temporary file beside it, renamed over it, the folder flushed.
static RESULT put_in_place(int backup_fd, int64_t size, const std::string &target,
                           unsigned mode, std::string *warning)
{
    std::string dir, base;
    split_path(target, &dir, &base);
    std::string part = join(dir, "." + base + ".zkt-restore");
    file_remove(part.c_str());   // left by a restore that was stopped half-way
    const char *step;
    int err = copy_into_new(backup_fd, size, part, mode, &step);
    if (err)
        return failure("not restored, the save is as it was: " + std::string(step) +
                       " the temporary file " + quoted(part) + ": " + file_error_text(err));
    err = file_replace(part.c_str(), target.c_str());
    if (err) {
        file_remove(part.c_str());
        return failure("not restored, the save is as it was: cannot rename " + quoted(part) +
                       " to " + quoted(target) + ": " + file_error_text(err));
    }
    err = file_sync_dir(dir.c_str());
    if (err)
        *warning = "the save was restored, but its folder " + quoted(dir) +
                   " could not be flushed to disk (" + file_error_text(err) +
                   "): run sync before switching the computer off";
    return success();
}

RESULT restore_backup(const char *path, const char *which, RESTORE_REPORT *report)
{
    *report = RESTORE_REPORT();
    BACKUP_PLACE place;
    RESULT r = backup_place(path, &place);
    if (!r.ok) return r;
    BACKUP chosen;
    r = chosen_backup(place, which, &chosen);
    if (!r.ok) return r;
    report->from = chosen.path;

    int backup_fd;
    int64_t size;
    r = open_regular_file(chosen.path.c_str(), SAVE_MIN_SIZE, &backup_fd, &size);
    if (!r.ok) return failure("the backup cannot be used: " + r.message);

    // A save that is a link: the file it leads to is replaced, the link kept.
    std::string target;
    FILE_FACTS facts;
    unsigned mode = 0644;
    int err = file_real_path(place.save.c_str(), &target);
    bool exists = err == 0;
    if (err == ENOENT) target = place.save;   // a removed save comes back
    else if (err) r = failure("cannot find " + quoted(place.save) + ": " + file_error_text(err));
    if (r.ok && exists) {
        int save_fd;
        int64_t save_size;
        r = open_regular_file(target.c_str(), 0, &save_fd, &save_size);
        if (r.ok) {
            err = file_facts(save_fd, &facts);
            if (!err) mode = facts.mode;
            bool same = false;
            if (!err) err = same_bytes(save_fd, backup_fd, &same);
            file_close(save_fd);
            if (err)
                r = failure("cannot read " + quoted(target) + ": " + file_error_text(err));
            report->unchanged = same;
        }
        if (r.ok && !report->unchanged) {
            r = make_backup(place, &report->kept);
            if (!r.ok)
                r = failure("not restored, the save is as it was: no backup of it could be "
                            "made first in " + quoted(place.folder) + ": " + r.message);
        }
    }
    if (r.ok && !report->unchanged)
        r = put_in_place(backup_fd, size, target, mode, &report->warning);
    file_close(backup_fd);
    if (!r.ok) return r;
    RESULT pruned = prune_backups(place);
    if (!pruned.ok && report->warning.empty())
        report->warning = "old backups were not removed: " + pruned.message;
    return success();
}
