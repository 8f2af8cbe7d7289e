#include "run/gtk_session.h"

#include <gtk/gtk.h>

#include "run/session_bus.h"

bool gtk_ready()
{
    static int ready = -1;
    if (ready < 0) {
        keep_bus_from_autolaunching();
        ready = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    }
    return ready == 1;
}

void gtk_settle()
{
    // What GTK has queued (a closed dialog's unmap and destroy) is sent and
    // handled by the X server before the editor's window opens: otherwise
    // the requests may wait in GTK's output buffer, unsent, and the dialog
    // stay on the screen beside the editor. A few rounds at most.
    for (int round = 0; round < 10; round++) {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_display_sync(gdk_display_get_default());
        if (!gtk_events_pending()) break;
    }
}
