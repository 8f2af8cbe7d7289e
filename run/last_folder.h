// The folder of the save opened last, on Linux: one memory that every
// open-file dialog starts in, kept in the state folder (the file
// "last-folder").
#pragma once
#include <string>

// The folder of the save opened last, absolute, when it is still a folder;
// empty otherwise (nothing noted yet, no state folder, the folder gone).
std::string last_save_folder();

// Notes the folder of the save at path (made absolute against the working
// folder, without following links); a failure is not worth a word.
void remember_save_folder(const std::string &path);
