// Listing a save's backups, and finding the one a restore names.
#include <algorithm>
#include <cerrno>

#include "backup/backup_own.h"
#include "savefile/fileio.h"

RESULT list_backups(const BACKUP_PLACE &place, std::vector<BACKUP> *found)
{
    found->clear();
    std::vector<std::string> names;
    int err = file_list_dir(place.folder.c_str(), &names);
    if (err == ENOENT) return success();
    if (err)
        return failure("cannot list the backups in " + quoted(place.folder) + ": " +
                       file_error_text(err));
    std::string base = backup_base(place);
    for (const std::string &name : names) {
        BACKUP b;
        if (!is_backup_name(base, name, &b.time)) continue;
        b.name = name;
        b.path = file_join(place.folder, name);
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
