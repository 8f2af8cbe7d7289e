// The write-back on real files: only the stat block changes, in place, and
// every failure is reported and leaves the file as it was.
#include <cstring>

#include "fault_seam.h"
#include "savefile/le16.h"
#include "stats/stats.h"
#include "testutil.h"

class WriteBack : public ScratchDir {
protected:
    WINDOW_SAVE w;   // the save as the window edits it

    // Makes a save, loads it, and gives back its bytes as made.
    BYTES load(const char *name, const SAVE_FIXTURE &f = SAVE_FIXTURE())
    {
        std::string made = make_save(name, f);
        RESULT r = load_window_save(made.c_str(), &w);
        EXPECT_TRUE(r.ok) << r.message;
        return read_file(made);
    }
};

// Offsets at which two byte strings differ.
static std::vector<size_t> differences(const BYTES &a, const BYTES &b)
{
    std::vector<size_t> d;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) d.push_back(i);
    return d;
}

TEST_F(WriteBack, NoChangeLeavesFileIdentical)
{
    BYTES before = load("save.dat");
    struct stat st0, st1;
    ASSERT_EQ(stat(w.save.path.c_str(), &st0), 0);
    RESULT r = write_back_save(w.save);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(read_file(w.save.path), before);
    ASSERT_EQ(stat(w.save.path.c_str(), &st1), 0);
    EXPECT_EQ(st0.st_ino, st1.st_ino);
}

TEST_F(WriteBack, OneStepChangesExactlyItsTwoBytes)
{
    for (int row = 0; row < STAT_ROW_COUNT; row++) {
        SAVE_FIXTURE f;
        f.seed = static_cast<uint32_t>(row + 1);
        int k = stat_rows[row].value_index;
        f.stats = {{k, 0x00FF}};   // +1 carries into the high byte
        BYTES before = load("save.dat", f);
        w.current_row = row;
        raise_stat(&w);
        ASSERT_TRUE(write_back_save(w.save).ok);
        BYTES after = read_file(w.save.path);
        ASSERT_EQ(after.size(), before.size());
        std::vector<size_t> expect = {static_cast<size_t>(STAT_BLOCK_OFFSET + 2 * k),
                                      static_cast<size_t>(STAT_BLOCK_OFFSET + 2 * k + 1)};
        ASSERT_EQ(differences(before, after), expect) << "row " << row;
        EXPECT_EQ(after[expect[0]], 0x00);
        EXPECT_EQ(after[expect[1]], 0x01);
    }
}

TEST_F(WriteBack, WrapStoresTwosComplementLowByteFirst)
{
    SAVE_FIXTURE f;
    f.stats = {{0, 32767}, {92, -32768}};
    load("save.dat", f);
    w.current_row = 0;
    raise_stat(&w);
    w.current_row = 63;
    lower_stat(&w);
    ASSERT_TRUE(write_back_save(w.save).ok);
    BYTES after = read_file(w.save.path);
    EXPECT_EQ(after[STAT_BLOCK_OFFSET], 0x00);
    EXPECT_EQ(after[STAT_BLOCK_OFFSET + 1], 0x80);
    EXPECT_EQ(after[STAT_BLOCK_OFFSET + 184], 0xFF);
    EXPECT_EQ(after[STAT_BLOCK_OFFSET + 185], 0x7F);
}

TEST_F(WriteBack, EntriesNoRowShowsComeBackUnchanged)
{
    BYTES before = load("save.dat");
    for (w.current_row = 0; w.current_row < STAT_ROW_COUNT; w.current_row++) raise_stat(&w);
    ASSERT_TRUE(write_back_save(w.save).ok);
    BYTES after = read_file(w.save.path);
    std::vector<bool> shown(STAT_COUNT, false);
    for (const STAT_ROW &row : stat_rows) shown[row.value_index] = true;
    for (int k = 0; k < STAT_COUNT; k++) {
        int16_t was = get_le16(&before[STAT_BLOCK_OFFSET + 2 * k]);
        int16_t now = get_le16(&after[STAT_BLOCK_OFFSET + 2 * k]);
        EXPECT_EQ(now, shown[k] ? static_cast<int16_t>(was + 1) : was) << "entry " << k;
    }
    before.erase(before.begin() + STAT_BLOCK_OFFSET, before.begin() + STAT_BLOCK_END);
    after.erase(after.begin() + STAT_BLOCK_OFFSET, after.begin() + STAT_BLOCK_END);
    EXPECT_EQ(after, before);
}

// An entry set to a value in a save's stat block.
struct ENTRY_VALUE {
    int entry;
    int16_t value;
};

// One step of the user's: +1 or -1 on an entry.
struct STEP {
    int entry;
    int by;
};

// Another program rewrites the save while the editor is open; at close only
// the entries the user changed take the user's values, and a save in which
// nothing was changed is not written at all (its time stamp stays).
TEST_F(WriteBack, OnlyTheUsersChangesGoOverWhatIsOnDisk)
{
    const int16_t LOADED_3 = 300, LOADED_50 = 5000;
    struct {
        const char *what;
        std::vector<STEP> steps;                 // the user's edits, in order
        std::vector<ENTRY_VALUE> on_disk;        // what the other program wrote
        bool name_changed_on_disk;               // a byte outside the block too
        bool written;
        std::vector<ENTRY_VALUE> after;          // the entries that end different
                                                 // from the block on disk at close
    } cases[] = {
        {"nothing edited, nothing changed on disk", {}, {}, false, false, {}},
        {"nothing edited, the disk changed", {}, {{3, 7}, {60, -2}}, true, false, {}},
        {"one entry edited, others changed on disk", {{50, +1}}, {{3, 7}, {60, -2}}, true,
         true, {{50, LOADED_50 + 1}}},
        {"the same entry changed on both sides: the user's value",
         {{50, +1}, {3, -1}}, {{50, 999}, {60, -2}}, false, true,
         {{50, LOADED_50 + 1}, {3, LOADED_3 - 1}}},
        {"raised then lowered: no change", {{50, +1}, {50, -1}}, {{3, 7}}, false, false, {}},
        {"an edit, the disk unchanged", {{3, +1}}, {}, false, true, {{3, LOADED_3 + 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SAVE_FIXTURE f;
        f.stats = {{3, LOADED_3}, {50, LOADED_50}};
        load("save.dat", f);
        for (const STEP &s : c.steps)
            w.save.values[s.entry] = static_cast<int16_t>(w.save.values[s.entry] + s.by);

        BYTES disk = read_file(w.save.path);
        for (const ENTRY_VALUE &e : c.on_disk)
            put_le16(&disk[STAT_BLOCK_OFFSET + 2 * e.entry], e.value);
        if (c.name_changed_on_disk) disk[NAME_OFFSET] = 'Z';
        FILE *out = fopen(w.save.path.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fwrite(disk.data(), 1, disk.size(), out), disk.size());
        ASSERT_EQ(fclose(out), 0);
        // An old time stamp, so that any write shows in it.
        struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, w.save.path.c_str(), old_times, 0), 0);
        struct stat st0, st1;
        ASSERT_EQ(stat(w.save.path.c_str(), &st0), 0);

        RESULT r = write_back_save(w.save);
        ASSERT_TRUE(r.ok) << r.message;

        BYTES expect = disk;
        for (const ENTRY_VALUE &e : c.after)
            put_le16(&expect[STAT_BLOCK_OFFSET + 2 * e.entry], e.value);
        EXPECT_EQ(differences(expect, read_file(w.save.path)), std::vector<size_t>());
        ASSERT_EQ(stat(w.save.path.c_str(), &st1), 0);
        EXPECT_EQ(st1.st_ino, st0.st_ino);
        EXPECT_EQ(st1.st_size, st0.st_size);
        EXPECT_EQ(st1.st_mtim.tv_sec != st0.st_mtim.tv_sec, c.written) << "modification time";
    }
}

TEST_F(WriteBack, LongSaveKeepsItsTail)
{
    SAVE_FIXTURE f;
    f.size = 1 << 20;
    BYTES before = load("save.dat", f);
    w.current_row = 5;
    lower_stat(&w);
    ASSERT_TRUE(write_back_save(w.save).ok);
    BYTES after = read_file(w.save.path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(differences(before, after).size(), 1u + (before[STAT_BLOCK_OFFSET + 10] == 0));
    EXPECT_TRUE(std::equal(before.begin() + STAT_BLOCK_END, before.end(),
                           after.begin() + STAT_BLOCK_END));
}

TEST_F(WriteBack, InodeModeHardLinkAndSymlinkSurvive)
{
    BYTES before = load("save.dat");
    ASSERT_EQ(chmod(w.save.path.c_str(), 0640), 0);
    std::string hard = path("hard.dat"), soft = path("soft.dat");
    ASSERT_EQ(link(w.save.path.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink("save.dat", soft.c_str()), 0);
    struct stat st0;
    ASSERT_EQ(stat(w.save.path.c_str(), &st0), 0);

    std::string real = w.save.path;
    w.save.path = soft;   // the user picked the link
    w.current_row = 0;
    raise_stat(&w);
    ASSERT_TRUE(write_back_save(w.save).ok);

    struct stat st1, lst;
    ASSERT_EQ(stat(real.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(st1.st_mode, st0.st_mode);
    EXPECT_EQ(st1.st_nlink, 2u);
    ASSERT_EQ(lstat(soft.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    BYTES after = read_file(real);
    EXPECT_NE(after, before);
    EXPECT_EQ(read_file(hard), after);
    EXPECT_EQ(differences(before, after).size(), 1u + (before[STAT_BLOCK_OFFSET] == 0xFF));
}

// Each failure: the message says the changes were not saved and why, names
// the path, and the file is as it was (or absent, if it was removed).
TEST_F(WriteBack, FailuresAreReportedAndChangeNothing)
{
    struct {
        const char *what;
        std::function<void(const std::string &)> spoil;
        bool exists;   // whether something is at the path then
        const char *reason;
    } cases[] = {
        {"removed", [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); }, false,
         "No such file or directory"},
        {"shrunk below the block's end",
         [](const std::string &p) { ASSERT_EQ(truncate(p.c_str(), STAT_BLOCK_END - 1), 0); },
         true, "too short to be a save: it holds 27575 bytes, a save at least 27576"},
        {"replaced by a folder",
         [](const std::string &p) {
             ASSERT_EQ(unlink(p.c_str()), 0);
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
         },
         true, "it is a directory, not a regular file"},
        {"replaced by a FIFO",
         [](const std::string &p) {
             ASSERT_EQ(unlink(p.c_str()), 0);
             ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
         },
         true, "it is a FIFO, not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load("save.dat");
        w.current_row = 3;
        raise_stat(&w);
        ASSERT_NO_FATAL_FAILURE(c.spoil(w.save.path));
        struct stat st0;
        bool exists = lstat(w.save.path.c_str(), &st0) == 0;
        ASSERT_EQ(exists, c.exists) << (exists ? "" : strerror(errno));
        BYTES before = exists && S_ISREG(st0.st_mode) ? read_file(w.save.path) : BYTES();

        RESULT r = write_back_save(w.save);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message.rfind("changes not saved: ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("\"" + w.save.path + "\""), std::string::npos) << r.message;

        struct stat st1;
        bool still = lstat(w.save.path.c_str(), &st1) == 0;
        EXPECT_EQ(still, exists) << c.what;
        if (exists && still) {
            EXPECT_EQ(st1.st_ino, st0.st_ino) << c.what;
            EXPECT_EQ(st1.st_mode, st0.st_mode) << c.what;
            EXPECT_EQ(st1.st_size, st0.st_size) << c.what;
            if (S_ISREG(st0.st_mode)) {
                EXPECT_EQ(read_file(w.save.path), before) << c.what;
            }
        }
        std::string cleanup = "rm -rf '" + w.save.path + "'";
        ASSERT_EQ(system(cleanup.c_str()), 0);
    }
}

TEST_F(WriteBack, UnwritableFileIsRefusedForReal)
{
    // Root ignores file modes, so the write-back runs as user nobody on a file
    // that nobody may read but not write. A read-only save that was only
    // looked at is no failure; the control case, a file that nobody may
    // write, proves the harness writes when it is allowed to.
    struct { const char *what; mode_t mode; bool edit; bool ok; bool changed; } cases[] = {
        {"read-only for nobody", 0644, true, false, false},
        {"read-only (0444), nothing edited", 0444, false, true, false},
        {"read-only (0444), edited", 0444, true, false, false},
        {"writable for nobody (control)", 0666, true, true, true},
    };
    std::string why = why_not_root();
    if (!why.empty()) GTEST_SKIP() << "a child as user nobody " << why;
    for (const auto &c : cases) {
        unlink(path("save.dat").c_str());   // the last case's mode may deny its owner
        BYTES before = load("save.dat");
        ASSERT_EQ(chmod(w.save.path.c_str(), c.mode), 0);
        struct stat st0, st1;
        ASSERT_EQ(stat(w.save.path.c_str(), &st0), 0);
        RESULT r = as_nobody(c.edit ? "edit" : "close", w.save.path);
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.message;
        ASSERT_EQ(stat(w.save.path.c_str(), &st1), 0);
        if (c.changed) {
            EXPECT_NE(read_file(w.save.path), before) << c.what;
        } else {
            EXPECT_EQ(read_file(w.save.path), before) << c.what;
            EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec) << c.what;
            EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec) << c.what;
        }
        if (!c.ok) {
            EXPECT_NE(r.message.find("changes not saved: cannot open \"" + w.save.path +
                                     "\" for writing: Permission denied"),
                      std::string::npos) << r.message;
        }
    }
}

TEST_F(WriteBack, ImmutableFileIsRefusedEvenForRoot)
{
    BYTES before = load("save.dat");
    ASSERT_NO_FATAL_FAILURE(make_immutable(w.save.path));
    if (IsSkipped()) return;
    // Only looked at: no failure.
    RESULT looked = write_back_save(w.save);
    EXPECT_TRUE(looked.ok) << looked.message;
    w.current_row = 0;
    raise_stat(&w);
    RESULT r = write_back_save(w.save);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("for writing: Operation not permitted"), std::string::npos)
        << r.message;
    ASSERT_NO_FATAL_FAILURE(clear_immutable(w.save.path));
    EXPECT_EQ(read_file(w.save.path), before);
    // Without the attribute the same write-back goes through.
    EXPECT_TRUE(write_back_save(w.save).ok);
    EXPECT_NE(read_file(w.save.path), before);
}

// A write that fails, and putting the old block back fails too: what the
// message says comes from the bytes read back, not from the failures.
static int writes_seen;
static int fail_writes(const char *operation)   // every write
{
    return strcmp(operation, "write") == 0 ? ENOSPC : 0;
}
static int fail_sync_then_writes(const char *operation)   // the first write goes out
{
    if (strcmp(operation, "sync") == 0) return EIO;
    return strcmp(operation, "write") == 0 && ++writes_seen > 1 ? EIO : 0;
}

TEST_F(WriteBack, APutBackThatFailsIsToldByWhatIsReadBack)
{
    const struct {
        const char *what;
        int (*fault)(const char *);
        bool as_it_was;
        const char *says;   // nullptr: the message tells of no putting back
    } cases[] = {
        {"no write goes out (a full disk under a sparse save)", fail_writes, true, nullptr},
        {"the write went out, its flush failed", fail_sync_then_writes, false,
         "now holds the new values, which may not be on disk"},
    };
    for (const auto &c : cases) {
        BYTES before = load("save.dat");
        w.current_row = 3;
        raise_stat(&w);
        writes_seen = 0;
        file_fault = c.fault;
        bool as_it_was = false;
        RESULT r = write_back_save(w.save, &as_it_was);
        file_fault = nullptr;
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(as_it_was, c.as_it_was) << c.what;
        EXPECT_EQ(r.message.find("part old"), std::string::npos) << c.what << ": " << r.message;
        if (c.says) {
            EXPECT_NE(r.message.find(c.says), std::string::npos) << c.what << ": " << r.message;
        } else {
            EXPECT_EQ(r.message.find("back failed too"), std::string::npos) << r.message;
            EXPECT_EQ(read_file(w.save.path), before) << c.what;
        }
    }
}
