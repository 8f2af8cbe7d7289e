// The run: from choosing a save to writing its stats back.
#pragma once
#include <string>

// True when no save was chosen: the open-file dialog was cancelled or failed
// (chooser_failure tells which). Nobody asked to quit; the run ends before
// the window opens.
extern bool quit_requested;
// Why no save was chosen when the dialog failed; empty when it was cancelled.
extern std::string chooser_failure;

void choose_save_file();   // fills save_path, or sets quit_requested when no save was chosen

// The program the user started, when the window's program was started in its
// place (take_launcher_path); empty when it is this one.
extern std::string launcher_path;

// Points standard output at the debug log "Kdebug.txt", emptied: beside the
// executable, else in the user's state folder; false when neither works.
bool open_debug_log();

// The whole run; gives back the exit status. With save_named, save_path
// already holds the save named on the command line and nobody is asked. The
// window is drawn at scale (1 to 4), or at the desktop's scale when it is 0.
int run_editor(bool save_named, int scale);
