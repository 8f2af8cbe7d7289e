// Synthetic saves for tests: the five fields as given, every other byte
// pseudo-random from a seed, so that a stray write shows.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "system/result.h"

struct SAVE_FIXTURE {
    int64_t size = 28672;
    std::string name = "Tester";   // at most 14 bytes go into the file
    int level = 12;
    int xp = 1234;
    int xp_points = 7;
    std::vector<std::pair<int, int>> stats;   // entry, value; others random
    uint32_t seed = 1;
};

std::vector<unsigned char> make_save_bytes(const SAVE_FIXTURE &f);
RESULT write_save_fixture(const char *path, const SAVE_FIXTURE &f);
