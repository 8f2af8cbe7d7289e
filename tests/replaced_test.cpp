// What others do to a save while a run writes it. The game replaces it by a
// rename (its safe save) while a run writes into it or restores it: the
// game's save is put at the save's name at the moment the file layer looks
// at which file the name leads to, or swaps a file in, and the run must end
// with its values in the file at the name and the game's save in the save
// or in a backup. Another program locks it: the run says whom it waited for.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "backup/backup.h"
#include "fault_seam.h"
#include "system/fileio.h"
#include "testutil.h"

enum { GAME_BYTE = 100, DAZE = 50, STR = 0, GAME_ENTRY = 30 };

// What the fault seam does: on the n-th call of one operation it lets the
// game save (a new file renamed over the save), then lets the call go on,
// or fails it with fail_with.
static struct {
    const char *operation;
    int n, seen;
    std::string save, game;
    int fail_with;
} game;

static int game_saves(const char *operation)
{
    if (strcmp(operation, game.operation) != 0 || ++game.seen != game.n) return 0;
    EXPECT_EQ(rename(game.game.c_str(), game.save.c_str()), 0) << strerror(errno);
    return game.fail_with;
}

class Replaced : public ScratchDir {
protected:
    std::string save;
    BYTES before, theirs;
    void SetUp() override
    {
        ScratchDir::SetUp();
        setenv("XDG_STATE_HOME", path("state").c_str(), 1);
        SAVE_FIXTURE f;
        f.stats = {{DAZE, 7}, {STR, 1}, {GAME_ENTRY, 100}};
        save = make_save("hero.sav", f);
        before = read_file(save);
        // The game's newer save: an opaque byte and an entry no run sets.
        theirs = before;
        theirs[GAME_BYTE] ^= 0xFF;
        theirs[STAT_BLOCK_OFFSET + 2 * GAME_ENTRY] = 101;
        game = {};
        game.save = save;
        game.game = path(".hero.sav.game");
        FILE *out = fopen(game.game.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), out), theirs.size());
        fclose(out);
    }
    void TearDown() override
    {
        file_fault = nullptr;
        unsetenv("XDG_STATE_HOME");
        ScratchDir::TearDown();
    }
    // Every backup of the save, as bytes.
    std::vector<BYTES> backups()
    {
        std::vector<BYTES> found;
        BACKUP_PLACE place;
        EXPECT_TRUE(backup_place(save.c_str(), &place).ok);
        if (DIR *d = opendir(place.folder.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strstr(e->d_name, ".bak")) found.push_back(read_file(place.folder + "/" + e->d_name));
            closedir(d);
        }
        return found;
    }
    // Whether the game's save is the save, or in a backup, whole but for
    // the entries given.
    bool game_kept(const std::set<int> &set_entries)
    {
        std::vector<BYTES> all = backups();
        all.push_back(read_file(save));
        for (const BYTES &b : all) {
            if (b.size() != theirs.size()) continue;
            bool same = true;
            for (size_t i = 0; i < b.size() && same; i++) {
                bool set = i >= STAT_BLOCK_OFFSET && i < STAT_BLOCK_END &&
                           set_entries.count(static_cast<int>(i - STAT_BLOCK_OFFSET) / 2);
                same = set || b[i] == theirs[i];
            }
            if (same) return true;
        }
        return false;
    }
    static int entry(const BYTES &b, int k)
    {
        return static_cast<int16_t>(b[STAT_BLOCK_OFFSET + 2 * k] |
                                    b[STAT_BLOCK_OFFSET + 2 * k + 1] << 8);
    }
};

static std::vector<std::string> said;
static void remember(NOTICE, const std::string &text) { said.push_back(text); }

// The write-back: the game saves when the run looks at the name for the
// first time (once the lock is taken), the second (before the write: the
// locked file is not written) and the third (after the write's flush: the
// locked file was written, and is no longer the save). In each, the value
// reported saved is in the file at the name, beside the game's.
TEST_F(Replaced, WriteBackFollowsTheSaveToTheGamesNewFile)
{
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE("the game saves at the run's look number " + std::to_string(n));
        TearDown();
        SetUp();
        SAVE_STATE s;
        ASSERT_TRUE(load_save(save.c_str(), &s).ok);
        s.values[DAZE] = 9;
        game.operation = "identity";
        game.n = n;
        file_fault = game_saves;
        said.clear();
        NOTIFY notify;
        notify.say = remember;
        std::string made, warning;
        RESULT r = write_back_with_backup(s, COMMAND_LOCK_WAIT_MS, &made, &warning, &notify);
        file_fault = nullptr;
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(game.seen >= n, true);
        BYTES now = read_file(save);
        EXPECT_EQ(entry(now, DAZE), 9);
        EXPECT_EQ(now[GAME_BYTE], theirs[GAME_BYTE]) << "the game's save is not at the name";
        EXPECT_TRUE(game_kept({DAZE}));
        // Taken after the look that took the lock, the run never knew the old file.
        bool told = said.size() == 1 && said[0].find("replaced meanwhile") != std::string::npos;
        EXPECT_EQ(told, n > 1) << (said.empty() ? "nothing said" : said[0]);
    }
}

// The restore swaps its copy in, and the file displaced is in hand: when it
// is the game's save, put there as the restore swaps, it becomes a backup.
// Where the file system cannot swap, the name is looked at just before the
// rename, and a new save there makes the restore start over on that one.
TEST_F(Replaced, RestoreKeepsTheGamesSave)
{
    struct {
        const char *what;
        const char *operation;
        int fail_with;
    } cases[] = {
        {"swapped", "swap", 0},
        {"renamed where the file system cannot swap", "swap", FILE_NO_EXCHANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SAVE_STATE s;
        ASSERT_TRUE(load_save(save.c_str(), &s).ok);
        s.values[STR] = 3;
        std::string made, warning;
        ASSERT_TRUE(write_back_with_backup(s, COMMAND_LOCK_WAIT_MS, &made, &warning).ok);
        BYTES edited = read_file(save);
        game.operation = c.operation;
        game.n = 1;
        game.fail_with = c.fail_with;
        file_fault = game_saves;
        RESTORE_REPORT report;
        RESULT r = restore_backup(save.c_str(), made.c_str(), false, &report);
        file_fault = nullptr;
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(game.seen, c.fail_with ? 2 : 1);
        EXPECT_TRUE(read_file(save) == before) << "the save is not the backup restored";
        EXPECT_TRUE(game_kept({})) << "the game's save is in no backup";
        bool edited_kept = false;
        for (const BYTES &b : backups()) edited_kept |= b == edited;
        EXPECT_TRUE(edited_kept) << "the save as it was before the restore is in no backup";
    }
}

// The clean-up of what killed runs left beside a save takes only the
// temporaries of that save, by its whole name, and none that a live run
// still holds: a run whose lock is on the file the game displaced still
// makes its files beside the save, unseen by the lock of the new one.
TEST(Leftovers, OnlyThoseOfTheSaveAndNoneInUse)
{
    char tmpl[] = "/tmp/zkt-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, alike(100, 'a');
    std::string one = alike + " slot 1.sav", two = alike + " slot 2.sav";
    FILE_NEW live, left_one, left_two;
    ASSERT_EQ(file_new_begin((dir + "/" + one).c_str(), 0, &live), 0);
    ASSERT_EQ(file_new_begin((dir + "/" + one).c_str(), 0, &left_one), 0);
    ASSERT_EQ(file_new_begin((dir + "/" + two).c_str(), 0, &left_two), 0);
    // Killed runs: their descriptors, and so their locks, are gone.
    for (FILE_NEW *killed : {&left_one, &left_two}) {
        file_close(killed->fd);
        file_unlock(killed->held);
    }
    file_remove_leftovers(dir.c_str(), two);
    EXPECT_EQ(access(left_two.temp.c_str(), F_OK), -1) << "slot 2's leftover stays";
    EXPECT_EQ(access(left_one.temp.c_str(), F_OK), 0) << "slot 1's leftover went with slot 2's";
    file_remove_leftovers(dir.c_str(), one);
    EXPECT_EQ(access(left_one.temp.c_str(), F_OK), -1) << "slot 1's leftover stays";
    EXPECT_EQ(access(live.temp.c_str(), F_OK), 0) << "a temporary being made was removed";
    file_new_abandon(&live);
    EXPECT_EQ(access(live.temp.c_str(), F_OK), -1);
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

// A lock that keeps a write-back out past its wait: the save's own lock byte
// (another zkt-editor), or a lock of another program over the whole save.
// Open-file-description locks of one process conflict as those of two do.
TEST_F(Replaced, ARefusedLockNamesWhoHoldsIt)
{
    struct {
        const char *what;
        off_t start, length;   // 0 length: to the end, and beyond
        const char *said;
    } cases[] = {
        {"the lock byte", INT64_C(1) << 62, 1, "another zkt-editor is writing this save"},
        {"the whole file", 0, 0, "another program holds a lock on this save"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = open(save.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = c.start;
        lock.l_len = c.length;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << strerror(errno);
        SAVE_STATE s;
        ASSERT_TRUE(load_save(save.c_str(), &s).ok);
        s.values[DAZE] = 9;
        said.clear();
        NOTIFY notify;
        notify.say = remember;
        std::string made, warning;
        RESULT r = write_back_with_backup(s, 100, &made, &warning, &notify);
        close(fd);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
        EXPECT_TRUE(read_file(save) == before) << "the save changed";
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("waiting for another"), std::string::npos) << said[0];
    }
}
