// --show and --diff: the save's fields as the window shows them, as JSON,
// and what differs between two saves.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/commands_own.h"
#include "savefile/fields.h"
#include "stats/stats.h"

// The 93 entries as a JSON array in file order, each {"entry": K,
// "value": V}, so that .entries[K] is entry K.
static std::string json_entries(const int16_t values[STAT_COUNT])
{
    std::string out = "[";
    for (int k = 0; k < STAT_COUNT; k++)
        out += std::string(k ? ", " : "") + "{\"entry\": " + std::to_string(k) +
               ", \"value\": " + std::to_string(values[k]) + "}";
    return out + "]";
}

// The 64 rows as the lists show them, as a JSON array.
static std::string json_rows(const int16_t values[STAT_COUNT])
{
    std::string out = "[";
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        int value = values[stat_rows[r].value_index];
        char text[ROW_TEXT_SIZE];
        format_row_text(stat_rows[r].label, value, text);
        out += std::string(r ? ", " : "") + "{" + json_row(r) + ", \"value\": " +
               std::to_string(value) + ", \"text\": " + json_string(text) + "}";
    }
    return out + "]";
}

// One save as one line of JSON, from the table of its fields: "file", then
// each field by its key; a text with KEY_hex (its exact bytes) beside it,
// "name_hex" for the name, the stat block as "rows" (as the lists show
// them) and "entries".
static std::string json_of_save(const std::string &file, const HERO_SUMMARY &s,
                                const int16_t values[STAT_COUNT])
{
    std::string out = json_text_members("file", file);
    for (const SAVE_FIELD &f : save_fields) {
        if (f.form == FIELD_TEXT)
            out += ", \"" + std::string(f.key) + "\": " + json_string(field_text(f, s)) +
                   ", \"" + f.key + "_hex\": \"" + hex_of(field_text(f, s)) + "\"";
        else if (f.in_summary == IN_STAT_VALUES)
            out += ", \"rows\": " + json_rows(values) + ", \"" + f.key + "\": " +
                   json_entries(values);
        else
            out += ", \"" + std::string(f.key) + "\": " +
                   std::to_string(field_number(f, 0, s, values));
    }
    return json_line(out);
}

// One save as text: the summary as the window shows it, the three lists,
// then the entries no list shows.
static void print_save(const HERO_SUMMARY &s, const int16_t values[STAT_COUNT])
{
    for (const SAVE_FIELD &f : save_fields) {
        if (f.in_summary == IN_STAT_VALUES) continue;
        std::string text =
            f.form == FIELD_TEXT ? shown_text(field_text(f, s)) : field_shown(f, s);
        printf("%-12s%s\n", (std::string(f.label) + ":").c_str(), text.c_str());
    }
    for (int list = 0; list < STAT_LIST_COUNT; list++) {
        std::string heading = stat_lists[list].name;
        heading[0] = static_cast<char>(toupper(static_cast<unsigned char>(heading[0])));
        printf("\n%s\n", heading.c_str());
        // as the window shows them, but a label two rows have with its list
        // and line, so that each name can be typed back
        for (int r = stat_lists[list].base; r < stat_lists[list].base + stat_lists[list].count;
             r++) {
            char text[ROW_TEXT_SIZE];
            format_row_text(row_reference(r).c_str(), values[stat_rows[r].value_index], text);
            printf("%s\n", text);
        }
    }
    printf("\nEntries no list shows\n");
    for (int k = 0; k < STAT_COUNT; k++)
        if (!entry_listed(k)) printf("#%d = %d\n", k, values[k]);
}

int show_command(const std::vector<std::string> &saves, bool json)
{
    int status = 0;
    for (size_t i = 0; i < saves.size(); i++) {
        const std::string &save = saves[i];
        HERO_SUMMARY s;
        int16_t values[STAT_COUNT];
        RESULT r = read_save_fields_or_stream(save.c_str(), &s, values);
        if (!r.ok) {
            // its own line, and the others still shown
            if (json) fputs(json_failure_line(save, r.message).c_str(), stdout);
            fflush(stdout);
            status = fail(r.message);
            continue;
        }
        if (json) {
            fputs(json_of_save(save, s, values).c_str(), stdout);
            continue;
        }
        // Several saves: each after a line naming it, a blank line between.
        if (saves.size() > 1) printf("%sFile:       %s\n", i ? "\n" : "", shown_text(save).c_str());
        print_save(s, values);
    }
    return finish_output() ? 1 : status;
}

int diff_command(const char *a, const char *b, bool json)
{
    HERO_SUMMARY sa, sb;
    int16_t va[STAT_COUNT], vb[STAT_COUNT];
    const char *failed = a;
    RESULT r = read_save_fields_or_stream(a, &sa, va);
    if (r.ok) r = read_save_fields_or_stream(failed = b, &sb, vb);
    if (!r.ok) {
        if (json) {
            fputs(json_failure_line(failed, r.message).c_str(), stdout);
            fflush(stdout);
        }
        fail(r.message);
        return 2;
    }
    CHANGES c = changes_between(sa, va, sb, vb);
    if (json)
        fputs(json_line(json_text_members("file_a", a) + ", " + json_text_members("file_b", b) +
                        ", \"same\": " + (c.any ? "false" : "true") + ", " + json_changes(c))
                  .c_str(),
              stdout);
    else
        print_changes(c, "");
    if (finish_output() != 0) return 2;
    return c.any ? 1 : 0;
}
