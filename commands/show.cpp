// --show and --diff: the save's fields as the window shows them, as JSON,
// and what differs between two saves.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/commands_own.h"
#include "savefile/fields.h"
#include "stats/stats.h"

static RESULT load_for_show(const char *save)
{
    save_path = save;
    RESULT r = load_save_fields();
    if (!r.ok) return r;
    format_hero_texts();
    build_stat_rows();
    return success();
}

// The 93 entries as a JSON array, in file order.
static std::string json_entries(const int16_t values[STAT_COUNT])
{
    std::string out = "[";
    for (int k = 0; k < STAT_COUNT; k++)
        out += (k ? ", " : "") + std::to_string(values[k]);
    return out + "]";
}

int show_command(const char *save, bool json)
{
    RESULT r = load_for_show(save);
    if (!r.ok) return fail(r.message);
    if (json) {
        printf("{%s,\n \"rows\": [\n", json_summary(hero).c_str());
        for (int row = 0; row < STAT_ROW_COUNT; row++)
            printf("  {%s, \"value\": %d, \"text\": %s}%s\n", json_row(row).c_str(),
                   stat_values[stat_rows[row].value_index], json_string(row_texts[row]).c_str(),
                   row + 1 < STAT_ROW_COUNT ? "," : "");
        printf(" ],\n \"entries\": %s}\n", json_entries(stat_values).c_str());
        return finish_output();
    }
    // The summary as the window shows it: the labels, then the texts.
    printf("Name:       %s\nLevel:      %s\nXp:         %s\nXp Points:  %s\n",
           shown_text(hero.name).c_str(),
           level_text, xp_text, xp_points_text);
    for (int list = 0; list < STAT_LIST_COUNT; list++) {
        std::string heading = stat_lists[list].name;
        heading[0] = static_cast<char>(toupper(static_cast<unsigned char>(heading[0])));
        printf("\n%s\n", heading.c_str());
        // as the window shows them, but a label two rows have with its list
        // and line, so that each name can be typed back
        for (int r = stat_lists[list].base; r < stat_lists[list].base + stat_lists[list].count;
             r++)
            printf("%14s = %2d\n", row_reference(r).c_str(), stat_values[stat_rows[r].value_index]);
    }
    printf("\nEntries no list shows\n");
    for (int k = 0; k < STAT_COUNT; k++)
        if (!entry_listed(k)) printf("#%d = %d\n", k, stat_values[k]);
    return finish_output();
}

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
    bool differ = false;
    std::string json_fields, json_rows, json_others;
    // The summary's fields, in the table's order.
    for (const SAVE_FIELD &f : save_fields) {
        if (f.in_summary == IN_STAT_VALUES) continue;
        bool text = f.form == FIELD_TEXT;
        std::string x = text ? name_of(sa) : std::to_string(field_number(f, 0, sa, va));
        std::string y = text ? name_of(sb) : std::to_string(field_number(f, 0, sb, vb));
        if (x == y) continue;
        differ = true;
        if (!json)
            printf("%s: %s -> %s\n", f.label, (text ? c_quoted(x) : x).c_str(),
                   (text ? c_quoted(y) : y).c_str());
        json_fields += std::string(json_fields.empty() ? "" : ", ") + "\"" + f.key + "\": [" +
                       (text ? json_string(x) : x) + ", " + (text ? json_string(y) : y) + "]";
        if (text)
            json_fields += ", \"name_hex\": [\"" + hex_of(x) + "\", \"" + hex_of(y) + "\"]";
    }
    for (int row = 0; row < STAT_ROW_COUNT; row++) {
        int k = stat_rows[row].value_index;
        if (va[k] == vb[k]) continue;
        differ = true;
        if (!json) printf("%s: %d -> %d\n", row_reference(row).c_str(), va[k], vb[k]);
        json_rows += std::string(json_rows.empty() ? "\n  " : ",\n  ") + "{" + json_row(row) +
                     ", \"a\": " + std::to_string(va[k]) + ", \"b\": " + std::to_string(vb[k]) +
                     "}";
    }
    // The entries no row shows count as much as the others.
    for (int k = 0; k < STAT_COUNT; k++) {
        if (va[k] == vb[k] || entry_listed(k)) continue;
        differ = true;
        if (!json) printf("#%d: %d -> %d\n", k, va[k], vb[k]);
        json_others += std::string(json_others.empty() ? "" : ", ") + "{\"entry\": " +
                       std::to_string(k) + ", \"a\": " + std::to_string(va[k]) +
                       ", \"b\": " + std::to_string(vb[k]) + "}";
    }
    if (json)
        printf("{\"same\": %s, \"summary\": {%s}, \"rows\": [%s%s], \"entries\": [%s]}\n",
               differ ? "false" : "true", json_fields.c_str(), json_rows.c_str(),
               json_rows.empty() ? "" : "\n", json_others.c_str());
    if (finish_output() != 0) return 2;
    return differ ? 1 : 0;
}
