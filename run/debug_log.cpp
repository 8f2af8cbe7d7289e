#include <allegro.h>

#include <cstdio>
#include <vector>

#include "run/platform.h"
#include "run/run.h"

static const char LOG_NAME[] = "Kdebug.txt";

// Empties (or creates) the log at path and points standard output at it.
static bool redirect_stdout(const std::string &path)
{
    FILE *probe = platform_fopen(path.c_str(), "w");
    if (!probe) return false;
    fclose(probe);
    fflush(stdout);
    return platform_freopen(path.c_str(), "w", stdout) != nullptr;
}

static std::string executable_path()
{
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
    if (!platform_installed_program(exe.c_str()) && redirect_stdout(beside(exe))) return true;
    std::string dir = platform_state_dir();
    return !dir.empty() && redirect_stdout(dir + "/" + LOG_NAME);
}
