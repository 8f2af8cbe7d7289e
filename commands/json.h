// A small JSON reader for --apply: the whole of JSON (RFC 8259), read into a
// tree. Numbers are kept as written; whole numbers also as a long.
#pragma once
#include <string>
#include <utility>
#include <vector>

enum JSON_KIND { JSON_NULL, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

struct JSON_VALUE {
    JSON_KIND kind = JSON_NULL;
    bool truth = false;          // JSON_BOOL
    bool whole = false;          // JSON_NUMBER: a whole number that fits a long
    long number = 0;             // its value then
    std::string text;            // JSON_STRING: UTF-8; JSON_NUMBER: as written
    std::vector<JSON_VALUE> items;                             // JSON_ARRAY
    std::vector<std::pair<std::string, JSON_VALUE>> members;   // JSON_OBJECT, in order
};

enum {
    // What the reader takes, so that no text makes it take more than a few
    // times its size in memory, or more than time linear in it: a save's
    // JSON is about 3 KB, some 700 values, 3 levels deep.
    JSON_TEXT_MOST = 1 << 20,   // bytes (1 MiB)
    JSON_VALUES_MOST = 20000,
    JSON_DEPTH_MOST = 64,
};

// Reads text as one JSON value, after a UTF-8 byte-order mark if it starts
// with one. False, with *why saying where and what is wrong, for anything
// that is not JSON (nesting deeper than 64 included), and for what is JSON
// but not taken: a text longer than JSON_TEXT_MOST, UTF-16 (a byte-order
// mark of its own, or a NUL among the first four bytes), more than
// JSON_VALUES_MOST values, a string that is not UTF-8, a key given twice in
// one object.
bool json_read(const std::string &text, JSON_VALUE *value, std::string *why);

// The kind's name, for messages: "a number", "a string", ...
const char *json_kind_name(JSON_KIND kind);
