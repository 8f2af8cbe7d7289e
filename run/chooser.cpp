#include "run/message_box.h"
#include "run/open_dialog.h"
#include "run/run.h"

CHOICE choose_save_file(std::string *path, std::string *why)
{
    CHOICE choice = choose_file(path, why);
    if (choice == FILE_CHOSEN) return choice;
    path->clear();
    // A cancel is the user's wish, told with the warning; a failure is told
    // by the run, which ends with status 1.
    if (choice == CHOICE_CANCELLED) {
        why->clear();
        warn_box("Load of file failed.", "The editor will now close");
        return choice;
    }
    return CHOICE_FAILED;
}
