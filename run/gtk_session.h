// GTK on Linux, started once for the program's own dialogs and boxes.
#pragma once

// Starts GTK the first time; false when it cannot (no display to reach).
bool gtk_ready();

// Lets GTK finish what is pending, so that a closed dialog is gone from the
// screen before the next window opens.
void gtk_settle();
