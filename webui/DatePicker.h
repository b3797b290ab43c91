#pragma once

// A month's calendar for picking a day: the page's date fields open it, as a browser window opens its
// own. Weeks start on Sunday; days outside the field's min and max can't be picked.
//
// Threads: message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvex {

// A day as the page writes it ("2026-12-14"); nothing for any other text or a day that does not exist.
std::optional<std::chrono::year_month_day> parseDay(const std::string& text);
std::string formatDay(std::chrono::year_month_day day);

class DatePicker : public juce::Component {
public:
    // Shows the month of chosen (today's when there is none); min and max may be empty.
    DatePicker(std::optional<std::chrono::year_month_day> chosen, std::optional<std::chrono::year_month_day> min,
               std::optional<std::chrono::year_month_day> max);

    // Called with the day the user picked.
    std::function<void(std::chrono::year_month_day day)> onPick;

    void showMonth(std::chrono::year_month month);
    std::chrono::year_month getMonth() const { return month; }
    // The button of a day of the month shown ("day-15" is its component ID), or null.
    juce::Button* getDayButton(unsigned day);

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    bool isAllowed(std::chrono::year_month_day day) const;

    std::optional<std::chrono::year_month_day> chosen, min, max;
    std::chrono::year_month month;
    juce::Label title;
    juce::TextButton previous {"<"}, next {">"};
    juce::OwnedArray<juce::TextButton> days;  // the days of the month shown, first to last
};

}  // namespace korvex
