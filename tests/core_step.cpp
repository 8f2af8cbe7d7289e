// One step of the core on one save, for the tests that need it done by
// another user (tests/testutil.h runs it as user nobody):
//
//   core-step check PATH   check_save_file
//   core-step load PATH    load_window_save
//   core-step close PATH   load, then write back with nothing edited
//   core-step edit PATH    load, raise the first row, write back
//   core-step backup-edit PATH [STATE]
//                          load, raise the first row, write back after a
//                          backup (into STATE as XDG_STATE_HOME, if given)
//
// Prints "1" or "0" for success or failure, then the message; exit status 0
// once that is printed, 2 on a usage error.
#include <cstdio>
#include <cstring>

#include <cstdlib>

#include "backup/backup.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

static RESULT run_step(const char *step, const char *path)
{
    if (strcmp(step, "check") == 0) return check_save_file(path);
    WINDOW_SAVE w{};   // as the window holds it
    RESULT r = load_window_save(path, &w);
    if (!r.ok || strcmp(step, "load") == 0) return r;
    if (strcmp(step, "close") != 0) {
        w.current_row = 0;
        raise_stat(&w);
    }
    if (strcmp(step, "backup-edit") != 0) return write_back_save(w.save);
    std::string made, warning;
    return write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning);
}

int main(int argc, char **argv)
{
    const char *steps[] = {"check", "load", "close", "edit", "backup-edit"};
    bool known = false;
    for (const char *s : steps)
        known = known || ((argc == 3 || argc == 4) && strcmp(argv[1], s) == 0);
    if (!known) {
        fprintf(stderr, "usage: %s check|load|close|edit|backup-edit PATH [STATE]\n", argv[0]);
        return 2;
    }
    if (argc == 4) setenv("XDG_STATE_HOME", argv[3], 1);
    RESULT r = run_step(argv[1], argv[2]);
    printf("%c%s", r.ok ? '1' : '0', r.message.c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}
