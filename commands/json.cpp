/*
 * Reads one JSON text into a JSON_VALUE tree by recursive descent over a single READER cursor.
 * json_read rejects oversized and UTF-16 text, passes over a UTF-8 byte-order mark, then calls
 * read_value, which looks at the next byte and hands off to read_members, read_items, read_string
 * or read_number, or takes a literal. Each reader moves r->at forward and returns false at the
 * first error. Only that first message is kept in r->why. refuse_at also marks the text as JSON
 * that is not taken, which picks the prefix json_read gives the message.
 */
#include "commands/json.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "system/quote.h"
#include "system/utf8.h"

// text is held by reference, so the caller's string must outlive the reader; at is a byte offset
// into it, and why holds the first error only.
struct READER {
    const std::string &text;
    size_t at;
    std::string why;
    size_t values;   // read so far
    bool refused;    // JSON, but not taken (see json_read)
};

// The first message wins, so callers that fail again on their way out do not overwrite the real
// cause; the byte is counted from 1, so at == 0 reads "at byte 1".
static bool fail_at(READER *r, const std::string &what)
{
    if (r->why.empty()) r->why = what + " at byte " + std::to_string(r->at + 1);
    return false;
}

// What is JSON but not taken.
static bool refuse_at(READER *r, const std::string &what)
{
    // The flag is set only when no earlier error exists, so it always describes the message that
    // is kept.
    if (r->why.empty()) r->refused = true;
    return fail_at(r, what);
}

static void skip_space(READER *r)
{
    // strchr matches the terminator for a NUL byte, so the last test keeps NUL from counting as
    // space.
    while (r->at < r->text.size() && strchr(" \t\r\n", r->text[r->at]) && r->text[r->at])
        r->at++;
}

static bool take(READER *r, const char *word)
{
    size_t n = strlen(word);
    // Fewer than n bytes left never match, so a cut-off word fails here rather than reading past
    // the end.
    if (r->text.compare(r->at, n, word) != 0) return false;
    r->at += n;
    return true;
}

// Four hex digits after "\u".
static bool hex4(READER *r, unsigned long *c)
{
    // Four bytes are checked up front, so the loop below never indexes past the text.
    if (r->at + 4 > r->text.size()) return fail_at(r, "an unfinished \\u escape");
    *c = 0;
    for (int i = 0; i < 4; i++) {
        char h = r->text[r->at++];
        int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (d < 0) return fail_at(r, "a \\u escape that is not four hex digits");
        *c = *c * 16 + static_cast<unsigned long>(d);
    }
    return true;
}

static bool read_string(READER *r, std::string *out)
{
    // The caller has already seen the opening quote.
    r->at++;   // the opening quote
    out->clear();
    while (r->at < r->text.size()) {
        unsigned char c = static_cast<unsigned char>(r->text[r->at]);
        if (c == '"') {
            r->at++;
            return true;
        }
        // Raw bytes below 0x20 must be escaped in JSON; DEL and above pass.
        if (c < 0x20) return fail_at(r, "a control character inside a string");
        if (c >= 0x80) {
            // A multibyte sequence is copied whole; a length of 0 is taken as not UTF-8.
            size_t len = utf8_length_at(r->text, r->at);
            if (len == 0) return refuse_at(r, "a string that is not UTF-8");
            out->append(r->text, r->at, len);
            r->at += len;
            continue;
        }
        if (c != '\\') {
            *out += static_cast<char>(c);
            r->at++;
            continue;
        }
        r->at++;
        // A backslash as the last byte falls through to the unclosed-string failure.
        if (r->at >= r->text.size()) break;
        char e = r->text[r->at++];
        const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
        if (e != 'u') {
            const char *found = strchr(from, e);
            // strchr would find the terminator for a NUL byte, so !e refuses that case too.
            if (!found || !e) return fail_at(r, "an unknown escape in a string");
            *out += to[found - from];
            continue;
        }
        unsigned long u;
        if (!hex4(r, &u)) return false;
        if (u >= 0xDC00 && u <= 0xDFFF) return fail_at(r, "a lone low surrogate");
        if (u >= 0xD800 && u <= 0xDBFF) {
            unsigned long low;
            if (!take(r, "\\u") || !hex4(r, &low) || low < 0xDC00 || low > 0xDFFF)
                return fail_at(r, "a high surrogate without its low one");
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, u);
    }
    return fail_at(r, "a string without its closing quote");
}

static bool read_number(READER *r, JSON_VALUE *v)
{
    size_t start = r->at;
    const std::string &t = r->text;
    auto digits = [&] {
        size_t from = r->at;
        while (r->at < t.size() && t[r->at] >= '0' && t[r->at] <= '9') r->at++;
        return r->at - from;
    };
    if (r->at < t.size() && t[r->at] == '-') r->at++;
    // A leading 0 takes no more digits, so in "01" the 1 is left over and fails later as more text
    // or a missing separator.
    if (r->at < t.size() && t[r->at] == '0') r->at++;
    else if (digits() == 0) return fail_at(r, "a number without digits");
    bool whole = true;
    if (r->at < t.size() && t[r->at] == '.') {
        r->at++;
        whole = false;
        if (digits() == 0) return fail_at(r, "a number without digits after its point");
    }
    if (r->at < t.size() && (t[r->at] == 'e' || t[r->at] == 'E')) {
        r->at++;
        whole = false;
        if (r->at < t.size() && (t[r->at] == '+' || t[r->at] == '-')) r->at++;
        if (digits() == 0) return fail_at(r, "a number without digits in its exponent");
    }
    v->kind = JSON_NUMBER;
    v->text = t.substr(start, r->at - start);
    // Only numbers without a point or exponent get a long, so "1e2" stays text. A value strtol
    // cannot hold sets ERANGE and leaves whole false, while text still keeps it as written.
    if (whole) {
        errno = 0;
        v->number = strtol(v->text.c_str(), nullptr, 10);
        v->whole = errno != ERANGE;
    }
    return true;
}

static bool read_value(READER *r, JSON_VALUE *v, int depth);

static bool read_members(READER *r, JSON_VALUE *v, int depth)
{
    v->kind = JSON_OBJECT;
    r->at++;
    skip_space(r);
    if (take(r, "}")) return true;
    std::set<std::string> names;
    for (;;) {
        skip_space(r);
        if (r->at >= r->text.size() || r->text[r->at] != '"')
            return fail_at(r, "a member without a quoted name");
        std::pair<std::string, JSON_VALUE> member;
        size_t name_at = r->at;
        if (!read_string(r, &member.first)) return false;
        // A repeated key is refused, with the position moved back to its opening quote so the
        // message points at the key.
        if (!names.insert(member.first).second) {
            r->at = name_at;
            return refuse_at(r, "the key " + c_quoted_name(member.first) + " a second time");
        }
        skip_space(r);
        if (!take(r, ":")) return fail_at(r, "a member name without ':'");
        if (!read_value(r, &member.second, depth + 1)) return false;
        v->members.push_back(std::move(member));
        skip_space(r);
        if (take(r, "}")) return true;
        if (!take(r, ",")) return fail_at(r, "an object with neither ',' nor '}'");
    }
}

static bool read_items(READER *r, JSON_VALUE *v, int depth)
{
    v->kind = JSON_ARRAY;
    r->at++;
    skip_space(r);
    if (take(r, "]")) return true;
    for (;;) {
        JSON_VALUE item;
        if (!read_value(r, &item, depth + 1)) return false;
        v->items.push_back(std::move(item));
        skip_space(r);
        if (take(r, "]")) return true;
        if (!take(r, ",")) return fail_at(r, "an array with neither ',' nor ']'");
    }
}

static bool read_value(READER *r, JSON_VALUE *v, int depth)
{
    // json_read starts at depth 1 and each nested value adds 1, so 64 levels are taken and a 65th
    // is refused.
    if (depth > JSON_DEPTH_MOST) return refuse_at(r, "nesting deeper than 64");
    // Every value counts, containers included, before it is read.
    if (++r->values > JSON_VALUES_MOST)
        return refuse_at(r, "more than " + std::to_string(JSON_VALUES_MOST) + " values");
    skip_space(r);
    if (r->at >= r->text.size()) return fail_at(r, "the end of the text where a value goes");
    char c = r->text[r->at];
    if (c == '{') return read_members(r, v, depth);
    if (c == '[') return read_items(r, v, depth);
    if (c == '"') {
        v->kind = JSON_STRING;
        return read_string(r, &v->text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number(r, v);
    // Only the word itself is matched, so in "truex" the x fails afterwards as more after the
    // value; the first byte tells true from false.
    if (take(r, "true") || take(r, "false")) {
        v->kind = JSON_BOOL;
        v->truth = c == 't';
        return true;
    }
    if (take(r, "null")) {
        v->kind = JSON_NULL;
        return true;
    }
    return fail_at(r, "something that is not a JSON value");
}

// UTF-16 (or UTF-32): a byte-order mark of its own, or a NUL among the
// first bytes, which JSON in UTF-8 never holds.
static bool utf16_text(const std::string &text)
{
    // UTF-8 JSON cannot begin with these two bytes or hold a NUL, so either one marks UTF-16 or
    // UTF-32 text.
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) return true;
    return text.substr(0, 4).find('\0') != std::string::npos;
}

bool json_read(const std::string &text, JSON_VALUE *value, std::string *why)
{
    READER r{text, 0, std::string(), 0, false};
    *value = JSON_VALUE();
    if (text.size() > JSON_TEXT_MOST) {
        *why = "the JSON is longer than " + std::to_string(JSON_TEXT_MOST >> 20) + " MiB";
        return false;
    }
    if (utf16_text(text)) {
        *why = "the JSON is UTF-16 text; save it as UTF-8 (in PowerShell, "
               "\"| Out-File -Encoding utf8 FILE.json\" in place of \"> FILE.json\")";
        return false;
    }
    // A UTF-8 byte-order mark, as Notepad and Windows PowerShell write one:
    // passed over (the bytes counted in a message are still the file's).
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) r.at = 3;
    // Depth 1 is the top-level value.
    bool ok = read_value(&r, value, 1);
    if (ok) {
        skip_space(&r);
        // Anything but whitespace after the value makes the whole text fail.
        if (r.at < text.size()) ok = fail_at(&r, "more after the JSON value");
    }
    // Refusals read "the JSON has ...", and syntax errors read "not JSON: ...".
    if (!ok) *why = (r.refused ? "the JSON has " : "not JSON: ") + r.why;
    return ok;
}

const char *json_kind_name(JSON_KIND kind)
{
    // Indexed by JSON_KIND, so the order must follow that enum.
    static const char *const names[] = {"null", "true or false", "a number", "a string",
                                        "an array", "an object"};
    return names[kind];
}
