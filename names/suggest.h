// The names a person types (options, rows, fields, keys of the JSON):
// matched in any case of letters, and, when one is not known, answered with
// the known names nearest to it.
#pragma once
#include <string>
#include <vector>

// Whether a and b are the same text but for the case of their letters.
bool same_letters(const std::string &a, const char *b);

// "; did you mean "DAZE"?": the known names nearest to one typed (a few
// edits away, in any case of letters, or starting with it), as git
// suggests a command; empty when none is near, as none is to a name longer
// than every known one by more than a few bytes (turned down at once,
// however long).
std::string did_you_mean(const std::string &typed, const std::vector<std::string> &known);
