// Where a save's backups live, and how they are named.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "backup/backup_own.h"
#include "system/fileio.h"

static const char BACKUP_SUFFIX[] = ".bak";
// Before the checksum in a backup's name: which one it is.
static const char SUM_TAG[] = "xxh3-";
// "2026-12-12T19-04-05.123Z": sortable, and a valid file name everywhere.
static const char STAMP_FORM[] = "dddd-dd-ddTdd-dd-dd.dddZ";
enum { STAMP_LENGTH = sizeof STAMP_FORM - 1, NAME_PART_MAX = 64 };

// A 64-bit FNV-1a hash of the save's path, so that saves of one name in two
// folders get two backup folders.
static std::string path_hash(const std::string &path)
{
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : file_path_key(path)) h = (h ^ c) * 1099511628211ULL;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The save's file name as it starts the names of its backups: at most
// NAME_PART_MAX bytes, not cut inside a UTF-8 character.
static std::string name_part(const std::string &base)
{
    return file_utf8_cut(base, NAME_PART_MAX);
}

std::string backup_base(const BACKUP_PLACE &place)
{
    std::string dir, base;
    file_split(place.save, &dir, &base);
    return name_part(base);
}

// The save's full path: every link resolved where it can be (the save
// exists and may be looked at), else its folder's.
static RESULT save_identity(const char *path, std::string *save)
{
    std::string dir, base;
    file_split(path, &dir, &base);
    if (base.empty() || base == "." || base == "..")
        return failure(c_quoted(path) + " names a folder, not a save");
    if (file_final_path(path, save) == 0) return success();
    std::string real_dir;
    int err = file_final_path(dir.c_str(), &real_dir);
    if (err)
        return failure("cannot find the folder of " + c_quoted(path) + ": " +
                       file_error_text(err));
    *save = file_join(real_dir, base);
    return success();
}

RESULT backup_place(const char *path, BACKUP_PLACE *place)
{
    if (!path[0]) return failure("no save was named");
    RESULT r = save_identity(path, &place->save);
    if (!r.ok) return r;
    std::string why;
    std::string state = file_state_folder(&why);
    if (state.empty()) return failure(why);
    std::string dir, base;
    file_split(place->save, &dir, &base);
    place->folder = file_join(file_join(state, "backups"),
                              name_part(base) + "-" + path_hash(place->save));
    return success();
}

// ---------------------------------------------------------------- the record

RESULT recorded_save(const std::string &folder, std::string *save)
{
    std::string path = file_join(folder, PATH_RECORD);
    save->clear();
    int fd;
    int err = file_open_existing(path.c_str(), false, &fd);
    if (err == ENOENT) return success();
    char buf[65536];
    size_t got = 0;
    if (!err) {
        err = file_read_some(fd, buf, sizeof buf, 0, &got);
        file_close(fd);
    }
    if (err) return failure("cannot read " + c_quoted(path) + ": " + file_error_text(err));
    save->assign(buf, got);
    if (!save->empty() && save->back() == '\n') save->pop_back();
    return success();
}

RESULT record_save(const BACKUP_PLACE &place)
{
    std::string recorded;
    RESULT r = recorded_save(place.folder, &recorded);
    if (!r.ok) return r;
    if (!recorded.empty() && file_same_path(recorded, place.save)) return success();
    if (!recorded.empty())
        return failure("the backup folder " + c_quoted(place.folder) +
                       " holds the backups of another save, " + c_quoted(recorded) +
                       "; move that folder away");
    std::string path = file_join(place.folder, PATH_RECORD);
    int err = file_replace_with(path.c_str(), place.save + "\n");
    if (err) return failure("cannot write " + c_quoted(path) + ": " + file_error_text(err));
    return success();
}

// ---------------------------------------------------------------- names and times

// "2026-12-12T19-04-05.123Z" for a time in milliseconds since 1970 (UTC).
static std::string stamp_at(int64_t ms)
{
    struct tm utc;
    file_utc_calendar(ms / 1000, &utc);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d.%03dZ", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
             static_cast<int>(ms % 1000));
    return text;
}

// The time of a stamp as stamp_at writes it, in milliseconds since 1970.
static int64_t stamp_ms(const std::string &stamp)
{
    struct tm utc = {};
    utc.tm_year = atoi(stamp.substr(0, 4).c_str()) - 1900;
    utc.tm_mon = atoi(stamp.substr(5, 2).c_str()) - 1;
    utc.tm_mday = atoi(stamp.substr(8, 2).c_str());
    utc.tm_hour = atoi(stamp.substr(11, 2).c_str());
    utc.tm_min = atoi(stamp.substr(14, 2).c_str());
    utc.tm_sec = atoi(stamp.substr(17, 2).c_str());
    return file_utc_seconds(&utc) * 1000 + atoi(stamp.substr(20, 3).c_str());
}

void checksum_add(CHECKSUM *c, const void *data, size_t len)
{
    XXH3_64bits_update(&c->state, data, len);
}

uint64_t checksum_value(const CHECKSUM &c)
{
    return XXH3_64bits_digest(&c.state);
}

static const uint64_t OLD_SUM_PRIME = 1099511628211ULL;

static uint64_t word_at(const unsigned char *p)   // low byte first
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t w;
    memcpy(&w, p, sizeof w);
#else
    uint64_t w = 0;
    for (int k = 7; k >= 0; k--) w = w << 8 | p[k];
#endif
    return w;
}

static void old_sum_block(OLD_CHECKSUM *c, const unsigned char *p)
{
    for (int l = 0; l < OLD_SUM_LANES; l++)
        c->lane[l] = (c->lane[l] ^ word_at(p + 8 * l)) * OLD_SUM_PRIME;
}

void old_checksum_add(OLD_CHECKSUM *c, const void *data, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (; len > 0 && c->have > 0; p++, len--) {   // the block begun
        c->block[c->have++] = *p;
        if (c->have == OLD_SUM_BLOCK) {
            old_sum_block(c, c->block);
            c->have = 0;
        }
    }
    for (; len >= OLD_SUM_BLOCK; p += OLD_SUM_BLOCK, len -= OLD_SUM_BLOCK) old_sum_block(c, p);
    for (; len > 0; p++, len--) c->block[c->have++] = *p;
}

uint64_t old_checksum_value(const OLD_CHECKSUM &c)
{
    uint64_t h = c.lane[0];
    for (int l = 1; l < OLD_SUM_LANES; l++) h = (h ^ c.lane[l]) * OLD_SUM_PRIME;
    for (unsigned i = 0; i < c.have; i++) h = (h ^ c.block[i]) * OLD_SUM_PRIME;
    return (h ^ c.have) * OLD_SUM_PRIME;
}

// "28672.xxh3-0123456789abcdef": a backup's size and checksum, as its name
// holds them; "28672.0123456789abcdef" (*old) names a backup whose checksum
// misses some changes, which is still a user's backup and must be listed;
// false for anything else.
static bool size_and_sum(const std::string &part, int64_t *size, uint64_t *sum, bool *old)
{
    size_t dot = part.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 18) return false;
    for (size_t i = 0; i < dot; i++)
        if (!isdigit(static_cast<unsigned char>(part[i]))) return false;
    std::string digits = part.substr(dot + 1);
    size_t tag = sizeof SUM_TAG - 1;
    *old = digits.compare(0, tag, SUM_TAG) != 0;
    if (!*old) digits.erase(0, tag);
    if (digits.size() != SUM_DIGITS) return false;
    for (char c : digits)
        if (!isxdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c)))
            return false;
    *size = strtoll(part.c_str(), nullptr, 10);
    *sum = strtoull(digits.c_str(), nullptr, 16);
    return true;
}

bool is_backup_name(const std::string &base, const std::string &name, BACKUP *b)
{
    // BASE.STAMP.SIZE.xxh3-SUM.bak; BASE.STAMP.SIZE.SUM.bak (a checksum that
    // misses changes) and BASE.STAMP.bak (none) are backups too: a user's
    // folder may hold them, and they are listed and restored, marked unchecked
    size_t suffix = sizeof BACKUP_SUFFIX - 1;
    size_t least = base.size() + 1 + STAMP_LENGTH + suffix;
    if (name.size() < least) return false;
    if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
    if (name.compare(name.size() - suffix, suffix, BACKUP_SUFFIX) != 0) return false;
    std::string stamp = name.substr(base.size() + 1, STAMP_LENGTH);
    for (int i = 0; i < STAMP_LENGTH; i++) {
        bool digit = isdigit(static_cast<unsigned char>(stamp[i])) != 0;
        if (STAMP_FORM[i] == 'd' ? !digit : stamp[i] != STAMP_FORM[i]) return false;
    }
    bool named = name.size() > least;   // a size and a checksum
    bool old = false;
    if (named && (name[least - suffix] != '.' ||
                  !size_and_sum(name.substr(least - suffix + 1, name.size() - least - 1),
                                &b->made_size, &b->sum, &old)))
        return false;
    b->checked = named && !old;
    b->old_sum = named && old;
    if (!named)
        b->unchecked = "named by an earlier version, without a size or checksum to check it by";
    else if (old)
        b->unchecked = "made by an earlier version, whose checksum misses some changes";
    // "2026-12-12T19-04-05.123Z" -> "2026-12-12 19:04:05 UTC"
    b->time = stamp.substr(0, 10) + " " + stamp.substr(11, 2) + ":" + stamp.substr(14, 2) +
              ":" + stamp.substr(17, 2) + " UTC";
    b->instant = stamp.substr(0, 13) + ":" + stamp.substr(14, 2) + ":" + stamp.substr(17);
    return true;
}

std::string new_backup_name(const BACKUP_PLACE &place, const std::vector<BACKUP> &found,
                            int64_t size, uint64_t sum)
{
    // The name sorts after every one before it: a backup within the same
    // millisecond as the newest, or after the clock was set back, takes
    // the millisecond after the newest.
    std::string base = backup_base(place);
    int64_t ms = file_clock_ms();
    if (!found.empty()) {
        int64_t newest = stamp_ms(found.front().name.substr(base.size() + 1, STAMP_LENGTH));
        if (ms <= newest) ms = newest + 1;
    }
    char check[48];
    snprintf(check, sizeof check, ".%lld.%s%016llx", static_cast<long long>(size), SUM_TAG,
             static_cast<unsigned long long>(sum));
    for (;; ms++) {   // a name in the way that is not a backup (a folder, say)
        std::string name = base + "." + stamp_at(ms) + check + BACKUP_SUFFIX;
        FILE_FACTS facts;
        if (file_facts_at(file_join(place.folder, name).c_str(), &facts) != 0) return name;
    }
}
