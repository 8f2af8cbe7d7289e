#include "names/suggest.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "system/quote.h"

bool same_letters(const std::string &a, const char *b)
{
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The edits that make one text the other (insert, delete, change, swap two
// neighbours), letters compared in any case.
static size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    auto same = [](char x, char y) {
        return toupper(static_cast<unsigned char>(x)) == toupper(static_cast<unsigned char>(y));
    };
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            size_t best = std::min(d[i - 1][j] + 1, d[i][j - 1] + 1);
            best = std::min(best, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1));
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                best = std::min(best, d[i - 2][j - 2] + 1);
            d[i][j] = best;
        }
    return d[a.size()][b.size()];
}

std::string did_you_mean(const std::string &typed, const std::vector<std::string> &known)
{
    // Near: a few edits away (fewer for a short name), or the start of it.
    size_t most = typed.size() < 4 ? 1 : typed.size() < 8 ? 2 : 3, least = most + 1;
    std::vector<std::string> nearest;
    for (const std::string &k : known) {
        bool starts = typed.size() >= 3 && k.size() > typed.size() &&
                      same_letters(k.substr(0, typed.size()), typed.c_str());
        // Lengths further apart than the edits allowed are never near: a
        // name far longer than any known one costs nothing to turn down.
        size_t apart = typed.size() > k.size() ? typed.size() - k.size() : k.size() - typed.size();
        if (!starts && apart > most) continue;
        size_t d = starts ? 1 : edit_distance(typed, k);
        if (d > most || d > least) continue;
        if (d < least) nearest.clear();
        least = d;
        bool seen = false;
        for (const std::string &n : nearest) seen = seen || n == k;
        if (!seen) nearest.push_back(k);
    }
    if (nearest.empty()) return "";
    std::string text = "; did you mean ";
    for (size_t i = 0; i < nearest.size() && i < 4; i++)
        text += (i ? " or " : "") + c_quoted(nearest[i]);
    return text + "?";
}
