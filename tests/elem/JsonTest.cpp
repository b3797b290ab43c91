/*
 * Checks the elem::js value layer by comparing exact text: what serialize prints for each value
 * kind, the error for functions, how parseJSON reads numbers and repeated keys, the messages for
 * malformed and deeply nested text, and typed access on the wrong kind. Any change to separators,
 * number format or error wording fails here.
 */
#include "elem/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

using namespace elem::js;

TEST(Json, SerialisesEveryKindWithTheWireSeparatorsAndNumberFormat)
{
    struct Case {
        Value value;
        const char* expected;
    };
    // Object keys come out sorted whatever the insertion order. Whole doubles keep ".0",
    // non-finite numbers print as null, Float32Array elements print at double precision (so 0.1f
    // shows its float error), and the invalid byte 0xff becomes the U+FFFD replacement bytes.
    const Case cases[] = {
        {Value {}, "null"},
        {Null {}, "null"},
        {true, "true"},
        {120.0, "120.0"},
        {0.1, "0.1"},
        {-3.5, "-3.5"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
        {Float32Array {0.5f, 1.0f}, "[0.5, 1.0]"},
        {Float32Array {0.1f}, "[0.10000000149011612]"},
        {Float32Array {}, "[]"},
        {Value("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")"},
        {Value("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
        {Value("bad\xff"), "\"bad\xef\xbf\xbd\""},
        {Object {{"hostPlaying", false}, {"events", Array {}}, {"hostBpm", 120.0}}, R"({"events": [], "hostBpm": 120.0, "hostPlaying": false})"},
        {Array {1.0, Array {Null {}, Object {}}, "x"}, R"([1.0, [null, {}], "x"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize(c.value), c.expected);
}

TEST(Json, SerialisingAFunctionThrows)
{
    try {
        // The function sits inside an array, so the check reaches values nested in containers.
        serialize(Array {Function([](const Array&) { return Value {}; })});
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to serialize Value: unsupported type.");
    }
}

TEST(Json, ParsesNumbersAsDoublesAndKeepsTheFirstOfRepeatedKeys)
{
    // The huge integer still reads as a double, the empty key is a valid key, and the second "a"
    // is dropped, so a[4] keeps 1.
    const Value v = parseJSON(R"([1, -2, 3.25, 18446744073709551615, {"a": 1, "a": {"b": [2]}, "": true}, "s", null, false])");
    const Array& a = v.getArray();
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0].getNumber(), 1.0);
    EXPECT_EQ(a[1].getNumber(), -2.0);
    EXPECT_EQ(a[2].getNumber(), 3.25);
    EXPECT_EQ(a[3].getNumber(), 18446744073709551615.0);
    EXPECT_EQ(serialize(a[4]), R"({"": true, "a": 1.0})");
    EXPECT_EQ(a[5].getString(), "s");
    EXPECT_TRUE(a[6].isNull());
    EXPECT_FALSE(a[7].getBool());
}

TEST(Json, RejectsBadTextWithTheParserMessage)
{
    // Empty text, trailing text, a trailing comma, a comment, a missing colon and invalid UTF-8
    // inside a string all fail.
    const char* bad[] = {"", "[1] x", "[1,]", "[1] // c", "{\"a\" 1}", "[\"\xff\"]"};
    for (const char* text : bad) {
        try {
            parseJSON(text);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const std::runtime_error& e) {
            // rfind at position 0 is a starts-with test: each message is the prefix followed by
            // the parser's own exception text.
            EXPECT_EQ(std::string(e.what()).rfind("Parse error:[json.exception.parse_error.", 0), 0u) << e.what();
        }
    }
    try {
        parseJSON("[1] x");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parse error:[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while "
                               "parsing value - invalid literal; last read: '1] x'; expected end of input");
    }
}

TEST(Json, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    // 100000 levels fails with a generic message rather than the parser's, while the 200 levels
    // below parse, so the depth limit lies between the two.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    try {
        parseJSON(deep);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to parse json string.");
    }
    const std::string ok = std::string(200, '[') + std::string(200, ']');
    EXPECT_NO_THROW(parseJSON(ok));
}

TEST(Json, ScalarsParseAndReadingTheWrongKindThrows)
{
    EXPECT_EQ(parseJSON(" 5 ").getNumber(), 5.0);
    // Reading the wrong kind throws std::bad_variant_access instead of returning a default.
    EXPECT_THROW((void) parseJSON("{}").getArray(), std::bad_variant_access);
}
