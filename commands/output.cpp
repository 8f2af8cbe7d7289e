// What the commands share: output, and the texts and JSON of the save's
// fields.
#include <cstdio>
#include <cstring>

#include "commands/commands_own.h"
#include "savefile/fields.h"
#include "stats/stats.h"

int fail(const std::string &message)
{
    fprintf(stderr, "zkt-editor: %s\n", message.c_str());
    return 1;
}

void warn(const std::string &message)
{
    if (!message.empty()) fprintf(stderr, "zkt-editor: warning: %s\n", message.c_str());
}

// Standard output, flushed: a full disk or a closed pipe is a failure too.
int finish_output(bool changed)
{
    if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
    if (!changed) return fail("cannot write the output (standard output failed)");
    fail("the save was changed, but standard output failed, so this could not be said there");
    return STATUS_DONE_UNSAID;
}

// A JSON string: the text's bytes as they are where they are UTF-8, every
// byte that is not written as U+FFFD (the bytes themselves go out in hex
// beside it, so nothing is lost).
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; k++)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // no over-long forms, no surrogates, nothing past U+10FFFF
        if (valid && len == 2) valid = c >= 0xC2;
        if (valid && len == 3) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        }
        if (valid && len == 4) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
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

std::string hex_of(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string name_of(const HERO_SUMMARY &summary)
{
    return std::string(summary.name);   // up to the first NUL, at most 14 bytes
}

// The summary's fields as JSON members, without braces.
std::string json_summary(const HERO_SUMMARY &s)
{
    return "\"name\": " + json_string(name_of(s)) + ", \"name_hex\": \"" + hex_of(name_of(s)) +
           "\", \"level\": " + std::to_string(s.level) + ", \"xp\": " + std::to_string(s.xp) +
           ", \"xp_points\": " + std::to_string(s.xp_points);
}

// A row's place and names as JSON members, without braces.
std::string json_row(int r)
{
    ROW_PLACE place = row_place(r);
    return "\"list\": " + std::to_string(place.list + 1) + ", \"list_name\": " +
           json_string(stat_lists[place.list].name) +
           ", \"position\": " + std::to_string(place.line) +
           ", \"label\": " + json_string(stat_rows[r].label) +
           ", \"row\": " + json_string(row_reference(r)) +
           ", \"entry\": " + std::to_string(stat_rows[r].value_index);
}

bool entry_listed(int k)
{
    for (const STAT_ROW &row : stat_rows)
        if (row.value_index == k) return true;
    return false;
}

void print_changes(const HERO_SUMMARY &now_summary, const int16_t now[STAT_COUNT],
                   const HERO_SUMMARY &then_summary, const int16_t then[STAT_COUNT])
{
    bool any = false;
    for (const SAVE_FIELD &f : save_fields) {   // the summary's, in the table's order
        if (f.in_summary == IN_STAT_VALUES) continue;
        bool text = f.form == FIELD_TEXT;
        std::string x = text ? name_of(now_summary)
                             : std::to_string(field_number(f, 0, now_summary, now));
        std::string y = text ? name_of(then_summary)
                             : std::to_string(field_number(f, 0, then_summary, then));
        if (x == y) continue;
        printf(text ? "    %s: \"%s\" -> \"%s\"\n" : "    %s: %s -> %s\n", f.label, x.c_str(),
               y.c_str());
        any = true;
    }
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        int k = stat_rows[r].value_index;
        if (now[k] == then[k]) continue;
        printf("    %s: %d -> %d\n", row_reference(r).c_str(), now[k], then[k]);
        any = true;
    }
    for (int k = 0; k < STAT_COUNT; k++) {
        if (now[k] == then[k] || entry_listed(k)) continue;
        printf("    #%d: %d -> %d\n", k, now[k], then[k]);
        any = true;
    }
    if (!any) printf("    the same fields and stats as the save now\n");
}
