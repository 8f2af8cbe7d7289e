/*
 * Carries out the --backups, --restore, --show, --set and --diff commands: each reads saves
 * through the savefile and backup functions, prints text or JSON on standard output and errors on
 * standard error, and checks the output at the end with finish_output. --show and --set work
 * through shared state (save_path, hero, stat_values, row_texts), so save_path must be set before
 * load_save_fields runs. Listing and --diff read saves with read_save_fields into local arrays
 * instead. A row index r reaches its value through stat_rows[r].value_index; for rows, JSON shows
 * list as the 1-based form of the row's list number.
 */
#include "commands/commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

// Returns 1 so a caller can return it as its exit status; diff_command uses it but returns 2.
static int fail(const std::string &message)
{
    fprintf(stderr, "zkt-editor: %s\n", message.c_str());
    return 1;
}

// An empty message means no warning and prints nothing.
static void warn(const std::string &message)
{
    if (!message.empty()) fprintf(stderr, "zkt-editor: warning: %s\n", message.c_str());
}

// Standard output, flushed: a full disk or a closed pipe is a failure too.
static int finish_output()
{
    // ferror also catches an earlier failed printf whose error flag is still set even though this
    // flush succeeds.
    if (fflush(stdout) != 0 || ferror(stdout))
        return fail("cannot write the output (standard output failed)");
    return 0;
}

// The rows whose values differ, one line each, "    LABEL: now -> then".
static void print_row_changes(const int16_t now[STAT_COUNT], const int16_t then[STAT_COUNT])
{
    bool any = false;
    // The loop walks rows rather than raw entries, so only entries that have a row are compared,
    // each labelled by its row reference in row order.
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        int k = stat_rows[r].value_index;
        if (now[k] == then[k]) continue;
        printf("    %s: %d -> %d\n", row_reference(r).c_str(), now[k], then[k]);
        any = true;
    }
    if (!any) printf("    the same stats as the save now\n");
}

// If the save cannot be read, its backups are still listed with name, time and size, just without
// comparisons.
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
        if (!readable.ok) continue;
        HERO_SUMMARY old_summary;
        int16_t then[STAT_COUNT];
        RESULT old = read_save_fields(b.path.c_str(), &old_summary, then);
        if (old.ok) print_row_changes(now, then);
        else printf("    cannot be read: %s\n", old.message.c_str());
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
    // unchanged means the save already held the backup's content.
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
    return finish_output();
}

// ---------------------------------------------------------------- --show, --set, --diff

// A JSON string: the text's bytes as they are where they are UTF-8, every
// byte that is not written as U+FFFD (the bytes themselves go out in hex
// beside it, so nothing is lost).
static std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A stray continuation byte or F8 to FF gives 0, which is invalid.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text is invalid.
        bool valid = len > 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; k++)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // no over-long forms, no surrogates, nothing past U+10FFFF
        if (valid && len == 2) valid = c >= 0xC2;
        if (valid && len == 3) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            // E0 followed by less than A0 is over-long, and ED followed by A0 or more would encode
            // a surrogate D800 to DFFF.
            valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        }
        if (valid && len == 4) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            // F0 followed by less than 90 is over-long, and F4 with 90 or more, or any lead above
            // F4, lies past U+10FFFF.
            valid = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (!valid) {
            out += "\\ufffd";
            i++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out + "\"";
}

// Two lower-case hex digits per byte, so "AB" gives "4142". two has room for the NUL that snprintf
// writes.
static std::string hex_of(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

static std::string name_of(const HERO_SUMMARY &summary)
{
    return std::string(summary.name);   // up to the first NUL, at most 14 bytes
}

// The summary's fields as JSON members, without braces.
static std::string json_summary(const HERO_SUMMARY &s)
{
    // The name appears twice, as JSON text and as hex, because json_string may replace bytes with
    // U+FFFD; the hex keeps them exactly.
    return "\"name\": " + json_string(name_of(s)) + ", \"name_hex\": \"" + hex_of(name_of(s)) +
           "\", \"level\": " + std::to_string(s.level) + ", \"xp\": " + std::to_string(s.xp) +
           ", \"xp_points\": " + std::to_string(s.xp_points);
}

// A row's place and names as JSON members, without braces.
static std::string json_row(int r)
{
    ROW_PLACE place = row_place(r);
    // place.list is 0-based and is shown 1-based, while place.line goes out as it is.
    return "\"list\": " + std::to_string(place.list + 1) + ", \"list_name\": " +
           json_string(stat_lists[place.list].name) +
           ", \"position\": " + std::to_string(place.line) +
           ", \"label\": " + json_string(stat_rows[r].label) +
           ", \"row\": " + json_string(row_reference(r)) +
           ", \"entry\": " + std::to_string(stat_rows[r].value_index);
}

static RESULT load_for_show(const char *save)
{
    // load_save_fields takes no path and reads the global save_path, so this assignment must come
    // first. The texts and rows are built only after the fields are loaded, so they reflect this
    // save.
    save_path = save;
    RESULT r = load_save_fields();
    if (!r.ok) return r;
    format_hero_texts();
    build_stat_rows();
    return success();
}

int show_command(const char *save, bool json)
{
    RESULT r = load_for_show(save);
    if (!r.ok) return fail(r.message);
    if (json) {
        // The summary members come first, then one object per row; a comma follows every row but
        // the last.
        printf("{%s,\n \"rows\": [\n", json_summary(hero).c_str());
        for (int row = 0; row < STAT_ROW_COUNT; row++)
            printf("  {%s, \"value\": %d, \"text\": %s}%s\n", json_row(row).c_str(),
                   stat_values[stat_rows[row].value_index], json_string(row_texts[row]).c_str(),
                   row + 1 < STAT_ROW_COUNT ? "," : "");
        printf(" ]}\n");
        return finish_output();
    }
    // The summary as the window shows it: the labels, then the texts.
    printf("Name:       %s\nLevel:      %s\nXp:         %s\nXp Points:  %s\n", hero.name,
           level_text, xp_text, xp_points_text);
    for (int list = 0; list < STAT_LIST_COUNT; list++) {
        std::string heading = stat_lists[list].name;
        // The first byte of the list name is upper-cased for the heading.
        heading[0] = static_cast<char>(toupper(static_cast<unsigned char>(heading[0])));
        printf("\n%s\n", heading.c_str());
        for (int i = 0; i < stat_lists[list].count; i++)
            printf("%s\n", row_texts[stat_lists[list].base + i]);
    }
    return finish_output();
}

// One ROW=VALUE: the row and the value, or *why.
static bool parse_setting(const std::string &setting, int *row, int16_t *value,
                          std::string *why)
{
    // rfind splits at the last '=', so "A=B=5" is read as the row "A=B" with the value "5".
    size_t eq = setting.rfind('=');
    if (eq == std::string::npos) {
        *why = "\"" + setting + "\" is no setting: write ROW=VALUE, such as DAZE=5";
        return false;
    }
    std::string name = setting.substr(0, eq), number = setting.substr(eq + 1);
    *row = find_row(name, why);
    if (*row < 0) return false;
    char *end = nullptr;
    errno = 0;
    // A leading space is refused here because strtol would skip it silently. An empty number skips
    // strtol and is refused just below.
    long v = number.empty() || isspace(static_cast<unsigned char>(number[0]))
                 ? 0
                 : strtol(number.c_str(), &end, 10);
    // This refuses trailing characters (in "5x", end points at 'x'), overflow of long, and
    // anything outside int16_t, such as 40000.
    if (number.empty() || !end || *end != '\0' || errno == ERANGE || v < -32768 || v > 32767) {
        *why = "the value of " + row_reference(*row) + " must be a whole number from -32768 "
               "to 32767, not \"" + number + "\"";
        return false;
    }
    *value = static_cast<int16_t>(v);
    return true;
}

int set_command(const char *save, const std::vector<std::string> &settings,
                std::string *usage_error)
{
    // Every setting is parsed before the save is touched, so a usage error (status 2) leaves the
    // file as it was.
    std::vector<std::pair<int, int16_t>> wanted;
    std::vector<bool> named(STAT_ROW_COUNT, false);
    for (const std::string &setting : settings) {
        int row;
        int16_t value;
        if (!parse_setting(setting, &row, &value, usage_error)) return 2;
        // A row named twice is refused rather than letting the later value win.
        if (named[row]) {
            *usage_error = row_reference(row) + " is set twice";
            return 2;
        }
        named[row] = true;
        wanted.push_back({row, value});
    }
    save_path = save;
    RESULT r = check_save_file(save);
    if (r.ok) r = load_save_fields();
    if (!r.ok) return fail("changes not saved: " + r.message);
    for (const auto &w : wanted) {
        // v refers to the value held in the shared stat_values. It is printed before it is
        // overwritten, so each line reads "old -> new".
        int16_t &v = stat_values[stat_rows[w.first].value_index];
        printf("%s: %d -> %d\n", row_reference(w.first).c_str(), v, w.second);
        v = w.second;
    }
    // When no value ended up different, nothing is written and no backup is made.
    if (!stats_edited()) {
        printf("Every value is so already; the save was not written.\n");
        return finish_output();
    }
    std::string made, warning;
    r = write_back_with_backup(COMMAND_LOCK_WAIT_MS, &made, &warning);
    if (!r.ok) {
        // The change lines already printed are flushed so they appear before the error on standard
        // error.
        fflush(stdout);
        return fail(r.message);
    }
    printf("Saved; the save as it was is kept in \"%s\".\n", made.c_str());
    warn(warning);
    return finish_output();
}

// The status follows diff: 0 when the saves match, 1 when they differ, and 2 when a save cannot be
// read or the output fails.
int diff_command(const char *a, const char *b, bool json)
{
    HERO_SUMMARY sa, sb;
    int16_t va[STAT_COUNT], vb[STAT_COUNT];
    RESULT r = read_save_fields(a, &sa, va);
    if (r.ok) r = read_save_fields(b, &sb, vb);
    if (!r.ok) {
        fail(r.message);
        return 2;
    }
    struct FIELD {
        const char *label, *key;
        std::string a, b;
    };
    const FIELD fields[] = {
        {"Name", "name", name_of(sa), name_of(sb)},
        {"Level", "level", std::to_string(sa.level), std::to_string(sb.level)},
        {"Xp", "xp", std::to_string(sa.xp), std::to_string(sb.xp)},
        {"Xp Points", "xp_points", std::to_string(sa.xp_points), std::to_string(sb.xp_points)},
    };
    bool differ = false;
    std::string json_fields, json_rows;
    for (const FIELD &f : fields) {
        if (f.a == f.b) continue;
        differ = true;
        // Name is the only text field. It is quoted in the text output, and in JSON it also gets a
        // name_hex pair.
        bool text = strcmp(f.key, "name") == 0;
        if (!json)
            printf(text ? "%s: \"%s\" -> \"%s\"\n" : "%s: %s -> %s\n", f.label, f.a.c_str(),
                   f.b.c_str());
        // Each differing field becomes "key": [a, b]. Numbers go in as they are, since they come
        // from to_string.
        json_fields += std::string(json_fields.empty() ? "" : ", ") + "\"" + f.key + "\": [" +
                       (text ? json_string(f.a) : f.a) + ", " + (text ? json_string(f.b) : f.b) +
                       "]";
        if (text)
            json_fields += ", \"name_hex\": [\"" + hex_of(f.a) + "\", \"" + hex_of(f.b) + "\"]";
    }
    for (int row = 0; row < STAT_ROW_COUNT; row++) {
        int k = stat_rows[row].value_index;
        if (va[k] == vb[k]) continue;
        differ = true;
        if (!json) printf("%s: %d -> %d\n", row_reference(row).c_str(), va[k], vb[k]);
        // Each row object goes on its own line, and a newline comes before the closing bracket
        // only when some row differs.
        json_rows += std::string(json_rows.empty() ? "\n  " : ",\n  ") + "{" + json_row(row) +
                     ", \"a\": " + std::to_string(va[k]) + ", \"b\": " + std::to_string(vb[k]) +
                     "}";
    }
    if (json)
        printf("{\"same\": %s, \"summary\": {%s}, \"rows\": [%s%s]}\n", differ ? "false" : "true",
               json_fields.c_str(), json_rows.c_str(), json_rows.empty() ? "" : "\n");
    // A failed standard output is trouble (2) and overrides whether the saves differ.
    if (finish_output() != 0) return 2;
    return differ ? 1 : 0;
}
