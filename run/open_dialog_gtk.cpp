// The open-file dialog on Linux, with GTK 3, and its memory of the folder of
// the save opened last.
#include <gtk/gtk.h>

#include <cstdlib>

#include "run/gtk_session.h"
#include "run/open_dialog.h"
#include "savefile/fileio.h"

// Why GTK could not start: no display named, or one that cannot be reached.
static std::string no_display()
{
    const char *x = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    const char *named = x && x[0] ? x : wayland && wayland[0] ? wayland : nullptr;
    if (!named)
        return "cannot open the open-file dialog: no display; run it from a desktop session";
    return std::string("cannot open the open-file dialog: cannot reach the display \"") +
           named + "\"; run it from a desktop session";
}

// Where the folder of the save opened last is kept, in the state folder;
// empty when there is no state folder.
static std::string last_folder_file()
{
    std::string why;
    std::string dir = file_state_folder(&why, true);
    return dir.empty() ? dir : file_join(dir, "last-folder");
}

static void remember_save_folder(const std::string &path)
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

// Starts the dialog in the folder of the save opened last, when it is still
// there.
static void start_in_last_folder(GtkFileChooser *chooser)
{
    std::string file = last_folder_file();
    char *folder = nullptr;
    if (file.empty() || !g_file_get_contents(file.c_str(), &folder, nullptr, nullptr)) return;
    if (g_path_is_absolute(folder) && g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
    g_free(folder);
}

static CHOICE choose_with_gtk(std::string *path, std::string *why)
{
    if (!gtk_ready()) {
        *why = no_display();
        return CHOICE_UNAVAILABLE;
    }
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        "Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    start_in_last_folder(GTK_FILE_CHOOSER(chooser));
    GtkFileFilter *all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All Files (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);

    CHOICE choice = CHOICE_CANCELLED;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        char *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (name) {
            *path = name;
            choice = FILE_CHOSEN;
            g_free(name);
        } else {
            *why = "the open-file dialog gave no local path for the chosen file";
            choice = CHOICE_FAILED;
        }
    }
    g_object_unref(chooser);
    gtk_settle();
    return choice;
}

const OPEN_DIALOG gtk_open_dialog = {choose_with_gtk, remember_save_folder};
