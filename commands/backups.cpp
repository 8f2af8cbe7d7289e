// --backups and --restore.
#include <cerrno>
#include <cstdio>
#include <vector>

#include "backup/backup.h"
#include "commands/commands.h"
#include "commands/commands_own.h"
#include "system/fileio.h"

// One line of JSON naming the save and what went wrong; the message on
// standard error too. 1.
static int json_failure(const std::string &save, const std::string &message)
{
    // The JSON line is flushed before fail writes to standard error, so it is not left in the
    // buffer behind the message.
    fputs(json_failure_line(save, message).c_str(), stdout);
    fflush(stdout);
    return fail(message);
}

// What else the backup folder holds: a line each, after the backups, and
// their JSON.
static void print_not_backups(const std::vector<NOT_A_BACKUP> &others)
{
    // An empty list prints nothing. Each name goes through shown_text and each reason through
    // safe_message before it reaches the terminal.
    for (const NOT_A_BACKUP &o : others)
        printf("%s  not a backup: %s\n", shown_text(o.name).c_str(), safe_message(o.why).c_str());
}

// Builds the "not_backups" member without surrounding braces, for appending after the backups
// array. With no entries it is "\"not_backups\": []"; with two it is "\"not_backups\": [{...},
// {...}]".
static std::string json_not_backups(const std::vector<NOT_A_BACKUP> &others)
{
    std::string json = "\"not_backups\": [";
    // ", " goes only before the second and later entries. json_text_members gives whole members,
    // key included, while why is only a value and needs its own key.
    for (size_t i = 0; i < others.size(); i++)
        json += std::string(i ? ", " : "") + "{" + json_text_members("name", others[i].name) +
                ", " + json_text_members("path", others[i].path) +
                ", \"why\": " + json_string(others[i].why) + "}";
    return json + "]";
}

// A message as JSON, null when there is none.
static std::string json_or_null(const std::string &message)
{
    // An empty message counts as none, so callers pass "" for each of unchecked, damaged and error
    // that does not apply.
    return message.empty() ? "null" : json_string(message);
}

// One backup in JSON: its name, path and time (RFC 3339), its size,
// whether it is the original, why it is unchecked, damaged or unreadable
// (each null when it is not), and what differs from the save now (null
// when that cannot be told).
static std::string json_backup(const BACKUP &b, const std::string &unchecked,
                               const std::string &damaged, const std::string &error,
                               const std::string &changes)
{
    // changes is spliced in as it stands, so it must already be JSON members without braces. When
    // it is empty, summary, rows and entries are written as null, so every backup object carries
    // the same keys.
    return "{" + json_text_members("name", b.name) + ", " + json_text_members("path", b.path) +
           ", \"time\": " + json_string(b.instant) + ", \"size\": " + std::to_string(b.size) +
           ", \"original\": " + (b.original ? "true" : "false") +
           ", \"unchecked\": " + json_or_null(unchecked) +
           ", \"damaged\": " + json_or_null(damaged) + ", \"error\": " + json_or_null(error) +
           ", " + (changes.empty() ? "\"summary\": null, \"rows\": null, \"entries\": null"
                                   : changes) + "}";
}

// Lists one save's backups, newest first as list_backups gives them, in text or as one JSON line.
// A failure in JSON mode still yields a line on standard output.
static int list_backups_of(const std::string &save, const HOW &how)
{
    BACKUP_PLACE place;
    std::vector<BACKUP> found;
    std::vector<NOT_A_BACKUP> others;
    RESULT r = backup_place(save.c_str(), &place);
    // Each step runs only if the one before succeeded, so r holds the first failure.
    if (r.ok) r = list_backups(place, &found, &others);
    FILE_FACTS facts;
    // This fails only when nothing was found and the save itself is missing. A missing save that
    // still has backups is listed, so one of them can be restored.
    if (r.ok && found.empty() && file_facts_at(place.save.c_str(), &facts) == ENOENT)
        r = failure(c_quoted(save) + " does not exist, and no backups of it were found (they "
                    "would be in " + c_quoted(place.folder) + "); check the save's name");
    if (!r.ok) return how.json ? json_failure(save, r.message) : fail(r.message);
    // In JSON mode there is no early return: an empty result still goes out as a full object with
    // an empty backups array.
    if (found.empty() && !how.json) {
        printf("No backups of %s (they would be in %s).\n", c_quoted(place.save).c_str(),
               c_quoted(place.folder).c_str());
        print_not_backups(others);
        return 0;
    }
    HERO_SUMMARY summary;
    int16_t now[STAT_COUNT];
    // The save is read once, and every backup is compared against these values. If the read fails,
    // readable is false and no backup gets a comparison.
    RESULT readable = read_save_fields(place.save.c_str(), &summary, now);
    std::string json = json_text_members("file", save) + ", " +
                       json_text_members("save", place.save) + ", " +
                       json_text_members("folder", place.folder) +
                       ", \"readable\": " + (readable.ok ? "true" : "false") +
                       ", \"backups\": [";
    if (!how.json) {
        printf("Backups of %s, newest first, in %s:\n", c_quoted(place.save).c_str(),
               c_quoted(place.folder).c_str());
        if (!readable.ok)
            printf("(the save itself cannot be read now, so no stats are compared: %s)\n",
                   safe_message(readable.message).c_str());
    }
    for (size_t i = 0; i < found.size(); i++) {
        const BACKUP &b = found[i];
        if (!how.json)
            printf("%s  %lld bytes  %s\n", b.time.c_str(), static_cast<long long>(b.size),
                   shown_text(b.name).c_str());
        std::string unchecked, damaged, error, changes;
        // Soundness is checked for every backup. The unchecked note appears only on a sound one,
        // so a damaged backup is reported as damaged alone.
        RESULT sound = check_backup(b);
        if (sound.ok && !b.unchecked.empty()) {
            if (!how.json)
                printf("    UNCHECKED: %s; --restore puts it back only with --force\n",
                       safe_message(b.unchecked).c_str());
            unchecked = b.unchecked;
        }
        // A damaged backup is not read for changes. A sound one is compared only when the save
        // itself was readable; otherwise changes stays empty and comes out as nulls.
        if (!sound.ok) {
            if (!how.json)
                printf("    DAMAGED: %s; --restore refuses it\n",
                       safe_message(sound.message).c_str());
            damaged = sound.message;
        } else if (readable.ok) {
            // what differs: the value now (a) and in the backup (b)
            HERO_SUMMARY old_summary;
            int16_t then[STAT_COUNT];
            RESULT old = read_save_fields(b.path.c_str(), &old_summary, then);
            if (!old.ok) {
                if (!how.json)
                    printf("    cannot be read: %s\n", safe_message(old.message).c_str());
                error = old.message;
            } else {
                // a holds the save now and b holds the backup, so each printed change reads "now
                // -> in the backup".
                CHANGES c = changes_between(summary, now, old_summary, then);
                if (!how.json) {
                    print_changes(c, "    ");
                    if (!c.any) printf("    the same fields and stats as the save now\n");
                }
                changes = json_changes(c);
            }
        }
        if (b.original && !how.json)
            printf("    the original: the save before zkt-editor first wrote it, kept beside "
                   "the newest %d\n", static_cast<int>(BACKUPS_KEPT));
        json += std::string(i ? ", " : "") + json_backup(b, unchecked, damaged, error, changes);
    }
    if (how.json) {
        // The not_backups member follows the closing bracket of the backups array inside the same
        // JSON line.
        fputs(json_line(json + "], " + json_not_backups(others)).c_str(), stdout);
    } else {
        print_not_backups(others);
        printf("Value now -> value in the backup. zkt-editor --restore SAVE [BACKUP] puts one "
               "back.\n");
    }
    return 0;
}

// A failing save does not stop the loop: later saves are still listed, and the status becomes 1 if
// any failed. A failed standard output overrides everything with 1.
int list_backups_command(const std::vector<std::string> &saves, const HOW &how)
{
    int status = 0;
    for (size_t i = 0; i < saves.size(); i++) {
        if (i && !how.json) printf("\n");
        // Flushing before each save keeps earlier output ahead of any error the next save writes
        // to standard error.
        fflush(stdout);
        if (list_backups_of(saves[i], how) != 0) status = 1;
    }
    return finish_output() ? 1 : status;
}

// Locates the chosen backup and works out its changes against the save, then either only reports
// them (--dry-run) or restores and reports the result.
int restore_command(const char *save, const char *which, bool force, const HOW &how)
{
    // What the restore changes: the save as it is now (a) against the
    // backup (b), read before the restore takes the save's lock.
    BACKUP_PLACE place;
    BACKUP chosen;
    RESULT r = backup_place(save, &place);
    if (r.ok) r = find_backup(place, which, &chosen);
    if (!r.ok) return how.json ? json_failure(save, r.message) : fail(r.message);
    HERO_SUMMARY now_s, then_s;
    int16_t now_v[STAT_COUNT], then_v[STAT_COUNT];
    // c starts as no changes and stays so if either file cannot be read.
    CHANGES c{false, {}, {}, {}};
    // This read happens before restore_backup, because afterwards the save holds the backup and
    // the values from before could no longer be read.
    if (read_save_fields(save, &now_s, now_v).ok &&
        read_save_fields(chosen.path.c_str(), &then_s, then_v).ok)
        c = changes_between(now_s, now_v, then_s, then_v);
    if (how.dry_run) {
        // The dry run only checks that the chosen backup could be restored, with force as given,
        // and writes nothing.
        r = restorable_backup(chosen, force);
        if (!r.ok) return how.json ? json_failure(save, r.message) : fail(r.message);
        if (how.json) {
            // Nothing was written, so the answer passes false, no kept copy and no warning.
            printf("%s", json_write_answer(save, how, false, "", c, "", chosen.name).c_str());
        } else {
            printf("Would restore %s from the backup %s:\n", c_quoted(save).c_str(),
                   c_quoted(chosen.name).c_str());
            print_changes(c, "    ");
            printf("Nothing written (--dry-run): the save is as it was.\n");
        }
        return finish_output();
    }
    RESTORE_REPORT report;
    // which is passed on, not chosen.
    r = restore_backup(save, which, force, &report, command_notify());
    if (!r.ok) return how.json ? json_failure(save, r.message) : fail(r.message);
    if (how.json) {
        // The save counts as written unless it already held the backup.
        printf("%s", json_write_answer(save, how, !report.unchanged, report.kept, c,
                                       report.warning, report.from).c_str());
    } else {
        if (report.unchanged)
            printf("%s already holds the backup %s; nothing was changed.\n",
                   c_quoted(save).c_str(), c_quoted(report.from).c_str());
        else
            printf("Restored %s from the backup %s%s.\n", c_quoted(save).c_str(),
                   c_quoted(report.from).c_str(),
                   chosen.unchecked.empty() ? "" : ", unchecked (--force)");
        if (!report.kept.empty())
            printf("The save as it was is kept in %s: zkt-editor --restore %s puts it back.\n",
                   c_quoted(report.kept).c_str(), c_quoted(save).c_str());
    }
    // restored: a warning says what else went wrong, but the status is 0
    warn(report.warning);
    return finish_output(!report.unchanged);
}
