// What the commands share, and nothing outside them uses.
#pragma once
#include <string>

#include "savefile/savefile.h"

// "zkt-editor: MESSAGE" on standard error; 1.
int fail(const std::string &message);
// "zkt-editor: warning: MESSAGE" on standard error, when there is one.
void warn(const std::string &message);
enum {
    // The exit status of a command that changed the save but could not say
    // so: standard output failed after the save was written.
    STATUS_DONE_UNSAID = 3,
};

// Standard output, flushed: 0, or when it failed (a full disk, a closed
// pipe), said on standard error, 1 (nothing was changed) or, when changed,
// STATUS_DONE_UNSAID.
int finish_output(bool changed = false);

// A JSON string: the text's bytes as they are where they are UTF-8, every
// byte that is not written as U+FFFD.
std::string json_string(const std::string &text);
std::string hex_of(const std::string &bytes);
// The name as shown: up to the first NUL, at most 14 bytes.
std::string name_of(const HERO_SUMMARY &summary);
// The summary's fields as JSON members, without braces.
std::string json_summary(const HERO_SUMMARY &s);
// A row's place and names as JSON members, without braces.
std::string json_row(int r);
// Whether some row shows entry k.
bool entry_listed(int k);
// The summary's fields and the stats whose values differ, one line each,
// "    NAME: now -> then", as --diff names them: every entry, the ones no row
// shows as "#N".
void print_changes(const HERO_SUMMARY &now_summary, const int16_t now[STAT_COUNT],
                   const HERO_SUMMARY &then_summary, const int16_t then[STAT_COUNT]);
