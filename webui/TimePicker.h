#pragma once

// Columns of hours and minutes (and seconds, for fields that take them) for picking a time of day: the
// page's time fields open it, as a browser window opens its own. The time shown when it closes is the
// one picked, as a browser's picker commits.
//
// Threads: message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <string>

namespace korvex {

struct TimeOfDay {
    int hours = 0, minutes = 0, seconds = 0;
    bool operator==(const TimeOfDay&) const = default;
};

// A time as a page's time field writes it ("09:30", "09:30:15", "09:30:15.250"; the fraction is
// dropped); nothing for any other text or a time that does not exist.
std::optional<TimeOfDay> parseTime(const std::string& text);
// "09:30", or "09:30:15" with seconds.
std::string formatTime(TimeOfDay time, bool withSeconds);

class TimePicker : public juce::Component {
public:
    // Shows time (midnight when there is none); withSeconds adds a column of seconds.
    TimePicker(std::optional<TimeOfDay> time, bool withSeconds, std::function<void(TimeOfDay)> closed);
    ~TimePicker() override;

    TimeOfDay getTime() const;
    // The column of hours (0), minutes (1) or seconds (2), or null.
    juce::ListBox* getColumn(int index);

    void resized() override;

private:
    class Column;
    juce::OwnedArray<Column> columns;
    std::function<void(TimeOfDay)> closed;
};

}  // namespace korvex
