/*
 * Judges, decodes and encodes UTF-8. utf8_length_at is the only judge of what counts as text:
 * is_utf8 and lossy_utf8 walk a text with it, and utf8_code_at decodes a sequence whose length it
 * gave.
 */
#include "system/utf8.h"

size_t utf8_length_at(const std::string &text, size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a
    // continuation byte or 0xF8 and above gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; k++)
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // C0 and C1 leads could only encode code points below 0x80, an over-long form.
    if (valid && len == 2) valid = c >= 0xC2;
    if (valid && len == 3) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        // E0 then below A0 is over-long (below U+0800); ED then A0 or above encodes a surrogate,
        // U+D800 to U+DFFF.
        valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (valid && len == 4) {
        unsigned char d = static_cast<unsigned char>(text[i + 1]);
        // F0 then below 90 is over-long; F4 then 90 or above, or any lead above F4, lies past
        // U+10FFFF.
        valid = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    return valid ? len : 0;
}

unsigned long utf8_code_at(const std::string &text, size_t i, size_t len)
{
    static const unsigned char lead_bits[] = {0xFF, 0x7F, 0x1F, 0x0F, 0x07};
    // For example, C3 A9: 0x03 << 6 | 0x29 = 0xE9.
    unsigned long code = static_cast<unsigned char>(text[i]) & lead_bits[len > 1 ? len : 1];
    for (size_t k = 1; k < len; k++)
        code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

void append_utf8(std::string *out, unsigned long c)
{
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_utf8(const std::string &text)
{
    // A zero length returns before the step, so the loop always advances.
    for (size_t i = 0; i < text.size(); i += utf8_length_at(text, i))
        if (utf8_length_at(text, i) == 0) return false;
    return true;
}

std::string lossy_utf8(const std::string &bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        size_t len = utf8_length_at(bytes, i);
        // Each bad byte becomes the three bytes of U+FFFD and only that byte is consumed: "A\xFFB"
        // gives A, EF BF BD, B.
        out += len ? bytes.substr(i, len) : "\xEF\xBF\xBD";
        i += len ? len : 1;
    }
    return out;
}
