// Days as date fields write them: read back only when they exist, written with four-digit years.

#include <webui/DatePicker.h>

#include <gtest/gtest.h>

namespace korvex {

TEST(DatePicker, ReadsOnlyDaysThatExistAndWritesThemAsTheFieldDoes)
{
    using namespace std::chrono;
    struct Case {
        const char* text;
        std::optional<year_month_day> day;
    };
    const Case cases[] = {
        {"2026-12-14", year {2026} / December / 14},
        {"2024-02-29", year {2024} / February / 29},
        {"0099-01-05", year {99} / January / 5},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-00-10", std::nullopt},
        {"2026-12-14T10:00", std::nullopt},
        {"2026-1-5", std::nullopt},
        {"", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDay(c.text), c.day) << c.text;
        if (c.day) {
            EXPECT_EQ(formatDay(*c.day), c.text);
        }
    }
}

}  // namespace korvex
