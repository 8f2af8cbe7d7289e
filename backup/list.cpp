// Listing a save's backups, and finding the one a restore names.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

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
        if (!is_backup_name(base, name, &b)) continue;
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
    if (!found->empty()) found->back().original = true;
    return success();
}

RESULT check_backup(const BACKUP &b)
{
    if (!b.checked) return success();   // made by an earlier version: nothing to check
    if (b.size != b.made_size)
        return failure("it is " + std::to_string(b.size) + " bytes long, but was made " +
                       std::to_string(b.made_size) + " bytes long: it was cut or changed");
    int fd = -1;
    int err = file_open_existing(b.path.c_str(), false, &fd);
    bool opened = !err;
    std::vector<char> buf(COPY_CHUNK);
    CHECKSUM sum;
    int64_t at = 0;
    while (!err) {
        size_t got = 0;
        err = file_read_some(fd, buf.data(), buf.size(), at, &got);
        if (err || got == 0) break;
        checksum_add(&sum, buf.data(), got);
        at += static_cast<int64_t>(got);
    }
    if (opened) file_close(fd);
    if (err) return failure(std::string("it cannot be read: ") + file_error_text(err));
    if (at != b.made_size || checksum_value(sum) != b.sum)
        return failure("its bytes no longer match the checksum it was made with: it was "
                       "changed");
    return success();
}
