#include "run/open_dialog.h"

// Each system's open-file dialogs, in the order they are tried.
static const OPEN_DIALOG *const open_dialogs[] = {
#ifdef _WIN32
    &windows_open_dialog,
#else
    &gtk_open_dialog,
#endif
};

CHOICE choose_file(std::string *path, std::string *why)
{
    for (const OPEN_DIALOG *dialog : open_dialogs) {
        CHOICE choice = dialog->choose(path, why);
        if (choice != CHOICE_UNAVAILABLE) return choice;
    }
    return CHOICE_FAILED;
}

void remember_save(const std::string &path)
{
    for (const OPEN_DIALOG *dialog : open_dialogs) dialog->remember_save(path);
}
