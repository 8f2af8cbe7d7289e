// The reader: fields at their offsets, their texts, and what it refuses.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>

#include "fault_seam.h"
#include "system/fileio.h"
#include "savefile/le16.h"
#include "testutil.h"

TEST(Le16, BoundariesRoundTrip)
{
    struct { int16_t value; unsigned char lo, hi; } cases[] = {
        {0, 0x00, 0x00}, {1, 0x01, 0x00}, {255, 0xFF, 0x00}, {256, 0x00, 0x01},
        {32767, 0xFF, 0x7F}, {-32768, 0x00, 0x80}, {-1, 0xFF, 0xFF}, {-256, 0x00, 0xFF},
    };
    for (const auto &c : cases) {
        unsigned char b[2];
        put_le16(b, c.value);
        EXPECT_EQ(b[0], c.lo) << c.value;
        EXPECT_EQ(b[1], c.hi) << c.value;
        EXPECT_EQ(get_le16(b), c.value);
    }
}

class Reader : public ScratchDir {};

// Writes n bytes into the file at offset, as they are.
static void write_at(const std::string &path, int64_t offset, const void *bytes, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(pwrite(fd, bytes, n, offset), static_cast<ssize_t>(n)) << strerror(errno);
    close(fd);
}

TEST_F(Reader, FieldsAndTexts)
{
    struct {
        const char *what;
        const char *name_in_file;   // written from byte 26224 on with its NUL,
                                    // past the 14-byte field when longer
        int level, xp, points;
        const char *name, *level_text, *xp_text, *points_text;
    } cases[] = {
        {"ordinary", "Rhea", 12, 1234, 7, "Rhea", "12", " 1234", " 7"},
        {"14-byte name, its NUL past the field", "ABCDEFGHIJKLMN", 1, 0, 0,
         "ABCDEFGHIJKLMN", " 1", "    0", " 0"},
        {"longer name: the field holds its first 14 bytes, more text follows",
         "ABCDEFGHIJKLMNOPQ", 1, 0, 0, "ABCDEFGHIJKLMN", " 1", "    0", " 0"},
        {"empty name", "", 5, 5, 99, "", " 5", "    5", "99"},
        {"level 0xFF", "x", 0xFF, -1, -128, "x", "-1", "   -1", "-128"},
        {"level 100", "x", 100, 32767, 127, "x", "100", "32767", "127"},
        {"level 127", "x", 127, 10000, 10, "x", "127", "10000", "10"},
        {"xp 0x8000", "x", -128, 0x8000, -5, "x", "-128", "-32768", "-5"},
        {"xp 5", "x", 0, 5, 0, "x", " 0", "    5", " 0"},
    };
    for (const auto &c : cases) {
        SAVE_FIXTURE f;
        f.level = c.level;
        f.xp = c.xp;
        f.xp_points = c.points;
        save_path = make_save("save.dat", f);
        // The name's bytes go in directly: the fixture maker cuts at 14.
        ASSERT_NO_FATAL_FAILURE(
            write_at(save_path, NAME_OFFSET, c.name_in_file, strlen(c.name_in_file) + 1));
        RESULT r = load_save_fields();
        ASSERT_TRUE(r.ok) << c.what << ": " << r.message;
        format_hero_texts();
        EXPECT_STREQ(hero.name, c.name) << c.what;
        EXPECT_STREQ(level_text, c.level_text) << c.what;
        EXPECT_STREQ(xp_text, c.xp_text) << c.what;
        EXPECT_STREQ(xp_points_text, c.points_text) << c.what;
    }
}

TEST_F(Reader, StatBlockDecodedLowByteFirstAndNothingElse)
{
    SAVE_FIXTURE f;   // filler is random, so every entry is some value
    save_path = make_save("save.dat", f);
    BYTES b = read_file(save_path);
    ASSERT_TRUE(load_save_fields().ok);
    for (int k = 0; k < STAT_COUNT; k++) {
        int expect = static_cast<int16_t>(b[STAT_BLOCK_OFFSET + 2 * k] |
                                          b[STAT_BLOCK_OFFSET + 2 * k + 1] << 8);
        ASSERT_EQ(stat_values[k], expect) << "entry " << k;
    }
    EXPECT_EQ(read_file(save_path), b);   // reading changed nothing
}

TEST_F(Reader, SmallestSaveLoads)
{
    SAVE_FIXTURE f;
    f.size = SAVE_MIN_SIZE;
    f.xp_points = -7;
    save_path = make_save("save.dat", f);
    RESULT r = load_save_fields();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(hero.xp_points, -7);
}

TEST_F(Reader, RefusesWhatIsNotASave)
{
    SAVE_FIXTURE small;
    small.size = SAVE_MIN_SIZE - 1;
    std::string short_file = make_save("short.dat", small);
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string sock = path("sock");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    struct { std::string path; const char *reason; } cases[] = {
        {path("missing.dat"), "No such file or directory"},
        {dir, "it is a directory, not a regular file"},
        {fifo, "it is a FIFO, not a regular file"},   // must not block
        {"/dev/zero", "it is a character device, not a regular file"},
        {sock, "it is a socket, not a regular file"},
        {short_file, "too short to be a save: it holds 27834 bytes, a save at least 27835"},
    };
    for (const auto &c : cases) {
        RESULT check = check_save_file(c.path.c_str());
        save_path = c.path;
        RESULT load = load_save_fields();
        for (const RESULT &r : {check, load}) {
            EXPECT_FALSE(r.ok) << c.path;
            EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
            EXPECT_NE(r.message.find("\"" + c.path + "\""), std::string::npos) << r.message;
        }
    }
    close(s);
}

TEST_F(Reader, UnreadableFileIsRefusedForRealAndReadableOneIsNot)
{
    std::string why = why_not_root();
    if (!why.empty()) GTEST_SKIP() << "a child as user nobody " << why;
    std::string locked = make_save("locked.dat");
    std::string open_one = make_save("open.dat");
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
    ASSERT_EQ(chmod(open_one.c_str(), 0644), 0);

    for (const char *step : {"check", "load"}) {
        RESULT r = as_nobody(step, locked);
        EXPECT_FALSE(r.ok) << step;
        EXPECT_NE(r.message.find("cannot open \"" + locked + "\" for reading: Permission denied"),
                  std::string::npos) << step << ": " << r.message;

        // The control: the same child can read a file that is open to it, so
        // the refusal above came from the mode and not from the harness.
        r = as_nobody(step, open_one);
        EXPECT_TRUE(r.ok) << step << ": " << r.message;
    }
}

// The bytes of a regular file; nothing for anything else (a FIFO would block).
static BYTES regular_bytes(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_file(p) : BYTES();
}

static bool put_save(const std::string &p, uint32_t seed)
{
    SAVE_FIXTURE f;
    f.seed = seed;
    return write_save_fixture(p.c_str(), f).ok;
}

// What the folder's inotify watch reports as opened since the last call.
static std::vector<std::string> opened_names(int watch)
{
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(watch, buf, sizeof buf)) > 0)
        for (char *p = buf; p < buf + n;) {
            const inotify_event *e = reinterpret_cast<inotify_event *>(p);
            if (e->len && (e->mask & IN_OPEN)) names.push_back(e->name);
            p += sizeof *e + e->len;
        }
    return names;
}

// The check, the load and the write-back look at the path before opening it:
// what is not a regular file is refused without ever being opened (a FIFO's
// writer would wake, a tape would rewind). The folder's watch sees every
// open; the save is the control that it does.
TEST_F(Reader, WhatIsNotARegularFileIsNeverOpened)
{
    struct {
        const char *name;
        std::function<bool(const std::string &)> make;
        const char *reason;   // empty: a save, opened and accepted
    } cases[] = {
        {"save.dat", [](const std::string &p) { return put_save(p, 1); }, ""},
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; },
         "it is a FIFO, not a regular file"},
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; },
         "it is a directory, not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = path(c.name);
        ASSERT_TRUE(c.make(p));
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The closes too: identical events in a row would be merged into one.
        ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_CLOSE), 0);

        RESULT check = check_save_file(p.c_str());
        save_path = p;
        RESULT load = load_save_fields();
        stat_values[0] = static_cast<int16_t>(loaded_stat_values[0] + 1);   // an edit
        RESULT back = write_back_stats();
        std::vector<std::string> opened = opened_names(watch);
        close(watch);

        bool is_save = c.reason[0] == '\0';
        for (const RESULT &r : {check, load, back}) {
            EXPECT_EQ(r.ok, is_save) << r.message;
            // The save's empty reason is found in any message: it must have none.
            if (is_save)
                EXPECT_EQ(r.message, "");
            else
                EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
        }
        // The save is opened by all three; the others by none.
        EXPECT_EQ(opened, is_save ? std::vector<std::string>(3, c.name)
                                  : std::vector<std::string>());
    }
}

// Something put at the path between the look and the open is refused: what
// was opened must be the very file looked at (same device and inode). A FIFO
// swapped in is opened (non-blocking, so the open cannot hang) and refused
// before any byte is read from it or written to it: the test holds both of
// its ends with bytes waiting in it, which must still be all it holds.
// The swap is made by the file layer's fault seam as the open is about to be
// made, after the look.
static std::string swap_in_from, swap_in_at;
static int swap_in(const char *operation)
{
    if (strcmp(operation, "open") == 0 && rename(swap_in_from.c_str(), swap_in_at.c_str()) != 0)
        ADD_FAILURE() << "could not swap";
    return 0;
}

TEST_F(Reader, FileSwappedBetweenLookAndOpenIsRefused)
{
    struct {
        const char *what;
        std::function<bool(const std::string &)> make;   // what is swapped in
        const char *reason;
    } cases[] = {
        {"another save", [](const std::string &p) { return put_save(p, 99); },
         "was replaced by another file while it was being opened; try again"},
        {"a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; },
         "it is a FIFO, not a regular file"},
    };
    save_path = path("save.dat");
    swap_in_from = path("other");
    for (const auto &c : cases) {
        for (int step = 0; step < 3; step++) {
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(step));
            unlink(save_path.c_str());
            ASSERT_TRUE(put_save(save_path, 1));
            ASSERT_TRUE(load_save_fields().ok);
            stat_values[0] = static_cast<int16_t>(loaded_stat_values[0] + 1);   // an edit
            ASSERT_TRUE(c.make(swap_in_from));
            BYTES swapped = regular_bytes(swap_in_from);
            static const std::string waiting = "bytes waiting in the FIFO";
            int fifo = -1;
            struct stat st;
            if (stat(swap_in_from.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                fifo = open(swap_in_from.c_str(), O_RDWR | O_NONBLOCK);
                ASSERT_GE(fifo, 0) << strerror(errno);
                ASSERT_EQ(write(fifo, waiting.data(), waiting.size()),
                          static_cast<ssize_t>(waiting.size()));
            }

            swap_in_at = save_path;
            file_fault = swap_in;
            RESULT r = step == 0 ? check_save_file(save_path.c_str())
                       : step == 1 ? load_save_fields()
                                   : write_back_stats();
            file_fault = nullptr;
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.message.find("\"" + save_path + "\" "), std::string::npos) << r.message;
            EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
            if (fifo < 0) {
                // What was swapped in was not written.
                EXPECT_EQ(regular_bytes(save_path), swapped);
            } else {
                // Nothing read from the FIFO, nothing written into it.
                char held[256];
                ssize_t n = read(fifo, held, sizeof held);
                close(fifo);
                EXPECT_EQ(std::string(held, n > 0 ? static_cast<size_t>(n) : 0), waiting);
            }
        }
    }
}

// The fields out of a save's bytes (a stream read whole) are those the file
// reader reads at their offsets: one decoder, one table. Too few bytes are
// refused as a short file is, naming where they came from.
TEST_F(Reader, FieldsFromBytesAreTheFileReadersFields)
{
    struct { const char *what; int64_t size; uint32_t seed; } cases[] = {
        {"the smallest save", SAVE_MIN_SIZE, 2},
        {"a save as the game writes it", 28672, 3},
        {"a longer one", 3 * 28672 + 5, 4},
        {"one byte short", SAVE_MIN_SIZE - 1, 5},
        {"nothing", 0, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SAVE_FIXTURE f;
        f.size = c.size;
        f.seed = c.seed;
        f.name = "Zo\xeb" "abcdefghijklm";
        f.level = -3 - static_cast<int>(c.seed);
        f.xp = -30000 + static_cast<int>(c.seed);
        f.xp_points = 100 + static_cast<int>(c.seed);
        std::string p = make_save("save.dat", f);
        BYTES b = read_file(p);
        HERO_SUMMARY from_file, from_bytes;
        int16_t file_values[STAT_COUNT], byte_values[STAT_COUNT];
        RESULT by_file = read_save_fields(p.c_str(), &from_file, file_values);
        RESULT by_bytes = save_fields_from_bytes(std::string(b.begin(), b.end()), "the bytes",
                                                 &from_bytes, byte_values);
        ASSERT_EQ(by_bytes.ok, by_file.ok) << by_bytes.message;
        if (!by_file.ok) {
            EXPECT_EQ(by_bytes.message, "the bytes is too short to be a save: it holds " +
                                            std::to_string(c.size) +
                                            " bytes, a save at least 27835");
            continue;
        }
        EXPECT_EQ(memcmp(&from_bytes, &from_file, sizeof from_file), 0);
        EXPECT_EQ(memcmp(byte_values, file_values, sizeof file_values), 0);
        EXPECT_STREQ(from_bytes.name, "Zo\xeb" "abcdefghijk");
        EXPECT_EQ(from_bytes.xp, f.xp);
    }
}

// A stream is read from where it stands to its end, and never past one
// byte more than the most asked for: the rest stays in the pipe.
TEST(Stream, ReadWholeButNeverPastTheMost)
{
    struct { size_t written, most, read; } cases[] = {
        {0, 1000, 0}, {999, 1000, 999}, {1000, 1000, 1000}, {1001, 1000, 1001},
        {50000, 1000, 1001}, {200000, 150000, 150001}, {60000, 100000, 60000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("written " + std::to_string(c.written) + ", most " + std::to_string(c.most));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::string sent(c.written, '\0');
        for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<char>(i * 7 + i / 251);
        std::thread writer([&] {
            size_t at = 0;
            while (at < sent.size()) {
                ssize_t n = write(p[1], sent.data() + at, sent.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            close(p[1]);
        });
        std::string got;
        int err = file_read_stream(p[0], c.most, &got);
        // what is left unread is still in the pipe
        std::string rest;
        char buf[65536];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
        writer.join();
        close(p[0]);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(got.size(), c.read);
        EXPECT_TRUE(got == sent.substr(0, c.read));
        EXPECT_TRUE(rest == sent.substr(c.read)) << rest.size() << " bytes left in the pipe";
    }
}

// A save that a command only reads comes also through a FIFO, opened for
// reading blocking as cat opens it (its writer may come later), and through
// a pipe's /dev/fd/N, as a process substitution gives it; read whole, its
// fields decoded from the bytes. A short one is refused as a short file is.
TEST_F(Reader, SaveThroughAFifoOrAPipe)
{
    SAVE_FIXTURE f;
    f.seed = 9;
    f.stats = {{50, 4321}, {92, -7}};
    std::string saved = make_save("save.dat", f);
    BYTES whole = read_file(saved);
    HERO_SUMMARY want;
    int16_t want_values[STAT_COUNT];
    ASSERT_TRUE(read_save_fields(saved.c_str(), &want, want_values).ok);
    struct { const char *what; bool fifo; size_t bytes; const char *says; } cases[] = {
        {"a FIFO", true, whole.size(), ""},
        {"a pipe's /dev/fd/N", false, whole.size(), ""},
        {"a short FIFO", true, 100, "\" is too short to be a save: it holds 100 bytes"},
        {"an empty pipe", false, 0, "\" is too short to be a save: it holds 0 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name;
        int p[2] = {-1, -1};
        if (c.fifo) {
            name = path("save.fifo");
            unlink(name.c_str());
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(pipe(p), 0);
            name = "/dev/fd/" + std::to_string(p[0]);
        }
        EXPECT_TRUE(save_is_stream(name.c_str()));
        // The FIFO's writer opens it only once the reader is waiting in
        // its open (or at once, for the pipe); it gives up once the reader
        // is done without it.
        std::atomic<bool> reader_done(false);
        std::thread writer([&] {
            int fd = p[1];
            while (c.fifo && (fd = open(name.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
                if (errno != ENXIO || reader_done) return;   // ENXIO: no reader yet
                usleep(1000);
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (write(fd, whole.data(), c.bytes) != static_cast<ssize_t>(c.bytes))
                ADD_FAILURE() << "the writer: " << strerror(errno);
            close(fd);
        });
        HERO_SUMMARY got;
        int16_t values[STAT_COUNT];
        RESULT r = read_save_fields_or_stream(name.c_str(), &got, values);
        reader_done = true;
        writer.join();
        if (p[0] >= 0) close(p[0]);
        EXPECT_EQ(r.ok, c.says[0] == '\0') << r.message;
        if (!r.ok) {
            EXPECT_NE(r.message.find("\"" + name + c.says), std::string::npos) << r.message;
            continue;
        }
        EXPECT_EQ(memcmp(&got, &want, sizeof want), 0);
        EXPECT_EQ(memcmp(values, want_values, sizeof values), 0);
    }
    // A regular file is no stream, and read as ever.
    EXPECT_FALSE(save_is_stream(saved.c_str()));
    EXPECT_TRUE(save_is_stream("-"));
    EXPECT_FALSE(save_is_stream(path("gone.dat").c_str()));
}
