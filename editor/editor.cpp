#include "editor/editor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <allegro/internal/aintern.h>   // _mouse_x, _mouse_y: see pointer_x

#include "stats/stats.h"

static void *text(const char *s) { return const_cast<char *>(s); }
static void *getter(char *(*g)(int, int *)) { return reinterpret_cast<void *>(g); }
static void *action(void (*a)()) { return reinterpret_cast<void *>(a); }
static void *handler(int (*h)()) { return reinterpret_cast<void *>(h); }

DIALOG editor_dialog[ED_RECORD_COUNT + 1] = {
    // proc              x    y    w    h    fg bg key flags d1  d2 dp                                dp2      dp3
    {d_clear_proc,       0,   0,   0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // window background
    {d_box_proc,         10,  10,  320, 310, 0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // panel with its frame
    {d_text_proc,        20,  20,  0,   0,   0, 0, 0,  0,    0,  0, text("Name:"),                    nullptr, nullptr},             // label
    {d_text_proc,        75,  20,  0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // hero.name, bound at set-up
    {d_text_proc,        20,  35,  0,   0,   0, 0, 0,  0,    0,  0, text("Level:"),                   nullptr, nullptr},             // label
    {d_text_proc,        20,  50,  0,   0,   0, 0, 0,  0,    0,  0, text("Xp:"),                      nullptr, nullptr},             // label
    {d_text_proc,        20,  65,  0,   0,   0, 0, 0,  0,    0,  0, text("Xp Points:"),               nullptr, nullptr},             // label
    {d_rtext_proc,       120, 35,  0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // level_text, right end at 120
    {d_rtext_proc,       120, 50,  0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // xp_text
    {d_text_list_proc,   20,  80,  200, 70,  0, 0, 0,  0,    0,  0, getter(skill_list_getter),        nullptr, nullptr},             // first list; d1 is its selection
    {d_rtext_proc,       120, 65,  0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // xp_points_text
    {d_text_list_proc,   20,  160, 200, 70,  0, 0, 0,  0,    0,  0, getter(spell_list_getter),        nullptr, nullptr},             // second list
    {d_text_list_proc,   20,  240, 200, 70,  0, 0, 0,  0,    0,  0, getter(creature_list_getter),     nullptr, nullptr},             // third list
    {d_stat_button_proc, 230, 100, 30,  30,  0, 0, 0,  0,    SKILL_LIST,    0, text("+"),             nullptr, action(raise_stat)},  // first list +
    {d_stat_button_proc, 270, 100, 30,  30,  0, 0, 0,  0,    SKILL_LIST,    0, text("-"),             nullptr, action(lower_stat)},  // first list -
    {d_stat_button_proc, 230, 180, 30,  30,  0, 0, 0,  0,    SPELL_LIST,    0, text("+"),             nullptr, action(raise_stat)},  // second list +
    {d_stat_button_proc, 270, 180, 30,  30,  0, 0, 0,  0,    SPELL_LIST,    0, text("-"),             nullptr, action(lower_stat)},  // second list -
    {d_stat_button_proc, 230, 240, 30,  30,  0, 0, 0,  0,    CREATURE_LIST, 0, text("+"),             nullptr, action(raise_stat)},  // third list +, level with its list
    {d_stat_button_proc, 270, 240, 30,  30,  0, 0, 0,  0,    CREATURE_LIST, 0, text("-"),             nullptr, action(lower_stat)},  // third list -
    {d_keyboard_proc,    0,   0,   0,   0,   0, 0, 0,  0,    KEY_F1, 0, handler(help_key_handler),    nullptr, nullptr},             // F1, invisible
    {d_yield_proc,       0,   0,   0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // yields when idle
    {nullptr,            0,   0,   0,   0,   0, 0, 0,  0,    0,  0, nullptr,                          nullptr, nullptr},             // end of table
};

static_assert(sizeof editor_dialog / sizeof *editor_dialog == 22,
              "21 records and the end record");
static_assert(KEY_F1 == 47, "the key object waits for F1");

// The list record that a button's d1 names.
static const EDITOR_RECORD list_record[STAT_LIST_COUNT] = {
    ED_SKILL_LIST, ED_SPELL_LIST, ED_CREATURE_LIST,
};

static void set_colours(int first, int last, int fg, int bg)
{
    for (int i = first; i <= last; i++) {
        editor_dialog[i].fg = fg;
        editor_dialog[i].bg = bg;
    }
}

void setup_editor_dialog()
{
    const int light = makecol(230, 230, 230);
    const int black = makecol(0, 0, 0);
    set_colours(ED_CLEAR, ED_YIELD, light, -1);
    set_colours(ED_SKILL_RAISE, ED_HELP_KEY, black, light);
    for (EDITOR_RECORD list : list_record) set_colours(list, list, black, light);
    editor_dialog[ED_CLEAR].bg = makecol(30, 30, 30);
    set_colours(ED_FRAME, ED_FRAME, light, makecol(130, 130, 130));

    editor_dialog[ED_NAME].dp = hero.name;
    editor_dialog[ED_LEVEL].dp = level_text;
    editor_dialog[ED_XP].dp = xp_text;
    editor_dialog[ED_POINTS].dp = xp_points_text;
}

// Set from the toolkit's window thread, read by the dialog loop.
static std::atomic<bool> close_requested(false);

// How the dialog loop waits. Left to itself, the dialog manager makes a pass
// every millisecond (the yield record rests 1 ms per idle pass) and finds
// nothing to do. Instead the toolkit's keyboard and mouse callbacks and the
// close control count each input and wake the loop, which otherwise makes a
// pass only every IDLE_PASS. The toolkit calls the keyboard callback just
// before it puts the key into its buffer, and some results of an input are
// drawn only on the next pass, so the loop goes on at the toolkit's pace for
// AFTER_INPUT after each input, and while the dialog manager waits to tell a
// click from a double click (its timer decides that).
static const std::chrono::milliseconds IDLE_PASS(100);
static const std::chrono::milliseconds AFTER_INPUT(50);

static std::mutex input_mutex;
static std::condition_variable input_came;
static unsigned input_count;   // inputs so far; under input_mutex

static void note_input()
{
    {
        std::lock_guard<std::mutex> lock(input_mutex);
        input_count++;
    }
    input_came.notify_one();
}

// The scale the dialog is drawn at (see start_scale): at scale N the
// dialog's pixels are N x N blocks of the window's.
static int scale = 1;

// The pointer's place in the dialog's pixels, taken from the mouse driver
// itself. The toolkit holds mouse_x and mouse_y still (freeze_mouse_flag)
// while it draws; at scale N a click that came in such a moment was seen
// where the previous click had been, on another button.
static int pointer_x() { return _mouse_x / scale; }
static int pointer_y() { return _mouse_y / scale; }

// The dialog manager sees a click only when it looks at the buttons while
// one is held. Should a press and its release both come between two of its
// looks (the loop woken late on a busy machine), the press is kept here,
// with the place where it was made, and shown to a later look of the dialog
// loop as a button held at that place and let go at once: the click lands on
// what was under the pointer at the press, however far the pointer has
// moved since. Several presses made between two looks (a row clicked, then
// "+") are kept in their order and shown one per look, so each lands where
// it was made. A kept press is shown only at the start of a look
// (update_dialog reads the buttons first), never to a button's or a list's
// own tracking within a look, which would take it for its own button still
// held; and not while the dialog manager waits to tell a click from a double
// click, which only its timer sees: it stays kept until that wait is over.
// Within a look, once a button has been released, the buttons read as up and
// the pointer as where that release was: a button's or a list's tracking of
// the press the look began with ends there, at the place where the button
// went up, and does not run on into a press made after that release, which
// stays kept for a later look.
enum { PRESSES_KEPT = 8, RELEASES_KEPT = 8 };
// The button presses so far and the buttons held after them, as the mouse
// callback counted them: (presses << 3) | buttons, one word, so that a look
// reads both at once. The toolkit sets mouse_b before it calls the callback;
// a look that took mouse_b alone could see a press held that is not yet
// counted, track it, and later be shown the same press again as kept.
static std::atomic<unsigned> press_state(0);
static unsigned state_presses(unsigned state) { return state >> 3; }
// The buttons held as counted, and not let go yet as far as the toolkit
// knows (it sets mouse_b before it calls the callback).
static int state_held(unsigned state) { return state & 7 & mouse_b; }
// press number n: its buttons and where it was made, at n % PRESSES_KEPT
static std::atomic<int> press_b[PRESSES_KEPT], press_x[PRESSES_KEPT], press_y[PRESSES_KEPT];
static unsigned presses_done;              // presses shown to a look or seen held
static std::atomic<unsigned> releases(0);  // button releases so far
// where release number n was made, at n % RELEASES_KEPT
static std::atomic<int> release_x[RELEASES_KEPT], release_y[RELEASES_KEPT];
static unsigned look_releases;             // releases when this look began
static std::thread::id dialog_thread;
static const DIALOG_PLAYER *dialog_player;
static bool look_starting;       // the dialog loop's next read of the buttons starts a look
static bool showing_kept_press;  // this look is shown a kept press, at its place
static int shown_x, shown_y;     // where that press was made

static void key_input(int) { note_input(); }

static void mouse_input(int flags)
{
    int pressed = (flags & MOUSE_FLAG_LEFT_DOWN ? 1 : 0) |
                  (flags & MOUSE_FLAG_RIGHT_DOWN ? 2 : 0) |
                  (flags & MOUSE_FLAG_MIDDLE_DOWN ? 4 : 0);
    int released = (flags & MOUSE_FLAG_LEFT_UP ? 1 : 0) |
                   (flags & MOUSE_FLAG_RIGHT_UP ? 2 : 0) |
                   (flags & MOUSE_FLAG_MIDDLE_UP ? 4 : 0);
    // only this thread counts presses and releases
    unsigned state = press_state;
    unsigned n = state_presses(state);
    if (pressed) {
        // the mouse driver has moved the pointer to the press already
        press_b[n % PRESSES_KEPT] = pressed;
        press_x[n % PRESSES_KEPT] = pointer_x();
        press_y[n % PRESSES_KEPT] = pointer_y();
        n++;
    }
    if (pressed || released)
        press_state = n << 3 | (((state & 7) | pressed) & ~released);
    if (released) {
        unsigned r = releases;
        release_x[r % RELEASES_KEPT] = pointer_x();
        release_y[r % RELEASES_KEPT] = pointer_y();
        releases = r + 1;
    }
    note_input();
}

static bool in_dialog_thread() { return std::this_thread::get_id() == dialog_thread; }

// Presses not yet shown to a look nor seen held; the oldest are dropped
// should more than PRESSES_KEPT come between two looks.
static unsigned presses_waiting(unsigned state)
{
    unsigned made = state_presses(state);
    if (made - presses_done > PRESSES_KEPT) presses_done = made - PRESSES_KEPT;
    return made - presses_done;
}

// The buttons as the dialog manager reads them. At the start of a look of
// the dialog loop (the toolkit's timer thread asks too): the oldest kept
// press, if one waits that is not the press held now; else those held now.
// Later in the look: none once a button has been released since it began,
// or when the look was shown a kept press (let go before the look).
static int dialog_mouse_b()
{
    if (mouse_needs_poll()) poll_mouse();
    if (!in_dialog_thread()) return mouse_b;
    if (!look_starting) {
        if (showing_kept_press) return 0;
        return releases == look_releases ? mouse_b : 0;
    }
    look_starting = false;
    look_releases = releases;
    unsigned state = press_state;
    int held = state_held(state);
    unsigned waiting = presses_waiting(state);
    // the newest press, held now, the toolkit sees for itself
    bool newest_held = waiting > 0 && (held & press_b[(presses_done + waiting - 1) %
                                                        PRESSES_KEPT]);
    if (dialog_player->click_wait || waiting == (newest_held ? 1u : 0u)) {
        if (newest_held && waiting == 1) presses_done++;
        return held;   // the others wait for a later look
    }
    unsigned n = presses_done++ % PRESSES_KEPT;
    showing_kept_press = true;
    shown_x = press_x[n];
    shown_y = press_y[n];
    return press_b[n];
}

// Whether kept presses wait for a look.
static bool kept_presses_waiting()
{
    unsigned state = press_state;
    unsigned waiting = presses_waiting(state);
    return waiting > (state_held(state) ? 1u : 0u);
}

// The pointer as the dialog manager reads it: where a kept press was made,
// for the look that is shown that press; where the first release since the
// look began was made, once there has been one; else where it is.
static int dialog_mouse_at(int now, int pressed, const std::atomic<int> *released)
{
    if (!in_dialog_thread()) return now;
    if (showing_kept_press) return pressed;
    if (!look_starting && releases != look_releases)
        return released[look_releases % RELEASES_KEPT];
    return now;
}

static int dialog_mouse_x()
{
    if (mouse_needs_poll()) poll_mouse();
    return dialog_mouse_at(pointer_x(), shown_x, release_x);
}

static int dialog_mouse_y()
{
    if (mouse_needs_poll()) poll_mouse();
    return dialog_mouse_at(pointer_y(), shown_y, release_y);
}

// One look of the dialog manager, with the kept press shown at its start.
static int look(DIALOG_PLAYER *player)
{
    look_starting = true;
    int going = update_dialog(player);
    look_starting = false;
    showing_kept_press = false;
    return going;
}

void request_editor_close()
{
    close_requested = true;
    note_input();
}

// Returns when input has come, or at once while the last input is fresh or
// the dialog manager has work left; else after IDLE_PASS.
static void wait_for_input(const DIALOG_PLAYER *player)
{
    using clock = std::chrono::steady_clock;
    static unsigned seen;
    static clock::time_point last_input;
    bool busy = player->click_wait || keypressed() || kept_presses_waiting();
    std::unique_lock<std::mutex> lock(input_mutex);
    if (input_count == seen) {
        if (busy || clock::now() - last_input < AFTER_INPUT) return;
        if (!input_came.wait_for(lock, IDLE_PASS, [] { return input_count != seen; })) return;
    }
    seen = input_count;
    last_input = clock::now();
}

// Drawing at a scale. At scale N the dialog manager draws into `picture`,
// 360 x 330 as at scale 1, and reads the mouse at 1/N of the window's
// coordinates; the toolkit still draws its pointer (made N times as big) on
// the screen. What the dialog drew goes onto the screen, every pixel an
// N x N block: after a pass of the dialog loop, and while a procedure tracks
// a held button or a dragged scroll bar (those loops send every record the
// idle message, the yield record last). Only the records drawn are copied,
// and an idle pass draws nothing and so copies nothing.
typedef int (*RECORD_PROC)(int msg, DIALOG *d, int c);

static BITMAP *picture;                          // what the dialog draws, at scale 1
// The picture at scale, put on the screen in one piece: the toolkit would
// send a stretch onto the screen to the X server line by line.
static BITMAP *enlarged;
static bool picture_drawn;                       // since it was last shown
static int drawn_x1, drawn_y1, drawn_x2, drawn_y2;   // around what was drawn
static RECORD_PROC own_proc[ED_RECORD_COUNT];    // each record's procedure
static BITMAP *scaled_pointer;

// Notes that a record was drawn. The texts (no size of their own) and the
// window's background are drawn with the whole dialog.
static void note_drawn(const DIALOG *d)
{
    int x1 = 0, y1 = 0, x2 = EDITOR_WIDTH, y2 = EDITOR_HEIGHT;
    if (d->w > 0 && d->h > 0) {
        x1 = d->x > 0 ? d->x : 0;
        y1 = d->y > 0 ? d->y : 0;
        x2 = d->x + d->w < EDITOR_WIDTH ? d->x + d->w : EDITOR_WIDTH;
        y2 = d->y + d->h < EDITOR_HEIGHT ? d->y + d->h : EDITOR_HEIGHT;
    }
    if (!picture_drawn) {
        drawn_x1 = x1, drawn_y1 = y1, drawn_x2 = x2, drawn_y2 = y2;
        picture_drawn = true;
        return;
    }
    if (x1 < drawn_x1) drawn_x1 = x1;
    if (y1 < drawn_y1) drawn_y1 = y1;
    if (x2 > drawn_x2) drawn_x2 = x2;
    if (y2 > drawn_y2) drawn_y2 = y2;
}

static void show_picture()
{
    if (!picture_drawn) return;
    picture_drawn = false;
    int w = drawn_x2 - drawn_x1, h = drawn_y2 - drawn_y1;
    if (w <= 0 || h <= 0) return;
    int x = drawn_x1 * scale, y = drawn_y1 * scale;
    stretch_blit(picture, enlarged, drawn_x1, drawn_y1, w, h, x, y, w * scale, h * scale);
    scare_mouse();
    acquire_screen();
    blit(enlarged, screen, x, y, x, y, w * scale, h * scale);
    release_screen();
    unscare_mouse();
}

// Every record's procedure at scale N: notes that the dialog drew, and shows
// what it drew before the yield record rests.
static int d_scaled_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_IDLE && d == &editor_dialog[ED_YIELD]) show_picture();
    int result = own_proc[d - editor_dialog](msg, d, c);
    if (msg == MSG_DRAW) note_drawn(d);
    return result;
}

// The toolkit's arrow, every pixel an N x N block, its tip where it was.
static void scale_pointer()
{
    BITMAP *arrow = mouse_sprite;
    scaled_pointer = arrow ? create_bitmap(arrow->w * scale, arrow->h * scale) : nullptr;
    if (!scaled_pointer) return;   // the arrow stays as it is
    stretch_blit(arrow, scaled_pointer, 0, 0, arrow->w, arrow->h, 0, 0, scaled_pointer->w,
                 scaled_pointer->h);
    int x = mouse_x_focus, y = mouse_y_focus;
    set_mouse_sprite(scaled_pointer);
    set_mouse_sprite_focus(x * scale, y * scale);
}

// At scale 1 touches nothing: the dialog draws on the screen.
static void start_scale(int wanted)
{
    scale = 1;
    if (wanted < 2) return;
    picture = create_bitmap(EDITOR_WIDTH, EDITOR_HEIGHT);
    enlarged = create_bitmap(EDITOR_WIDTH * wanted, EDITOR_HEIGHT * wanted);
    if (!picture || !enlarged) {   // no memory: drawn at scale 1, in the window's corner
        if (picture) destroy_bitmap(picture);
        if (enlarged) destroy_bitmap(enlarged);
        picture = enlarged = nullptr;
        return;
    }
    scale = wanted;
    picture_drawn = false;
    gui_set_screen(picture);
    for (int i = 0; i < ED_RECORD_COUNT; i++) {
        own_proc[i] = editor_dialog[i].proc;
        editor_dialog[i].proc = d_scaled_proc;
    }
    scale_pointer();
}

static void end_scale()
{
    if (scale == 1) return;
    for (int i = 0; i < ED_RECORD_COUNT; i++) editor_dialog[i].proc = own_proc[i];
    gui_set_screen(nullptr);
    if (scaled_pointer) {
        set_mouse_sprite(nullptr);
        destroy_bitmap(scaled_pointer);
        scaled_pointer = nullptr;
    }
    destroy_bitmap(picture);
    destroy_bitmap(enlarged);
    picture = enlarged = nullptr;
    scale = 1;
}

void run_editor_dialog(int wanted_scale)
{
    // The dialog manager's own loop, which also ends when the window's close
    // control has been used.
    start_scale(wanted_scale);
    show_mouse(screen);
    dialog_thread = std::this_thread::get_id();
    presses_done = state_presses(press_state);
    int (*toolkit_mouse_b)() = gui_mouse_b;
    int (*toolkit_mouse_x)() = gui_mouse_x;
    int (*toolkit_mouse_y)() = gui_mouse_y;
    gui_mouse_b = dialog_mouse_b;
    gui_mouse_x = dialog_mouse_x;
    gui_mouse_y = dialog_mouse_y;
    keyboard_lowlevel_callback = key_input;
    mouse_callback = mouse_input;
    DIALOG_PLAYER *player = init_dialog(editor_dialog, -1);
    dialog_player = player;
    while (!close_requested && look(player)) {
        if (scale > 1) show_picture();
        wait_for_input(player);
    }
    shutdown_dialog(player);
    mouse_callback = nullptr;
    gui_mouse_x = toolkit_mouse_x;
    gui_mouse_y = toolkit_mouse_y;
    gui_mouse_b = toolkit_mouse_b;
    keyboard_lowlevel_callback = nullptr;
    show_mouse(nullptr);
    end_scale();
}

static char *list_item(int list, int index, int *list_size)
{
    if (index < 0) {
        *list_size = stat_lists[list].count;
        return nullptr;
    }
    return row_texts[stat_lists[list].base + index];
}

char *skill_list_getter(int index, int *list_size)
{
    return list_item(SKILL_LIST, index, list_size);
}

char *spell_list_getter(int index, int *list_size)
{
    return list_item(SPELL_LIST, index, list_size);
}

char *creature_list_getter(int index, int *list_size)
{
    return list_item(CREATURE_LIST, index, list_size);
}

int d_stat_button_proc(int msg, DIALOG *d, int c)
{
    int result = d_button_proc(msg, d, c);
    if (msg != MSG_CLICK || !d->dp3) return result;
    current_row = stat_lists[d->d1].base + editor_dialog[list_record[d->d1]].d1;
    reinterpret_cast<void (*)()>(d->dp3)();
    refresh_row_texts();
    return D_REDRAW;
}

int help_key_handler()
{
    fputs("\nThis program", stdout);
    fflush(stdout);   // a later crash must not lose the line
    return D_O_K;
}
