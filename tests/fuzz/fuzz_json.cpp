// libFuzzer target over the JSON reader of --apply: any bytes, read as one
// JSON value. The reader must not crash, leak or overflow (the sanitizers
// watch), and what it takes must keep its promises: no text longer than
// JSON_TEXT_MOST, no more than JSON_VALUES_MOST values, no nesting deeper
// than JSON_DEPTH_MOST, every string (and key) UTF-8, no key twice in one
// object. What it refuses must come with a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "commands/json.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "fuzz_json: %s\n", what);
        abort();
    }
}

bool is_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        unsigned long code = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Walks what was read: its count of values and its depth.
void walk(const JSON_VALUE &v, int depth, size_t *values)
{
    check(depth <= JSON_DEPTH_MOST, "nesting deeper than the bound was taken");
    ++*values;
    if (v.kind == JSON_STRING) check(is_utf8(v.text), "a string that is not UTF-8 was taken");
    std::set<std::string> keys;
    for (const auto &m : v.members) {
        check(is_utf8(m.first), "a key that is not UTF-8 was taken");
        check(keys.insert(m.first).second, "a key given twice was taken");
        walk(m.second, depth + 1, values);
    }
    for (const JSON_VALUE &item : v.items) walk(item, depth + 1, values);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    JSON_VALUE v;
    std::string why;
    if (!json_read(text, &v, &why)) {
        check(!why.empty(), "refused without a reason");
        return 0;
    }
    check(size <= JSON_TEXT_MOST, "a text longer than the bound was taken");
    size_t values = 0;
    walk(v, 1, &values);
    check(values <= JSON_VALUES_MOST, "more values than the bound were taken");
    return 0;
}
