#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "run/paths.h"
#include "run/run.h"
#include "system/quote.h"
#include "system/fileio.h"

static const char LOG_NAME[] = "Kdebug.txt";

// Empties (or creates) the log at path and points standard output at it.
// Should the probe succeed and the reopen fail, freopen has closed standard
// output: it is reopened onto the null device, so that F1 never writes into
// a closed stream and no file opened later gets its descriptor, and the
// failure is said on standard error.
static bool redirect_stdout(const std::string &path)
{
    FILE *probe = open_path(path.c_str(), "w");
    if (!probe) return false;
    fclose(probe);
    fflush(stdout);
    if (reopen_path(path.c_str(), "w", stdout) != nullptr) return true;
    int err = errno;
    bool kept = freopen(NULL_DEVICE, "w", stdout) != nullptr;
    fprintf(stderr, "zkt-editor: cannot reopen standard output onto %s: %s; it %s\n",
            c_quoted(path).c_str(), strerror(err),
            kept ? "goes to the null device instead" : "is closed");
    return false;
}

std::string launcher_path;

// The program the user started: the log goes beside it.
static std::string executable_path()
{
    if (!launcher_path.empty()) return launcher_path;
    // A buffer big enough for any path the system can hand out.
    std::vector<char> exe(16384);
    get_executable_name(exe.data(), static_cast<int>(exe.size()));
    return exe.data();
}

static std::string beside(const std::string &exe)
{
    std::vector<char> log(exe.size() + sizeof LOG_NAME + 1);
    replace_filename(log.data(), exe.c_str(), LOG_NAME, static_cast<int>(log.size()));
    return log.data();
}

bool open_debug_log()
{
    std::string exe = executable_path();
    if (!installed_program(exe.c_str()) && redirect_stdout(beside(exe))) return true;
    std::string why;
    std::string dir = file_state_folder(&why, true);
    return !dir.empty() && redirect_stdout(file_join(dir, LOG_NAME));
}
