// One step of the core on one save, for the tests that need it done by
// another user (tests/testutil.h runs it as user nobody):
//
//   core-step check PATH   check_save_file
//   core-step load PATH    load_save_fields
//   core-step close PATH   load, then write back with nothing edited
//   core-step edit PATH    load, raise the first row, write back
//
// Prints "1" or "0" for success or failure, then the message; exit status 0
// once that is printed, 2 on a usage error.
#include <cstdio>
#include <cstring>

#include "savefile/savefile.h"
#include "stats/stats.h"

static RESULT run_step(const char *step)
{
    if (strcmp(step, "check") == 0) return check_save_file(save_path.c_str());
    RESULT r = load_save_fields();
    if (!r.ok || strcmp(step, "load") == 0) return r;
    if (strcmp(step, "edit") == 0) {
        current_row = 0;
        raise_stat();
    }
    return write_back_stats();
}

int main(int argc, char **argv)
{
    const char *steps[] = {"check", "load", "close", "edit"};
    bool known = false;
    for (const char *s : steps) known = known || (argc == 3 && strcmp(argv[1], s) == 0);
    if (!known) {
        fprintf(stderr, "usage: %s check|load|close|edit PATH\n", argv[0]);
        return 2;
    }
    save_path = argv[2];
    RESULT r = run_step(argv[1]);
    printf("%c%s", r.ok ? '1' : '0', r.message.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}
