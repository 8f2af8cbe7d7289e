/*
 * Shows a modal warning box: on Windows through MessageBoxW with the UTF-8 strings widened,
 * elsewhere through a GTK message dialog, which is skipped when GTK is not ready.
 */
#include "run/message_box.h"

#ifdef _WIN32

#include <allegro.h>
#include <winalleg.h>

#include "run/widen_win.h"

void warn_box(const char *caption, const char *text)
{
    MessageBoxW(win_get_window(), widen(text).c_str(), widen(caption).c_str(),
                MB_ICONWARNING);
}

#else

#include <gtk/gtk.h>

#include "run/gtk_session.h"

void warn_box(const char *caption, const char *text)
{
    if (!gtk_ready()) return;   // the caller has said it on standard error
    // The text is passed through "%s" so that any '%' in it is shown as it is rather than read as
    // a format.
    GtkWidget *box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    gtk_settle();
}

#endif
