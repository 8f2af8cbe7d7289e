// Backups and restores on real files: a backup before each write-back, the
// count kept, saves of one name in two folders, restores, and every call
// they make failed in turn.
#include <dirent.h>

#include <cerrno>
#include <map>
#include <random>
#include <set>

#include "backup/backup.h"
#include "backup/backup_own.h"
#include "fault_seam.h"
#include "system/fileio.h"
#include "stats/stats.h"
#include "testutil.h"

// The names in a folder, but "." and "..".
static std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class Backups : public ScratchDir {
protected:
    std::string state, saves;
    void SetUp() override
    {
        ScratchDir::SetUp();
        state = path("state");
        saves = path("saves");
        ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        file_fault = nullptr;
    }
    void TearDown() override
    {
        file_fault = nullptr;
        unsetenv("XDG_STATE_HOME");
        ScratchDir::TearDown();
    }
    std::string save_at(const std::string &name, uint32_t seed = 1)
    {
        SAVE_FIXTURE f;
        f.seed = seed;
        std::string p = saves + "/" + name;
        RESULT r = write_save_fixture(p.c_str(), f);
        EXPECT_TRUE(r.ok) << r.message;
        return p;
    }
    WINDOW_SAVE w;   // the save as the window edits it

    // Loads the save and raises the first row by one, as a "+" does.
    void load_and_edit(const std::string &p)
    {
        RESULT r = load_window_save(p.c_str(), &w);
        ASSERT_TRUE(r.ok) << r.message;
        w.current_row = 0;
        raise_stat(&w);
    }
    static BYTES edited(BYTES b)
    {
        b[STAT_BLOCK_OFFSET] = static_cast<unsigned char>(b[STAT_BLOCK_OFFSET] + 1);
        if (b[STAT_BLOCK_OFFSET] == 0) b[STAT_BLOCK_OFFSET + 1]++;
        return b;
    }
    BACKUP_PLACE place_of(const std::string &p)
    {
        BACKUP_PLACE place;
        RESULT r = backup_place(p.c_str(), &place);
        EXPECT_TRUE(r.ok) << r.message;
        return place;
    }
    std::vector<BACKUP> listed(const std::string &p)
    {
        std::vector<BACKUP> found;
        RESULT r = list_backups(place_of(p), &found);
        EXPECT_TRUE(r.ok) << r.message;
        return found;
    }
};

TEST_F(Backups, EditIsBackedUpBeforeTheWriteAndNothingAppearsBesideTheSave)
{
    std::string p = save_at("hero.sav");
    BYTES before = read_file(p);
    load_and_edit(p);
    std::string made, warning;
    RESULT r = write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(warning, "");
    EXPECT_EQ(read_file(p), edited(before));
    EXPECT_EQ(read_file(made), before);
    EXPECT_EQ(names_in(saves), std::set<std::string>{"hero.sav"});

    // Where it went, what it is called, and the save's path recorded.
    std::string folder = state + "/zkt-editor/backups";
    std::set<std::string> folders = names_in(folder);
    ASSERT_EQ(folders.size(), 1u);
    std::string mine = *folders.begin();
    EXPECT_EQ(mine.rfind("hero.sav-", 0), 0u) << mine;
    EXPECT_EQ(made.rfind(folder + "/" + mine + "/hero.sav.", 0), 0u) << made;
    BYTES record = read_file(folder + "/" + mine + "/save-path.txt");
    EXPECT_EQ(std::string(record.begin(), record.end()), p + "\n");
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a backup is the user's own";

    std::vector<BACKUP> found = listed(p);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, made);
    EXPECT_EQ(found[0].size, static_cast<int64_t>(before.size()));
    // "hero.sav.2026-12-12T19-04-05.123Z.bak" is listed at "2026-12-12 19:04:05 UTC"
    std::string stamp = found[0].name.substr(strlen("hero.sav."), 19);
    EXPECT_EQ(found[0].time, stamp.substr(0, 10) + " " + stamp.substr(11, 2) + ":" +
                                 stamp.substr(14, 2) + ":" + stamp.substr(17, 2) + " UTC");
}

TEST_F(Backups, NoEditMakesNoBackup)
{
    std::string p = save_at("hero.sav");
    ASSERT_TRUE(load_window_save(p.c_str(), &w).ok);
    std::string made, warning;
    ASSERT_TRUE(write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning).ok);
    EXPECT_EQ(made, "");
    EXPECT_FALSE(access(state.c_str(), F_OK) == 0) << "the state folder was made";
}

// The save with its stat block's first byte set to n, so that each backup
// holds other bytes.
static void change_save(const std::string &p, unsigned char n)
{
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(STAT_BLOCK_OFFSET);
    f.put(static_cast<char>(n));
}

TEST_F(Backups, TheNewestTwentyAndTheOriginalAreKept)
{
    std::string p = save_at("hero.sav");
    BACKUP_PLACE place = place_of(p);
    std::vector<std::string> made;
    for (int i = 0; i < BACKUPS_KEPT + 5; i++) {
        change_save(p, static_cast<unsigned char>(i));
        std::string one;
        bool made_new = false;
        ASSERT_TRUE(make_backup(place, &one, &made_new).ok);
        EXPECT_TRUE(made_new);
        made.push_back(one);
        ASSERT_TRUE(prune_backups(place).ok);
    }
    std::vector<BACKUP> found = listed(p);
    ASSERT_EQ(found.size(), static_cast<size_t>(BACKUPS_KEPT + 1));
    for (int i = 0; i < BACKUPS_KEPT; i++) {   // newest first
        EXPECT_EQ(found[i].path, made[made.size() - 1 - i]) << i;
        EXPECT_FALSE(found[i].original) << i;
    }
    EXPECT_EQ(found.back().path, made[0]) << "the original, the first backup, is kept";
    EXPECT_TRUE(found.back().original);
    for (int i = 1; i < 5; i++) EXPECT_NE(access(made[i].c_str(), F_OK), 0) << made[i];
}

TEST_F(Backups, TheSameBytesAsTheNewestAreNotKeptTwice)
{
    std::string p = save_at("hero.sav");
    BACKUP_PLACE place = place_of(p);
    std::string first, again;
    bool made_new = false;
    ASSERT_TRUE(make_backup(place, &first, &made_new).ok);
    EXPECT_TRUE(made_new);
    ASSERT_TRUE(make_backup(place, &again, &made_new).ok);
    EXPECT_FALSE(made_new);
    EXPECT_EQ(again, first) << "the newest holds the save as it is";
    change_save(p, 7);
    ASSERT_TRUE(make_backup(place, &again, &made_new).ok);
    EXPECT_TRUE(made_new);
    EXPECT_EQ(listed(p).size(), 2u);
}

TEST_F(Backups, ANewBackupIsTheNewestEvenWhenTheClockWentBack)
{
    std::string p = save_at("hero.sav");
    BACKUP_PLACE place = place_of(p);
    std::string first;
    ASSERT_TRUE(make_backup(place, &first).ok);
    // A backup made by a clock that ran ahead, at the end of a second.
    std::string ahead = place.folder + "/hero.sav.2099-12-31T23-59-59.999Z.bak";
    ASSERT_EQ(link(first.c_str(), ahead.c_str()), 0);
    change_save(p, 7);
    std::string made;
    ASSERT_TRUE(make_backup(place, &made).ok);
    std::string stamp = place.folder + "/hero.sav.2100-01-01T00-00-00.000Z.";
    EXPECT_EQ(made.compare(0, stamp.size(), stamp), 0) << made;
    std::vector<BACKUP> found = listed(p);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, made) << "the newest is listed first";
}

TEST_F(Backups, SavesOfOneNameInTwoFoldersAreKeptApart)
{
    ASSERT_EQ(mkdir((saves + "/other").c_str(), 0755), 0);
    std::string a = save_at("hero.sav", 1), b = save_at("other/hero.sav", 2);
    std::string made_a, made_b;
    ASSERT_TRUE(make_backup(place_of(a), &made_a).ok);
    ASSERT_TRUE(make_backup(place_of(b), &made_b).ok);
    EXPECT_NE(place_of(a).folder, place_of(b).folder);
    ASSERT_EQ(listed(a).size(), 1u);
    ASSERT_EQ(listed(b).size(), 1u);
    EXPECT_EQ(read_file(listed(a)[0].path), read_file(a));
    EXPECT_EQ(read_file(listed(b)[0].path), read_file(b));
    // The same save named through another path is the same save.
    EXPECT_EQ(place_of(saves + "/other/../hero.sav").folder, place_of(a).folder);
}

TEST_F(Backups, RestoreTheNewestOrANamedOneAndKeepTheReplacedSave)
{
    std::string p = save_at("hero.sav");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    BYTES first = read_file(p);
    for (int i = 0; i < 2; i++) {   // two edits, each backed up
        load_and_edit(p);
        std::string made, warning;
        ASSERT_TRUE(write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning).ok);
    }
    BYTES second = edited(first), third = read_file(p);
    ASSERT_EQ(third, edited(second));

    RESTORE_REPORT report;
    RESULT r = restore_backup(p.c_str(), nullptr, false, &report);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(read_file(p), second) << "the newest backup";
    EXPECT_EQ(read_file(report.kept), third) << "the replaced save is itself backed up";
    EXPECT_FALSE(report.unchanged);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is kept";
    EXPECT_EQ(names_in(saves), std::set<std::string>{"hero.sav"});

    // The oldest by its name, as --backups shows it, and by its path.
    std::vector<BACKUP> found = listed(p);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_TRUE(restore_backup(p.c_str(), found.back().name.c_str(), false, &report).ok);
    EXPECT_EQ(read_file(p), first);
    ASSERT_TRUE(restore_backup(p.c_str(), found.front().path.c_str(), false, &report).ok);
    EXPECT_EQ(read_file(p), third);

    // Restoring what the save already holds changes nothing.
    found = listed(p);
    std::string again = report.from;
    ASSERT_TRUE(restore_backup(p.c_str(), again.c_str(), false, &report).ok);
    EXPECT_TRUE(report.unchanged);
    EXPECT_EQ(report.kept, "");
    EXPECT_EQ(listed(p).size(), found.size());
}

TEST_F(Backups, RestoreIntoALinkReplacesTheFileItLeadsTo)
{
    std::string p = save_at("hero.sav"), link = saves + "/link.sav";
    ASSERT_EQ(symlink("hero.sav", link.c_str()), 0);
    BYTES before = read_file(p);
    load_and_edit(link);
    std::string made, warning;
    ASSERT_TRUE(write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning).ok);
    RESTORE_REPORT report;
    ASSERT_TRUE(restore_backup(link.c_str(), nullptr, false, &report).ok);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(read_file(p), before);
}

TEST_F(Backups, RestoreOfAnotherSavesBackupIsRefused)
{
    ASSERT_EQ(mkdir((saves + "/other").c_str(), 0755), 0);
    std::string a = save_at("hero.sav", 1), b = save_at("other/hero.sav", 2);
    std::string made_b;
    ASSERT_TRUE(make_backup(place_of(b), &made_b).ok);
    BYTES before = read_file(a);
    struct {
        const char *what;
        std::string which;
        std::string says;
    } cases[] = {
        {"another save's backup, by path", made_b, "is a backup of \"" + b + "\""},
        {"a file that is no backup", b, "is not one of the backups of"},
        {"a name a has no backup of", listed(b)[0].name, "there is no backup named"},
        {"none at all", "", "there are no backups of"},
    };
    for (const auto &c : cases) {
        RESTORE_REPORT report;
        RESULT r = restore_backup(a.c_str(), c.which.c_str(), false, &report);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.message.find(c.says), std::string::npos) << c.what << ": " << r.message;
        EXPECT_EQ(read_file(a), before) << c.what;
    }
}

// Bytes of a backup's size, all different: a save of 28 KiB.
static std::string backup_sized(uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(28672, '\0');
    for (char &c : bytes) c = static_cast<char>(random() >> 56);
    return bytes;
}

static uint64_t sum_of(const std::string &bytes)
{
    CHECKSUM c;
    checksum_add(&c, bytes.data(), bytes.size());
    return checksum_value(c);
}

// A backup's checksum is the same however its bytes are handed in.
TEST(BackupChecksum, SameWhateverTheChunks)
{
    std::string bytes = backup_sized(1);
    uint64_t whole = sum_of(bytes);
    for (size_t cut : {0, 1, 7, 8, 9, 63, 64, 65, 1000, 28671}) {
        for (size_t step : {1, 3, 8, 13, 64, 255, 4096, 65536}) {
            CHECKSUM parts;
            checksum_add(&parts, bytes.data(), cut);
            for (size_t at = cut; at < bytes.size(); at += step)
                checksum_add(&parts, bytes.data() + at, std::min(step, bytes.size() - at));
            EXPECT_EQ(checksum_value(parts), whole) << cut << " " << step;
        }
    }
    EXPECT_NE(sum_of(bytes.substr(0, bytes.size() - 1)), whole) << "the last byte counts";
    EXPECT_NE(sum_of(bytes + '\0'), whole) << "a byte more counts";
}

// Damage as a backup meets it: thousands of changes of one to eight bytes,
// anywhere or only in their top bits (where each bit of a sum of whole
// words depends on no other), every one seen. Seeded: the same each run.
TEST(BackupChecksum, EveryChangeOfOneToEightBytesIsSeen)
{
    std::string bytes = backup_sized(2);
    uint64_t sound = sum_of(bytes);
    std::string two_tops = bytes;   // the top bits of two bytes 8 apart
    two_tops[1007] = static_cast<char>(two_tops[1007] ^ 0x80);
    two_tops[1015] = static_cast<char>(two_tops[1015] ^ 0x80);
    EXPECT_NE(sum_of(two_tops), sound) << "the top bits of two bytes 8 apart";
    std::mt19937_64 random(3);
    const struct {
        const char *what;
        size_t stride;   // where bytes change: every stride-th one
        unsigned mask;   // which of their bits may change
    } kinds[] = {
        {"any bytes, any bits", 1, 0xff},
        {"the top byte of 8-byte words, its top bit", 8, 0x80},
        {"any bytes, their top bits", 1, 0x80},
    };
    for (const auto &k : kinds) {
        int unseen = 0;
        for (int trial = 0; trial < 2000; trial++) {
            std::string changed = bytes;
            int count = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < count; i++) {
                size_t at = (random() % (bytes.size() / k.stride)) * k.stride + k.stride - 1;
                unsigned bits = 0;
                while (!bits) bits = static_cast<unsigned>(random()) & k.mask;
                changed[at] = static_cast<char>(changed[at] ^ bits);
            }
            if (changed != bytes && sum_of(changed) == sound) unseen++;
        }
        EXPECT_EQ(unseen, 0) << k.what << ": changes not seen in 2000";
    }
}

// Every bit of the sum depends on every byte: each of the 255 other values of
// a byte, wherever it is, changes each of the 64 bits in some of them.
TEST(BackupChecksum, EveryBitDependsOnEveryByte)
{
    std::string bytes = backup_sized(4);
    uint64_t sound = sum_of(bytes);
    for (size_t at : {0, 1, 6, 7, 8, 15, 31, 63, 64, 27390, 27575, 28664, 28671}) {
        uint64_t flipped = 0;
        for (int x = 1; x < 256; x++) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ x);
            flipped |= sum_of(changed) ^ sound;
        }
        EXPECT_EQ(flipped, ~0ULL) << "byte " << at << " leaves bits unchanged";
    }
}

// A backup cut short, or with one byte changed: check_backup says so, and a
// restore of it is refused, the save as it was. A sound one still goes back.
TEST_F(Backups, ADamagedBackupIsFoundAndNotRestored)
{
    struct {
        const char *what;
        std::function<void(const std::string &)> damage;
        const char *says;
    } cases[] = {
        {"cut to 28000 bytes",
         [](const std::string &b) { ASSERT_EQ(truncate(b.c_str(), 28000), 0); },
         "was made 28672 bytes long"},
        {"one byte changed",
         [](const std::string &b) {
             std::fstream f(b, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f.put('\x5a');
         },
         "no longer match the checksum"},
    };
    for (const auto &c : cases) {
        std::string out;
        ASSERT_EQ(run_program({"rm", "-rf", state, saves + "/hero.sav"}, &out, true), 0) << out;
        std::string p = save_at("hero.sav");
        BACKUP_PLACE place = place_of(p);
        std::string made;
        ASSERT_TRUE(make_backup(place, &made).ok);
        ASSERT_EQ(listed(p).size(), 1u);
        EXPECT_TRUE(check_backup(listed(p)[0]).ok) << c.what << ": sound at first";
        change_save(p, 9);
        BYTES before = read_file(p);
        c.damage(made);
        RESULT checked = check_backup(listed(p)[0]);
        EXPECT_FALSE(checked.ok) << c.what;
        EXPECT_NE(checked.message.find(c.says), std::string::npos) << c.what << ": "
                                                                   << checked.message;
        RESTORE_REPORT report;
        RESULT r = restore_backup(p.c_str(), nullptr, false, &report);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.message.find("is damaged: "), std::string::npos) << r.message;
        EXPECT_EQ(read_file(p), before) << c.what << ": the save is as it was";
        EXPECT_EQ(listed(p).size(), 1u) << c.what << ": no backup made for a refused restore";
    }
}

// A save that was missing has no lock to take: one that appears while its
// restore runs (here, by the fault seam, just before the restore's rename) is
// not replaced unseen; the restore starts over, backs it up, then restores.
static std::string appearing_save;
static int save_appears(const char *operation)
{
    if (strcmp(operation, "rename") != 0 || appearing_save.empty()) return 0;
    std::string p = appearing_save;
    appearing_save.clear();   // once; the fixture's own calls pass
    SAVE_FIXTURE f;
    f.seed = 5;
    write_save_fixture(p.c_str(), f);
    return 0;
}

TEST_F(Backups, ASaveThatAppearsWhileAMissingOneIsRestoredIsKept)
{
    std::string p = save_at("hero.sav");
    BYTES first = read_file(p), appeared = read_file(save_at("other.sav", 5));
    std::string made;
    ASSERT_TRUE(make_backup(place_of(p), &made).ok);
    ASSERT_EQ(unlink(p.c_str()), 0);
    appearing_save = p;
    file_fault = save_appears;
    RESTORE_REPORT report;
    RESULT r = restore_backup(p.c_str(), nullptr, false, &report);
    file_fault = nullptr;
    ASSERT_TRUE(appearing_save.empty()) << "the save never appeared";
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(read_file(p), first);
    ASSERT_FALSE(report.kept.empty()) << "the save that appeared was not backed up";
    EXPECT_EQ(read_file(report.kept), appeared);
}

// Where this user may make a mount namespace of its own (unshare -rm), the
// core step runs in one, with a tmpfs mounted there; else the tmpfs is
// mounted at the scratch folder's path with root's privileges (through sudo
// when not root) and taken away again, as the system lets nobody else see
// it there. *why says why neither works.
enum FULL_DISK { OWN_NAMESPACE, MOUNTED_AS_ROOT, NO_FULL_DISK };

static FULL_DISK full_disk_way(std::string *why)
{
    std::string own;
    if (run_program({"unshare", "-rm", "true"}, &own, true) == 0) return OWN_NAMESPACE;
    std::string no_root = why_not_root();
    if (no_root.empty()) return MOUNTED_AS_ROOT;
    *why = "cannot mount a small file system here (unshare -rm true: " + own + "; " +
           no_root + ")";
    return NO_FULL_DISK;
}

TEST_F(Backups, NoBackupNoWrite)
{
    std::string p = save_at("hero.sav");
    BYTES before = read_file(p);
    struct {
        const char *what;
        std::function<void()> arrange;
        const char *says;
    } cases[] = {
        {"a plain file where the backup folder should be",
         [&] { std::ofstream(state) << "in the way"; }, "a file of that name is in the way"},
        {"no state folder at all",
         [&] { unsetenv("XDG_STATE_HOME"); unsetenv("HOME"); }, "set HOME"},
        // a backup folder that cannot be written: NoBackupNoWriteWhereTheFolderIsNotTheUsers
    };
    const char *home = getenv("HOME");
    std::string saved_home = home ? home : "";
    for (const auto &c : cases) {
        std::string out;
        ASSERT_EQ(run_program({"rm", "-rf", state}, &out, true), 0) << out;
        c.arrange();
        load_and_edit(p);
        std::string made, warning;
        RESULT r = write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message.rfind("changes not saved: no backup", 0), 0u) << r.message;
        EXPECT_NE(r.message.find(c.says), std::string::npos) << c.what << ": " << r.message;
        EXPECT_EQ(read_file(p), before) << c.what;
    }
}

#ifdef CORE_STEP_PROGRAM
TEST_F(Backups, NoBackupNoWriteOnAFullDisk)
{
    std::string why;
    FULL_DISK way = full_disk_way(&why);
    if (way == NO_FULL_DISK) {
        if (in_ci()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    std::string p = save_at("hero.sav");
    BYTES before = read_file(p);
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    // 16 KiB of tmpfs, this user's: less than the save's 28 KiB.
    std::string options = "size=16k,uid=" + std::to_string(getuid()) +
                          ",gid=" + std::to_string(getgid());
    std::string out;
    int status;
    if (way == OWN_NAMESPACE) {
        status = run_program({"unshare", "-rm", "sh", "-c",
                              "mount -t tmpfs -o size=16k tmpfs \"$1\" && "
                              "exec \"$2\" backup-edit \"$3\" \"$1\"",
                              "sh", state, CORE_STEP_PROGRAM, p},
                             &out, true);
    } else {
        std::string mounted;
        ASSERT_EQ(run_program(as_root({"mount", "-t", "tmpfs", "-o", options, "tmpfs", state}),
                              &mounted, true),
                  0)
            << mounted;
        status = run_program({CORE_STEP_PROGRAM, "backup-edit", p, state}, &out, true);
        ASSERT_EQ(run_program(as_root({"umount", state}), &mounted, true), 0) << mounted;
    }
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("0changes not saved: no backup", 0), 0u) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    EXPECT_NE(out.find(state + "/zkt-editor/backups/hero.sav-"), std::string::npos)
        << "says where the backup should have gone: " << out;
    EXPECT_EQ(read_file(p), before);
}

// A backup folder this user cannot write in: for a normal user a folder of
// its own without write permission; root writes anywhere, so there the run
// is user nobody's, in root's folder.
TEST_F(Backups, NoBackupNoWriteWhereTheFolderIsNotTheUsers)
{
    std::string p = save_at("hero.sav");
    ASSERT_EQ(chmod(p.c_str(), 0666), 0);
    BYTES before = read_file(p);
    RESULT r;
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(state.c_str(), 0755), 0);   // nobody cannot write in it
        r = as_nobody("backup-edit", p, state);
    } else {
        ASSERT_EQ(mkdir(state.c_str(), 0500), 0);
        load_and_edit(p);
        std::string made, warning;
        r = write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning);
        chmod(state.c_str(), 0755);
        EXPECT_EQ(r.message.rfind("changes not saved: no backup", 0), 0u) << r.message;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("Permission denied"), std::string::npos) << r.message;
    EXPECT_EQ(read_file(p), before);
}
#endif

// ---------------------------------------------------------------- faults

// Fails the call numbered fail_at (from 1) of the file operations, once.
static int calls_made, fail_at;
static int fault_errno = EIO;
static int fail_one(const char *)
{
    return ++calls_made == fail_at ? fault_errno : 0;
}

TEST_F(Backups, EveryCallOfBackupAndWriteBackFailedInTurn)
{
    std::string p = save_at("hero.sav");
    BYTES before = read_file(p), after = edited(before);
    // An undisturbed run counts the calls.
    load_and_edit(p);
    calls_made = 0;
    fail_at = 0;
    file_fault = fail_one;
    std::string made, warning;
    ASSERT_TRUE(write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning).ok);
    file_fault = nullptr;
    int total = calls_made;
    ASSERT_GT(total, 10);
    for (int err : {EIO, ENOSPC}) {
        for (int n = 1; n <= total; n++) {
            std::string out;
            ASSERT_EQ(run_program({"rm", "-rf", state}, &out, true), 0) << out;
            ASSERT_EQ(write_save_fixture(p.c_str(), SAVE_FIXTURE()).ok, true);
            load_and_edit(p);
            calls_made = 0;
            fail_at = n;
            fault_errno = err;
            file_fault = fail_one;
            RESULT r = write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning);
            file_fault = nullptr;
            BYTES now = read_file(p);
            std::string where = "call " + std::to_string(n) + " of " + std::to_string(total) +
                                " failed with " + strerror(err) + ": " + r.message + warning;
            ASSERT_TRUE(now == before || now == after) << where << ": the save is neither";
            if (r.ok) {
                EXPECT_EQ(now, after) << where << ": reported saved, but it is not";
            } else {
                EXPECT_EQ(now, before) << where << ": reported not saved, but it is";
                EXPECT_EQ(r.message.rfind("changes not saved: ", 0), 0u) << where;
            }
            // Saved only with its backup on disk.
            if (r.ok) {
                EXPECT_EQ(read_file(made), before) << where << ": saved without a backup";
            }
            EXPECT_EQ(names_in(saves), std::set<std::string>{"hero.sav"}) << where;
        }
    }
    fault_errno = EIO;
}

TEST_F(Backups, EveryCallOfARestoreFailedInTurn)
{
    std::string p = save_at("hero.sav");
    BYTES old_save = read_file(p);
    load_and_edit(p);
    std::string made, warning;
    ASSERT_TRUE(write_back_with_backup(w.save, COMMAND_LOCK_WAIT_MS, &made, &warning).ok);
    BYTES edited_save = read_file(p);   // the save now; the backup holds old_save
    RESTORE_REPORT report;
    calls_made = 0;
    fail_at = 0;
    file_fault = fail_one;
    ASSERT_TRUE(restore_backup(p.c_str(), made.c_str(), false, &report).ok);
    file_fault = nullptr;
    int total = calls_made;
    ASSERT_GT(total, 10);
    std::string backup_name = made.substr(made.rfind('/') + 1);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    const unsigned mode = st.st_mode & 0777;
    for (int n = 1; n <= total; n++) {
        // The save back as edited, the one backup as made.
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(edited_save.data()),
                   static_cast<std::streamsize>(edited_save.size()));
        std::string folder = made.substr(0, made.rfind('/'));
        for (const std::string &name : names_in(folder))
            if (name != backup_name && name != "save-path.txt") {
                ASSERT_EQ(unlink((folder + "/" + name).c_str()), 0);
            }
        calls_made = 0;
        fail_at = n;
        file_fault = fail_one;
        RESULT r = restore_backup(p.c_str(), made.c_str(), false, &report);
        file_fault = nullptr;
        BYTES now = read_file(p);
        std::string where = "call " + std::to_string(n) + " of " + std::to_string(total) +
                            ": " + r.message + report.warning;
        ASSERT_TRUE(now == edited_save || now == old_save) << where << ": the save is neither";
        if (r.ok) {
            EXPECT_EQ(now, old_save) << where << ": reported restored, but it is not";
        } else {
            EXPECT_EQ(now, edited_save) << where << ": reported not restored, but it is";
        }
        // The save as it was is never lost: it is the save, or a backup.
        bool kept = now == edited_save;
        for (const BACKUP &b : listed(p)) kept = kept || read_file(b.path) == edited_save;
        EXPECT_TRUE(kept) << where << ": the replaced save is nowhere";
        // Nothing beside the save, but the file a restore replaced where it
        // could not be removed, which the warning names.
        std::set<std::string> beside;
        for (const std::string &name : names_in(saves))
            if (name == "hero.sav" || !r.ok || report.warning.find(name) == std::string::npos)
                beside.insert(name);
        EXPECT_EQ(beside, std::set<std::string>{"hero.sav"}) << where;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << where << ": the mode changed";
    }
}

// ---------------------------------------------------------------- a changed copy

// The save loaded, its first entry raised by one and its name made "Ann":
// the copy's bytes as they must be.
static SAVE_STATE changed_state(const std::string &p, BYTES *want)
{
    SAVE_STATE s;
    RESULT r = load_save(p.c_str(), &s);
    EXPECT_TRUE(r.ok) << r.message;
    s.values[0] = static_cast<int16_t>(s.values[0] + 1);
    memset(s.hero.name, 0, sizeof s.hero.name);
    memcpy(s.hero.name, "Ann", 3);
    *want = read_file(p);
    (*want)[STAT_BLOCK_OFFSET] = static_cast<unsigned char>(s.values[0] & 0xFF);
    (*want)[STAT_BLOCK_OFFSET + 1] = static_cast<unsigned char>((s.values[0] >> 8) & 0xFF);
    for (int i = 0; i < NAME_LENGTH; i++)
        (*want)[NAME_OFFSET + i] = static_cast<unsigned char>(i < 3 ? "Ann"[i] : 0);
    return s;
}

TEST_F(Backups, AChangedCopyGoesToANewFileOnlyAndNeverOverAnother)
{
    std::string p = save_at("hero.sav");
    BYTES before = read_file(p), want;
    SAVE_STATE s = changed_state(p, &want);
    ASSERT_EQ(symlink("nowhere", (saves + "/dangling").c_str()), 0);
    std::ofstream(saves + "/taken", std::ios::binary) << "mine";
    const struct {
        const char *to;      // beside the save
        const char *said;    // a part of the refusal; null: made
    } cases[] = {
        {"new.sav", nullptr},
        {"taken", "a regular file of that name is there already"},
        {"dangling", "a symbolic link of that name is there already"},
        {"no such folder/new.sav", "does not exist"},
    };
    for (const auto &c : cases) {
        std::set<std::string> there = names_in(saves);
        std::string to = saves + "/" + c.to;
        BYTES old = read_file(to);
        RESULT r = write_changed_copy(s, to.c_str());
        EXPECT_EQ(read_file(p), before) << c.to << ": the save changed";
        if (!c.said) {
            ASSERT_TRUE(r.ok) << c.to << ": " << r.message;
            EXPECT_EQ(read_file(to), want) << c.to;
            there.insert(c.to);
        } else {
            ASSERT_FALSE(r.ok) << c.to;
            EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
            EXPECT_EQ(read_file(to), old) << c.to << ": what was there changed";
        }
        EXPECT_EQ(names_in(saves), there) << c.to;
    }
    // No backup, no backup folder: the save was not written.
    EXPECT_EQ(access(state.c_str(), F_OK), -1);
}

// A file that appears at NEW's name while the copy is made (here, by the
// fault seam, just before it is put there) is left as it is.
static std::string appearing_file;
static int file_appears(const char *operation)
{
    if (strcmp(operation, "rename") != 0 || appearing_file.empty()) return 0;
    std::ofstream(appearing_file, std::ios::binary) << "theirs";
    appearing_file.clear();
    return 0;
}

TEST_F(Backups, AFileThatAppearsAtTheCopysNameIsNotReplaced)
{
    std::string p = save_at("hero.sav"), to = saves + "/new.sav";
    BYTES want;
    SAVE_STATE s = changed_state(p, &want);
    appearing_file = to;
    file_fault = file_appears;
    RESULT r = write_changed_copy(s, to.c_str());
    file_fault = nullptr;
    ASSERT_TRUE(appearing_file.empty()) << "the file never appeared";
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.message.find("appeared while it was being made"), std::string::npos) << r.message;
    BYTES theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    EXPECT_EQ(read_file(to), theirs);
    EXPECT_EQ(names_in(saves), (std::set<std::string>{"hero.sav", "new.sav"}));
}

TEST_F(Backups, EveryCallOfAChangedCopyFailedInTurn)
{
    std::string p = save_at("hero.sav"), to = saves + "/new.sav";
    BYTES before = read_file(p), want;
    SAVE_STATE s = changed_state(p, &want);
    calls_made = 0;
    fail_at = 0;
    file_fault = fail_one;
    ASSERT_TRUE(write_changed_copy(s, to.c_str()).ok);
    file_fault = nullptr;
    int total = calls_made;
    ASSERT_GT(total, 8);
    for (int n = 1; n <= total; n++) {
        unlink(to.c_str());
        calls_made = 0;
        fail_at = n;
        file_fault = fail_one;
        RESULT r = write_changed_copy(s, to.c_str());
        file_fault = nullptr;
        std::string where = "call " + std::to_string(n) + " of " + std::to_string(total) +
                            ": " + r.message;
        EXPECT_EQ(read_file(p), before) << where << ": the save changed";
        if (r.ok) {
            EXPECT_EQ(read_file(to), want) << where << ": reported made, but it is not";
            EXPECT_EQ(names_in(saves), (std::set<std::string>{"hero.sav", "new.sav"})) << where;
        } else {
            EXPECT_EQ(r.message.rfind("\"" + to + "\" was not written", 0), 0u) << where;
            EXPECT_EQ(names_in(saves), std::set<std::string>{"hero.sav"}) << where;
        }
    }
}
