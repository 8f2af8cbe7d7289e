// UTF-8, judged in one place: what the terminal is given raw, what JSON
// writes as it is and what the JSON reader takes agree on which bytes are
// text.
#pragma once
#include <cstddef>
#include <string>

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not UTF-8 (no over-long forms, no surrogates, nothing past
// U+10FFFF): a reader that must say where a text breaks says i.
size_t utf8_length_at(const std::string &text, size_t i);
// The code point of the len-byte UTF-8 sequence at text[i] (len as
// utf8_length_at gives it; 0 gives the byte itself).
unsigned long utf8_code_at(const std::string &text, size_t i, size_t len);
// The code point c (at most U+10FFFF) appended to out in UTF-8.
void append_utf8(std::string *out, unsigned long c);
// Whether the text is UTF-8 throughout; lossy_utf8, the text with each
// byte that is not UTF-8 made U+FFFD (as JSON must write it).
bool is_utf8(const std::string &text);
std::string lossy_utf8(const std::string &bytes);
