// Listing a save's backups, and finding the one a restore names.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "backup/backup_own.h"
#include "system/fileio.h"

// What the folder holds besides the backups, which need not be listed: its
// record, and the file layer's temporaries.
static bool folder_own(const std::string &name)
{
    return name == PATH_RECORD || file_is_temporary(name);
}

// Reads the folder's entries and keeps the backups of this save, with their sizes, in found; with
// others given, every other entry except the folder's own files goes there with the reason it is
// not a backup.
RESULT list_backups(const BACKUP_PLACE &place, std::vector<BACKUP> *found,
                    std::vector<NOT_A_BACKUP> *others)
{
    found->clear();
    if (others) others->clear();
    std::vector<std::string> names;
    int err = file_list_dir(place.folder.c_str(), &names);
    // No backup folder yet means no backups, not a failure.
    if (err == ENOENT) return success();
    if (err)
        return failure("cannot list the backups in " + c_quoted(place.folder) + ": " +
                       file_error_text(err));
    std::string base = backup_base(place);
    for (const std::string &name : names) {
        if (folder_own(name)) continue;
        BACKUP b;
        bool named = is_backup_name(base, name, &b);
        // Without others, an entry not named as a backup is dropped before it is looked at, so it
        // costs no call.
        if (!named && !others) continue;
        b.name = name;
        b.path = file_join(place.folder, name);
        FILE_FACTS facts;
        err = file_entry_facts(b.path.c_str(), &facts);
        if (err == ENOENT) continue;   // gone meanwhile
        if (err)
            return failure("cannot look at " + c_quoted(b.path) + " among the backups: " +
                           file_error_text(err));
        std::string why;
        // A well-named entry that is not a regular file, such as a folder, is still not a backup.
        if (!facts.regular)
            why = std::string("a ") + facts.kind + ", not a regular file";
        else if (!named)
            why = "not named as a backup of " + c_quoted(base);
        if (!why.empty()) {
            if (others) others->push_back(NOT_A_BACKUP{name, b.path, why});
            continue;
        }
        b.size = facts.size;
        found->push_back(b);
    }
    // Every name starts with the same base and a fixed-width stamp, so descending name order is
    // newest first: a stamp of 19-04-05.123Z sorts before one of 19-04-04.999Z.
    std::sort(found->begin(), found->end(),
              [](const BACKUP &a, const BACKUP &b) { return a.name > b.name; });
    // The oldest backup is the original, which pruning always keeps.
    if (!found->empty()) found->back().original = true;
    if (others)
        std::sort(others->begin(), others->end(),
                  [](const NOT_A_BACKUP &a, const NOT_A_BACKUP &b) { return a.name < b.name; });
    return success();
}

RESULT check_backup(const BACKUP &b)
{
    // A backup named without a size or checksum passes; restorable_backup then refuses it unless
    // forced.
    if (!b.checked && !b.old_sum) return success();   // nothing in its name to check
    if (b.size != b.made_size)
        return failure("it is " + std::to_string(b.size) + " bytes long, but was made " +
                       std::to_string(b.made_size) + " bytes long: it was cut or changed");
    int fd = -1;
    int err = file_open_existing(b.path.c_str(), false, &fd);
    bool opened = !err;
    std::vector<char> buf(COPY_CHUNK);
    CHECKSUM sum;
    OLD_CHECKSUM old;
    int64_t at = 0;
    // Reads to the end of the file (got of 0) or to the first error, summing with the checksum its
    // name was made with.
    while (!err) {
        size_t got = 0;
        err = file_read_some(fd, buf.data(), buf.size(), at, &got);
        if (err || got == 0) break;
        if (b.checked) checksum_add(&sum, buf.data(), got);
        else old_checksum_add(&old, buf.data(), got);
        at += static_cast<int64_t>(got);
    }
    if (opened) file_close(fd);
    if (err) return failure(std::string("it cannot be read: ") + file_error_text(err));
    uint64_t value = b.checked ? checksum_value(sum) : old_checksum_value(old);
    // The byte count is checked again, since the file may have grown or shrunk after its size was
    // taken.
    if (at != b.made_size || value != b.sum)
        return failure("its bytes no longer match the checksum it was made with: it was "
                       "changed");
    return success();
}

RESULT restorable_backup(const BACKUP &b, bool force)
{
    RESULT r = check_backup(b);
    // A damaged backup is refused even with force.
    if (!r.ok)
        return failure("not restored, the save is as it was: the backup " + c_quoted(b.path) +
                       " is damaged: " + r.message);
    if (!b.unchecked.empty() && !force)
        return failure("not restored, the save is as it was: the backup " + c_quoted(b.path) +
                       " is unchecked: " + b.unchecked + "; --force puts it back as it is");
    return success();
}
