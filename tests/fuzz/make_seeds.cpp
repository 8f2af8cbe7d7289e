// Writes starting inputs for fuzz_core into a directory: saves of lengths
// around the two limits, in both image forms, with edits that cross the
// 16-bit wrap. See fuzz_core.cpp for the input layout.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const unsigned NAME_AT = 26224, LEVEL_AT = 27346, BLOCK_AT = 27390;
const unsigned XP_AT = 27830, XP_POINTS_AT = 27834;
const unsigned OVERLAY_OFFSET = NAME_AT - 16;

typedef std::vector<unsigned char> BYTES;

void put16(BYTES &b, unsigned at, int value)
{
    b[at] = static_cast<unsigned char>(value & 0xFF);
    b[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// A save image of the given length, with fields set where they fit.
BYTES image_of(unsigned length)
{
    BYTES b(length, 0x5A);
    auto fits = [&](unsigned at, unsigned n) { return at + n <= length; };
    const char name[] = "FUZZED HERO";
    if (fits(NAME_AT, 14))
        for (unsigned i = 0; i < 14; i++)
            b[NAME_AT + i] = i < sizeof name ? name[i] : 0;
    if (fits(LEVEL_AT, 1)) b[LEVEL_AT] = 12;
    const int values[] = {32767, -32768, 0, -1, 1, 99, 100, -100};
    for (unsigned k = 0; k < 93; k++)
        if (fits(BLOCK_AT + 2 * k, 2)) put16(b, BLOCK_AT + 2 * k, values[k % 8]);
    if (fits(XP_AT, 2)) put16(b, XP_AT, -12345);
    if (fits(XP_POINTS_AT, 1)) b[XP_POINTS_AT] = 0x80;
    return b;
}

// Edits: raise and lower on rows over the whole range, some checked at once.
BYTES some_edits()
{
    BYTES e;
    for (unsigned row = 0; row < 64; row += 3) e.push_back(row);
    for (unsigned row = 1; row < 64; row += 5) e.push_back(0x40 | row);
    e.push_back(0x80 | 0);
    e.push_back(0xC0 | 63);
    return e;
}

BYTES input_of(unsigned length, bool literal, const BYTES &edits)
{
    BYTES image = image_of(length);
    unsigned word = literal ? 0x8000 : length;
    BYTES in = {static_cast<unsigned char>(word & 0xFF),
                static_cast<unsigned char>(word >> 8), 0x5A,
                static_cast<unsigned char>(edits.size())};
    in.insert(in.end(), edits.begin(), edits.end());
    if (literal) {
        in.insert(in.end(), image.begin(), image.end());
    } else if (length > OVERLAY_OFFSET) {
        in.insert(in.end(), image.begin() + OVERLAY_OFFSET, image.end());
    }
    return in;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const unsigned lengths[] = {0, 1, 26000, 27575, 27576, 27834, 27835, 28000};
    int n = 0;
    for (unsigned length : lengths)
        for (int literal = 0; literal < 2; literal++)
            for (int edited = 0; edited < 2; edited++) {
                BYTES in = input_of(length, literal, edited ? some_edits() : BYTES());
                std::string path = std::string(argv[1]) + "/seed-" +
                                   std::to_string(n++);
                FILE *f = fopen(path.c_str(), "wb");
                if (!f || fwrite(in.data(), 1, in.size(), f) != in.size() ||
                    fclose(f) != 0) {
                    perror(path.c_str());
                    return 1;
                }
            }
    return 0;
}
