#include "run/message_box.h"
#include "run/open_dialog.h"
#include "run/run.h"
#include "savefile/savefile.h"

bool quit_requested;
std::string chooser_failure;

void choose_save_file()
{
    CHOICE choice = choose_file(&save_path, &chooser_failure);
    if (choice == FILE_CHOSEN) return;
    save_path.clear();
    // A cancel is the user's wish, told with the warning; a failure is told
    // by the run, which ends with status 1.
    if (choice == CHOICE_CANCELLED) {
        chooser_failure.clear();
        warn_box("Load of file failed.", "The editor will now close");
    }
    quit_requested = true;
}
