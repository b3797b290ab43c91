// The values and scripts of the binding contract, as the page receives them.

#include <webui/BindingScripts.h>
#include <webui/BindingValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::test {

// name becomes the suffix of the test's name through the lambda at the end of the instantiation;
// page is the exact text serializeForPage must return for value.
struct Serialised {
    const char* name;
    BindingValue value;
    const char* page;
};

class SerialisingForThePage : public testing::TestWithParam<Serialised> {};

TEST_P(SerialisingForThePage, WritesTheCompactForm)
{
    EXPECT_EQ(serializeForPage(GetParam().value), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SerialisingForThePage,
    testing::Values(Serialised {"NoValue", BindingValue(), "null"}, Serialised {"True", true, "true"},
                    Serialised {"Integer", -42, "-42"}, Serialised {"LargeUnsigned", 18446744073709551615ull, "18446744073709551615"},
                    Serialised {"IntegralDouble", 3.0, "3"}, Serialised {"Fraction", 0.1, "0.1"},
                    Serialised {"ShortestRoundTrip", 133.3333282470703, "133.3333282470703"}, Serialised {"Huge", 1e21, "1e+21"},
                    Serialised {"NaN", std::nan(""), "\"NaN\""},
                    Serialised {"Infinity", std::numeric_limits<double>::infinity(), "\"Infinity\""},
                    Serialised {"MinusInfinity", -std::numeric_limits<double>::infinity(), "\"-Infinity\""},
                    Serialised {"Escapes", "q\"b\\\b\f\n\r\t/", R"("q\"b\\\b\f\n\r\t/")"},
                    Serialised {"Controls", std::string("\x01\x7f", 2), R"("\u0001\u007f")"},
                    Serialised {"NonAscii", "é€", R"("\u00e9\u20ac")"},
                    Serialised {"AstralAsSurrogates", "\xF0\x9F\x8E\xB5", R"("\ud83c\udfb5")"},
                    Serialised {"InvalidUtf8", std::string("a\xFFz\xC3", 4), R"("a\ufffdz\ufffd")"},
                    Serialised {"Overlong", std::string("\xC0\xAF", 2), R"("\ufffd\ufffd")"},
                    Serialised {"Array", BindingValue::array({1, "x", nullptr}), R"([1, "x", null])"},
                    Serialised {"EmptyContainers", BindingValue::array({BindingValue::array(), BindingValue::object()}), "[[], {}]"},
                    Serialised {"ObjectInInsertionOrder", BindingValue::parse(R"({"z": 1, "a": {"k": [true]}})"), R"({"z": 1, "a": {"k": [true]}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettlingACall, ResolvesAndDeletesTheEntry)
{
    // The script settles the promise kept under the call id in window._fnBindings, then deletes
    // that entry so the page no longer holds it.
    EXPECT_EQ(buildResolveScript(7, true), "window._fnBindings[7].resolve(true); delete window._fnBindings[7];");
    EXPECT_EQ(buildResolveScript(2, BindingValue()), "window._fnBindings[2].resolve(null); delete window._fnBindings[2];");
}

TEST(SettlingACall, RejectsWithTheTextAsAStringLiteral)
{
    // The text goes in as an escaped string literal; the quotes and the newline are escaped, while
    // "</script>" and its "/" stay as they are.
    EXPECT_EQ(buildRejectScript(3, "No \"runtime\"\n</script>"),
              R"(window._fnBindings[3].reject("No \"runtime\"\n</script>"); delete window._fnBindings[3];)");
}

TEST(TheStub, PlacesTheNameAsAnEscapedLiteral)
{
    // A name holding a quote, a bracket and a statement must land whole inside the literal of
    // window[...], with its quote escaped.
    const auto stub = buildBindingStub("a\"]; alert(1); //");
    EXPECT_NE(stub.find(R"(window["a\"]; alert(1); //"])"), std::string::npos) << stub;
    // "a" never appears as a complete literal, so the quote in the name did not end the string
    // early.
    EXPECT_EQ(stub.find(R"(["a"])"), std::string::npos);
}

TEST(TypedReads, RejectOtherTypesWithThePagesTexts)
{
    EXPECT_EQ(readString("s"), "s");
    EXPECT_TRUE(readBool(true));
    EXPECT_TRUE(readObject(BindingValue::object()).is_object());
    // Fails the test when the read returns instead of throwing; only std::runtime_error is caught,
    // so any other exception type escapes and also fails it.
    const auto throwsWith = [](auto read, const BindingValue& value, const std::string& text) {
        try {
            read(value);
            ADD_FAILURE() << value.dump() << " was read";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), text);
        }
    };
    // A number, null and an empty array are each refused by all three readers; readObject's text
    // differs in form from the other two.
    for (const auto& wrong : {BindingValue(1), BindingValue(), BindingValue::array()}) {
        throwsWith([](const BindingValue& v) { readString(v); }, wrong, "Value is not a string");
        throwsWith([](const BindingValue& v) { readBool(v); }, wrong, "Value is not a bool");
        throwsWith([](const BindingValue& v) { readObject(v); }, wrong, "This value is not an object");
    }
    // A string spelling true is not converted: only a real bool is read.
    throwsWith([](const BindingValue& v) { readBool(v); }, "true", "Value is not a bool");
}

}  // namespace korvex::test
