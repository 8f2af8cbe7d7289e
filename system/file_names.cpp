// Names of files: joined, split and cut as the system takes them, and the
// names of this program's temporaries.
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "system/fileio_own.h"

#ifdef _WIN32
static const char SEPARATOR = '\\';
bool file_is_separator(char c) { return c == '\\' || c == '/'; }
#else
static const char SEPARATOR = '/';
bool file_is_separator(char c) { return c == '/'; }
#endif

std::string file_utf8_cut(const std::string &name, size_t most)
{
    if (name.size() <= most) return name;
    size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) end--;
    return name.substr(0, end);
}

std::string file_join(const std::string &dir, const std::string &name)
{
    if (!dir.empty() && file_is_separator(dir.back())) return dir + name;
    return dir + SEPARATOR + name;
}

void file_split(const std::string &path, std::string *dir, std::string *base)
{
    size_t at = path.size();
    while (at > 0 && !file_is_separator(path[at - 1])) at--;
    *base = path.substr(at);
    if (at == 0) *dir = ".";
    else if (at == 1) *dir = path.substr(0, 1);   // the root
    else *dir = path.substr(0, at - 1);
}

#ifdef _WIN32
bool file_wide(const char *utf8, std::wstring *wide)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) return false;
    wide->assign(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &(*wide)[0], n) != n)
        return false;
    wide->resize(static_cast<size_t>(n - 1));   // without the terminator
    return true;
}

std::string file_utf8(const wchar_t *wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}
#endif

static const char TEMP_SUFFIX[] = ".zkt-tmp";
enum { STEM_MAX = 64, RANDOM_DIGITS = 12, TRIES = 100 };

// A 64-bit FNV-1a hash of a name, in 16 hex digits.
static std::string name_hash(const std::string &name)
{
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// ".NAME." for the temporaries of the file named base. A name longer than
// STEM_MAX bytes is cut, not inside a UTF-8 character, so that the rest
// still fits in a file name, and the hash of the whole name follows: the
// temporaries of two long names that begin alike are told apart.
static std::string temp_stem(const std::string &base)
{
    if (base.size() <= STEM_MAX) return "." + base + ".";
    return "." + file_utf8_cut(base, STEM_MAX - 17) + "~" + name_hash(base) + ".";
}

// RANDOM_DIGITS hex digits that another run is most unlikely to pick at the
// same moment: the process, the clock and a count, mixed (splitmix64). The
// name is made with O_EXCL, so one taken after all is never opened: the
// next is tried.
static std::string random_part()
{
    static uint64_t count;
    uint64_t x = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= static_cast<uint64_t>(getpid()) << 40 ^ ++count * 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    char text[RANDOM_DIGITS + 1];
    snprintf(text, sizeof text, "%012llx",
             static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFULL));
    return text;
}

static bool is_temp(const std::string &name, const std::string &stem)
{
    size_t suffix = sizeof TEMP_SUFFIX - 1;
    if (name.size() < suffix + RANDOM_DIGITS + 2) return false;
    if (name.compare(name.size() - suffix, suffix, TEMP_SUFFIX) != 0) return false;
    if (!stem.empty())
        return name.size() == stem.size() + RANDOM_DIGITS + suffix &&
               name.compare(0, stem.size(), stem) == 0;
    return name[0] == '.';
}

std::string file_temp_name(const std::string &target)
{
    std::string dir, base;
    file_split(target, &dir, &base);
    return file_join(dir, temp_stem(base) + random_part() + TEMP_SUFFIX);
}

bool file_is_temp_of(const std::string &name, const std::string &base)
{
    return is_temp(name, base.empty() ? std::string() : temp_stem(base));
}

bool file_is_temporary(const std::string &name)
{
    bool part = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    return is_temp(name, std::string()) || part;
}
