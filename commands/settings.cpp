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
#include "names/suggest.h"
#include "stats/stats.h"
#include "system/utf8.h"

// One value of the save: value k of save_fields[field].
struct TARGET {
    int field;
    int k;
};

// A value asked for, and how it was named ("DAZE", "#8", "Level", ...).
struct SETTING {
    TARGET at;
    int64_t number = 0; // a number field's new value
    std::string text;   // a text's new bytes, without the NULs that pad it
    std::string said;   // the value's own name: "DAZE", "#8", "Name"
    std::string where;  // --apply: where the JSON gave it, "rows[50].value"
    bool exact = true;  // --apply: the name's bytes, not its text as JSON shows it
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
static bool whole_number(const std::string &text, int64_t *value)
{
    if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
    char *end = nullptr;
    errno = 0;
    *value = strtoll(text.c_str(), &end, 10);
    return end && *end == '\0' && errno != ERANGE;
}

// The name --set and --apply give a text's exact bytes by: KEY_hex.
static std::string hex_key(const SAVE_FIELD &f)
{
    return std::string(f.key) + "_hex";
}

// The value a name stands for: "#N", a summary field's label or key (in
// any case of letters), or a row. *hex: the name was a text's KEY_hex.
static bool find_target(const std::string &name, TARGET *t, bool *hex, std::string *why)
{
    *hex = false;
    if (!name.empty() && name[0] == '#') {
        int64_t k;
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
        bool hex_name = save_fields[f].form == FIELD_TEXT &&
                        same_letters(name, hex_key(save_fields[f]).c_str());
        if (hex_name || same_letters(name, save_fields[f].label) ||
            same_letters(name, save_fields[f].key)) {
            *t = {f, 0};
            *hex = hex_name;
            return true;
        }
    }
    std::vector<std::string> summary_names;
    for (const SAVE_FIELD &f : save_fields)
        if (f.form == FIELD_TEXT) summary_names.push_back(hex_key(f));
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
            *why = hex_key(f) + " takes the " + f.key + "'s bytes as pairs of hex digits, such "
                   "as \"5a6f65\", not " + c_quoted_name(value);
            return false;
        }
        if (bytes.size() < static_cast<size_t>(f.least) ||
            bytes.size() > static_cast<size_t>(f.most) ||
            bytes.find('\0') != std::string::npos) {
            *why = "the " + std::string(f.key) + " must be " + std::to_string(f.least) + " to " +
                   std::to_string(f.most) +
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
    // said as the listings name it: "#08" is "#8", "name_hex" and "NAME"
    // are "Name", "daze" is "DAZE"
    s.said = setting[0] == '#' ? "#" + std::to_string(s.at.k) : target_name(s.at);
    return take_value(setting.substr(eq + 1), hex, &s, why) && add_setting(all, s, why);
}

// The value as a person reads it: a number, or the name in quotes.
static std::string shown(const SETTING &s, const HERO_SUMMARY &summary,
                         const int16_t values[STAT_COUNT])
{
    const SAVE_FIELD &f = save_fields[s.at.field];
    if (f.form == FIELD_TEXT) return c_quoted(field_text(f, summary));
    return std::to_string(field_number(f, s.at.k, summary, values));
}

// A path as two JSON members, KEY and KEY_hex, both null when there is no
// path.
static std::string json_path_or_null(const std::string &key, const std::string &path)
{
    if (path.empty()) return "\"" + key + "\": null, \"" + key + "_hex\": null";
    return json_text_members(key, path);
}

// The answer of a writing command in JSON, on one line: the save, whether it
// was written (or, with --dry-run, would have been), the backup made, the
// backup restored, the changes in the one shape --diff --json uses, a
// warning.
std::string json_write_answer(const std::string &save, const HOW &how, bool written,
                              const std::string &backup, const CHANGES &c,
                              const std::string &warning, const std::string &from)
{
    return json_line(json_text_members("file", save) + ", " + json_path_or_null("to", how.to) +
                     ", \"dry_run\": " + (how.dry_run ? "true" : "false") + ", \"written\": " +
                     (written ? "true" : "false") + ", " + json_path_or_null("backup", backup) +
                     ", " + json_path_or_null("restored_from", from) + ", " + json_changes(c) +
                     ", \"warning\": " + (warning.empty() ? "null" : json_string(warning)));
}

// A change that failed: WHY on standard error, and with --json the
// failure's line on standard output.
static CHANGE_OUTCOME failed_change(const std::string &save, const std::string &why,
                                    const HOW &how, CHANGE_OUTCOME outcome = CHANGE_NOT_SAVED)
{
    if (how.json) {
        fputs(json_failure_line(save, why).c_str(), stdout);
        fflush(stdout);
    }
    fail(why);
    return outcome;
}

// Standard output flushed after what was said of a change: the outcome
// meant, or, said on standard error, the failure of the output.
static CHANGE_OUTCOME flushed(CHANGE_OUTCOME meant)
{
    bool written = meant == CHANGE_WRITTEN;
    if (finish_output(written) == 0) return meant;
    return written ? CHANGE_WRITTEN_UNSAID : CHANGE_OUTPUT_FAILED;
}

// --to NEW: the changed save written to NEW, the save left as it is; also
// when nothing changes (NEW is then a copy), for a script that asked for NEW.
static CHANGE_OUTCOME write_to_new(const SAVE_STATE &state, const CHANGES &c, const HOW &how)
{
    if (how.dry_run) {
        if (how.json)
            printf("%s", json_write_answer(state.path, how, false, "", c, "").c_str());
        else
            printf("Nothing written (--dry-run): %s was not made, the save is as it was.\n",
                   c_quoted(how.to).c_str());
        return flushed(CHANGE_NOT_WRITTEN);
    }
    RESULT r = write_changed_copy(state, how.to.c_str());
    if (!r.ok) return failed_change(state.path, r.message, how);
    if (how.json)
        printf("%s", json_write_answer(state.path, how, true, "", c, "").c_str());
    else
        printf("Written to %s; the save is as it was.\n", c_quoted(how.to).c_str());
    if (fflush(stdout) == 0 && !ferror(stdout)) return CHANGE_WRITTEN;
    fail(c_quoted(how.to) + " was written, but standard output failed, so this could not be "
         "said there");
    return CHANGE_WRITTEN_UNSAID;
}

// Puts the settings into the save's fields as loaded, says what changes
// ("NAME: old -> new", only where they differ; with --json one object) and
// writes as the window does; with --dry-run opens nothing for writing and
// makes no backup.
static CHANGE_OUTCOME write_settings(SAVE_STATE &state, const std::vector<SETTING> &settings,
                                     const HOW &how)
{
    const char *save = state.path.c_str();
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
        if (!how.json && before != after)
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
        return flushed(CHANGE_NOT_WRITTEN);
    }
    std::string made, warning;
    RESULT r = write_back_with_backup(state, COMMAND_LOCK_WAIT_MS, &made, &warning,
                                      command_notify());
    if (!r.ok) return failed_change(state.path, r.message, how);
    if (how.json)
        printf("%s", json_write_answer(save, how, true, made, c, warning).c_str());
    else
        printf("Saved; the save as it was is kept in %s.\n", c_quoted(made).c_str());
    warn(warning);
    return flushed(CHANGE_WRITTEN);
}

// Reads the save to be changed into *state: true, or false with the
// failure said (and with --json its line printed).
static bool load_to_change(const char *save, SAVE_STATE *state, const HOW &how)
{
    RESULT r = check_save_file(save);
    if (r.ok) r = load_save(save, state);
    if (!r.ok) failed_change(save, "changes not saved: " + r.message, how);
    return r.ok;
}

CHANGE_RESULT set_command(const char *save, const std::vector<std::string> &settings,
                          const HOW &how)
{
    std::vector<SETTING> all;
    std::string wrong;
    for (const std::string &setting : settings)
        if (!parse_setting(setting, &all, &wrong)) return {CHANGE_SETTING_WRONG, wrong};
    SAVE_STATE state;
    if (!load_to_change(save, &state, how)) return {CHANGE_NOT_SAVED, ""};
    return {write_settings(state, all, how), ""};
}

// ---------------------------------------------------------------- --apply

// One form of a value in the JSON --apply was given: a row's value (the
// row named by "row" or by "entry"), an entry of "entries", a summary
// field, the name as "name" or as "name_hex". Several forms may give one
// value: --show --json writes each entry a row shows twice, and the name
// twice. The form that differs from the save as it is now is the edit.
struct FORM {
    TARGET at;
    std::string where;   // "rows[50].value", "entries[50]", "name_hex"
    std::string value;   // a number as written, the name's text, or its bytes in hex
    bool hex;
};

// A member of the JSON that --apply was given, checked for its kind.
static bool of_kind(const std::string &where, const JSON_VALUE &v, JSON_KIND kind,
                    std::string *why)
{
    if (v.kind == kind) return true;
    *why = where + " must be " + json_kind_name(kind) + ", not " + json_kind_name(v.kind);
    return false;
}

// The row an element of "rows" names: by "row", by "entry", or by both,
// which must then agree.
static bool row_target(const std::string &where, const JSON_VALUE *named,
                       const JSON_VALUE *entry, TARGET *at, std::string *why)
{
    if (entry && (!entry->whole || entry->number < 0 || entry->number >= STAT_COUNT)) {
        *why = where + ".entry must be 0 to " + std::to_string(STAT_COUNT - 1);
        return false;
    }
    if (named) {
        int r = find_row(named->text, why);
        if (r < 0) {
            *why = where + ".row: " + *why;
            return false;
        }
        if (entry && stat_rows[r].value_index != entry->number) {
            *why = where + " names the row " + c_quoted_name(named->text) + " but the entry " +
                   std::to_string(entry->number) + ", which that row does not show: give one "
                   "of them";
            return false;
        }
        *at = {FIELD_ENTRIES, stat_rows[r].value_index};
        return true;
    }
    if (!entry) {
        *why = where + " needs \"row\" or \"entry\" to say which value it gives";
        return false;
    }
    *at = {FIELD_ENTRIES, static_cast<int>(entry->number)};
    return true;
}

// One element of "rows": the value of the row it names; the other members
// as --show writes them ("text", "label", the list and position, which
// follow from the row and are not read).
static bool row_form(const JSON_VALUE &row, size_t i, std::vector<FORM> *forms,
                     std::string *why)
{
    std::string where = "rows[" + std::to_string(i) + "]";
    if (!of_kind(where, row, JSON_OBJECT, why)) return false;
    static const struct {
        const char *key;
        JSON_KIND kind;
    } members[] = {
        // key        kind
        {"list",      JSON_NUMBER}, {"list_name", JSON_STRING}, {"position", JSON_NUMBER},
        {"label",     JSON_STRING}, {"row",       JSON_STRING}, {"entry",    JSON_NUMBER},
        {"value",     JSON_NUMBER}, {"text",      JSON_STRING},
    };
    std::vector<std::string> known;
    for (const auto &k : members) known.push_back(k.key);
    const JSON_VALUE *entry = nullptr, *value = nullptr, *named = nullptr;
    for (const auto &m : row.members) {
        bool found = false;
        for (const auto &k : members)
            if (m.first == k.key) {
                found = true;
                if (!of_kind(where + "." + m.first, m.second, k.kind, why)) return false;
            }
        if (!found) {
            *why = where + " holds " + c_quoted_name(m.first) + ", which is no member of a row" +
                   did_you_mean(m.first, known);
            return false;
        }
        if (m.first == "entry") entry = &m.second;
        if (m.first == "value") value = &m.second;
        if (m.first == "row") named = &m.second;
    }
    TARGET at;
    if (!row_target(where, named, entry, &at, why)) return false;
    if (!value) {
        *why = where + " needs \"value\"";
        return false;
    }
    forms->push_back({at, where + ".value", value->text, false});
    return true;
}

// "entries": {"entry": K, "value": V} each, as --show --json writes them;
// or, as earlier versions wrote them, all 93 values as plain numbers in
// file order.
static bool entry_forms(const JSON_VALUE &entries, std::vector<FORM> *forms, std::string *why)
{
    if (!of_kind("entries", entries, JSON_ARRAY, why)) return false;
    bool numbers = !entries.items.empty() && entries.items[0].kind == JSON_NUMBER;
    if (numbers && entries.items.size() != STAT_COUNT) {
        *why = "entries given as plain numbers must hold all " + std::to_string(STAT_COUNT) +
               " values, not " + std::to_string(entries.items.size());
        return false;
    }
    for (size_t i = 0; i < entries.items.size(); i++) {
        std::string where = "entries[" + std::to_string(i) + "]";
        const JSON_VALUE &item = entries.items[i];
        if (numbers) {
            if (!of_kind(where, item, JSON_NUMBER, why)) return false;
            forms->push_back({{FIELD_ENTRIES, static_cast<int>(i)}, where, item.text, false});
            continue;
        }
        if (!of_kind(where, item, JSON_OBJECT, why)) return false;
        const JSON_VALUE *entry = nullptr, *value = nullptr;
        for (const auto &m : item.members) {
            if (m.first != "entry" && m.first != "value") {
                *why = where + " holds " + c_quoted_name(m.first) +
                       ", which is no member of an entry (they are entry and value)" +
                       did_you_mean(m.first, {"entry", "value"});
                return false;
            }
            if (!of_kind(where + "." + m.first, m.second, JSON_NUMBER, why)) return false;
            (m.first == "entry" ? entry : value) = &m.second;
        }
        if (!entry || !value) {
            *why = where + " needs \"entry\" and \"value\"";
            return false;
        }
        TARGET at;
        if (!row_target(where, nullptr, entry, &at, why)) return false;
        forms->push_back({at, where + ".value", value->text, false});
    }
    return true;
}

// The keys of the JSON --apply reads, for a suggestion.
static std::vector<std::string> known_keys()
{
    std::vector<std::string> known = {"schema", "file", "file_hex"};
    for (const SAVE_FIELD &f : save_fields)
        if (f.form == FIELD_TEXT) known.push_back(hex_key(f));
    for (const SAVE_FIELD &f : save_fields) known.push_back(f.key);
    known.push_back("rows");
    return known;
}

// The keys that give values, as a message lists them: the summary's
// fields (a text with its KEY_hex), then the stat block's "rows" and its
// key.
static std::string value_keys()
{
    std::vector<std::string> keys, block;
    for (const SAVE_FIELD &f : save_fields) {
        if (f.in_summary == IN_STAT_VALUES) {
            block.push_back("rows");
            block.push_back(f.key);
            continue;
        }
        keys.push_back(f.key);
        if (f.form == FIELD_TEXT) keys.push_back(hex_key(f));
    }
    keys.insert(keys.end(), block.begin(), block.end());
    return listed(keys);
}

// One member of the JSON's top level as forms of the values it gives.
static bool member_forms(const std::string &key, const JSON_VALUE &v, std::vector<FORM> *forms,
                         std::string *why)
{
    if (key == "schema") {
        if (v.kind == JSON_NUMBER && v.whole && v.number == JSON_SCHEMA) return true;
        *why = "the JSON is of schema " + (v.kind == JSON_NUMBER ? v.text : "(not a number)") +
               "; this zkt-editor reads schema " + std::to_string(JSON_SCHEMA);
        return false;
    }
    if (key == "file" || key == "file_hex")   // the save --show read it from
        return v.kind == JSON_NULL || of_kind(key, v, JSON_STRING, why);
    if (key == "error") {
        *why = "the JSON is the line of a save that could not be read (\"error\": " +
               json_string(v.kind == JSON_STRING ? v.text : "") + "), not a save's values";
        return false;
    }
    if (key == "rows") {
        if (!of_kind("rows", v, JSON_ARRAY, why)) return false;
        for (size_t i = 0; i < v.items.size(); i++)
            if (!row_form(v.items[i], i, forms, why)) return false;
        return true;
    }
    if (key == "entries") return entry_forms(v, forms, why);
    for (int f = 0; f < FIELD_COUNT; f++) {
        const SAVE_FIELD &field = save_fields[f];
        bool hex = field.form == FIELD_TEXT && key == hex_key(field);
        if (field.in_summary == IN_STAT_VALUES || (key != field.key && !hex)) continue;
        JSON_KIND kind = field.form == FIELD_TEXT ? JSON_STRING : JSON_NUMBER;
        if (!of_kind(key, v, kind, why)) return false;
        forms->push_back({{f, 0}, key, v.text, hex});
        return true;
    }
    *why = "the JSON holds " + c_quoted_name(key) + ", which is no field of a save (they are " +
           value_keys() + ", beside schema and file)" + did_you_mean(key, known_keys());
    return false;
}

// The forms of values that a JSON object as --show --json prints it holds.
static bool forms_of_json(const JSON_VALUE &top, std::vector<FORM> *forms, std::string *why)
{
    if (!of_kind("the JSON", top, JSON_OBJECT, why)) return false;
    for (const auto &m : top.members)
        if (!member_forms(m.first, m.second, forms, why)) return false;
    return true;
}

// Whether a form gives the value the save holds now: a number equal to it,
// the name's text as --show writes it (a byte that is not UTF-8 as U+FFFD)
// or its bytes in hex.
static bool form_holds(const FORM &f, const SAVE_STATE &state)
{
    const SAVE_FIELD &field = save_fields[f.at.field];
    if (field.form == FIELD_TEXT) {
        std::string now = field_text(field, state.hero), bytes;
        if (f.hex) return from_hex(f.value, &bytes) && bytes == now;
        return f.value == lossy_utf8(now);
    }
    int64_t n;
    return whole_number(f.value, &n) &&
           n == field_number(field, f.at.k, state.hero, state.values);
}

// Whether two settings of one value give it alike: the same number, the
// same bytes, or a name's text as JSON shows the other's bytes (each byte
// that is not UTF-8 as U+FFFD).
static bool same_value(const SETTING &a, const SETTING &b)
{
    if (a.number != b.number) return false;
    if (a.exact == b.exact) return a.text == b.text;
    return lossy_utf8(a.exact ? a.text : b.text) == (a.exact ? b.text : a.text);
}

// The settings that the forms stand for, against the save as it is now:
// each form that differs from it is an edit; two edits of one value must
// agree.
static bool settings_of_forms(const std::vector<FORM> &forms, const SAVE_STATE &state,
                              std::vector<SETTING> *all, std::string *why)
{
    for (const FORM &f : forms) {
        if (form_holds(f, state)) continue;
        SETTING s;
        s.at = f.at;
        s.said = f.where;
        s.where = f.where;
        if (!take_value(f.value, f.hex, &s, why)) {
            if (save_fields[f.at.field].form == FIELD_TEXT) *why = f.where + ": " + *why;
            return false;
        }
        s.said = target_name(f.at);
        s.exact = f.hex;
        bool agreed = false;
        for (SETTING &o : *all) {
            if (!same_target(o.at, s.at)) continue;
            if (!same_value(o, s)) {
                *why = o.where + " and " + f.where + " give " + s.said + " two new values: "
                       "change one of them, or both alike";
                return false;
            }
            if (s.exact) o = s;   // the name's bytes, not its text
            agreed = true;
        }
        if (!agreed) all->push_back(s);
    }
    return true;
}

// The JSON file named in a message: standard input for "-".
static std::string json_file_named(const char *from)
{
    return strcmp(from, "-") == 0 ? std::string("standard input") : c_quoted(from);
}

// The whole of a file, or of standard input for "-": at most one byte more
// than the JSON reader takes, which then refuses it for its length.
static bool read_json_file(const char *from, std::string *text, std::string *why)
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
    errno = 0;
    while (text->size() < most && (n = fread(buf, 1, std::min(sizeof buf, most - text->size()),
                                             f)) > 0)
        text->append(buf, n);
    int err = ferror(f) ? errno : 0;   // a folder opens, and fails at its first read
    bool failed = ferror(f) != 0;
    if (!standard_input) fclose(f);
    if (failed)
        *why = "cannot read " + json_file_named(from) + (err ? ": " + std::string(strerror(err)) : "");
    return !failed;
}

CHANGE_RESULT apply_command(const char *save, const char *from, const HOW &how)
{
    std::string text, why;
    if (!read_json_file(from, &text, &why))
        return {failed_change(save, "changes not saved: " + why, how, CHANGE_INPUT_UNREADABLE),
                ""};
    JSON_VALUE top;
    std::vector<FORM> forms;
    if (!json_read(text, &top, &why) || !forms_of_json(top, &forms, &why))
        return {CHANGE_SETTING_WRONG, json_file_named(from) + ": " + why};
    SAVE_STATE state;
    if (!load_to_change(save, &state, how)) return {CHANGE_NOT_SAVED, ""};
    std::vector<SETTING> all;
    if (!settings_of_forms(forms, state, &all, &why))
        return {CHANGE_SETTING_WRONG, json_file_named(from) + ": " + why};
    return {write_settings(state, all, how), ""};
}
