// --backups and --restore.
#include <cstdio>
#include <vector>

#include "backup/backup.h"
#include "commands/commands.h"
#include "commands/commands_own.h"

// One line of JSON naming the save and what went wrong; the message on
// standard error too. 1.
static int json_failure(const std::string &save, const std::string &message)
{
    printf("{\"file\": %s, \"error\": %s}\n", json_string(save).c_str(),
           json_string(message).c_str());
    fflush(stdout);
    return fail(message);
}

// What else the backup folder holds: a line each, after the backups, and
// their JSON.
static void print_not_backups(const std::vector<NOT_A_BACKUP> &others)
{
    for (const NOT_A_BACKUP &o : others)
        printf("%s  not a backup: %s\n", shown_text(o.name).c_str(), safe_message(o.why).c_str());
}

static std::string json_not_backups(const std::vector<NOT_A_BACKUP> &others)
{
    std::string json = "\"not_backups\": [";
    for (size_t i = 0; i < others.size(); i++)
        json += std::string(i ? ", " : "") + "{\"name\": " + json_string(others[i].name) +
                ", \"path\": " + json_string(others[i].path) +
                ", \"why\": " + json_string(others[i].why) + "}";
    return json + "]";
}

static int list_backups_of(const std::string &save, const HOW &how)
{
    BACKUP_PLACE place;
    std::vector<BACKUP> found;
    std::vector<NOT_A_BACKUP> others;
    RESULT r = backup_place(save.c_str(), &place);
    if (r.ok) r = list_backups(place, &found, &others);
    if (!r.ok) return how.json ? json_failure(save, r.message) : fail(r.message);
    if (found.empty() && !how.json) {
        printf("No backups of %s (they would be in %s).\n", c_quoted(place.save).c_str(),
               c_quoted(place.folder).c_str());
        print_not_backups(others);
        return 0;
    }
    HERO_SUMMARY summary;
    int16_t now[STAT_COUNT];
    RESULT readable = read_save_fields(place.save.c_str(), &summary, now);
    std::string json = "{\"file\": " + json_string(save) + ", \"save\": " +
                       json_string(place.save) + ", \"folder\": " + json_string(place.folder) +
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
        json += std::string(i ? ", " : "") + "{\"name\": " + json_string(b.name) +
                ", \"path\": " + json_string(b.path) + ", \"time\": " + json_string(b.time) +
                ", \"size\": " + std::to_string(b.size) +
                ", \"original\": " + (b.original ? "true" : "false");
        RESULT sound = check_backup(b);
        if (sound.ok && !b.unchecked.empty()) {
            if (!how.json)
                printf("    UNCHECKED: %s; --restore puts it back only with --force\n",
                       safe_message(b.unchecked).c_str());
            json += ", \"unchecked\": " + json_string(b.unchecked);
        }
        if (!sound.ok) {
            if (!how.json)
                printf("    DAMAGED: %s; --restore refuses it\n",
                       safe_message(sound.message).c_str());
            json += ", \"damaged\": " + json_string(sound.message);
        } else if (readable.ok) {
            // what differs: the value now (a) and in the backup (b)
            HERO_SUMMARY old_summary;
            int16_t then[STAT_COUNT];
            RESULT old = read_save_fields(b.path.c_str(), &old_summary, then);
            if (!old.ok) {
                if (!how.json)
                    printf("    cannot be read: %s\n", safe_message(old.message).c_str());
                json += ", \"error\": " + json_string(old.message);
            } else {
                CHANGES c = changes_between(summary, now, old_summary, then);
                if (!how.json) {
                    print_changes(c, "    ");
                    if (!c.any) printf("    the same fields and stats as the save now\n");
                }
                json += ", " + json_changes(c);
            }
        }
        if (b.original && !how.json)
            printf("    the original: the save before zkt-editor first wrote it, kept beside "
                   "the newest %d\n", static_cast<int>(BACKUPS_KEPT));
        json += "}";
    }
    if (how.json) {
        printf("%s], %s}\n", json.c_str(), json_not_backups(others).c_str());
    } else {
        print_not_backups(others);
        printf("Value now -> value in the backup. zkt-editor --restore SAVE [BACKUP] puts one "
               "back.\n");
    }
    return 0;
}

int list_backups_command(const std::vector<std::string> &saves, const HOW &how)
{
    int status = 0;
    for (size_t i = 0; i < saves.size(); i++) {
        if (i && !how.json) printf("\n");
        fflush(stdout);
        if (list_backups_of(saves[i], how) != 0) status = 1;
    }
    return finish_output() ? 1 : status;
}

int restore_command(const char *save, const char *which, bool force, const HOW &how)
{
    // What the restore changes: the save as it is now (a) against the
    // backup (b), read before the restore takes the save's lock.
    BACKUP_PLACE place;
    BACKUP chosen;
    RESULT r = backup_place(save, &place);
    if (r.ok) r = find_backup(place, which, &chosen);
    if (!r.ok) return fail(r.message);
    HERO_SUMMARY now_s, then_s;
    int16_t now_v[STAT_COUNT], then_v[STAT_COUNT];
    CHANGES c{false, {}, {}, {}};
    if (read_save_fields(save, &now_s, now_v).ok &&
        read_save_fields(chosen.path.c_str(), &then_s, then_v).ok)
        c = changes_between(now_s, now_v, then_s, then_v);
    if (how.dry_run) {
        r = restorable_backup(chosen, force);
        if (!r.ok) return fail(r.message);
        if (how.json) {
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
    r = restore_backup(save, which, force, &report, command_notify());
    if (!r.ok) return fail(r.message);
    if (how.json) {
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
            printf("The save as it was is kept in %s: zkt-editor --restore again puts it "
                   "back.\n", c_quoted(report.kept).c_str());
    }
    // restored: a warning says what else went wrong, but the status is 0
    warn(report.warning);
    return finish_output(!report.unchanged);
}
