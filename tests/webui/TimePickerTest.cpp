// Times as time fields write them: read back only when they exist, written with or without seconds.

#include <webui/TimePicker.h>

#include <gtest/gtest.h>

namespace korvex {

TEST(TimePicker, ReadsOnlyTimesThatExistAndWritesThemAsTheFieldDoes)
{
    struct Case {
        const char* text;
        std::optional<TimeOfDay> time;
        const char* written;  // with seconds when the text has them
    };
    const Case cases[] = {
        {"09:30", TimeOfDay {9, 30, 0}, "09:30"},
        {"00:00", TimeOfDay {0, 0, 0}, "00:00"},
        {"23:59:59", TimeOfDay {23, 59, 59}, "23:59:59"},
        {"07:05:09.250", TimeOfDay {7, 5, 9}, "07:05:09"},
        {"24:00", std::nullopt, ""},
        {"12:60", std::nullopt, ""},
        {"12:30:60", std::nullopt, ""},
        {"9:30", std::nullopt, ""},
        {"12:30:5", std::nullopt, ""},
        {"12:30:05.", std::nullopt, ""},
        {"12:30:05.2x", std::nullopt, ""},
        {"12:30 PM", std::nullopt, ""},
        {"-1:30", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseTime(c.text), c.time) << c.text;
        if (c.time) {
            EXPECT_EQ(formatTime(*c.time, std::string_view(c.text).size() > 5), c.written) << c.text;
        }
    }
}

}  // namespace korvex
