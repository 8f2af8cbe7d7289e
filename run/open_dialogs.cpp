#include "run/open_dialog.h"

#include <cstddef>

// Each system's open-file dialogs, in the order they are tried.
static const OPEN_DIALOG *const open_dialogs[] = {
#ifdef _WIN32
    &windows_open_dialog,  // the system's common dialog
#else
    &portal_open_dialog,   // the desktop's own, through its portal, when it answers
    &gtk_open_dialog,      // GTK's own, in this process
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
    for (size_t i = 0; i < sizeof open_dialogs / sizeof open_dialogs[0]; i++) {
        bool told = false;   // a memory shared with a dialog before is told once
        for (size_t j = 0; j < i; j++)
            told = told || open_dialogs[j]->remember_save == open_dialogs[i]->remember_save;
        if (!told) open_dialogs[i]->remember_save(path);
    }
}
