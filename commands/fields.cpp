// --fields: every value of a save a person or a script may name, from the
// table of the save's fields and the rows over its stat block.
#include <cstdio>
#include <cstring>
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
        if (f.form == FIELD_TEXT) v.names.push_back(std::string(f.key) + "_hex");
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
            printf("{\"schema\": %d, \"label\": %s, \"names\": [%s], \"key\": %s, "
                   "\"entry\": %s, \"least\": %lld, \"most\": %lld, \"unit\": %s}\n",
                   JSON_SCHEMA, json_string(v.label).c_str(), json_names.c_str(),
                   json_string(v.field->key).c_str(), entry.c_str(),
                   static_cast<long long>(v.field->least), static_cast<long long>(v.field->most),
                   v.field->form == FIELD_TEXT ? "\"bytes\"" : "null");
        else
            printf("%-16s %-34s %-10s %5s  %s\n", v.label.c_str(), names.c_str(), v.field->key,
                   entry.c_str(), range_text(*v.field).c_str());
    }
    return finish_output();
}

// The words of a text, split at its spaces, after *words.
static void add_words(std::vector<std::string> *words, const std::string &text)
{
    size_t from = 0, space;
    while ((space = text.find(' ', from)) != std::string::npos) {
        words->push_back(text.substr(from, space - from));
        from = space + 1;
    }
    words->push_back(text.substr(from));
}

// A label as the usage writes it: quoted when it holds a space, and then
// one word, as the shell must be given it.
static std::string usage_label(const SAVE_FIELD &f)
{
    return strchr(f.label, ' ') ? "\"" + std::string(f.label) + "\"" : std::string(f.label);
}

static bool summary_number(const SAVE_FIELD &f)
{
    return f.in_summary != IN_STAT_VALUES && f.form != FIELD_TEXT;
}

// The summary's fields as --set takes them, with their ranges, as words:
// the numbers of one range together, in the table's order, then each text
// with its KEY_hex. "Level or "Xp Points" (-128 to 127), Xp (...), ..."
static std::vector<std::string> set_field_words()
{
    std::vector<std::string> words;
    for (size_t i = 0; i < FIELD_COUNT; i++) {
        const SAVE_FIELD &f = save_fields[i];
        if (!summary_number(f)) continue;
        bool range_seen = false;
        for (size_t j = 0; j < i; j++)
            range_seen |= summary_number(save_fields[j]) && save_fields[j].least == f.least &&
                          save_fields[j].most == f.most;
        if (range_seen) continue;
        if (!words.empty()) words.back() += ",";
        for (size_t j = i; j < FIELD_COUNT; j++) {
            const SAVE_FIELD &g = save_fields[j];
            if (!summary_number(g) || g.least != f.least || g.most != f.most) continue;
            if (j != i) words.push_back("or");
            words.push_back(usage_label(g));
        }
        add_words(&words, "(" + range_text(f) + ")");
    }
    for (const SAVE_FIELD &f : save_fields) {
        if (f.form != FIELD_TEXT) continue;
        if (!words.empty()) words.back() += ",";
        words.push_back(usage_label(f));
        add_words(&words, "(" + range_text(f) + ") or " + f.key + "_hex (its bytes in hex)");
    }
    words.back() += ".";
    return words;
}

std::string set_fields_usage(const char *indent, size_t width)
{
    std::string out, line;
    for (const std::string &word : set_field_words()) {
        if (!line.empty() && strlen(indent) + line.size() + 1 + word.size() > width) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + indent + line + "\n";
}
