// The nearest known names to one typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/suggest.h"

TEST(Suggest, TheNearestKnownNames)
{
    const std::vector<std::string> options = {"--show", "--set", "--apply", "--diff",
                                              "--backups", "--restore", "--fields"};
    // In these cases a lowercase entry finds uppercase names, several close names are listed in
    // the order given, joined by " or ", and an empty result means nothing was close enough.
    const struct {
        std::string typed;
        std::vector<std::string> known;
        std::string said;
    } cases[] = {
        {"--sho", options, "; did you mean \"--show\"?"},
        {"--stt", options, "; did you mean \"--set\"?"},
        {"--fild", options, "; did you mean \"--fields\"?"},
        {"--frobnicate", options, ""},
        {"daz", {"DAZE", "DEX", "MAJOR HEAL"}, "; did you mean \"DAZE\"?"},
        {"major", {"DAZE", "DEX", "MAJOR HEAL"}, "; did you mean \"MAJOR HEAL\"?"},
        {"battle", {"BATTLE (1.9)", "BATTLE (1.14)", "BATTLEROAR"},
         "; did you mean \"BATTLE (1.9)\" or \"BATTLE (1.14)\" or \"BATTLEROAR\"?"},
        {"x", {"DAZE", "DEX"}, ""},
        {"--showxyz", options, "; did you mean \"--show\"?"},   // as many edits as allowed
        {std::string(1 << 20, 'D'), {"DAZE", "DEX"}, ""},          // turned down at once
    };
    // Only the first 40 characters are printed, so a failure on the megabyte case stays readable.
    for (const auto &c : cases)
        EXPECT_EQ(did_you_mean(c.typed, c.known), c.said) << c.typed.substr(0, 40);
}
