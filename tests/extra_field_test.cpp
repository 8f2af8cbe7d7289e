// A field added by one row of savefile/field_table.h, and nothing else: this
// program is the core compiled over a copy of the table with a row more
// (Gold: 4 bytes, unsigned, at 27600; tests/CMakeLists.txt writes it). Every
// command and the write-back must take the field as they take the others.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "run/command_line.h"
#include "savefile/fields.h"
#include "savefile/le16.h"
#include "system/quote.h"
#include "tests/fault_seam.h"
#include "tests/testutil.h"

enum { GOLD_OFFSET = 27600 };

static uint32_t gold_in(const BYTES &save) { return get_le(&save[GOLD_OFFSET], 4); }

// Every byte but Gold's the same.
static void expect_only_gold_changed(const BYTES &before, const BYTES &after)
{
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); i++) {
        if (i < GOLD_OFFSET || i >= GOLD_OFFSET + 4) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed";
        }
    }
}

class ExtraField : public ScratchDir {
protected:
    std::string save, copy;
    void SetUp() override
    {
        ScratchDir::SetUp();
        // backups go to the scratch folder, never the user's
        setenv("XDG_STATE_HOME", path("state").c_str(), 1);
        // Gold above the largest signed 32-bit number: it reads back unsigned
        BYTES bytes = make_save_bytes(SAVE_FIXTURE());
        put_le(&bytes[GOLD_OFFSET], 4, 3000000000u);
        save = path("s.sav");
        copy = path("copy.sav");
        for (const std::string &p : {save, copy}) {
            FILE *f = fopen(p.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            ASSERT_EQ(fclose(f), 0);
        }
    }
};

TEST_F(ExtraField, ShownListedAndNamedByItsRow)
{
    const struct {
        const char *what;
        std::function<int()> command;
        std::string says;
    } cases[] = {
        {"--show", [&] { return show_command({save}, false); },
         "Xp Points:   7\nGold:       3000000000\n"},
        {"--show --json", [&] { return show_command({save}, true); },
         "\"xp_points\": 7, \"gold\": 3000000000}"},
        {"--fields", [] { return fields_command(false); },
         "Gold             Gold                               gold           -  0 to 4294967295\n"},
        {"--fields --json", [] { return fields_command(true); },
         "{\"schema\": 1, \"label\": \"Gold\", \"names\": [\"Gold\"], \"key\": \"gold\", "
         "\"entry\": null, \"least\": 0, \"most\": 4294967295, \"unit\": null}\n"},
        {"--help", [] { return fputs(usage_text(), stdout) < 0; },
         "Xp (-32768 to 32767),\n                   Gold (0 to 4294967295), Name (1 to 14 "
         "bytes) or name_hex\n"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(captured(c.command, &out), 0) << c.what;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ":\n" << out;
    }
}

TEST_F(ExtraField, SetDiffAndApplyWriteItsFourBytes)
{
    BYTES before = read_file(save);
    std::string out;
    CHANGE_RESULT r = set_command(save.c_str(), {"Gold=4294967296"}, HOW{});
    EXPECT_EQ(r.outcome, CHANGE_SETTING_WRONG);
    EXPECT_NE(r.message.find("Gold must be a whole number from 0 to 4294967295"),
              std::string::npos) << r.message;

    captured([&] {
        r = set_command(save.c_str(), {"gold=4000000001"}, HOW{});
        return 0;
    }, &out);
    EXPECT_EQ(r.outcome, CHANGE_WRITTEN) << r.message;
    EXPECT_NE(out.find("Gold: 3000000000 -> 4000000001\n"), std::string::npos) << out;
    BYTES after = read_file(save);
    EXPECT_EQ(gold_in(after), 4000000001u);
    expect_only_gold_changed(before, after);

    EXPECT_EQ(captured([&] { return diff_command(copy.c_str(), save.c_str(), false); }, &out), 1);
    EXPECT_EQ(out, "Gold: 3000000000 -> 4000000001\n");
    EXPECT_EQ(captured([&] { return diff_command(copy.c_str(), save.c_str(), true); }, &out), 1);
    EXPECT_NE(out.find("\"summary\": {\"gold\": {\"a\": 3000000000, \"b\": 4000000001}}"),
              std::string::npos) << out;

    // --apply of the JSON --show gives, Gold edited in it
    std::string json;
    ASSERT_EQ(captured([&] { return show_command({save}, true); }, &json), 0);
    size_t at = json.find("\"gold\": 4000000001");
    ASSERT_NE(at, std::string::npos) << json;
    json.replace(at, 18, "\"gold\": 7");
    std::string from = path("edited.json");
    FILE *f = fopen(from.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(json.c_str(), f);
    ASSERT_EQ(fclose(f), 0);
    captured([&] {
        r = apply_command(save.c_str(), from.c_str(), HOW{});
        return 0;
    }, &out);
    EXPECT_EQ(r.outcome, CHANGE_WRITTEN) << r.message;
    EXPECT_NE(out.find("Gold: 4000000001 -> 7\n"), std::string::npos) << out;
    after = read_file(save);
    EXPECT_EQ(gold_in(after), 7u);
    expect_only_gold_changed(before, after);

    // a key --apply does not know: the message lists gold among the fields
    f = fopen(from.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("{\"gould\": 1}", f);
    ASSERT_EQ(fclose(f), 0);
    r = apply_command(save.c_str(), from.c_str(), HOW{});
    EXPECT_EQ(r.outcome, CHANGE_SETTING_WRONG);
    EXPECT_NE(r.message.find("(they are name, name_hex, level, xp, xp_points, gold, rows and "
                             "entries, beside schema and file); did you mean \"gold\"?"),
              std::string::npos) << r.message;
}

// The write-back's message names the fields that changed, in the save's
// order (Gold lies before Xp, though its row comes last), and what the run
// left in them: the write went out, its flush failed, and so did putting
// the old bytes back.
static int writes_seen;
static int fail_sync_then_writes(const char *operation)
{
    if (strcmp(operation, "sync") == 0) return EIO;
    return strcmp(operation, "write") == 0 && ++writes_seen > 1 ? EIO : 0;
}

TEST_F(ExtraField, AFailedWriteBackNamesWhatChanged)
{
    const struct {
        uint32_t gold;   // Gold's new value
        bool xp;         // Xp changed too
        std::string says;
    } cases[] = {
        {5, false, "; putting the old Gold back failed too (Input/output error), so the Gold of " +
                    c_quoted(save) + " (bytes 27600 to 27603) now holds its new value, which "
                    "may not be on disk: restore the save from a backup"},
        {9, true, "; putting the old Gold and Xp back failed too (Input/output error), so the Gold "
               "and Xp of " + c_quoted(save) + " (bytes 27600 to 27603 and bytes 27830 to "
               "27831) now hold the new values, which may not be on disk: restore the save "
               "from a backup"},
    };
    for (const auto &c : cases) {
        SAVE_STATE s;
        RESULT r = load_save(save.c_str(), &s);
        ASSERT_TRUE(r.ok) << r.message;
        set_field_number(save_fields[FIELD_GOLD], 0, c.gold, &s.hero, s.values);
        if (c.xp) set_field_number(save_fields[FIELD_XP], 0, 6, &s.hero, s.values);
        writes_seen = 0;
        file_fault = fail_sync_then_writes;
        bool as_it_was = true;
        r = write_back_save(s, &as_it_was);
        file_fault = nullptr;
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(as_it_was);
        EXPECT_EQ(r.message, "changes not saved: cannot flush to disk " + c_quoted(save) +
                                 ": Input/output error" + c.says);
        BYTES now = read_file(save);
        EXPECT_EQ(gold_in(now), c.gold) << "the new Gold, as the message says";
    }
}
