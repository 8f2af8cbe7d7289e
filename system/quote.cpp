// Texts from a save or the command line, quoted for a terminal.
#include "system/quote.h"

#include "system/utf8.h"

#include <cstdio>
#include <cstring>

// The C escape of a byte a terminal must not get raw: \n and its like for
// the common controls, three octal digits for the others.
static std::string c_escape(unsigned char c)
{
    static const char named[] = "\a\b\t\n\v\f\r";
    static const char letter[] = "abtnvfr";
    for (int k = 0; named[k]; k++)
        if (c == static_cast<unsigned char>(named[k])) return std::string("\\") + letter[k];
    char esc[8];
    snprintf(esc, sizeof esc, "\\%03o", c);
    return esc;
}

// How the UTF-8 sequence of len bytes at text[i] goes to a terminal: as it
// is, unless it is a control (C0, DEL, or C1: U+0080 to U+009F), whose
// bytes are escaped.
static bool is_control(const std::string &text, size_t i, size_t len)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (len == 1) return c < 0x20 || c == 0x7F;
    return len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

// The text with its control bytes and its bytes that are not UTF-8 escaped;
// with quote_too, its quotes and backslashes as well.
static std::string escaped(const std::string &text, bool quote_too, bool *any)
{
    std::string out;
    *any = false;
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8_length_at(text, i);
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (len == 0 || is_control(text, i, len)) {
            for (size_t k = 0; k < (len ? len : 1); k++)
                out += c_escape(static_cast<unsigned char>(text[i + k]));
            *any = true;
            i += len ? len : 1;
        } else if (quote_too && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
            *any = true;
            i++;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

std::string c_quoted(const std::string &text)
{
    bool any;
    return "\"" + escaped(text, true, &any) + "\"";
}

std::string c_quoted_name(const std::string &text)
{
    if (text.size() <= QUOTED_NAME_MOST) return c_quoted(text);
    size_t cut = 0;
    for (;;) {
        size_t len = utf8_length_at(text, cut);
        if (cut + (len ? len : 1) > QUOTED_NAME_MOST) break;
        cut += len ? len : 1;
    }
    return c_quoted(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string shown_text(const std::string &text)
{
    bool any;
    std::string out = escaped(text, true, &any);
    return any ? "\"" + out + "\"" : text;
}

std::string safe_message(const std::string &message)
{
    bool any;
    return escaped(message, false, &any);
}


bool c_unquoted(const std::string &text, std::string *bytes)
{
    std::string t = text;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    static const char letter[] = "abtnvfr\\\"";
    static const char named[] = "\a\b\t\n\v\f\r\\\"";
    bytes->clear();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '\\') {
            *bytes += t[i];
            continue;
        }
        if (++i >= t.size()) return false;
        const char *found = strchr(letter, t[i]);
        if (found && t[i]) {
            *bytes += named[found - letter];
        } else if (i + 2 < t.size() && t[i] >= '0' && t[i] <= '3' && t[i + 1] >= '0' &&
                   t[i + 1] <= '7' && t[i + 2] >= '0' && t[i + 2] <= '7') {
            *bytes += static_cast<char>((t[i] - '0') * 64 + (t[i + 1] - '0') * 8 + t[i + 2] - '0');
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}
