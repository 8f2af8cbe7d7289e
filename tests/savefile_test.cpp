// The reader: fields at their offsets, their texts, and what it refuses.
#include <sys/socket.h>
#include <sys/un.h>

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

TEST_F(Reader, FieldsAndTexts)
{
    struct {
        const char *what;
        std::string name_in_file;   // raw bytes for the name field
        int level, xp, points;
        const char *name, *level_text, *xp_text, *points_text;
    } cases[] = {
        {"ordinary", "Rhea", 12, 1234, 7, "Rhea", "12", " 1234", " 7"},
        {"14-byte name, no terminator", "ABCDEFGHIJKLMN", 1, 0, 0,
         "ABCDEFGHIJKLMN", " 1", "    0", " 0"},
        {"longer name is cut at 14", "ABCDEFGHIJKLMNOP", 1, 0, 0,
         "ABCDEFGHIJKLMN", " 1", "    0", " 0"},
        {"empty name", "", 5, 5, 99, "", " 5", "    5", "99"},
        {"level 0xFF", "x", 0xFF, -1, -128, "x", "-1", "   -1", "-128"},
        {"level 100", "x", 100, 32767, 127, "x", "100", "32767", "127"},
        {"level 127", "x", 127, 10000, 10, "x", "127", "10000", "10"},
        {"xp 0x8000", "x", -128, 0x8000, -5, "x", "-128", "-32768", "-5"},
        {"xp 5", "x", 0, 5, 0, "x", " 0", "    5", " 0"},
    };
    for (const auto &c : cases) {
        SAVE_FIXTURE f;
        f.name = c.name_in_file;
        f.level = c.level;
        f.xp = c.xp;
        f.xp_points = c.points;
        save_path = make_save("save.dat", f);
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
        {sock, "No such device or address"},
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
    std::string locked = make_save("locked.dat");
    std::string open_one = make_save("open.dat");
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
    ASSERT_EQ(chmod(open_one.c_str(), 0644), 0);

    RESULT r = as_nobody([&] { return check_save_file(locked.c_str()); });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("cannot open \"" + locked + "\" for reading: Permission denied"),
              std::string::npos) << r.message;

    // The control: the same child can read a file that is open to it, so the
    // refusal above came from the mode and not from the harness.
    r = as_nobody([&] {
        save_path = open_one;
        return load_save_fields();
    });
    EXPECT_TRUE(r.ok) << r.message;
}
