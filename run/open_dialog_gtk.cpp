// The open-file dialog on Linux, with GTK 3, in the process itself: shown
// when the desktop portal's cannot be (open_dialog_portal.cpp). It starts in
// the folder of the save opened last (last_folder.cpp).
#include <gtk/gtk.h>

#include <cstdlib>

#include "run/gtk_session.h"
#include "run/last_folder.h"
#include "run/open_dialog.h"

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

// Starts the dialog in the folder of the save opened last, when it is still
// there.
static void start_in_last_folder(GtkFileChooser *chooser)
{
    std::string folder = last_save_folder();
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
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
