#include "stats/stats.h"

#include <cstdio>
#include <cstring>

STAT_ROW stat_rows[STAT_ROW_COUNT] = {
    // label            entry     row
    {"STR",             0},    //  0  first list: attributes and skills
    {"DEX",             1},    //  1
    {"INT",             2},    //  2
    {"END",             3},    //  3
    {"MELEE",           4},    //  4
    {"MISSILE",         5},    //  5
    {"QUICKACTION",     6},    //  6
    {"PARRY",           7},    //  7
    {"BATTLE",          9},    //  8
    {"MENTAL",          10},   //  9
    {"SK_BLESSING",     11},   // 10
    {"SPELLCRAFT",      12},   // 11
    {"FIRE",            15},   // 12
    {"BATTLE",          16},   // 13  the second "BATTLE", another entry
    {"MAGIC",           17},   // 14
    {"SK_HEAL",         18},   // 15
    {"LEADERSHIP",      20},   // 16
    {"MECHANICS",       21},   // 17
    {"LUCK",            22},   // 18
    {"FIREBOLT",        40},   // 19  second list: spells
    {"ACIDSPRAY",       41},   // 20
    {"SEARER",          42},   // 21
    {"ICE_SPRAY",       43},   // 22
    {"ESSENCE_ORBS",    44},   // 23
    {"ACID_SHOWER",     45},   // 24
    {"KILL",            46},   // 25
    {"AURA_FLAMES",     47},   // 26
    {"DAZE",            50},   // 27
    {"MENTAL_SHIELD",   51},   // 28
    {"UNLOCK",          52},   // 29
    {"TERROR",          53},   // 30
    {"DOMINATE",        54},   // 31
    {"STRONG_DAZE",     55},   // 32
    {"CHARISMA",        56},   // 33
    {"MASS_MADNESS",    57},   // 34
    {"BLESSING",        60},   // 35
    {"PROTECTION",      61},   // 36
    {"ESSNC_SHIELD",    62},   // 37
    {"SPEED",           63},   // 38
    {"MASS_ENERGIZE",   64},   // 39
    {"STEEL_SKIN",      65},   // 40
    {"ESSNCARMOR",      66},   // 41
    {"BATTLEROAR",      67},   // 42
    {"MINORHEAL",       70},   // 43
    {"CURE",            71},   // 44
    {"AUGMENT",         72},   // 45
    {"HEAL",            73},   // 46
    {"GROUPHEAL",       74},   // 47
    {"REMOVEEFFCTS",    75},   // 48
    {"MAJOR HEAL",      76},   // 49
    {"MASSRESTORE",     77},   // 50
    {"FYORA",           80},   // 51  third list: creatures
    {"ROAMER",          81},   // 52
    {"DRAYK",           82},   // 53
    {"DRAGON",          83},   // 54
    {"THAHD",           84},   // 55
    {"CLAWBUG",         85},   // 56
    {"BATTLEALPHA",     86},   // 57
    {"ROTGHROTH",       87},   // 58
    {"ARTILA",          88},   // 59
    {"VLISH",           89},   // 60
    {"GLAAHK",          90},   // 61
    {"GAZER",           91},   // 62
    {"ORNK",            92},   // 63
};

char row_texts[STAT_ROW_COUNT][ROW_TEXT_SIZE];
int current_row;

void build_stat_rows()
{
    refresh_row_texts();
}

void refresh_row_texts()
{
    for (int r = 0; r < STAT_ROW_COUNT; r++)
        snprintf(row_texts[r], ROW_TEXT_SIZE, "%14s = %2d", stat_rows[r].label,
                 static_cast<int>(stat_values[stat_rows[r].value_index]));
}

static void step_stat(int by)
{
    int16_t &v = stat_values[stat_rows[current_row].value_index];
    v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(v) + by));
}

void raise_stat() { step_stat(1); }
void lower_stat() { step_stat(-1); }

ROW_PLACE row_place(int row)
{
    int list = 0;
    while (list + 1 < STAT_LIST_COUNT && row >= stat_lists[list + 1].base) list++;
    return ROW_PLACE{list, row - stat_lists[list].base + 1};
}

static bool label_unique(int row)
{
    for (int r = 0; r < STAT_ROW_COUNT; r++)
        if (r != row && strcmp(stat_rows[r].label, stat_rows[row].label) == 0) return false;
    return true;
}

std::string row_reference(int row)
{
    if (label_unique(row)) return stat_rows[row].label;
    ROW_PLACE place = row_place(row);
    return std::string(stat_rows[row].label) + " (" + std::to_string(place.list + 1) + "." +
           std::to_string(place.line) + ")";
}
