// make-save: writes a synthetic save for tests and screenshots.
//
//   make-save OUT [--size N] [--name TEXT] [--level N] [--xp N] [--points N]
//                 [--stat ENTRY=VALUE]... [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/fixture.h"

static void die(const char *msg)
{
    fprintf(stderr, "make-save: %s\n", msg);
    exit(2);
}

static long number(const char *s)
{
    char *end;
    long v = strtol(s, &end, 0);
    if (*s == '\0' || *end != '\0') die("not a number");
    return v;
}

int main(int argc, char **argv)
{
    SAVE_FIXTURE f;
    const char *out = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a[0] != '-') { out = a; continue; }
        if (!v) die("an option lacks its value");
        i++;
        if (!strcmp(a, "--size")) f.size = number(v);
        else if (!strcmp(a, "--name")) f.name = v;
        else if (!strcmp(a, "--level")) f.level = static_cast<int>(number(v));
        else if (!strcmp(a, "--xp")) f.xp = static_cast<int>(number(v));
        else if (!strcmp(a, "--points")) f.xp_points = static_cast<int>(number(v));
        else if (!strcmp(a, "--seed")) f.seed = static_cast<uint32_t>(number(v));
        else if (!strcmp(a, "--stat")) {
            const char *eq = strchr(v, '=');
            if (!eq) die("--stat takes ENTRY=VALUE");
            long entry = number(std::string(v, eq).c_str());
            if (entry < 0 || entry > 92) die("a stat entry is 0 to 92");
            f.stats.push_back({static_cast<int>(entry), static_cast<int>(number(eq + 1))});
        } else die("unknown option");
    }
    if (!out) die("usage: make-save OUT [--size N] [--name TEXT] [--level N] [--xp N] "
                  "[--points N] [--stat ENTRY=VALUE]... [--seed N]");
    if (f.size < 0) die("the size cannot be negative");
    RESULT r = write_save_fixture(out, f);
    if (!r.ok) die(r.message.c_str());
    return 0;
}
