// The open-file dialog and the warning box on Linux, with GTK 3.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "run/platform.h"

// Calls gtk_init_check only on the first use and keeps the outcome in ready. The values are -1 for
// not tried yet, 1 for a display and 0 for none. A failed start is not tried again, and every
// later call only reads the kept value.
static bool gtk_ready()
{
    static int ready = -1;
    if (ready < 0) ready = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return ready == 1;
}

// Lets GTK finish what is pending, so that a closed dialog is gone from the
// screen before the next window opens.
static void settle()
{
    while (gtk_events_pending()) gtk_main_iteration();
}

// Runs GTK's native chooser modally, with one filter that takes every name, and offers local files
// only. It gives true with *path set only when the user accepts a file that has a local filename.
// On cancel, or with no display, it gives false and leaves *path as it was.
bool platform_choose_file(std::string *path)
{
    if (!gtk_ready()) {
        fprintf(stderr, "zkt-editor: cannot show the open-file dialog (no display?)\n");
        return false;
    }
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        "Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter *all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All Files (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);

    bool chosen = false;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // The name is a new string that must be freed with g_free once copied. It is NULL when the
        // choice has no local path.
        char *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (name) {
            *path = name;
            chosen = true;
            g_free(name);
        }
    }
    g_object_unref(chooser);
    settle();
    return chosen;
}

// Without a display, the caption and text go to standard error on one line. Passing text through
// "%s" prints any % in it as it stands instead of reading it as a format.
void platform_warn(const char *caption, const char *text)
{
    if (!gtk_ready()) {
        fprintf(stderr, "zkt-editor: %s %s\n", caption, text);
        return;
    }
    GtkWidget *box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    // Blocks until the user presses OK; the box has no parent window.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    settle();
}

// XDG_STATE_HOME counts only when it is an absolute path; otherwise $HOME/.local/state is used.
// For example, HOME=/home/u gives /home/u/.local/state/zkt-editor. The folder and any missing
// parents are made with mode 0700. The result is empty when neither variable can be used or the
// folder cannot be made.
std::string platform_state_dir()
{
    std::string base;
    const char *xdg = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    if (xdg && xdg[0] == '/') base = xdg;
    else if (home && home[0]) base = std::string(home) + "/.local/state";
    else return std::string();
    std::string dir = base + "/zkt-editor";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::string();
    return dir;
}
