// bench-floor: what the toolkit costs before any editor is added. The editor's
// window (360x330 at 16 bits per pixel), keyboard, mouse and timer, and the
// toolkit's own dialog loop (do_dialog) over two records: one that clears the
// window and the yield record. Escape ends it, as it ends the editor.
//
// So that its reaction to a click or a key can be seen from outside, the
// clearing record switches between two greys: on a click once the button is
// released (tracking the press as the toolkit's button does), and on a key.
#include <allegro.h>

#include <cstdio>

static int greys[2];
static int shown_grey;

static int d_floor_clear_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_CLICK) {
        while (gui_mouse_b()) broadcast_dialog_message(MSG_IDLE, 0);
    }
    if (msg == MSG_CLICK || msg == MSG_XCHAR) {
        shown_grey = !shown_grey;
        d->bg = greys[shown_grey];
        return msg == MSG_XCHAR ? D_USED_CHAR | D_REDRAW : D_REDRAW;
    }
    return d_clear_proc(msg, d, c);
}

static DIALOG floor_dialog[] = {
    // proc              x  y  w    h    fg bg key flags d1 d2 dp       dp2      dp3
    {d_floor_clear_proc, 0, 0, 360, 330, 0, 0, 0,  0,    0, 0, nullptr, nullptr, nullptr},  // clears the whole window, which it covers to get the clicks
    {d_yield_proc,       0, 0, 0,   0,   0, 0, 0,  0,    0, 0, nullptr, nullptr, nullptr},  // yields when idle
    {nullptr,            0, 0, 0,   0,   0, 0, 0,  0,    0, 0, nullptr, nullptr, nullptr},  // end of table
};

int main()
{
    allegro_init();
    set_window_title("zkt-editor floor");
    set_color_depth(16);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 360, 330, 0, 0) != 0) {
        fprintf(stderr, "bench-floor: cannot open the window: %s\n", allegro_error);
        return 1;
    }
    if (install_keyboard() != 0 || install_mouse() < 0 || install_timer() != 0) {
        fprintf(stderr, "bench-floor: cannot start the keyboard, mouse or timer: %s\n",
                allegro_error);
        return 1;
    }
    greys[0] = makecol(30, 30, 30);   // the editor's background
    greys[1] = makecol(60, 60, 60);
    floor_dialog[0].bg = greys[0];
    do_dialog(floor_dialog, -1);
    return 0;
}
END_OF_MAIN()
