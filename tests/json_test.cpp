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
