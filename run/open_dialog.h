// The open-file dialogs: each in a file of its own (open_dialog_portal.cpp,
// open_dialog_gtk.cpp, open_dialog_win.cpp), tried in the order of
// open_dialogs.cpp until one can be shown. Another dialog joins by a file of
// its own and a line in that list.
#pragma once
#include <string>

// What became of an open-file dialog.
enum CHOICE {
    FILE_CHOSEN,          // *path holds the file
    CHOICE_CANCELLED,     // the user closed the dialog without a file
    CHOICE_FAILED,        // the dialog failed; *why says so
    CHOICE_UNAVAILABLE,   // this dialog cannot be shown here (*why says why): try the next
};

struct OPEN_DIALOG {
    // Lets the user pick one existing file.
    CHOICE (*choose)(std::string *path, std::string *why);
    // Notes the folder of a save the editor opens, for the dialog's next
    // start there; a failure is not worth a word. Dialogs that share one
    // memory share this function, and it is called once.
    void (*remember_save)(const std::string &path);
};

extern const OPEN_DIALOG portal_open_dialog;    // Linux: the desktop portal's, open_dialog_portal.cpp
extern const OPEN_DIALOG gtk_open_dialog;       // Linux: GTK 3, open_dialog_gtk.cpp
extern const OPEN_DIALOG windows_open_dialog;   // Windows: its common dialog, open_dialog_win.cpp

// Lets the user pick one existing file with the first dialog that can be
// shown; when none can, CHOICE_FAILED with the last one's reason.
CHOICE choose_file(std::string *path, std::string *why);

// Tells every dialog the save the editor opens.
void remember_save(const std::string &path);

#ifndef _WIN32
// Linux: whether the desktop portal's open-file dialog would be asked for,
// decided as its dialog decides (a display, a session bus, and the portal's
// file chooser answering there); *why says why not. For the benchmark.
bool portal_file_chooser_answers(std::string *why);
#endif
