// What the commands share: output, and the texts and JSON of the save's
// fields.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/commands_own.h"
#include "system/fileio.h"
#include "system/quote.h"
#include "system/utf8.h"
#include "savefile/fields.h"
#include "stats/stats.h"

int fail(const std::string &message)
{
    fprintf(stderr, "zkt-editor: %s\n", safe_message(message).c_str());
    return 1;
}

void warn(const std::string &message)
{
    if (!message.empty())
        fprintf(stderr, "zkt-editor: warning: %s\n", safe_message(message).c_str());
}

static void say_on_stderr(NOTICE, const std::string &text)
{
    fprintf(stderr, "zkt-editor: %s\n", safe_message(text).c_str());
}

NOTIFY *command_notify()
{
    static NOTIFY notify;
    notify.say = say_on_stderr;
    return &notify;
}

static bool reader_may_go = false;

void end_quietly_when_reader_goes() { reader_may_go = true; }

// Whether standard output failed because its reader has gone: the last
// flush's error, or, when that had nothing left to write, the error of the
// write that failed before it, as the file layer tells them.
static bool reader_gone(int flush_error, int error_before)
{
    return file_reader_gone(fileno(stdout), flush_error ? flush_error : error_before);
}

// Standard output, flushed: a full disk or a closed pipe is a failure too
// (a closed pipe not for a command that only reads: end_quietly_when_reader_goes).
int finish_output(bool changed)
{
    int before = errno;
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
    if (!changed && reader_may_go && reader_gone(errno, before)) return 0;
    if (!changed) return fail("cannot write the output (standard output failed)");
    fail("the save was changed, but standard output failed, so this could not be said there");
    return STATUS_DONE_UNSAID;
}

// A JSON string: the text's bytes as they are where they are UTF-8, every
// byte that is not written as U+FFFD (the bytes themselves go out in hex
// beside it, in a twin member: json_text_members). Every control (C0, DEL,
// C1) and the two Unicode line breaks (U+2028, U+2029) go out as \u
// escapes: a line of JSON is one line for any line splitter, and nothing
// in it steers a terminal.
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = utf8_length_at(text, i);
        unsigned long code = utf8_code_at(text, i, len);
        if (len == 0) {
            out += "\\ufffd";
            i++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 ||
                   code == 0x2029) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04lx", code);
            out += esc;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out + "\"";
}

std::string json_text_members(const std::string &key, const std::string &text)
{
    return "\"" + key + "\": " + json_string(text) + ", \"" + key + "_hex\": " +
           (is_utf8(text) ? "null" : "\"" + hex_of(text) + "\"");
}

std::string json_line(const std::string &members)
{
    return "{\"schema\": " + std::to_string(JSON_SCHEMA) + ", " + members + "}\n";
}

std::string json_failure_line(const std::string &file, const std::string &message)
{
    return json_line(json_text_members("file", file) + ", \"error\": " + json_string(message));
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

std::string json_change(const std::string &a, const std::string &b)
{
    return "{\"a\": " + a + ", \"b\": " + b + "}";
}

CHANGES changes_between(const HERO_SUMMARY &sa, const int16_t va[STAT_COUNT],
                        const HERO_SUMMARY &sb, const int16_t vb[STAT_COUNT])
{
    CHANGES c{false, {}, {}, {}};
    for (int f = 0; f < FIELD_COUNT; f++) {
        const SAVE_FIELD &field = save_fields[f];
        if (field.in_summary == IN_STAT_VALUES) continue;
        bool text = field.form == FIELD_TEXT;
        std::string x = text ? std::string(field_text(field, sa))
                             : std::to_string(field_number(field, 0, sa, va));
        std::string y = text ? std::string(field_text(field, sb))
                             : std::to_string(field_number(field, 0, sb, vb));
        if (x != y) c.summary.push_back({f, -1, -1, x, y});
    }
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        int k = stat_rows[r].value_index;
        if (va[k] != vb[k])
            c.rows.push_back({FIELD_ENTRIES, r, k, std::to_string(va[k]), std::to_string(vb[k])});
    }
    // The entries no row shows count as much as the others.
    for (int k = 0; k < STAT_COUNT; k++)
        if (va[k] != vb[k] && !entry_listed(k))
            c.entries.push_back({FIELD_ENTRIES, -1, k, std::to_string(va[k]),
                                 std::to_string(vb[k])});
    c.any = !c.summary.empty() || !c.rows.empty() || !c.entries.empty();
    return c;
}

void print_changes(const CHANGES &c, const char *indent)
{
    for (const CHANGE &x : c.summary) {
        bool text = save_fields[x.field].form == FIELD_TEXT;
        printf("%s%s: %s -> %s\n", indent, save_fields[x.field].label,
               (text ? c_quoted(x.a) : x.a).c_str(), (text ? c_quoted(x.b) : x.b).c_str());
    }
    for (const CHANGE &x : c.rows)
        printf("%s%s: %s -> %s\n", indent, row_reference(x.row).c_str(), x.a.c_str(),
               x.b.c_str());
    for (const CHANGE &x : c.entries)
        printf("%s#%d: %s -> %s\n", indent, x.entry, x.a.c_str(), x.b.c_str());
}

std::string json_changes(const CHANGES &c)
{
    std::string summary, rows, entries;
    for (const CHANGE &x : c.summary) {
        const SAVE_FIELD &f = save_fields[x.field];
        bool text = f.form == FIELD_TEXT;
        summary += std::string(summary.empty() ? "" : ", ") + "\"" + f.key + "\": " +
                   json_change(text ? json_string(x.a) : x.a, text ? json_string(x.b) : x.b);
        if (text)
            summary += ", \"" + std::string(f.key) + "_hex\": " +
                       json_change("\"" + hex_of(x.a) + "\"", "\"" + hex_of(x.b) + "\"");
    }
    for (const CHANGE &x : c.rows)
        rows += std::string(rows.empty() ? "" : ", ") + "{" + json_row(x.row) + ", \"a\": " +
                x.a + ", \"b\": " + x.b + "}";
    for (const CHANGE &x : c.entries)
        entries += std::string(entries.empty() ? "" : ", ") + "{\"entry\": " +
                   std::to_string(x.entry) + ", \"a\": " + x.a + ", \"b\": " + x.b + "}";
    return "\"summary\": {" + summary + "}, \"rows\": [" + rows + "], \"entries\": [" +
           entries + "]";
}
