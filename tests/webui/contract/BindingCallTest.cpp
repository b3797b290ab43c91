/*
 * Checks which page messages parseBindingCall turns into a call, then the name and arguments of
 * one call. Each case pairs a message text with the call id it must yield, or none when no call
 * comes out. 7.9 yields 7, but 0.5, 1e300 and -9.3e18 (below the int64 minimum of about -9.22e18)
 * yield none. So do a string id, a missing id, a non-string fn, an array and unterminated JSON.
 */
#include <webui/BindingScripts.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvex {
namespace {

// Page messages as the call handler reads them: the ones no binding answers, and the call id of the rest.
TEST(BindingCall, ReadsNameIdAndArgumentsAndIgnoresMessagesWithoutAUsableId)
{
    struct Case {
        std::string message;
        std::optional<std::int64_t> callId;
    };
    const Case cases[] = {
        {R"({"id": 7, "fn": "f", "params": [1, "a"]})", 7},
        {R"({"id": 7.9, "fn": "f"})", 7},
        {R"({"id": -3, "fn": "f"})", -3},
        {R"({"id": 9223372036854775807, "fn": "f"})", INT64_MAX},
        {R"({"id": -9.3e18, "fn": "f"})", std::nullopt},
        {R"({"id": 1e300, "fn": "f"})", std::nullopt},
        {R"({"id": 0.5, "fn": "f"})", std::nullopt},
        {R"({"id": "7", "fn": "f"})", std::nullopt},
        {R"({"fn": "f"})", std::nullopt},
        {R"({"id": 7, "fn": 1})", std::nullopt},
        {R"([7, "f"])", std::nullopt},
        {R"({"id": 7, "fn": "f")", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto call = parseBindingCall(c.message);
        // A mismatch stops the test here, so the dereferences below run only when both sides hold
        // an id.
        ASSERT_EQ(call.has_value(), c.callId.has_value()) << c.message;
        if (call)
            EXPECT_EQ(call->callId, *c.callId) << c.message;
    }
    const auto call = parseBindingCall(R"({"id": 7, "fn": "f", "params": [1, "a"]})");
    EXPECT_EQ(call->name, "f");
    EXPECT_EQ(call->arguments, BindingValue::parse(R"([1, "a"])"));
    // Without params the arguments stay null, not an empty array.
    EXPECT_TRUE(parseBindingCall(R"({"id": 1, "fn": "f"})")->arguments.is_null());
}

}  // namespace
}  // namespace korvex
