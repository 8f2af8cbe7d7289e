#include "run/platform.h"
#include "run/run.h"
#include "savefile/savefile.h"

bool quit_requested;

void choose_save_file()
{
    if (platform_choose_file(&save_path)) return;
    save_path.clear();
    platform_warn("Load of file failed.", "The editor will now close");
    quit_requested = true;
}
