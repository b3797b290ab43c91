/*
 * Parses and formats page days, and draws a one-month calendar of day buttons. showMonth rebuilds
 * one button per day of the shown month and enables only the days isAllowed accepts. resized then
 * places the buttons in a seven-column grid below the title and the weekday row that paint draws.
 * The previous and next buttons step the month through showMonth, and clicking a day hands that
 * day to onPick.
 */
#include "DatePicker.h"

#include <array>
#include <cstdio>

namespace korvex {

namespace {

using namespace std::chrono;

constexpr int cellWidth = 34;
constexpr int cellHeight = 28;
constexpr int headerHeight = 32;
constexpr int weekdayHeight = 22;
constexpr std::array<const char*, 7> weekdayNames {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
constexpr std::array<const char*, 12> monthNames {"January", "February", "March",     "April",   "May",      "June",
                                                   "July",    "August",   "September", "October", "November", "December"};

// Flooring system_clock to days gives the UTC calendar day. It marks today's button and sets the
// month shown when no day is chosen.
year_month_day today()
{
    return year_month_day {floor<days>(system_clock::now())};
}

}  // namespace

std::optional<year_month_day> parseDay(const std::string& text)
{
    int y = 0;
    unsigned m = 0, d = 0;
    int consumed = 0;
    // %n gives how many characters were read, so any trailing text fails. The length floor rejects
    // unpadded forms such as "2026-1-5".
    if (std::sscanf(text.c_str(), "%d-%u-%u%n", &y, &m, &d, &consumed) != 3 || consumed != static_cast<int>(text.size()) || text.size() < 10)
        return std::nullopt;
    const year_month_day day {year {y}, month {m}, std::chrono::day {d}};
    // ok() rejects days that do not exist, such as 2026-02-30. Years outside 1 to 275760 are
    // rejected as well.
    if (! day.ok() || y < 1 || y > 275760)
        return std::nullopt;
    return day;
}

std::string formatDay(year_month_day day)
{
    char text[32];
    // The year is padded to four digits and the month and day to two, so formatDay's output for an
    // accepted day reads back through parseDay.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return text;
}

DatePicker::DatePicker(std::optional<year_month_day> chosen, std::optional<year_month_day> min, std::optional<year_month_day> max)
    : chosen(chosen), min(min), max(max), month(chosen.value_or(today()).year(), chosen.value_or(today()).month())
{
    title.setJustificationType(juce::Justification::centred);
    title.setFont(juce::Font(15.0f, juce::Font::bold));
    addAndMakeVisible(title);
    addAndMakeVisible(previous);
    addAndMakeVisible(next);
    previous.setComponentID("previous-month");
    next.setComponentID("next-month");
    previous.onClick = [this] { showMonth(this->month - months {1}); };
    next.onClick = [this] { showMonth(this->month + months {1}); };
    // Six rows fit any month: a 31-day month starting on Saturday begins at cell 6 and ends at
    // cell 36, in row 5. The picker is 238 by 222 pixels.
    setSize(cellWidth * 7, headerHeight + weekdayHeight + cellHeight * 6);
    showMonth(month);
}

bool DatePicker::isAllowed(year_month_day day) const
{
    // Both bounds are inclusive, and each is checked only when it is present.
    return (! min || sys_days {day} >= sys_days {*min}) && (! max || sys_days {day} <= sys_days {*max});
}

void DatePicker::showMonth(year_month shown)
{
    month = shown;
    title.setText(juce::String(monthNames[static_cast<unsigned>(month.month()) - 1]) + " " + juce::String(static_cast<int>(month.year())),
                  juce::dontSendNotification);
    // Clearing the owned array deletes the previous month's buttons, which also removes them from
    // this component.
    days.clear();
    const auto last = static_cast<unsigned>(year_month_day_last {month.year(), month_day_last {month.month()}}.day());
    const auto now = today();
    for (unsigned d = 1; d <= last; ++d) {
        const year_month_day day {month.year(), month.month(), std::chrono::day {d}};
        auto* button = days.add(new juce::TextButton(juce::String(static_cast<int>(d))));
        button->setComponentID("day-" + juce::String(static_cast<int>(d)));
        button->setEnabled(isAllowed(day));
        button->setClickingTogglesState(false);
        button->setToggleState(chosen && *chosen == day, juce::dontSendNotification);
        if (day == now)
            button->setColour(juce::TextButton::textColourOffId, findColour(juce::TextButton::buttonOnColourId).brighter(0.6f));
        button->onClick = [this, day] {
            // The callback may delete this picker (it closes the popup around it).
            if (onPick)
                onPick(day);
        };
        addAndMakeVisible(button);
    }
    resized();
    repaint();
}

juce::Button* DatePicker::getDayButton(unsigned day)
{
    // Day numbers are 1-based and the array is 0-based. Any day outside the shown month gives
    // null.
    return day >= 1 && day <= static_cast<unsigned>(days.size()) ? days[static_cast<int>(day) - 1] : nullptr;
}

void DatePicker::resized()
{
    previous.setBounds(2, 2, cellWidth - 4, headerHeight - 4);
    next.setBounds(getWidth() - cellWidth + 2, 2, cellWidth - 4, headerHeight - 4);
    title.setBounds(cellWidth, 0, getWidth() - 2 * cellWidth, headerHeight);
    // Each day's cell is the weekday offset plus its index. In a month starting on Wednesday (3),
    // day 15 is cell 17: column 3 of row 2, at x 103 and y 111.
    const unsigned firstColumn = weekday {sys_days {month / std::chrono::day {1}}}.c_encoding();  // Sunday is 0
    for (int i = 0; i < days.size(); ++i) {
        const int cell = static_cast<int>(firstColumn) + i;
        days[i]->setBounds((cell % 7) * cellWidth + 1, headerHeight + weekdayHeight + (cell / 7) * cellHeight + 1, cellWidth - 2, cellHeight - 2);
    }
}

void DatePicker::paint(juce::Graphics& g)
{
    g.setColour(findColour(juce::Label::textColourId).withAlpha(0.7f));
    g.setFont(12.0f);
    for (int i = 0; i < 7; ++i)
        g.drawText(weekdayNames[static_cast<std::size_t>(i)], i * cellWidth, headerHeight, cellWidth, weekdayHeight, juce::Justification::centred);
}

}  // namespace korvex
