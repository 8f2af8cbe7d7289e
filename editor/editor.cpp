#include "editor/editor.h"

#include <cstdio>

#include "editor/input_queue.h"
#include "editor/window_input.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

static void *text(const char *s) { return const_cast<char *>(s); }
static void *getter(char *(*g)(int, int *)) { return reinterpret_cast<void *>(g); }
static void *handler(int (*h)()) { return reinterpret_cast<void *>(h); }

// What shows the save (the texts, the lists) or edits it (the buttons) is
// bound to it at set-up: a null pointer here, the window's save there.
DIALOG editor_dialog[ED_RECORD_COUNT + 1] = {
    // proc              x    y    w    h    fg bg key flags d1             d2  dp                             dp2      dp3
    {d_clear_proc,       0,   0,   0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // colour set at set-up, as every record's
    {d_box_proc,         10,  10,  320, 310, 0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // the lighter field the rest stands on
    {d_text_proc,        20,  20,  0,   0,   0, 0, 0,  0,    0,             0,  text("Name:"),                 nullptr, nullptr},   // labels are fixed texts
    {d_text_proc,        75,  20,  0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // the name's own bytes, no copy
    {d_text_proc,        20,  35,  0,   0,   0, 0, 0,  0,    0,             0,  text("Level:"),                nullptr, nullptr},   // the level's number stands under this label's end
    {d_text_proc,        20,  50,  0,   0,   0, 0, 0,  0,    0,             0,  text("Xp:"),                   nullptr, nullptr},   // short label, same column: the numbers align, not the labels
    {d_text_proc,        20,  65,  0,   0,   0, 0, 0,  0,    0,             0,  text("Xp Points:"),            nullptr, nullptr},   // the longest label, which sets the numbers' column
    {d_rtext_proc,       120, 35,  0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // numbers end in one column, at 120
    {d_rtext_proc,       120, 50,  0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // xp takes 5 columns, right-aligned with the level
    {d_text_list_proc,   20,  80,  200, 70,  0, 0, 0,  0,    0,             0,  getter(skill_list_getter),     nullptr, nullptr},   // d1, the selection, is what "+" and "-" act on
    {d_rtext_proc,       120, 65,  0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // after the first list: records are drawn and take the focus in this order (EDITOR_RECORD)
    {d_text_list_proc,   20,  160, 200, 70,  0, 0, 0,  0,    0,             0,  getter(spell_list_getter),     nullptr, nullptr},   // each list its own getter: the toolkit passes none a context
    {d_text_list_proc,   20,  240, 200, 70,  0, 0, 0,  0,    0,             0,  getter(creature_list_getter),  nullptr, nullptr},   // the last list, the shortest: 13 creatures
    {d_stat_button_proc, 230, 100, 30,  30,  0, 0, 0,  0,    SKILL_LIST,    1,  text("+"),                     nullptr, nullptr},   // beside the list it steps
    {d_stat_button_proc, 270, 100, 30,  30,  0, 0, 0,  0,    SKILL_LIST,    -1, text("-"),                     nullptr, nullptr},   // d2 is the step, so one procedure serves both buttons
    {d_stat_button_proc, 230, 180, 30,  30,  0, 0, 0,  0,    SPELL_LIST,    1,  text("+"),                     nullptr, nullptr},   // d1 names the list whose selection it steps
    {d_stat_button_proc, 270, 180, 30,  30,  0, 0, 0,  0,    SPELL_LIST,    -1, text("-"),                     nullptr, nullptr},   // a step wraps in 16 bits, as the save stores it
    {d_stat_button_proc, 230, 240, 30,  30,  0, 0, 0,  0,    CREATURE_LIST, 1,  text("+"),                     nullptr, nullptr},   // level with its list's top, not its middle
    {d_stat_button_proc, 270, 240, 30,  30,  0, 0, 0,  0,    CREATURE_LIST, -1, text("-"),                     nullptr, nullptr},   // right of its "+", as in every pair
    {d_keyboard_proc,    0,   0,   0,   0,   0, 0, 0,  0,    KEY_F1,        0,  handler(help_key_handler),     nullptr, nullptr},   // no picture: a key alone
    {d_yield_proc,       0,   0,   0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // an idle dialog gives the processor away
    {nullptr,            0,   0,   0,   0,   0, 0, 0,  0,    0,             0,  nullptr,                       nullptr, nullptr},   // the toolkit stops at a null procedure
};

static_assert(sizeof editor_dialog / sizeof *editor_dialog == 22,
              "21 records and the end record");
static_assert(KEY_F1 == 47, "the key object waits for F1");

// The list record that a button's d1 names.
static const EDITOR_RECORD list_record[STAT_LIST_COUNT] = {
    ED_SKILL_LIST, ED_SPELL_LIST, ED_CREATURE_LIST,
};

// The save whose rows the list getters read, bound at set-up. The toolkit
// calls a getter with an index alone, and a text list keeps what the user
// typed into it in its record's dp3: no field of a list's record is left to
// name the save, so this file keeps the one pointer to it.
static WINDOW_SAVE *listed_save;

static void set_colours(int first, int last, int fg, int bg)
{
    for (int i = first; i <= last; i++) {
        editor_dialog[i].fg = fg;
        editor_dialog[i].bg = bg;
    }
}

void setup_editor_dialog(WINDOW_SAVE *w)
{
    const int light = makecol(230, 230, 230);
    const int black = makecol(0, 0, 0);
    set_colours(ED_CLEAR, ED_YIELD, light, -1);
    set_colours(ED_SKILL_RAISE, ED_HELP_KEY, black, light);
    for (EDITOR_RECORD list : list_record) set_colours(list, list, black, light);
    editor_dialog[ED_CLEAR].bg = makecol(30, 30, 30);
    set_colours(ED_FRAME, ED_FRAME, light, makecol(130, 130, 130));

    editor_dialog[ED_NAME].dp = w->save.hero.name;
    editor_dialog[ED_LEVEL].dp = w->level_text;
    editor_dialog[ED_XP].dp = w->xp_text;
    editor_dialog[ED_POINTS].dp = w->xp_points_text;
    listed_save = w;
    for (int i = ED_SKILL_RAISE; i <= ED_CREATURE_LOWER; i++) editor_dialog[i].dp3 = w;
}

// The scale the dialog is drawn at (see start_scale): at scale N the
// dialog's pixels are N x N blocks of the window's.
static int scale = 1;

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

// The window at rescale.scale, drawn whole again; false when no mode could
// be opened, not even at the old scale.
static bool change_scale(DIALOG_PLAYER *player, const RESCALE &rescale,
                         WINDOW_AT_SCALE window_at_scale)
{
    if (rescale.scale == scale) return window_at_scale(rescale, false);
    RESCALE back = rescale;
    back.scale = scale;
    // The input callbacks read the scale on the toolkit's input thread: off
    // while it changes, as at the dialog's start and end.
    end_window_input();
    show_mouse(nullptr);
    end_scale();
    bool opened = window_at_scale(rescale, true);
    if (!opened && !window_at_scale(back, true)) return false;
    start_scale(opened ? rescale.scale : back.scale);
    show_mouse(screen);
    start_window_input(scale);
    player->res |= D_REDRAW;
    return true;
}

void run_editor_dialog(int wanted_scale, WINDOW_AT_SCALE window_at_scale)
{
    // The dialog manager's own loop, which also ends when the window's close
    // control has been used; one pass of it at a time, woken by input.
    start_scale(wanted_scale);
    show_mouse(screen);
    start_window_input(scale);
    DIALOG_PLAYER *player = init_dialog(editor_dialog, -1);
    while (window_input_pass(player)) {
        RESCALE rescale;
        if (take_rescale(&rescale) && window_at_scale &&
            !change_scale(player, rescale, window_at_scale))
            break;
        if (scale > 1) show_picture();
        wait_for_window_input(player);
    }
    shutdown_dialog(player);
    end_window_input();
    show_mouse(nullptr);
    end_scale();
}

static char *list_item(int list, int index, int *list_size)
{
    if (index < 0) {
        *list_size = stat_lists[list].count;
        return nullptr;
    }
    static char unbound[] = "";   // a list drawn with no save bound shows empty lines
    return listed_save ? listed_save->row_texts[stat_lists[list].base + index] : unbound;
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
    WINDOW_SAVE *w = static_cast<WINDOW_SAVE *>(d->dp3);
    if (msg != MSG_CLICK || !w) return result;
    w->current_row = stat_lists[d->d1].base + editor_dialog[list_record[d->d1]].d1;
    if (d->d2 > 0)
        raise_stat(w);
    else
        lower_stat(w);
    format_row_texts(w);
    return D_REDRAW;
}

int help_key_handler()
{
    fputs("\nThis program", stdout);
    fflush(stdout);   // a later crash must not lose the line
    return D_O_K;
}
