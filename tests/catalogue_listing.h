// The catalogue written out once more, independently of the program's table,
// for the tests and the fuzzer to check it against: the label of each row and
// the stat entry it shows, the three lists one after another.
#pragma once

static const int LISTED_ROWS = 64;

static const char *const listed_labels[LISTED_ROWS] = {
    // first list: attributes and skills
    "STR", "DEX", "INT", "END", "MELEE", "MISSILE", "QUICKACTION", "PARRY",
    "BATTLE", "MENTAL", "SK_BLESSING", "SPELLCRAFT", "FIRE", "BATTLE", "MAGIC",
    "SK_HEAL", "LEADERSHIP", "MECHANICS", "LUCK",
    // second list: spells
    "FIREBOLT", "ACIDSPRAY", "SEARER", "ICE_SPRAY", "ESSENCE_ORBS", "ACID_SHOWER",
    "KILL", "AURA_FLAMES", "DAZE", "MENTAL_SHIELD", "UNLOCK", "TERROR", "DOMINATE",
    "STRONG_DAZE", "CHARISMA", "MASS_MADNESS", "BLESSING", "PROTECTION",
    "ESSNC_SHIELD", "SPEED", "MASS_ENERGIZE", "STEEL_SKIN", "ESSNCARMOR",
    "BATTLEROAR", "MINORHEAL", "CURE", "AUGMENT", "HEAL", "GROUPHEAL",
    "REMOVEEFFCTS", "MAJOR HEAL", "MASSRESTORE",
    // third list: creatures
    "FYORA", "ROAMER", "DRAYK", "DRAGON", "THAHD", "CLAWBUG", "BATTLEALPHA",
    "ROTGHROTH", "ARTILA", "VLISH", "GLAAHK", "GAZER", "ORNK",
};

// The entries the rows show, as runs of consecutive entries taken one row
// after another.
static const struct { int first, count; } listed_entry_runs[] = {
    // first  count
    {0,  8}, {9, 4}, {15, 4}, {20, 3},       // first list (entries 8, 13, 14, 19 skipped)
    {40, 8}, {50, 8}, {60, 8}, {70, 8},      // second list
    {80, 13},                                // third list
};

// Fills entries[0..63]; gives the number of rows the runs cover.
static inline int list_row_entries(int *entries)
{
    int r = 0;
    for (const auto &run : listed_entry_runs)
        for (int i = 0; i < run.count; i++, r++)
            if (r < LISTED_ROWS) entries[r] = run.first + i;
    return r;
}
