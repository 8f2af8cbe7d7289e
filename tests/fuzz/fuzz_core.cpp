// libFuzzer target over the core: the save reader, the row edits and the
// in-place write-back, on real files.
//
// The input is
//
//   bytes 0-1   length word C, low byte first
//   byte  2     filler F
//   byte  3     edit count E
//   E bytes     edits: bits 0-5 the row (0..63), bit 6 set for lower, clear
//               for raise; bit 7 set to refresh the row texts and check them
//               right after this edit
//   the rest    payload P
//
// Bytes missing at the end read as zero; E is cut to what is there.
//
// If bit 15 of C is set, the save image is P itself ("literal"). Otherwise it
// is C & 0x7FFF bytes of F with P laid over it from OVERLAY_OFFSET on, so a
// payload of under 2 KB reaches every field and the length is chosen freely
// ("overlay").
//
// One run writes the image to a fresh temporary file under $TMPDIR (or /tmp),
// then, with one WINDOW_SAVE kept from run to run as the window keeps one:
//  - check_save_file() and load_window_save() must succeed exactly when the
//    file holds at least SAVE_MIN_SIZE bytes, and give a message exactly when
//    they fail; a load must give the fields as the bytes hold them, and the
//    summary's texts;
//  - the values start from the loaded values; when the load fails but the
//    stat block is in the file, from the block as this harness decodes it;
//    when the block is not in the file, from zeros;
//  - the edits are applied with current_row, raise_stat() and lower_stat(),
//    and the expected values are kept alongside with their own 16-bit wrap;
//  - the row texts must read "%14s = %2d" of the labels and the expected
//    values of the entries listed below (not the program's own table);
//  - write_back_save() must succeed exactly when the block is in the file or
//    the edits changed nothing (then the file is not touched);
//  - read back, the file must keep its length, differ from the image only in
//    the stat block, and hold the expected values there (the unchanged image
//    when the write-back failed).
// Any failed check aborts, for libFuzzer to report. The file is removed at
// the end of every run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "savefile/savefile.h"
#include "stats/stats.h"
#include "tests/catalogue_listing.h"

namespace {

enum {
    HEADER_SIZE = 4,
    LITERAL_BIT = 0x8000,
    LENGTH_MASK = 0x7FFF,
    // The payload starts a little before the name, so that its first bytes
    // land outside every field.
    OVERLAY_OFFSET = NAME_OFFSET - 16,
    EDIT_ROW_MASK = 0x3F,
    EDIT_LOWER = 0x40,
    EDIT_CHECK = 0x80,
};

// These layout values are the harness's own, kept apart from the reader's.
const size_t LOAD_MIN = 27835;
const size_t WRITE_MIN = 27576;
const size_t BLOCK_AT = 27390;
const size_t BLOCK_BYTES = 186;
const size_t ENTRIES = 93;
const size_t NAME_AT = 26224, NAME_BYTES = 14;
const size_t LEVEL_AT = 27346, XP_AT = 27830, XP_POINTS_AT = 27834;

[[noreturn]] void fail(const char *what, long detail = 0)
{
    fprintf(stderr, "fuzz_core: check failed: %s (%ld)\n", what, detail);
    abort();
}

#define CHECK(cond, ...) \
    do { if (!(cond)) fail(#cond, ##__VA_ARGS__); } while (0)

// The catalogue as the editor must show it, from the tests' own listing and
// not from the program's table.
const int ROWS = 64;
static_assert(STAT_ROW_COUNT == ROWS, "the editor shows 64 rows");
int row_entry[ROWS];

// Fills row_entry from the listing.
void fill_row_entries()
{
    int r = ::list_row_entries(row_entry);
    CHECK(r == ROWS, r);
}

std::string temp_dir;

int16_t word_at(const std::vector<unsigned char> &img, size_t at)
{
    unsigned v = img[at] + 256u * img[at + 1];
    return static_cast<int16_t>(v >= 32768 ? static_cast<int>(v) - 65536
                                           : static_cast<int>(v));
}

std::string make_temp_file(const std::vector<unsigned char> &img)
{
    std::string name = temp_dir + "/zkt-fuzz-XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        perror("fuzz_core: mkstemp");
        abort();
    }
    size_t done = 0;
    while (done < img.size()) {
        ssize_t n = write(fd, img.data() + done, img.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            perror("fuzz_core: writing the image");
            abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return std::string(tmpl.data());
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::vector<unsigned char> out;
    int fd = open(path.c_str(), O_RDONLY);
    CHECK(fd >= 0, errno);
    unsigned char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        CHECK(n >= 0, errno);
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return out;
}

void check_row_texts(const WINDOW_SAVE &w, const int16_t *expected)
{
    char want[ROW_TEXT_SIZE + 32];
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        snprintf(want, sizeof want, "%14s = %2d", listed_labels[r],
                 static_cast<int>(expected[row_entry[r]]));
        CHECK(strlen(want) < ROW_TEXT_SIZE, r);
        CHECK(strcmp(w.row_texts[r], want) == 0, r);
    }
}

void check_text(const char *got, const char *format, int value)
{
    char want[32];
    snprintf(want, sizeof want, format, value);
    CHECK(strcmp(got, want) == 0, value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = getenv("TMPDIR");
    temp_dir = dir && *dir ? dir : "/tmp";
    fill_row_entries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };

    // Decode the input.
    unsigned length_word = byte(0) | (byte(1) << 8);
    unsigned char filler = static_cast<unsigned char>(byte(2));
    size_t edit_count = byte(3);
    size_t edits_at = HEADER_SIZE < size ? HEADER_SIZE : size;
    if (edit_count > size - edits_at) edit_count = size - edits_at;
    const uint8_t *edits = data + edits_at;
    const uint8_t *payload = edits + edit_count;
    size_t payload_size = size - edits_at - edit_count;

    std::vector<unsigned char> image;
    if (length_word & LITERAL_BIT) {
        image.assign(payload, payload + payload_size);
    } else {
        image.assign(length_word & LENGTH_MASK, filler);
        for (size_t i = 0; i < payload_size && OVERLAY_OFFSET + i < image.size(); i++)
            image[OVERLAY_OFFSET + i] = payload[i];
    }
    const size_t length = image.size();

    const std::string path = make_temp_file(image);

    // Check and load.
    bool loadable = length >= LOAD_MIN;
    RESULT checked = check_save_file(path.c_str());
    CHECK(checked.ok == loadable, static_cast<long>(length));
    CHECK(checked.ok == checked.message.empty(), static_cast<long>(length));

    // Leave nothing from the last run for a load to be judged by.
    static WINDOW_SAVE w;
    memset(&w.save.hero, 0xA5, sizeof w.save.hero);
    memset(w.save.values, 0xA5, sizeof w.save.values);
    memset(w.level_text, 'x', sizeof w.level_text);
    memset(w.xp_text, 'x', sizeof w.xp_text);
    memset(w.xp_points_text, 'x', sizeof w.xp_points_text);
    RESULT loaded = load_window_save(path.c_str(), &w);
    CHECK(loaded.ok == loadable, static_cast<long>(length));
    CHECK(loaded.ok == loaded.message.empty(), static_cast<long>(length));

    // The values the stat block should hold, kept apart from the save's.
    int16_t expected[ENTRIES] = {};
    bool block_in_file = length >= WRITE_MIN;
    if (block_in_file)
        for (size_t k = 0; k < ENTRIES; k++)
            expected[k] = word_at(image, BLOCK_AT + 2 * k);

    if (loaded.ok) {
        for (size_t i = 0; i < NAME_BYTES; i++)
            CHECK(static_cast<unsigned char>(w.save.hero.name[i]) == image[NAME_AT + i],
                  static_cast<long>(i));
        CHECK(w.save.hero.name[NAME_BYTES] == '\0');
        CHECK(w.save.hero.level == static_cast<int8_t>(image[LEVEL_AT]), w.save.hero.level);
        CHECK(w.save.hero.xp == word_at(image, XP_AT), w.save.hero.xp);
        CHECK(w.save.hero.xp_points == static_cast<int8_t>(image[XP_POINTS_AT]),
              w.save.hero.xp_points);
        for (size_t k = 0; k < ENTRIES; k++)
            CHECK(w.save.values[k] == expected[k], static_cast<long>(k));

        check_text(w.level_text, "%2d", static_cast<int8_t>(image[LEVEL_AT]));
        check_text(w.xp_text, "%5d", word_at(image, XP_AT));
        check_text(w.xp_points_text, "%2d", static_cast<int8_t>(image[XP_POINTS_AT]));
    } else {
        // No load: start from the block as it is in the file, or from zeros
        // when the file does not reach it, as if it had been loaded.
        w.save.path = path;
        memcpy(w.save.values, expected, sizeof expected);
        memcpy(w.save.loaded_values, expected, sizeof expected);
        w.save.loaded_hero = w.save.hero;   // the summary too: nothing of it is edited
    }
    int16_t at_load[ENTRIES];
    memcpy(at_load, expected, sizeof at_load);

    // The edits, with the expected values alongside.
    format_row_texts(&w);
    check_row_texts(w, expected);
    for (size_t i = 0; i < edit_count; i++) {
        int row = edits[i] & EDIT_ROW_MASK;
        bool lower = edits[i] & EDIT_LOWER;
        w.current_row = row;
        if (lower)
            lower_stat(&w);
        else
            raise_stat(&w);
        int v = expected[row_entry[row]] + (lower ? -1 : 1);
        if (v > 32767) v -= 65536;
        if (v < -32768) v += 65536;
        expected[row_entry[row]] = static_cast<int16_t>(v);
        for (size_t k = 0; k < ENTRIES; k++)
            CHECK(w.save.values[k] == expected[k], static_cast<long>(k));
        if (edits[i] & EDIT_CHECK) {
            format_row_texts(&w);
            check_row_texts(w, expected);
        }
    }
    format_row_texts(&w);
    check_row_texts(w, expected);

    // Write back and read the file again. With no net change nothing is
    // written, whatever the file.
    bool changed = memcmp(expected, at_load, sizeof expected) != 0;
    RESULT written = write_back_save(w.save);
    CHECK(written.ok == (block_in_file || !changed), static_cast<long>(length));
    CHECK(written.ok == written.message.empty(), static_cast<long>(length));
    for (size_t k = 0; k < ENTRIES; k++)
        CHECK(w.save.values[k] == expected[k], static_cast<long>(k));

    std::vector<unsigned char> after = read_file(path);
    CHECK(after.size() == length, static_cast<long>(after.size()));
    for (size_t i = 0; i < length; i++) {
        unsigned char want = image[i];
        if (written.ok && changed && i >= BLOCK_AT && i < BLOCK_AT + BLOCK_BYTES) {
            uint16_t v = static_cast<uint16_t>(expected[(i - BLOCK_AT) / 2]);
            want = static_cast<unsigned char>((i - BLOCK_AT) % 2 ? v >> 8 : v & 0xFF);
        }
        CHECK(after[i] == want, static_cast<long>(i));
    }

    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        CHECK(strcmp(stat_rows[r].label, listed_labels[r]) == 0, r);
        CHECK(stat_rows[r].value_index == row_entry[r], r);
    }

    unlink(path.c_str());
    return 0;
}
