/*
 * Maps the 64 rows the lists show onto entries of stat_values, formats their texts, steps the
 * current row's value, and turns the names a person types into rows and back. stat_rows gives each
 * row its label and entry, and stat_lists cuts the rows into three consecutive lists, from which a
 * row's list and line are counted both ways. row_texts follow the values only through
 * refresh_row_texts, so a raise or lower shows once that is called again.
 */
#include "stats/stats.h"
#include "names/suggest.h"
#include "system/quote.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

// Labels may repeat (two "BATTLE"), and entries skip numbers, so a row's index here is not its
// entry in stat_values.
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
    // snprintf cuts a text at ROW_TEXT_SIZE - 1 characters, and %14s pads a shorter label on the
    // left: "DAZE" gets ten spaces before it.
    for (int r = 0; r < STAT_ROW_COUNT; r++)
        snprintf(row_texts[r], ROW_TEXT_SIZE, "%14s = %2d", stat_rows[r].label,
                 static_cast<int>(stat_values[stat_rows[r].value_index]));
}

static void step_stat(int by)
{
    int16_t &v = stat_values[stat_rows[current_row].value_index];
    // The sum is taken in int, then cut to 16 bits before the signed cast: 0 - 1 gives 65535, read
    // back as -1, and 32767 + 1 gives -32768.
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
    // Every other row is compared, so a label held by two rows is unique for neither.
    for (int r = 0; r < STAT_ROW_COUNT; r++)
        if (r != row && strcmp(stat_rows[r].label, stat_rows[row].label) == 0) return false;
    return true;
}

std::string row_reference(int row)
{
    // A unique label's reference is the bare label, which find_row resolves by its label search.
    if (label_unique(row)) return stat_rows[row].label;
    ROW_PLACE place = row_place(row);
    return std::string(stat_rows[row].label) + " (" + std::to_string(place.list + 1) + "." +
           std::to_string(place.line) + ")";
}

// "L.N": list L (1 to 3) and its line N (1 up); -1 when not so.
static int row_at_place(const std::string &text)
{
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return -1;
    for (size_t i = 0; i < text.size(); i++)
        if (i != dot && !isdigit(static_cast<unsigned char>(text[i]))) return -1;
    // Caps the list at two digits and the line at three, so atoi gets small numbers. A second dot
    // already failed the digit check.
    if (dot > 2 || text.size() - dot - 1 > 3) return -1;
    int list = atoi(text.substr(0, dot).c_str()) - 1;
    int line = atoi(text.substr(dot + 1).c_str());
    if (list < 0 || list >= STAT_LIST_COUNT || line < 1 || line > stat_lists[list].count)
        return -1;
    return stat_lists[list].base + line - 1;
}

int find_row(const std::string &name, std::string *why,
             const std::vector<std::string> &other_names)
{
    // A place is tried before any label.
    int row = row_at_place(name);
    if (row >= 0) return row;
    for (int r = 0; r < STAT_ROW_COUNT; r++)
        if (same_letters(name, row_reference(r).c_str()) && !label_unique(r)) return r;
    std::vector<int> exact, letters;
    for (int r = 0; r < STAT_ROW_COUNT; r++) {
        if (name == stat_rows[r].label) exact.push_back(r);
        if (same_letters(name, stat_rows[r].label)) letters.push_back(r);
    }
    // Exact matches decide before same_letters matches, so two labels that differ only in case
    // stay apart when one is typed exactly.
    const std::vector<int> &found = exact.empty() ? letters : exact;
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        *why = "no row is named " + c_quoted_name(name) + " (a label as the lists show it, such as "
               "\"DAZE\", or a list and its line, such as \"2.9\")";
        std::vector<std::string> names = other_names;
        // The suggestions come from the caller's other_names and each row's reference.
        for (int r = 0; r < STAT_ROW_COUNT; r++) names.push_back(row_reference(r));
        *why += did_you_mean(name, names);
        return -1;
    }
    *why = c_quoted_name(name) + " names " + std::to_string(found.size()) +
           " rows: say which with";
    for (size_t i = 0; i < found.size(); i++) {
        ROW_PLACE place = row_place(found[i]);
        *why += std::string(i == 0 ? " " : " or ") + "\"" + std::to_string(place.list + 1) +
                "." + std::to_string(place.line) + "\"";
    }
    return -1;
}
