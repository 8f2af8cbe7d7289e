#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/backup.h"
#include "commands/commands.h"
#include "editor/editor.h"
#include "editor/input_queue.h"
#include "run/command_line.h"
#include "run/dispatch.h"
#include "run/desktop.h"
#include "run/message_box.h"
#include "run/open_dialog.h"
#include "run/paths.h"
#include "run/run.h"
#include "savefile/savefile.h"
#include "stats/stats.h"

static void window_closed() { request_editor_close(); }

// A failure: on standard error and in a box (a Windows program has no
// visible standard error).
static int fail(const char *caption, const std::string &message)
{
    fprintf(stderr, "zkt-editor: %s\n", safe_message(message).c_str());
    warn_box(caption, message.c_str());
    return 1;
}

// Why the toolkit found no display to open its window on.
static std::string no_display()
{
    return std::string("cannot start the editor window: ") +
           (allegro_error[0] ? allegro_error : "no display") + no_display_advice();
}

// The graphics mode: the window, scale times 360 x 330.
static bool open_window(int scale)
{
    return set_gfx_mode(GFX_AUTODETECT_WINDOWED, EDITOR_WIDTH * scale, EDITOR_HEIGHT * scale,
                        0, 0) == 0;
}

// What the dialog loop asks for when the window's screen asks for another
// scale (Windows): the mode opened again at that scale, the window put where
// it was asked to be.
static bool window_at_scale(const RESCALE &rescale, bool reopen)
{
    if (reopen && !open_window(rescale.scale)) return false;
    if (rescale.placed) place_window(rescale.x, rescale.y);
    return true;
}

// Opens the editor window, scale times 360 x 330, and starts the keyboard,
// mouse and timer; on failure *why says what went wrong and what to do.
static bool init_display(int scale, std::string *why)
{
    // Where there is no display the toolkit may still start, with its
    // driver of none, whose window calls must not be made.
    if (allegro_init() != 0 || !system_driver || system_driver->id == SYSTEM_NONE) {
        *why = no_display();
        return false;
    }
    set_window_title("VORN - ZKT");
    set_color_depth(16);
    if (!open_window(scale)) {
        *why = std::string("cannot open the editor window: ") + allegro_error +
               "; check that the desktop offers a window of that size (try --scale 1)";
        return false;
    }
    if (install_keyboard() != 0 || install_mouse() < 0 || install_timer() != 0) {
        *why = std::string("cannot start the keyboard, mouse or timer: ") + allegro_error +
               "; run zkt-editor from a desktop session";
        return false;
    }
    set_close_button_callback(window_closed);
    return true;
}

// What the write-back says as it goes: on standard error, and the wait for
// the save's lock in the window's title too ("VORN - ZKT: waiting for another
// zkt-editor writing this save (at most 60 seconds)"): a window that would
// otherwise look hung.
static void say_in_window(NOTICE what, const std::string &text)
{
    if (what == NOTICE_WAITING) set_window_title(("VORN - ZKT: " + text).c_str());
    fprintf(stderr, "zkt-editor: %s\n", safe_message(text).c_str());
}

// The dialog over the loaded save, then its write-back: the run's exit
// status.
static int edit_in_window(WINDOW_SAVE *window, int scale)
{
    setup_editor_dialog(window);
    run_editor_dialog(scale, window_at_scale);

    // A backup of the save as it is on disk goes first; no backup, no write.
    std::string backup, warning;
    NOTIFY notify;
    notify.say = say_in_window;
    RESULT r =
        write_back_with_backup(window->save, WINDOW_LOCK_WAIT_MS, &backup, &warning, &notify);
    if (!r.ok) return fail("Changes not saved", r.message);
    if (!warning.empty())
        fprintf(stderr, "zkt-editor: warning: %s\n", safe_message(warning).c_str());
    return 0;
}

int run_editor(bool save_named, const std::string &named, int scale)
{
    std::string path = named, why;
    if (!save_named) {
        CHOICE choice = choose_save_file(&path, &why);
        if (choice == CHOICE_CANCELLED) return 0;
        if (choice != FILE_CHOSEN) return fail("Load of file failed.", why);
    }

    RESULT r = check_save_file(path.c_str());
    if (!r.ok) return fail("Load of file failed.", r.message);

    bool desktop_chooses = scale == 0;   // --scale given wins, whatever the screen
    if (desktop_chooses) scale = desktop_scale(EDITOR_WIDTH, EDITOR_HEIGHT);
    if (!init_display(scale, &why)) return fail("The editor could not start", why);
    if (desktop_chooses) follow_screen_dpi(EDITOR_WIDTH, EDITOR_HEIGHT, scale);
    remember_save(path);   // the open-file dialog starts there next time
    if (!open_debug_log())
        fprintf(stderr, "zkt-editor: no debug log: cannot write Kdebug.txt beside the "
                        "program or in the user's state folder\n");

    // The save the dialog shows and edits: the dialog's records point into
    // it until the run ends.
    WINDOW_SAVE window;
    r = load_window_save(path.c_str(), &window);
    if (!r.ok) return fail("Load of file failed.", r.message);
    return edit_in_window(&window, scale);
}

// The window, in this process.
static int start_window_here(int, char *[], const COMMAND_LINE &line)
{
    return run_editor(line.path_given, line.path, line.scale);
}

// The window's program on Linux (started by the command program in its
// place, or by itself), and the one program on Windows: the same dispatch
// as the command program, the window in this process.
int main(int argc, char *argv[])
{
    fill_closed_standard_streams();   // before the toolkit, GTK or X open anything
    launcher_path = take_launcher_path();
    return dispatch_command_line(argc, argv, start_window_here);
}
END_OF_MAIN()
