/*
 * Parses and formats the time text of a page's time fields, and builds the picker from one
 * scrolling list per unit, each list acting as its own model. The constructor selects the rows of
 * the shown time, resized lays the lists out and scrolls each to its selection, and the destructor
 * reports the selected rows through the closed callback. Whatever is selected when the component
 * is destroyed is therefore the committed time.
 */
#include "TimePicker.h"

#include <string_view>

namespace korvex {

namespace {

constexpr int rowPixels = 22;
constexpr int columnWidth = 48;
constexpr int visibleRows = 8;

// Two digits, nothing else (no sign, no space).
bool readNumber(std::string_view text, int& number)
{
    if (text.size() != 2 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    number = (text[0] - '0') * 10 + (text[1] - '0');
    return true;
}

}  // namespace

std::optional<TimeOfDay> parseTime(const std::string& text)
{
    const std::string_view all(text);
    TimeOfDay time;
    // "09:30" passes here. A longer text must continue as ":SS", and anything past the eighth
    // character must be a '.' followed by at least one digit, so "09:30:15.250" gives 09:30:15
    // while "09:30:1" and "09:30:15." fail.
    if (all.size() < 5 || all[2] != ':' || ! readNumber(all.substr(0, 2), time.hours) || ! readNumber(all.substr(3, 2), time.minutes))
        return std::nullopt;
    if (all.size() > 5) {
        if (all.size() < 8 || all[5] != ':' || ! readNumber(all.substr(6, 2), time.seconds))
            return std::nullopt;
        if (all.size() > 8 && (all[8] != '.' || all.size() == 9 || all.substr(9).find_first_not_of("0123456789") != std::string_view::npos))
            return std::nullopt;
    }
    // Ranges are checked only after the shape, so "24:00" and "12:60" pass the text checks but are
    // rejected here.
    if (time.hours > 23 || time.minutes > 59 || time.seconds > 59)
        return std::nullopt;
    return time;
}

std::string formatTime(TimeOfDay time, bool withSeconds)
{
    return (withSeconds ? juce::String::formatted("%02d:%02d:%02d", time.hours, time.minutes, time.seconds)
                        : juce::String::formatted("%02d:%02d", time.hours, time.minutes))
        .toStdString();
}

// One column: the numbers 00 to count - 1, the chosen one selected.
class TimePicker::Column : public juce::ListBox, private juce::ListBoxModel {
public:
    Column(const juce::String& name, int count, int chosen) : juce::ListBox(name), count(count)
    {
        // The list is its own model and is set before selecting, so the row count is known when
        // the row is chosen.
        setModel(this);
        setRowHeight(rowPixels);
        selectRow(chosen);
    }

    // The chosen number in the middle of the column where it can be (once the column has its size).
    void centreOnChoice()
    {
        // This takes two scrolls: the first brings into view the row half a page below, the second
        // the row just under half a page above. For chosen 30 that is row 34, then row 27, leaving
        // rows 27 to 34 visible with 30 fourth. Near either end the clamps keep both rows in
        // range.
        const int chosen = std::max(0, getSelectedRow());
        scrollToEnsureRowIsOnscreen(std::min(count - 1, chosen + visibleRows / 2));
        scrollToEnsureRowIsOnscreen(std::max(0, chosen - visibleRows / 2 + 1));
    }

    int getNumRows() override { return count; }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        if (selected)
            g.fillAll(findColour(juce::TextEditor::highlightColourId));
        g.setColour(findColour(juce::ListBox::textColourId));
        g.setFont(static_cast<float>(height) * 0.7f);
        g.drawText(juce::String(row).paddedLeft('0', 2), 0, 0, width, height, juce::Justification::centred);
    }

private:
    int count;
};

TimePicker::TimePicker(std::optional<TimeOfDay> time, bool withSeconds, std::function<void(TimeOfDay)> closed)
    : closed(std::move(closed))
{
    const auto shown = time.value_or(TimeOfDay {});
    columns.add(new Column("hours", 24, shown.hours));
    columns.add(new Column("minutes", 60, shown.minutes));
    if (withSeconds)
        columns.add(new Column("seconds", 60, shown.seconds));
    for (auto* column : columns)
        addAndMakeVisible(column);
    // With two columns this gives 2 × (48 + 4) + 4 = 108 pixels wide and 8 × 22 + 8 = 184 high.
    setSize(columns.size() * (columnWidth + 4) + 4, visibleRows * rowPixels + 8);
}

TimePicker::~TimePicker()
{
    // Reporting from the destructor is what makes closing the picker the commit.
    if (closed)
        closed(getTime());
}

TimeOfDay TimePicker::getTime() const
{
    const auto chosen = [this](int index) {
        // A missing column (seconds turned off) or a column with nothing selected counts as 0.
        return index < columns.size() ? std::max(0, columns[index]->getSelectedRow()) : 0;
    };
    return {chosen(0), chosen(1), chosen(2)};
}

juce::ListBox* TimePicker::getColumn(int index)
{
    return index >= 0 && index < columns.size() ? columns[index] : nullptr;
}

void TimePicker::resized()
{
    auto area = getLocalBounds().reduced(4);
    for (auto* column : columns) {
        column->setBounds(area.removeFromLeft(columnWidth));
        // Centring needs the column's final size, so it comes after setBounds.
        column->centreOnChoice();
        area.removeFromLeft(4);
    }
}

}  // namespace korvex
