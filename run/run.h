// The run: from choosing a save to writing its stats back.
#pragma once
#include <string>

#include "run/open_dialog.h"

// Lets the user choose the save to edit: FILE_CHOSEN with *path, or
// CHOICE_CANCELLED after telling the user the editor will close, or
// CHOICE_FAILED with *why. Either of the last two ends the run before the
// window opens.
CHOICE choose_save_file(std::string *path, std::string *why);

// The program the user started, when the window's program was started in its
// place (take_launcher_path); empty when it is this one.
extern std::string launcher_path;

// Points standard output at the debug log "Kdebug.txt", emptied: beside the
// executable, else in the user's state folder; false when neither works.
bool open_debug_log();

// The whole run; gives back the exit status. With save_named, named is the
// save named on the command line and nobody is asked. The window is drawn at
// scale (1 to 4), or at the desktop's scale when it is 0.
int run_editor(bool save_named, const std::string &named, int scale);
