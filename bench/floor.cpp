// bench-floor: what the toolkit costs before any editor is added. The editor's
// window (360x330 at 16 bits per pixel), keyboard, mouse and timer, and the
// toolkit's dialog manager over two records: one that clears the window and
// the yield record. Escape ends it, as it ends the editor.
//
//   bench-floor            the toolkit's own loop (do_dialog): a pass every
//                          millisecond whether anything happened or not
//   bench-floor --blocked  the main thread sleeps until the keyboard or the
//                          mouse wakes it, as the editor's does, and never
//                          wakes otherwise: what is left is the toolkit's own
//                          threads
//
// So that its reaction to a click or a key can be seen from outside, the
// clearing record switches between two greys: on a click once the button is
// released (tracking the press as the toolkit's button does), and on a key.
#include <allegro.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// The blocked loop: the toolkit's keyboard and mouse callbacks count each
// input and wake the main thread. As in the editor, the loop goes on at the
// toolkit's pace for AFTER_INPUT after each input (the keyboard callback
// comes just before the key reaches the toolkit's buffer) and while the
// dialog manager waits to tell a click from a double click; unlike the
// editor's, it makes no pass of its own when nothing comes.
static const std::chrono::milliseconds AFTER_INPUT(50);
static std::mutex input_mutex;
static std::condition_variable input_came;
static unsigned input_count;   // under input_mutex

static void note_input()
{
    {
        std::lock_guard<std::mutex> lock(input_mutex);
        input_count++;
    }
    input_came.notify_one();
}

static void key_input(int) { note_input(); }
static void mouse_input(int) { note_input(); }

static void wait_for_input(const DIALOG_PLAYER *player)
{
    using clock = std::chrono::steady_clock;
    static unsigned seen;
    static clock::time_point last_input;
    bool busy = player->click_wait || keypressed();
    std::unique_lock<std::mutex> lock(input_mutex);
    if (input_count == seen) {
        if (busy || clock::now() - last_input < AFTER_INPUT) return;
        input_came.wait(lock, [] { return input_count != seen; });
    }
    seen = input_count;
    last_input = clock::now();
}

static void run_blocked()
{
    show_mouse(screen);
    keyboard_lowlevel_callback = key_input;
    mouse_callback = mouse_input;
    DIALOG_PLAYER *player = init_dialog(floor_dialog, -1);
    while (update_dialog(player)) wait_for_input(player);
    shutdown_dialog(player);
}

int main(int argc, char **argv)
{
    bool blocked = argc == 2 && !strcmp(argv[1], "--blocked");
    if (argc > 2 || (argc == 2 && !blocked)) {
        fprintf(stderr, "usage: bench-floor [--blocked]\n");
        return 2;
    }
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
    if (blocked)
        run_blocked();
    else
        do_dialog(floor_dialog, -1);
    return 0;
}
END_OF_MAIN()
