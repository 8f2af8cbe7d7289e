// --set and --apply: values named on the command line or given as JSON,
// written as the window writes its edits.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "commands/commands.h"
#include "commands/commands_own.h"
#include "commands/json.h"
#include "savefile/fields.h"
#include "stats/stats.h"

// One value of the save: value k of save_fields[field].
struct TARGET {
    int field;
    int k;
};

// A value asked for, and how it was named ("DAZE", "#8", "Level", ...).
struct SETTING {
    TARGET at;
    long number;        // a number field's new value
    std::string text;   // the name's new bytes, without the NULs that pad it
    std::string said;
};

static bool same_target(const TARGET &a, const TARGET &b)
{
    return a.field == b.field && a.k == b.k;
}

// How the listings name a value: its row where one shows it, "#N" for the
// other entries, the label for the summary's fields.
static std::string target_name(const TARGET &t)
{
    if (save_fields[t.field].in_summary != IN_STAT_VALUES) return save_fields[t.field].label;
    for (int r = 0; r < STAT_ROW_COUNT; r++)
        if (stat_rows[r].value_index == t.k) return row_reference(r);
    return "#" + std::to_string(t.k);
}

// A whole number in text, nothing else.
static bool whole_number(const std::string &text, long *value)
{
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    char *end = nullptr;
    errno = 0;
    *value = strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && errno != ERANGE;
}

// The value a name stands for: "#N", a summary field's label or key (in
// any case of letters), or a row. *hex: the name was name_hex.
static bool find_target(const std::string &name, TARGET *t, bool *hex, std::string *why)
{
    *hex = false;
    if (!name.empty() && name[0] == '#') {
        long k;
        if (!whole_number(name.substr(1), &k) || k < 0 || k >= STAT_COUNT) {
            *why = c_quoted_name(name) + " names no entry: the entries are #0 to #" +
                   std::to_string(STAT_COUNT - 1);
            return false;
        }
        *t = {FIELD_ENTRIES, static_cast<int>(k)};
        return true;
    }
    for (int f = 0; f < FIELD_COUNT; f++) {
        if (save_fields[f].in_summary == IN_STAT_VALUES) continue;
        bool hex_name = save_fields[f].form == FIELD_TEXT && same_letters(name, "name_hex");
        if (hex_name || same_letters(name, save_fields[f].label) ||
            same_letters(name, save_fields[f].key)) {
            *t = {f, 0};
            *hex = hex_name;
            return true;
        }
    }
    std::vector<std::string> summary_names = {"name_hex"};
    for (const SAVE_FIELD &f : save_fields)
        if (f.in_summary != IN_STAT_VALUES) summary_names.push_back(f.label);
    int row = find_row(name, why, summary_names);
    if (row < 0) return false;
    *t = {FIELD_ENTRIES, stat_rows[row].value_index};
    return true;
}

// The bytes that hex digits stand for.
static bool from_hex(const std::string &hex, std::string *bytes)
{
    if (hex.size() % 2) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
            !isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        *bytes += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return true;
}

// Checks a new value for its field and files it in *s.
static bool take_value(const std::string &value, bool hex, SETTING *s, std::string *why)
{
    const SAVE_FIELD &f = save_fields[s->at.field];
    if (f.form == FIELD_TEXT) {
        std::string bytes = value;
        if (hex && !from_hex(value, &bytes)) {
            *why = "name_hex takes the name's bytes as pairs of hex digits, such as "
                   "\"5a6f65\", not " + c_quoted_name(value);
            return false;
        }
        if (bytes.size() < static_cast<size_t>(f.least) ||
            bytes.size() > static_cast<size_t>(f.most) ||
            bytes.find('\0') != std::string::npos) {
            *why = "the name must be 1 to " + std::to_string(f.most) +
                   " bytes, none of them NUL, not " + std::to_string(bytes.size()) +
                   (bytes.find('\0') != std::string::npos ? " with a NUL" : "");
            return false;
        }
        s->text = bytes;
        return true;
    }
    if (!whole_number(value, &s->number) || s->number < f.least || s->number > f.most) {
        *why = "the value of " + s->said + " must be a whole number from " +
               std::to_string(f.least) + " to " + std::to_string(f.most) + ", not " +
               c_quoted_name(value);
        return false;
    }
    return true;
}

// Adds a setting, refusing a value named twice.
static bool add_setting(std::vector<SETTING> *all, const SETTING &s, std::string *why)
{
    for (const SETTING &o : *all) {
        if (!same_target(o.at, s.at)) continue;
        *why = o.said == s.said ? s.said + " is set twice"
                                : o.said + " and " + s.said + " name the same value: give one";
        return false;
    }
    all->push_back(s);
    return true;
}

// One NAME=VALUE of --set.
static bool parse_setting(const std::string &setting, std::vector<SETTING> *all,
                          std::string *why)
{
    // NAME ends at the first '=' (as with env and make): no name holds one,
    // a name's new bytes may
    size_t eq = setting.find('=');
    if (eq == std::string::npos) {
        *why = c_quoted_name(setting) + " is no setting: write NAME=VALUE, such as DAZE=5";
        return false;
    }
    SETTING s;
    bool hex;
    if (!find_target(setting.substr(0, eq), &s.at, &hex, why)) return false;
    s.said = hex ? "name_hex" : target_name(s.at);
    if (setting[0] == '#') s.said = setting.substr(0, eq);
    return take_value(setting.substr(eq + 1), hex, &s, why) && add_setting(all, s, why);
}

// The value as a person reads it: a number, or the name in quotes.
static std::string shown(const SETTING &s, const HERO_SUMMARY &summary,
                         const int16_t values[STAT_COUNT])
{
    const SAVE_FIELD &f = save_fields[s.at.field];
    if (f.form == FIELD_TEXT) return c_quoted(name_of(summary));
    return std::to_string(field_number(f, s.at.k, summary, values));
}

// The answer of a writing command in JSON, on one line: the save, whether it
// was written (or, with --dry-run, would have been), the backup made, the
// changes in the one shape --diff --json uses, a warning.
std::string json_write_answer(const std::string &save, const HOW &how, bool written,
                              const std::string &backup, const CHANGES &c,
                              const std::string &warning, const std::string &from)
{
    return "{\"file\": " + json_string(save) +
           (how.to.empty() ? "" : ", \"to\": " + json_string(how.to)) +
           (from.empty() ? "" : ", \"restored_from\": " + json_string(from)) + ", \"dry_run\": " +
           (how.dry_run ? "true" : "false") + ", \"written\": " + (written ? "true" : "false") +
           ", \"backup\": " + (backup.empty() ? "null" : json_string(backup)) + ", " +
           json_changes(c) + ", \"warning\": " +
           (warning.empty() ? "null" : json_string(warning)) + "}\n";
}

// --to NEW: the changed save written to NEW, the save left as it is; also
// when nothing changes (NEW is then a copy), for a script that asked for NEW.
static int write_to_new(const SAVE_STATE &state, const CHANGES &c, const HOW &how)
{
    if (how.dry_run) {
        if (how.json)
            printf("%s", json_write_answer(state.path, how, false, "", c, "").c_str());
        else
            printf("Nothing written (--dry-run): %s was not made, the save is as it was.\n",
                   c_quoted(how.to).c_str());
        return finish_output();
    }
    RESULT r = write_changed_copy(state, how.to.c_str());
    if (!r.ok) return fail(r.message);
    if (how.json)
        printf("%s", json_write_answer(state.path, how, true, "", c, "").c_str());
    else
        printf("Written to %s; the save is as it was.\n", c_quoted(how.to).c_str());
    if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
    fail(c_quoted(how.to) + " was written, but standard output failed, so this could not be "
         "said there");
    return STATUS_DONE_UNSAID;
}

// Loads the save, puts the settings into its fields, says what
// changes ("NAME: old -> new"; with only_changes, only where they differ;
// with --json one object) and writes as the window does; with --dry-run
// opens nothing for writing and makes no backup.
static int write_settings(const char *save, const std::vector<SETTING> &settings,
                          bool only_changes, const HOW &how)
{
    SAVE_STATE state;
    RESULT r = check_save_file(save);
    if (r.ok) r = load_save(save, &state);
    if (!r.ok) return fail("changes not saved: " + r.message);
    for (const SETTING &s : settings) {
        const SAVE_FIELD &f = save_fields[s.at.field];
        std::string before = shown(s, state.hero, state.values);
        if (f.form == FIELD_TEXT) {
            unsigned char padded[FIELD_BYTES_MOST] = {};   // padded with NULs
            memcpy(padded, s.text.data(), s.text.size());
            field_decode(f, 0, padded, &state.hero, state.values);
        } else {
            set_field_number(f, s.at.k, s.number, &state.hero, state.values);
        }
        std::string after = shown(s, state.hero, state.values);
        if (!how.json && (!only_changes || before != after))
            printf("%s: %s -> %s\n", s.said.c_str(), before.c_str(), after.c_str());
    }
    CHANGES c = changes_between(state.loaded_hero, state.loaded_values, state.hero,
                                state.values);
    if (!how.to.empty()) return write_to_new(state, c, how);
    bool edited = save_edited(state);
    if (!edited || how.dry_run) {
        if (how.json)
            printf("%s", json_write_answer(save, how, false, "", c, "").c_str());
        else if (!edited)
            printf("Every value is so already; the save was not written.\n");
        else
            printf("Nothing written (--dry-run): the save is as it was.\n");
        return finish_output();
    }
    std::string made, warning;
    r = write_back_with_backup(state, COMMAND_LOCK_WAIT_MS, &made, &warning, command_notify());
    if (!r.ok) {
        fflush(stdout);
        return fail(r.message);
    }
    if (how.json)
        printf("%s", json_write_answer(save, how, true, made, c, warning).c_str());
    else
        printf("Saved; the save as it was is kept in %s.\n", c_quoted(made).c_str());
    warn(warning);
    return finish_output(true);
}

int set_command(const char *save, const std::vector<std::string> &settings, const HOW &how,
                std::string *usage_error)
{
    std::vector<SETTING> all;
    for (const std::string &setting : settings)
        if (!parse_setting(setting, &all, usage_error)) return 2;
    return write_settings(save, all, false, how);
}

// ---------------------------------------------------------------- --apply

// A member of the JSON that --apply was given, checked for its kind.
static bool of_kind(const std::string &where, const JSON_VALUE &v, JSON_KIND kind,
                    std::string *why)
{
    if (v.kind == kind) return true;
    *why = where + " must be " + json_kind_name(kind) + ", not " + json_kind_name(v.kind);
    return false;
}

// A number member as the text --set would take, or why not.
static bool number_text(const std::string &where, const JSON_VALUE &v, std::string *text,
                        std::string *why)
{
    if (!of_kind(where, v, JSON_NUMBER, why)) return false;
    *text = v.text;
    return true;
}

// Files one value of the JSON as a setting; a value given twice (in "rows"
// and in "entries") must be the same. where says where it stands.
static bool apply_value(TARGET at, const std::string &where, const std::string &value,
                        bool hex, std::vector<SETTING> *all, std::string *why)
{
    SETTING s;
    s.at = at;
    s.said = where;
    if (!take_value(value, hex, &s, why)) return false;
    s.said = target_name(at);
    for (const SETTING &o : *all)
        if (same_target(o.at, s.at)) {
            if (o.number == s.number && o.text == s.text) return true;
            *why = where + " gives " + s.said + " a second value, other than the first";
            return false;
        }
    all->push_back(s);
    return true;
}

// One element of "rows": its entry and value (and the row named, if given,
// must show that entry); the other members as --show writes them.
static bool apply_row(const JSON_VALUE &row, size_t i, std::vector<SETTING> *all,
                      std::string *why)
{
    std::string where = "rows[" + std::to_string(i) + "]";
    if (!of_kind(where, row, JSON_OBJECT, why)) return false;
    static const struct {
        const char *key;
        JSON_KIND kind;
    } members[] = {{"list", JSON_NUMBER}, {"list_name", JSON_STRING}, {"position", JSON_NUMBER},
                   {"label", JSON_STRING}, {"row", JSON_STRING},      {"entry", JSON_NUMBER},
                   {"value", JSON_NUMBER}, {"text", JSON_STRING}};
    const JSON_VALUE *entry = nullptr, *value = nullptr, *named = nullptr;
    for (const auto &m : row.members) {
        bool known = false;
        for (const auto &k : members)
            if (m.first == k.key) {
                known = true;
                if (!of_kind(where + "." + m.first, m.second, k.kind, why)) return false;
            }
        if (!known) {
            *why = where + " holds " + c_quoted_name(m.first) + ", which is no member of a row";
            return false;
        }
        if (m.first == "entry") entry = &m.second;
        if (m.first == "value") value = &m.second;
        if (m.first == "row") named = &m.second;
    }
    if (!entry || !value) {
        *why = where + " needs \"entry\" and \"value\"";
        return false;
    }
    if (!entry->whole || entry->number < 0 || entry->number >= STAT_COUNT) {
        *why = where + ".entry must be 0 to " + std::to_string(STAT_COUNT - 1);
        return false;
    }
    TARGET at = {FIELD_ENTRIES, static_cast<int>(entry->number)};
    if (named) {
        std::string ignored;
        int r = find_row(named->text, &ignored);
        if (r < 0 || stat_rows[r].value_index != at.k) {
            *why = where + " names the row " + c_quoted_name(named->text) + " but the entry " +
                   std::to_string(at.k) + ": give them as --show writes them";
            return false;
        }
    }
    return apply_value(at, where + ".value", value->text, false, all, why);
}

// "entries": the 93 values in file order.
static bool apply_entries(const JSON_VALUE &entries, std::vector<SETTING> *all,
                          std::string *why)
{
    if (!of_kind("entries", entries, JSON_ARRAY, why)) return false;
    if (entries.items.size() != STAT_COUNT) {
        *why = "entries must hold all " + std::to_string(STAT_COUNT) + " values, not " +
               std::to_string(entries.items.size());
        return false;
    }
    for (size_t k = 0; k < entries.items.size(); k++) {
        std::string where = "entries[" + std::to_string(k) + "]", text;
        if (!number_text(where, entries.items[k], &text, why) ||
            !apply_value({FIELD_ENTRIES, static_cast<int>(k)}, where, text, false, all, why))
            return false;
    }
    return true;
}

// "name" and "name_hex": --show writes both, the bytes that are not UTF-8
// as U+FFFD in "name". Given both, they must tell of the same bytes; the
// bytes then are name_hex's.
static bool apply_name(const JSON_VALUE *name, const JSON_VALUE *hex, std::vector<SETTING> *all,
                       std::string *why)
{
    if (name && !of_kind("name", *name, JSON_STRING, why)) return false;
    if (hex && !of_kind("name_hex", *hex, JSON_STRING, why)) return false;
    if (hex && name) {
        std::string bytes;
        JSON_VALUE shown_as;
        std::string ignored;
        if (from_hex(hex->text, &bytes) && json_read(json_string(bytes), &shown_as, &ignored) &&
            shown_as.text != name->text) {
            *why = "name and name_hex tell of two names: give one of them";
            return false;
        }
    }
    if (hex) return apply_value({FIELD_NAME, 0}, "name_hex", hex->text, true, all, why);
    if (name) return apply_value({FIELD_NAME, 0}, "name", name->text, false, all, why);
    return true;
}

// The settings a JSON object as --show --json prints it stands for.
static bool settings_of_json(const JSON_VALUE &top, std::vector<SETTING> *all, std::string *why)
{
    if (!of_kind("the JSON", top, JSON_OBJECT, why)) return false;
    const JSON_VALUE *name = nullptr, *hex = nullptr;
    for (const auto &m : top.members) {
        const std::string &key = m.first;
        std::string text;
        bool ok = true;
        if (key == "file") {
            // the save --show read it from: no value of a save
            ok = of_kind("file", m.second, JSON_STRING, why);
        } else if (key == "name") {
            name = &m.second;
        } else if (key == "name_hex") {
            hex = &m.second;
        } else if (key == "rows") {
            ok = of_kind("rows", m.second, JSON_ARRAY, why);
            for (size_t i = 0; ok && i < m.second.items.size(); i++)
                ok = apply_row(m.second.items[i], i, all, why);
        } else if (key == "entries") {
            ok = apply_entries(m.second, all, why);
        } else {
            int f = 0;
            while (f < FIELD_COUNT && (save_fields[f].in_summary == IN_STAT_VALUES ||
                                       save_fields[f].form != FIELD_NUMBER ||
                                       key != save_fields[f].key))
                f++;
            if (f == FIELD_COUNT) {
                *why = "the JSON holds " + c_quoted_name(key) + ", which is no field of a save "
                       "(they are name, name_hex, level, xp, xp_points, rows and entries, "
                       "beside file)";
                return false;
            }
            ok = number_text(key, m.second, &text, why) &&
                 apply_value({f, 0}, key, text, false, all, why);
        }
        if (!ok) return false;
    }
    return apply_name(name, hex, all, why);
}

// The whole of a file, or of standard input for "-": at most one byte more
// than the JSON reader takes, which then refuses it for its length.
static bool read_whole(const char *from, std::string *text, std::string *why)
{
    bool standard_input = strcmp(from, "-") == 0;
    FILE *f = standard_input ? stdin : fopen(from, "rb");
    if (!f) {
        *why = "cannot read " + c_quoted(from) + ": " + strerror(errno);
        return false;
    }
    char buf[65536];
    size_t n;
    const size_t most = static_cast<size_t>(JSON_TEXT_MOST) + 1;
    while (text->size() < most && (n = fread(buf, 1, std::min(sizeof buf, most - text->size()),
                                             f)) > 0)
        text->append(buf, n);
    bool failed = ferror(f) != 0;
    if (!standard_input) fclose(f);
    if (failed) *why = std::string("cannot read ") + (standard_input ? "standard input" : from);
    return !failed;
}

int apply_command(const char *save, const char *from, const HOW &how,
                  std::string *usage_error)
{
    std::string text;
    if (!read_whole(from, &text, usage_error)) return fail("changes not saved: " + *usage_error);
    JSON_VALUE top;
    std::vector<SETTING> all;
    if (!json_read(text, &top, usage_error) || !settings_of_json(top, &all, usage_error)) {
        *usage_error = std::string(strcmp(from, "-") == 0 ? "standard input" : from) + ": " +
                       *usage_error;
        return 2;
    }
    return write_settings(save, all, true, how);
}
