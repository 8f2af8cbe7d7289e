// The commands' logic without a window, as tables: the quoting of what
// reaches a terminal, the suggestions, the changes between two saves and
// their one JSON shape, --set's settings (tried with --dry-run, and
// written), --show of several saves, --fields.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "backup/backup.h"
#include "backup/backup_own.h"
#include "commands/json.h"
#include "commands/commands_own.h"
#include "system/quote.h"
#include "stats/stats.h"
#include "tests/testutil.h"

TEST(Quote, TextsAsATerminalGetsThem)
{
    const struct {
        std::string text, quoted, shown, message, json;
    } cases[] = {
        // text                  c_quoted                    shown_text             safe_message
        //                       json_string
        {"Tester",               "\"Tester\"",               "Tester",              "Tester",
                                 "\"Tester\""},
        {"Zo\xc3\xab",           "\"Zo\xc3\xab\"",           "Zo\xc3\xab",          "Zo\xc3\xab",
                                 "\"Zo\xc3\xab\""},
        {"Z\nLevel:9\033[31m",   "\"Z\\nLevel:9\\033[31m\"", "\"Z\\nLevel:9\\033[31m\"",
                                                                                    "Z\\nLevel:9\\033[31m",
                                 "\"Z\\u000aLevel:9\\u001b[31m\""},
        {"Zo\xeb",               "\"Zo\\353\"",              "\"Zo\\353\"",         "Zo\\353",
                                 "\"Zo\\ufffd\""},
        {"a\"b\\c",              "\"a\\\"b\\\\c\"",          "\"a\\\"b\\\\c\"",     "a\"b\\c",
                                 "\"a\\\"b\\\\c\""},
        {"ab\xc3",               "\"ab\\303\"",              "\"ab\\303\"",         "ab\\303",
                                 "\"ab\\ufffd\""},
        {"\xc2\x9b" "2J",        "\"\\302\\2332J\"",         "\"\\302\\2332J\"",    "\\302\\2332J",
                                 "\"\\u009b2J\""},
        {"a\xc2\x85" "b",        "\"a\\302\\205b\"",         "\"a\\302\\205b\"",    "a\\302\\205b",
                                 "\"a\\u0085b\""},
        {"x\x7fy\tz\a",          "\"x\\177y\\tz\\a\"",       "\"x\\177y\\tz\\a\"",  "x\\177y\\tz\\a",
                                 "\"x\\u007fy\\u0009z\\u0007\""},
        {"1\xe2\x80\xa8" "2\xe2\x80\xa9", "\"1\xe2\x80\xa8" "2\xe2\x80\xa9\"", "1\xe2\x80\xa8" "2\xe2\x80\xa9",
                                 "1\xe2\x80\xa8" "2\xe2\x80\xa9", "\"1\\u20282\\u2029\""},
        {"\xed\xa0\x80",          "\"\\355\\240\\200\"",      "\"\\355\\240\\200\"", "\\355\\240\\200",
                                 "\"\\ufffd\\ufffd\\ufffd\""},   // a surrogate: no UTF-8
        {"",                     "\"\"",                     "",                    "",
                                 "\"\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_quoted(c.text), c.quoted) << c.text;
        EXPECT_EQ(shown_text(c.text), c.shown) << c.text;
        EXPECT_EQ(safe_message(c.text), c.message) << c.text;
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
        // what --backups shows, pasted back, is the text again
        std::string back;
        EXPECT_TRUE(c_unquoted(c.quoted, &back) && back == c.text) << c.quoted;
    }
}

// A name a person typed is quoted whole up to QUOTED_NAME_MOST bytes; a
// longer one is cut on a character's boundary and its length said.
TEST(Quote, LongNamesCutOnACharacter)
{
    const std::string a39(39, 'a'), a40(40, 'a');
    std::string newlines;   // 40 newlines, escaped
    for (int i = 0; i < 40; i++) newlines += "\\n";
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"DAZE", "\"DAZE\""},
        {a40, "\"" + a40 + "\""},
        {a40 + "b", "\"" + a40 + "\"... (41 bytes)"},
        {a39 + "\xc3\xab", "\"" + a39 + "\"... (41 bytes)"},          // not inside the ë
        {a39 + "\xeb" "cd", "\"" + a39 + "\\353\"... (42 bytes)"},    // not UTF-8: one byte
        {std::string(1 << 20, '\n'), "\"" + newlines + "\"... (1048576 bytes)"},
    };
    for (const auto &c : cases) EXPECT_EQ(c_quoted_name(c.text), c.quoted) << c.text.size();
}

TEST(Changes, OneShapeForEveryChangedValue)
{
    HERO_SUMMARY a{};
    strcpy(a.name, "Tester");
    a.level = 12;
    int16_t va[STAT_COUNT] = {};
    const struct {
        const char *what;
        std::function<void(HERO_SUMMARY *, int16_t *)> change;
        std::string json, text;
    } cases[] = {
        {"nothing", [](HERO_SUMMARY *, int16_t *) {},
         "\"summary\": {}, \"rows\": [], \"entries\": []", ""},
        {"the level", [](HERO_SUMMARY *s, int16_t *) { s->level = 13; },
         "\"summary\": {\"level\": {\"a\": 12, \"b\": 13}}, \"rows\": [], \"entries\": []",
         "Level: 12 -> 13\n"},
        {"the name", [](HERO_SUMMARY *s, int16_t *) { strcpy(s->name, "Z\n"); },
         "\"summary\": {\"name\": {\"a\": \"Tester\", \"b\": \"Z\\u000a\"}, \"name_hex\": "
         "{\"a\": \"546573746572\", \"b\": \"5a0a\"}}, \"rows\": [], \"entries\": []",
         "Name: \"Tester\" -> \"Z\\n\"\n"},
        {"DAZE", [](HERO_SUMMARY *, int16_t *v) { v[50] = 9; },
         "\"summary\": {}, \"rows\": [{\"list\": 2, \"list_name\": \"spells\", \"position\": 9, "
         "\"label\": \"DAZE\", \"row\": \"DAZE\", \"entry\": 50, \"a\": 0, \"b\": 9}], "
         "\"entries\": []",
         "DAZE: 0 -> 9\n"},
        {"an entry no row shows", [](HERO_SUMMARY *, int16_t *v) { v[8] = -1; },
         "\"summary\": {}, \"rows\": [], \"entries\": [{\"entry\": 8, \"a\": 0, \"b\": -1}]",
         "#8: 0 -> -1\n"},
    };
    for (const auto &c : cases) {
        HERO_SUMMARY b = a;
        int16_t vb[STAT_COUNT];
        memcpy(vb, va, sizeof vb);
        c.change(&b, vb);
        CHANGES changes = changes_between(a, va, b, vb);
        EXPECT_EQ(changes.any, !c.text.empty()) << c.what;
        EXPECT_EQ(json_changes(changes), c.json) << c.what;
        std::string out;
        captured([&] { print_changes(changes, ""); return 0; }, &out);
        EXPECT_EQ(out, c.text) << c.what;
    }
}

class Commands : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        // backups go to the scratch folder, never the user's
        setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    }
};

TEST_F(Commands, SetTriedFirstThenWritten)
{
    SAVE_FIXTURE f;
    f.stats = {{50, 7}};
    const struct {
        std::vector<std::string> settings;
        CHANGE_OUTCOME outcome;    // of the --dry-run
        std::string usage_error;   // a part of it; empty: there is none
        std::string json;          // a part of the --dry-run --json answer; empty: nothing
    } cases[] = {
        {{"DAZE=9"}, CHANGE_NOT_WRITTEN, "",
         "\"row\": \"DAZE\", \"entry\": 50, \"a\": 7, \"b\": 9}"},
        {{"battle (1.14)=3"}, CHANGE_NOT_WRITTEN, "", "\"row\": \"BATTLE (1.14)\", \"entry\": 16"},
        {{"level=-1", "XP=5"}, CHANGE_NOT_WRITTEN, "",
         "\"summary\": {\"level\": {\"a\": 12, \"b\": -1}, \"xp\": {\"a\": 1234, \"b\": 5}}"},
        {{"DAZE=7"}, CHANGE_NOT_WRITTEN, "",
         "\"written\": false, \"backup\": null, \"backup_hex\": null, \"restored_from\": null, "
         "\"restored_from_hex\": null, \"summary\": {}, \"rows\": []"},
        {{"DAZ=1"}, CHANGE_SETTING_WRONG, "did you mean \"DAZE\"?", ""},
        {{"DAZE=32768"}, CHANGE_SETTING_WRONG, "from -32768 to 32767", ""},
        {{"Name=A\nB", "name_hex=41"}, CHANGE_SETTING_WRONG, "Name is set twice", ""},
    };
    for (const auto &c : cases) {
        std::string save = make_save("s.sav", f), out;
        BYTES before = read_file(save);
        CHANGE_RESULT r;
        captured([&] {
            r = set_command(save.c_str(), c.settings, HOW{true, true, ""});
            return 0;
        }, &out);
        EXPECT_EQ(r.outcome, c.outcome) << c.settings[0];
        // An empty part is found in any text: empty expects nothing at all.
        if (c.usage_error.empty())
            EXPECT_EQ(r.message, "") << c.settings[0];
        else
            EXPECT_NE(r.message.find(c.usage_error), std::string::npos) << r.message;
        if (c.json.empty())
            EXPECT_EQ(out, "") << c.settings[0];
        else
            EXPECT_NE(out.find(c.json), std::string::npos) << out;
        EXPECT_EQ(read_file(save), before) << "--dry-run wrote: " << c.settings[0];
        if (c.outcome != CHANGE_NOT_WRITTEN) continue;
        captured([&] {
            r = set_command(save.c_str(), c.settings, HOW{true, false, ""});
            return 0;
        }, &out);
        bool changed = out.find("\"written\": true") != std::string::npos;
        EXPECT_EQ(r.outcome, changed ? CHANGE_WRITTEN : CHANGE_NOT_WRITTEN) << out;
        EXPECT_EQ(changed, read_file(save) != before) << out;
    }
}

// A name a person typed, however long, is answered without suggestions,
// and the message quotes no more than its start.
TEST_F(Commands, LongNamesAnsweredShort)
{
    SAVE_FIXTURE f;
    const std::string mb(1 << 20, 'D'), kb900(900000, 'D'), kb400(400000, 'D');
    const struct {
        const char *what;
        std::vector<std::string> settings;   // for --set; none: --apply of json
        std::string json;
        std::string said;   // a part of the usage error
    } cases[] = {
        {"a row", {mb + "=1"}, "", "no row is named \"DDD"},
        {"a setting without =", {mb}, "", "is no setting"},
        {"an entry", {"#" + std::string(1 << 20, '9') + "=1"}, "", "names no entry"},
        {"a value", {"DAZE=" + mb}, "", "must be a whole number from -32768 to 32767"},
        {"a name's hex", {"name_hex=" + std::string(1 << 20, 'z')}, "", "pairs of hex digits"},
        {"a key of the JSON", {}, "{\"" + kb900 + "\": 1}", "which is no field of a save"},
        {"a row of the JSON", {},
         "{\"rows\": [{\"entry\": 50, \"value\": 1, \"row\": \"" + kb900 + "\"}]}",
         "no row is named \"DDD"},
        {"a key given twice", {}, "{\"" + kb400 + "\": 1, \"" + kb400 + "\": 1}",
         "a second time"},
    };
    for (const auto &c : cases) {
        std::string save = make_save("s.sav", f), out;
        std::string json = path("long.json");
        FILE *file = fopen(json.c_str(), "wb");
        ASSERT_TRUE(file != nullptr);
        fwrite(c.json.data(), 1, c.json.size(), file);
        fclose(file);
        CHANGE_RESULT r;
        captured([&] {
            r = c.settings.empty() ? apply_command(save.c_str(), json.c_str(), HOW{})
                                   : set_command(save.c_str(), c.settings, HOW{});
            return 0;
        }, &out);
        EXPECT_EQ(r.outcome, CHANGE_SETTING_WRONG) << c.what;
        const std::string &wrong = r.message;
        std::string start = c.what + (": " + wrong.substr(0, 400));
        EXPECT_NE(wrong.find(c.said), std::string::npos) << start;
        EXPECT_NE(wrong.find(" bytes)"), std::string::npos) << start;
        EXPECT_EQ(wrong.find("did you mean"), std::string::npos) << c.what;
        EXPECT_LT(wrong.size(), 400u) << c.what;
    }
}

// The core works on the save it is given: two saves held at once, each
// edited and written back with its backup, each file with its own edits
// alone.
TEST_F(Commands, TwoSavesInOneProcess)
{
    SAVE_FIXTURE f;
    f.stats = {{50, 7}};
    std::string paths[2] = {make_save("a.sav", f), make_save("b.sav", f)};
    BYTES before = read_file(paths[0]);
    ASSERT_EQ(read_file(paths[1]), before);
    SAVE_STATE saves[2];
    for (int i = 0; i < 2; i++) ASSERT_TRUE(load_save(paths[i].c_str(), &saves[i]).ok);
    const struct {
        int which, entry, value;
    } edits[] = {{0, 50, 8}, {1, 50, 9}, {1, 0, -5}};
    for (const auto &e : edits) saves[e.which].values[e.entry] = static_cast<int16_t>(e.value);
    for (int i = 0; i < 2; i++) {
        std::string made, warning;
        RESULT r = write_back_with_backup(saves[i], COMMAND_LOCK_WAIT_MS, &made, &warning);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(read_file(made), before) << "the backup of " << paths[i];
    }
    for (int i = 0; i < 2; i++) {
        BYTES want = before;
        for (const auto &e : edits) {
            if (e.which != i) continue;
            size_t at = STAT_BLOCK_OFFSET + 2 * static_cast<size_t>(e.entry);
            want[at] = static_cast<unsigned char>(e.value & 0xFF);
            want[at + 1] = static_cast<unsigned char>((e.value >> 8) & 0xFF);
        }
        EXPECT_EQ(read_file(paths[i]), want) << paths[i];
    }
}

TEST_F(Commands, ShowOfSeveralSavesOneUnreadable)
{
    SAVE_FIXTURE f;
    std::vector<std::string> saves = {make_save("a.sav", f), path("gone.sav"),
                                      make_save("b.sav", f)};
    const struct {
        bool json;
        size_t lines;
        std::string part;
    } cases[] = {
        {true, 3, "{\"schema\": 1, \"file\": \"" + saves[1] + "\", \"file_hex\": null, \"error\": "},
        {false, 2 * (5 + 3 * 2 + STAT_ROW_COUNT + 2 + 29) - 1 + 2, "File:       " + saves[2]},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(captured([&] { return show_command(saves, c.json); }, &out), 1);
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.lines) << out;
        EXPECT_NE(out.find(c.part), std::string::npos) << out;
    }
}

// A copy of the save in its backup folder as earlier versions named it: with
// the size and their checksum, or (without with_sum) with neither. Its name.
static std::string old_backup(const BACKUP_PLACE &place, const std::string &stamp,
                              const BYTES &bytes, bool with_sum)
{
    OLD_CHECKSUM sum;
    old_checksum_add(&sum, bytes.data(), bytes.size());
    char check[64];
    snprintf(check, sizeof check, ".%zu.%016llx", bytes.size(),
             static_cast<unsigned long long>(old_checksum_value(sum)));
    std::string name = "hero.sav." + stamp + (with_sum ? check : "") + ".bak";
    std::ofstream(place.folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return name;
}

// --backups lists every entry of the backup folder but its record and the
// temporaries: the backups, those of earlier versions marked unchecked, and
// what is no backup, with why; in text and in JSON.
TEST_F(Commands, BackupsListsUncheckedOnesAndWhatIsNoBackup)
{
    std::string save = make_save("hero.sav");
    BACKUP_PLACE place;
    ASSERT_TRUE(backup_place(save.c_str(), &place).ok);
    std::string made;
    ASSERT_TRUE(make_backup(place, &made).ok);
    std::string made_name = made.substr(place.folder.size() + 1);
    BYTES bytes = read_file(save);
    std::string old_sum = old_backup(place, "2020-01-01T00-00-00.000Z", bytes, true);
    std::string no_sum = old_backup(place, "2019-01-01T00-00-00.000Z", bytes, false);
    std::string f = place.folder + "/";
    std::string fifo = "hero.sav.2021-01-01T00-00-00.000Z.28672.xxh3-0000000000000000.bak";
    std::string link = "hero.sav.2022-01-01T00-00-00.000Z.bak";
    ASSERT_EQ(mkfifo((f + fifo).c_str(), 0600), 0);
    ASSERT_EQ(symlink(made.c_str(), (f + link).c_str()), 0);
    ASSERT_EQ(mkdir((f + "old").c_str(), 0700), 0);
    std::ofstream(f + "notes.txt") << "mine";
    std::ofstream(f + ".hero.sav.0123456789ab.zkt-tmp") << "a run's temporary";
    const struct {
        std::string name, text, why;   // why: "" for a sound backup
        bool backup;
    } entries[] = {
        {made_name, "", "", true},
        {old_sum, "UNCHECKED", "made by an earlier version, whose checksum misses some changes",
         true},
        {no_sum, "UNCHECKED",
         "named by an earlier version, without a size or checksum to check it by", true},
        {fifo, "not a backup", "a FIFO, not a regular file", false},
        {link, "not a backup", "a symbolic link, not a regular file", false},
        {"old", "not a backup", "a directory, not a regular file", false},
        {"notes.txt", "not a backup", "not named as a backup of \"hero.sav\"", false},
    };
    std::string text, json;
    ASSERT_EQ(captured([&] { return list_backups_command({save}, HOW{false, false, ""}); }, &text),
              0);
    ASSERT_EQ(captured([&] { return list_backups_command({save}, HOW{true, false, ""}); }, &json),
              0);
    EXPECT_EQ(text.find("zkt-tmp"), std::string::npos) << text;
    EXPECT_EQ(text.find("save-path.txt"), std::string::npos) << text;
    JSON_VALUE doc;
    std::string why;
    ASSERT_TRUE(json_read(json, &doc, &why)) << why << ": " << json;
    ASSERT_EQ(doc.kind, JSON_OBJECT);
    std::map<std::string, const JSON_VALUE *> listed;   // name: its object
    std::map<std::string, std::string> keys;            // name: the list it is in
    for (const auto &m : doc.members)
        if (m.first == "backups" || m.first == "not_backups")
            for (const JSON_VALUE &item : m.second.items)
                for (const auto &field : item.members)
                    if (field.first == "name") {
                        listed[field.second.text] = &item;
                        keys[field.second.text] = m.first;
                    }
    EXPECT_EQ(listed.size(), std::size(entries)) << json;
    for (const auto &e : entries) {
        // the text: the entry's line, then (for a backup) its mark below it
        size_t at = text.find(e.name);
        ASSERT_NE(at, std::string::npos) << e.name << " is not listed: " << text;
        std::string rest = text.substr(at, text.find("\n", text.find("\n", at) + 1) - at);
        if (e.text.empty())
            EXPECT_EQ(rest.find("UNCHECKED"), std::string::npos) << rest;
        else
            EXPECT_NE(rest.find(e.text + ": " + e.why), std::string::npos) << rest;
        // the JSON: in its list, with why
        EXPECT_EQ(keys[e.name], e.backup ? "backups" : "not_backups") << e.name;
        std::string said;
        if (listed.count(e.name))
            for (const auto &field : listed[e.name]->members)
                if (field.first == (e.backup ? "unchecked" : "why")) said = field.second.text;
        EXPECT_EQ(said, e.why) << e.name;
    }
}

// --restore of an unchecked backup needs --force; a damaged one, a backup of
// an earlier version whose checksum no longer matches, is refused even so.
TEST_F(Commands, AnUncheckedBackupGoesBackOnlyWithForceADamagedOneNever)
{
    std::string save = make_save("hero.sav");
    BACKUP_PLACE place;
    ASSERT_TRUE(backup_place(save.c_str(), &place).ok);
    std::string made;
    ASSERT_TRUE(make_backup(place, &made).ok);
    BYTES first = read_file(save), damaged = first;
    damaged[100] ^= 1;
    std::string old_sum = old_backup(place, "2020-01-01T00-00-00.000Z", first, true);
    std::string no_sum = old_backup(place, "2019-01-01T00-00-00.000Z", first, false);
    std::string bad = old_backup(place, "2018-01-01T00-00-00.000Z", first, true);
    std::ofstream(place.folder + "/" + bad, std::ios::binary)
        .write(reinterpret_cast<const char *>(damaged.data()),
               static_cast<std::streamsize>(damaged.size()));
    const struct {
        std::string which;
        bool force, restored;
        std::string says;   // a part of the refusal; empty: restored, nothing said
    } cases[] = {
        {old_sum, false, false, "is unchecked: made by an earlier version"},
        {no_sum, false, false, "is unchecked: named by an earlier version"},
        {old_sum, true, true, ""},
        {no_sum, true, true, ""},
        {bad, true, false, "is damaged: its bytes no longer match the checksum"},
        {made.substr(place.folder.size() + 1), false, true, ""},
    };
    for (const auto &c : cases) {
        std::string what = c.which + (c.force ? " --force" : ""), out;
        SAVE_FIXTURE other;
        other.seed = 7;
        ASSERT_TRUE(write_save_fixture(save.c_str(), other).ok);
        BYTES before = read_file(save);
        int status = captured([&] {
            return restore_command(save.c_str(), c.which.c_str(), c.force, HOW{false, true, ""});
        }, &out);
        EXPECT_EQ(status, c.restored ? 0 : 1) << what << " --dry-run: " << out;
        RESTORE_REPORT report;
        RESULT r = restore_backup(save.c_str(), c.which.c_str(), c.force, &report);
        EXPECT_EQ(r.ok, c.restored) << what << ": " << r.message;
        if (c.says.empty())
            EXPECT_EQ(r.message, "") << what;
        else
            EXPECT_NE(r.message.find(c.says), std::string::npos) << what << ": " << r.message;
        EXPECT_EQ(read_file(save), c.restored ? first : before) << what;
    }
}

TEST(Fields, EveryNamedValueOnce)
{
    std::string out;
    ASSERT_EQ(captured([] { return fields_command(true); }, &out), 0);
    // the four fields of the summary, the 64 rows, the 29 entries no row shows
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4 + STAT_ROW_COUNT + 29);
    EXPECT_NE(out.find(", \"label\": \"BATTLE (1.14)\", \"names\": [\"BATTLE (1.14)\", \"1.14\", "
                       "\"#16\"], \"key\": \"entries\", \"entry\": 16"),
              std::string::npos);
    EXPECT_NE(out.find(", \"label\": \"Xp Points\", \"names\": [\"Xp Points\", \"xp_points\"]"),
              std::string::npos);
}

// A setting splits at its first '=': no name --set takes may hold one.
TEST(Fields, NoNameASettingTakesHoldsAnEquals)
{
    std::string out, line, why;
    ASSERT_EQ(captured([] { return fields_command(true); }, &out), 0);
    size_t names = 0;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        JSON_VALUE value;
        ASSERT_TRUE(json_read(out.substr(at, end - at), &value, &why)) << why;
        for (const auto &m : value.members)
            if (m.first == "names")
                for (const JSON_VALUE &name : m.second.items) {
                    names++;
                    EXPECT_EQ(name.text.find('='), std::string::npos) << name.text;
                }
    }
    EXPECT_GT(names, static_cast<size_t>(4 + STAT_ROW_COUNT + 29));
}

// Where no SIGPIPE ends the program (Windows; here it is ignored), standard
// output failing because its reader has gone (EPIPE) ends the output of a
// command that only reads quietly: no message, 0. Not before the command
// says so, never for a command that changed the save (3, as ever), and a
// full disk still fails.
TEST(Output, AReaderGoneEndsAReadOnlyCommandQuietly)
{
    struct {
        const char *what;
        bool reader_may_go;   // end_quietly_when_reader_goes() called before
        const char *out;      // where standard output goes: a pipe without reader, or a file
        bool changed;
        int status;
        const char *says;     // on standard error; empty: nothing
    } cases[] = {
        {"a pipe, any command", false, "pipe", false, 1, "standard output failed"},
        {"a pipe, a command that only reads", true, "pipe", false, 0, ""},
        {"a pipe, the save changed", true, "pipe", true, STATUS_DONE_UNSAID,
         "the save was changed"},
        {"/dev/full, a command that only reads", true, "/dev/full", false, 1,
         "standard output failed"},
    };
    void (*was)(int) = signal(SIGPIPE, SIG_IGN);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reader_may_go) end_quietly_when_reader_goes();   // for the rest of the run
        int out = -1;
        if (strcmp(c.out, "pipe") == 0) {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            close(p[0]);   // the reader has gone
            out = p[1];
        } else {
            out = open(c.out, O_WRONLY);
            ASSERT_GE(out, 0);
        }
        FILE *err = tmpfile();
        fflush(stdout);
        fflush(stderr);
        int saved_out = dup(1), saved_err = dup(2);
        dup2(out, 1);
        dup2(fileno(err), 2);
        // more than stdout's buffer: a write fails before the last flush
        for (int i = 0; i < 2000; i++) printf("line %d of an answer nobody reads\n", i);
        int status = finish_output(c.changed);
        fflush(stderr);
        clearerr(stdout);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
        close(out);
        rewind(err);
        char said[512] = "";
        size_t n = fread(said, 1, sizeof said - 1, err);
        said[n] = '\0';
        fclose(err);
        EXPECT_EQ(status, c.status);
        if (c.says[0] == '\0') EXPECT_STREQ(said, "");
        else EXPECT_NE(strstr(said, c.says), nullptr) << said;
    }
    signal(SIGPIPE, was);
}
