// --backups and --restore.
#include <cstdio>
#include <vector>

#include "backup/backup.h"
#include "commands/commands.h"
#include "commands/commands_own.h"

int list_backups_command(const char *save)
{
    BACKUP_PLACE place;
    RESULT r = backup_place(save, &place);
    if (!r.ok) return fail(r.message);
    std::vector<BACKUP> found;
    r = list_backups(place, &found);
    if (!r.ok) return fail(r.message);
    if (found.empty()) {
        printf("No backups of \"%s\" (they would be in \"%s\").\n", place.save.c_str(),
               place.folder.c_str());
        return finish_output();
    }
    HERO_SUMMARY summary;
    int16_t now[STAT_COUNT];
    RESULT readable = read_save_fields(place.save.c_str(), &summary, now);
    printf("Backups of \"%s\", newest first, in \"%s\":\n", place.save.c_str(),
           place.folder.c_str());
    if (!readable.ok)
        printf("(the save itself cannot be read now, so no stats are compared: %s)\n",
               readable.message.c_str());
    for (const BACKUP &b : found) {
        printf("%s  %lld bytes  %s\n", b.time.c_str(), static_cast<long long>(b.size),
               b.name.c_str());
        RESULT sound = check_backup(b);
        if (!sound.ok) {
            printf("    DAMAGED: %s; --restore refuses it\n", sound.message.c_str());
        } else if (readable.ok) {
            HERO_SUMMARY old_summary;
            int16_t then[STAT_COUNT];
            RESULT old = read_save_fields(b.path.c_str(), &old_summary, then);
            if (old.ok) print_changes(summary, now, old_summary, then);
            else printf("    cannot be read: %s\n", old.message.c_str());
        }
        if (b.original)
            printf("    the original: the save before zkt-editor first wrote it, kept beside "
                   "the newest %d\n", static_cast<int>(BACKUPS_KEPT));
    }
    printf("Value now -> value in the backup. zkt-editor --restore SAVE [BACKUP] puts one "
           "back.\n");
    return finish_output();
}

int restore_command(const char *save, const char *which)
{
    RESTORE_REPORT report;
    RESULT r = restore_backup(save, which, &report);
    if (!r.ok) return fail(r.message);
    if (report.unchanged)
        printf("\"%s\" already holds the backup \"%s\"; nothing was changed.\n", save,
               report.from.c_str());
    else
        printf("Restored \"%s\" from the backup \"%s\".\n", save, report.from.c_str());
    if (!report.kept.empty())
        printf("The save as it was is kept in \"%s\": zkt-editor --restore again puts it "
               "back.\n", report.kept.c_str());
    // restored: a warning says what else went wrong, but the status is 0
    warn(report.warning);
    return finish_output(!report.unchanged);
}

