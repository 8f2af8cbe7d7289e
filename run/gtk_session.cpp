#include "run/gtk_session.h"

#include <gtk/gtk.h>

bool gtk_ready()
{
    static int ready = -1;
    if (ready < 0) ready = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return ready == 1;
}

void gtk_settle()
{
    while (gtk_events_pending()) gtk_main_iteration();
}
