#include "run/last_folder.h"

#include <glib.h>

#include "system/fileio.h"

// Where the folder is kept, in the state folder; empty when there is no
// state folder.
static std::string last_folder_file()
{
    std::string why;
    std::string dir = file_state_folder(&why, true);
    return dir.empty() ? dir : file_join(dir, "last-folder");
}

std::string last_save_folder()
{
    std::string file = last_folder_file();
    char *folder = nullptr;
    if (file.empty() || !g_file_get_contents(file.c_str(), &folder, nullptr, nullptr))
        return std::string();
    std::string kept;
    if (g_path_is_absolute(folder) && g_file_test(folder, G_FILE_TEST_IS_DIR)) kept = folder;
    g_free(folder);
    return kept;
}

void remember_save_folder(const std::string &path)
{
    std::string file = last_folder_file();
    if (file.empty()) return;
    // absolute, against the working folder, without following links
    char *full = g_canonicalize_filename(path.c_str(), nullptr);
    char *folder = g_path_get_dirname(full);
    file_replace_with(file.c_str(), folder);   // written whole or not at all
    g_free(folder);
    g_free(full);
}
