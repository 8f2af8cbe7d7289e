// --fields: every value of a save a person or a script may name, from the
// table of the save's fields and the rows over its stat block.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/commands_own.h"
#include "savefile/fields.h"
#include "names/suggest.h"
#include "stats/stats.h"

// One value and its names: what --set takes, what --show --json calls it.
struct NAMED_VALUE {
    std::string label;               // as the listings show it
    std::vector<std::string> names;  // what --set takes, in any case of letters
    const SAVE_FIELD *field;
    int entry;                       // in the stat block; -1 for the summary's fields
};

static std::vector<NAMED_VALUE> named_values()
{
    std::vector<NAMED_VALUE> all;
    for (const SAVE_FIELD &f : save_fields) {
        if (f.in_summary == IN_STAT_VALUES) continue;
        NAMED_VALUE v{f.label, {f.label}, &f, -1};
        if (!same_letters(f.key, f.label)) v.names.push_back(f.key);
        if (f.form == FIELD_TEXT) v.names.push_back("name_hex");
        all.push_back(v);
    }
    const SAVE_FIELD &entries = save_fields[FIELD_ENTRIES];
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        ROW_PLACE place = row_place(r);
        int k = stat_rows[r].value_index;
        all.push_back({row_reference(r),
                       {row_reference(r),
                        std::to_string(place.list + 1) + "." + std::to_string(place.line),
                        "#" + std::to_string(k)},
                       &entries, k});
    }
    for (int k = 0; k < STAT_COUNT; k++)
        if (!entry_listed(k)) all.push_back({"#" + std::to_string(k), {"#" + std::to_string(k)},
                                             &entries, k});
    return all;
}

static std::string range_text(const SAVE_FIELD &f)
{
    return std::to_string(f.least) + " to " + std::to_string(f.most) +
           (f.form == FIELD_TEXT ? " bytes" : "");
}

int fields_command(bool json)
{
    std::vector<NAMED_VALUE> all = named_values();
    if (!json)
        printf("%-16s %-34s %-10s %5s  %s\n", "LABEL", "NAMES --set TAKES (ANY CASE)",
               "JSON KEY", "ENTRY", "RANGE");
    for (const NAMED_VALUE &v : all) {
        std::string names, json_names;
        for (const std::string &n : v.names) {
            names += (names.empty() ? "" : ", ") + n;
            json_names += (json_names.empty() ? "" : ", ") + json_string(n);
        }
        std::string entry = v.entry < 0 ? (json ? "null" : "-") : std::to_string(v.entry);
        if (json)
            printf("{\"schema\": %d, \"label\": %s, \"names\": [%s], \"key\": %s, \"entry\": %s, \"least\": %ld, "
                   "\"most\": %ld, \"unit\": %s}\n",
                   JSON_SCHEMA, json_string(v.label).c_str(), json_names.c_str(),
                   json_string(v.field->key).c_str(), entry.c_str(), v.field->least,
                   v.field->most, v.field->form == FIELD_TEXT ? "\"bytes\"" : "null");
        else
            printf("%-16s %-34s %-10s %5s  %s\n", v.label.c_str(), names.c_str(), v.field->key,
                   entry.c_str(), range_text(*v.field).c_str());
    }
    return finish_output();
}
