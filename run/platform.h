// The platform's own dialogs, shown before the toolkit's window opens or
// after it has done its work: the open-file dialog and a warning box. Linux
// uses GTK, Windows its common dialogs.
#pragma once
#include <string>

// Lets the user pick one existing file; false when cancelled or failed.
bool platform_choose_file(std::string *path);

// A modal warning with one OK button; returns when it is dismissed. Where no
// box can be shown, the caption and text go to standard error instead.
void platform_warn(const char *caption, const char *text);

// Where the debug log goes when the executable's folder is not writable:
// a folder of the user's own (created), or empty when there is none.
std::string platform_state_dir();
