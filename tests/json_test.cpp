// The JSON reader of --apply: what it takes, and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "commands/json.h"

TEST(Json, ReadsWhatItIsGiven)
{
    JSON_VALUE v;
    std::string why;
    ASSERT_TRUE(json_read(" {\"a\": [1, -2, 3.5, 1e3, true, null, \"x\\n\\u00e9\\ud83d\\ude00\"],"
                          " \"b\": {}} ", &v, &why)) << why;
    ASSERT_EQ(v.kind, JSON_OBJECT);
    ASSERT_EQ(v.members.size(), 2u);
    const JSON_VALUE &a = v.members[0].second;
    ASSERT_EQ(a.items.size(), 7u);
    EXPECT_TRUE(a.items[0].whole);
    EXPECT_EQ(a.items[1].number, -2);
    EXPECT_FALSE(a.items[2].whole);
    EXPECT_EQ(a.items[2].text, "3.5");
    EXPECT_FALSE(a.items[3].whole);
    EXPECT_EQ(a.items[4].kind, JSON_BOOL);
    EXPECT_TRUE(a.items[4].truth);
    EXPECT_EQ(a.items[5].kind, JSON_NULL);
    EXPECT_EQ(a.items[6].text, "x\n\xc3\xa9\xf0\x9f\x98\x80");   // é and U+1F600 in UTF-8
    EXPECT_EQ(v.members[1].second.kind, JSON_OBJECT);
}

TEST(Json, RefusesWhatIsNotJson)
{
    const struct {
        std::string text;
        const char *says;
    } cases[] = {
        {"", "the end of the text"},
        {"{\"a\": 1", "neither ',' nor '}'"},
        {"{\"a\" 1}", "without ':'"},
        {"{a: 1}", "without a quoted name"},
        {"[1, 2,]", "not a JSON value"},
        {"[1] 2", "more after the JSON value"},
        {"\"abc", "without its closing quote"},
        {"\"a\tb\"", "a control character"},
        {"\"\\x\"", "an unknown escape"},
        {"\"\\u12\"", "an unfinished \\u escape"},
        {"\"\\u12zz\"", "not four hex digits"},
        {"\"\\udc00\"", "a lone low surrogate"},
        {"\"\\ud800x\"", "a high surrogate without its low one"},
        {"-", "a number without digits"},
        {"1.", "without digits after its point"},
        {"1e", "without digits in its exponent"},
        {"tru", "not a JSON value"},
        {std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64"},
        // JSON, but not taken
        {"\"a\xff\"", "a string that is not UTF-8"},
        {"\"\xc3\"", "a string that is not UTF-8"},           // cut short
        {"\"\xc0\xaf\"", "a string that is not UTF-8"},       // over-long
        {"\"\xed\xa0\x80\"", "a string that is not UTF-8"},   // a surrogate
        {"\"\xf4\x90\x80\x80\"", "a string that is not UTF-8"},   // past U+10FFFF
        {"{\"a\": 1, \"b\": 2, \"a\": 1}", "the key \"a\" a second time"},
        {"{\"x\": {\"n\": 1, \"n\": 2}}", "the key \"n\" a second time"},
        {std::string(JSON_TEXT_MOST + 1, ' '), "longer than 1 MiB"},
    };
    for (const auto &c : cases) {
        JSON_VALUE v;
        std::string why;
        EXPECT_FALSE(json_read(c.text, &v, &why)) << c.text;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
    }
    JSON_VALUE deep;
    std::string why;
    EXPECT_TRUE(json_read(std::string(64, '[') + std::string(64, ']'), &deep, &why)) << why;
}

// A UTF-8 byte-order mark, as Notepad and Windows PowerShell write one, is
// passed over; UTF-16, with its mark or without, is refused as such.
TEST(Json, ByteOrderMarksAndUtf16)
{
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        const char *says;   // nullptr: read, as {"a": 1}
    } cases[] = {
        {mark + "{\"a\": 1}", nullptr},
        {mark + "[1,]", "not a JSON value at byte 7"},   // the file's bytes counted
        {mark + mark + "{\"a\": 1}", "not a JSON value at byte 4"},
        {std::string("\xFF\xFE{\0}\0", 6), "UTF-16"},   // little-endian, marked
        {std::string("\xFE\xFF\0{\0}", 6), "UTF-16"},   // big-endian, marked
        {std::string("{\0}\0", 4), "UTF-16"},           // a NUL among the first bytes
        {std::string(" \0{", 3), "UTF-16"},
    };
    for (const auto &c : cases) {
        JSON_VALUE v;
        std::string why;
        bool read = json_read(c.text, &v, &why);
        EXPECT_EQ(read, c.says == nullptr) << c.text.size() << ": " << why;
        if (c.says) {
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        } else {
            EXPECT_EQ(v.members.size(), 1u);
        }
    }
}

// Up to each bound the reader takes what it is given; one past it, it
// refuses, saying which.
TEST(Json, TakesUpToItsBoundsAndNoMore)
{
    auto flat = [](int n) {   // an array holding n - 1 zeros: n values
        std::string text = "[";
        for (int i = 1; i < n; i++) text += i > 1 ? ",0" : "0";
        return text + "]";
    };
    JSON_VALUE v;
    std::string why;
    EXPECT_TRUE(json_read(flat(JSON_VALUES_MOST), &v, &why)) << why;
    EXPECT_EQ(v.items.size(), static_cast<size_t>(JSON_VALUES_MOST - 1));
    EXPECT_FALSE(json_read(flat(JSON_VALUES_MOST + 1), &v, &why));
    EXPECT_NE(why.find("more than 20000 values"), std::string::npos) << why;
    std::string longest = "\"" + std::string(JSON_TEXT_MOST - 2, 'a') + "\"";
    EXPECT_TRUE(json_read(longest, &v, &why)) << why;
    EXPECT_FALSE(json_read(longest + " ", &v, &why));
    EXPECT_NE(why.find("longer than 1 MiB"), std::string::npos) << why;
    EXPECT_TRUE(json_read("\"Zo\xc3\xab \xf0\x9f\x98\x80\"", &v, &why)) << why;   // UTF-8
    EXPECT_EQ(v.text, "Zo\xc3\xab \xf0\x9f\x98\x80");
}
