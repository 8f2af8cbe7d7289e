// The editor: one dialog of 21 records over the save's summary and the three
// stat lists.
#pragma once
#include <allegro.h>

// The records of editor_dialog, in table order.
enum EDITOR_RECORD {
    ED_CLEAR,           // clears the window
    ED_FRAME,           // the panel
    ED_NAME_LABEL,
    ED_NAME,
    ED_LEVEL_LABEL,
    ED_XP_LABEL,
    ED_POINTS_LABEL,
    ED_LEVEL,
    ED_XP,
    ED_SKILL_LIST,
    ED_POINTS,
    ED_SPELL_LIST,
    ED_CREATURE_LIST,
    ED_SKILL_RAISE,
    ED_SKILL_LOWER,
    ED_SPELL_RAISE,
    ED_SPELL_LOWER,
    ED_CREATURE_RAISE,
    ED_CREATURE_LOWER,
    ED_HELP_KEY,        // F1
    ED_YIELD,           // gives the processor away when idle
    ED_RECORD_COUNT
};

extern DIALOG editor_dialog[ED_RECORD_COUNT + 1];   // ended by a null record

// The picture the dialog draws, in pixels; at scale N the window is N times
// as wide and as high.
enum { EDITOR_WIDTH = 360, EDITOR_HEIGHT = 330 };

struct WINDOW_SAVE;

// Colours, and every record that shows or edits the save bound to w, which
// must outlive the dialog; needs the colour depth and graphics mode set.
void setup_editor_dialog(WINDOW_SAVE *w);

// What the dialog loop asks of the window when a change of scale comes
// (editor/input_queue.h: queue_rescale): with reopen, the graphics mode
// opened again at rescale.scale (the mouse hidden meanwhile); then, when
// placed, the window put at its place. False when the mode could not be
// opened.
typedef bool (*WINDOW_AT_SCALE)(const struct RESCALE &rescale, bool reopen);

// Runs the dialog until Escape or the window's close control ends it. At
// scale 1 the dialog draws straight on the screen; at scale N (2 or more) it
// draws into a picture of its own, shown with every pixel an N x N block,
// and reads the mouse at 1/N of the window's coordinates. A change of scale
// asked for meanwhile is made with window_at_scale (none: ignored): the
// window at the new scale, the whole dialog drawn again. Should the mode
// fail there, the old scale is opened again; should that fail too, the
// dialog ends as at Escape.
void run_editor_dialog(int scale, WINDOW_AT_SCALE window_at_scale);

// What the window's close control calls: only asks the dialog to end.
void request_editor_close();

char *skill_list_getter(int index, int *list_size);
char *spell_list_getter(int index, int *list_size);
char *creature_list_getter(int index, int *list_size);
// "+" or "-": steps the selected row of list d1 by d2 in the save in dp3.
int d_stat_button_proc(int msg, DIALOG *d, int c);
int help_key_handler();
