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

// Reads text as one JSON value. False, with *why saying where and what is
// wrong, for anything that is not JSON (nesting deeper than 64 included).
bool json_read(const std::string &text, JSON_VALUE *value, std::string *why);

// The kind's name, for messages: "a number", "a string", ...
const char *json_kind_name(JSON_KIND kind);
