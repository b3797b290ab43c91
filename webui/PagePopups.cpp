/*
 * Opens native popups for requests from the page script and sends each choice back. The
 * constructor binds functionName on the view and adds the script that calls it. Each call's
 * completion is wrapped in a shared Answer, and show hands the request by kind to a list menu, a
 * context menu, or a colour, date or time picker in a CallOutBox. A request answers with the
 * choice, or with null when the last holder of its Answer lets it go. self points back at this
 * object and is nulled in the destructor; callbacks hold it weakly, so those that arrive later
 * leave the object alone.
 */
#include "PagePopups.h"

#include "DatePicker.h"
#include "PagePopupScript.h"
#include "TimePicker.h"

#include <webview/DefaultBrowser.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>

namespace korvex {

namespace {

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Returns a shared null value for a non-object or a missing name, so callers can read nested
// fields without checks.
const BindingValue& member(const BindingValue& object, const char* name)
{
    // Static, so the reference returned for a miss outlives the call.
    static const BindingValue none;
    if (! object.is_object())
        return none;
    const auto found = object.find(name);
    return found == object.end() ? none : *found;
}

std::string stringMember(const BindingValue& object, const char* name)
{
    const auto& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// True only for a JSON true: the string "true" or the number 1 count as false.
bool flag(const BindingValue& object, const char* name)
{
    const auto& value = member(object, name);
    return value.is_boolean() && value.get<bool>();
}

// A coordinate from the page: finite and within any screen, or 0.
int coordinate(const BindingValue& value)
{
    if (! value.is_number())
        return 0;
    const double number = value.get<double>();
    // Clamped before rounding, so lround cannot overflow. Rounds to nearest, with halves away from
    // zero: 12.5 gives 13, -12.5 gives -13, 1e9 gives 100000, and NaN or infinity gives 0.
    return std::isfinite(number) ? static_cast<int>(std::lround(std::clamp(number, -100000.0, 100000.0))) : 0;
}

juce::String hexOf(juce::Colour colour)
{
    // Lower-cased because the script accepts only lower-case hex digits in "#rrggbb".
    return "#" + colour.toDisplayString(false).toLowerCase();
}

}  // namespace

// The page's answer to one request, sent once: with the choice, or with null when whoever held it lets
// it go unanswered (a popup dismissed, closed with the window).
class PagePopups::Answer {
public:
    explicit Answer(BindingCompletion completion) : completion(std::move(completion)) {}
    // An Answer released without a choice sends null.
    ~Answer() { send(BindingValue()); }
    void send(const BindingValue& value)
    {
        // Empties completion before calling it, so a later send, including the destructor's, does
        // nothing.
        if (auto done = std::exchange(completion, {}))
            done(value, {});
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

private:
    BindingCompletion completion;
};

namespace {

// The colour picker's box: answers with the colour shown when it closes, as a browser's picker commits.
class ColourPickerContent : public juce::ColourSelector {
public:
    // The answer goes out from the destructor, so a dismissed box and a box deleted by
    // showPickerBox or PagePopups both answer with the colour shown.
    ColourPickerContent(juce::Colour colour, std::function<void(juce::Colour)> closed)
        : juce::ColourSelector(juce::ColourSelector::showColourAtTop | juce::ColourSelector::showSliders
                               | juce::ColourSelector::showColourspace),
          closed(std::move(closed))
    {
        setCurrentColour(colour, juce::dontSendNotification);
        setSize(300, 300);
    }
    // Runs before the ColourSelector base is destroyed, so the current colour can still be read
    // here.
    ~ColourPickerContent() override { closed(getCurrentColour()); }

private:
    std::function<void(juce::Colour)> closed;
};

}  // namespace

PagePopups::PagePopups(WebView& view, juce::Component& surface, EditCommandRunner runEditCommand)
    : surface(surface), runEditCommand(std::move(runEditCommand)), self(std::make_shared<PagePopups*>(this))
{
    view.bind(functionName, [weakSelf = std::weak_ptr<PagePopups*>(self)](const BindingValue& arguments, BindingCompletion completion) {
        // Made before any check, so each early return below answers null when answer goes out of
        // scope.
        auto answer = std::make_shared<Answer>(std::move(completion));
        // The weak pointer expires once self is gone, and *popups is null from the start of the
        // destructor: both checks are needed.
        const auto popups = weakSelf.lock();
        if (popups == nullptr || *popups == nullptr || ! arguments.is_array() || arguments.empty())
            return;  // answered null as answer goes
        (*popups)->show(arguments[0], answer);
    });
    // The script calls the function bound just above, by the same name.
    view.addPageScript(buildPagePopupScript(functionName));
}

PagePopups::~PagePopups()
{
    *self = nullptr;
    // The picker's answer goes out as its content is let go. An open menu closes by itself once the
    // surface it points at is gone, and answers then.
    delete pickerBox.getComponent();
}

// Requests that open nothing, including unknown kinds, drop their Answer and so answer null.
void PagePopups::show(const BindingValue& request, const std::shared_ptr<Answer>& answer)
{
    // Nothing opens over a window that is not showing.
    if (! surface.isShowing())
        return;
    const std::string kind = stringMember(request, "kind");
    if (kind == "select")
        showList(request, answer);
    else if (kind == "menu")
        showContextMenu(request, answer);
    else if (kind == "colour")
        showColourPicker(request, answer);
    else if (kind == "date")
        showDatePicker(request, answer);
    else if (kind == "time")
        showTimePicker(request, answer);
}

juce::Rectangle<int> PagePopups::screenArea(const BindingValue& box) const
{
    // A missing or malformed box becomes a 1-by-1 area at the surface's centre.
    if (! box.is_array() || box.size() != 4)
        return surface.getScreenBounds().withSizeKeepingCentre(1, 1);
    const juce::Rectangle<int> local(coordinate(box[0]), coordinate(box[1]), std::max(1, coordinate(box[2])), std::max(1, coordinate(box[3])));
    // Clipped to the surface grown by one pixel. On a 400 by 300 surface, the box [380, 290, 100,
    // 40] becomes 21 by 11 at (380, 290).
    return surface.localAreaToGlobal(local.getIntersection(surface.getLocalBounds().expanded(1)));
}

juce::PopupMenu::Options PagePopups::menuOptions(juce::Rectangle<int> target) const
{
    return juce::PopupMenu::Options().withTargetComponent(&surface).withTargetScreenArea(target);
}

void PagePopups::showList(const BindingValue& request, const std::shared_ptr<Answer>& answer)
{
    const auto& items = member(request, "items");
    if (! items.is_array())
        return;
    juce::PopupMenu menu;
    // Zero asks no item to be kept in view, for a list with no selected option.
    int selectedId = 0;
    for (const auto& item : items) {
        if (flag(item, "separator")) {
            menu.addSeparator();
        } else if (member(item, "group").is_string()) {
            menu.addSectionHeader(fromUtf8(stringMember(item, "group")));
        } else if (const auto& index = member(item, "index"); index.is_number_integer()) {
            const auto value = index.get<std::int64_t>();
            // Indexes outside 0 to 99999 are skipped, so id stays within int.
            if (value < 0 || value >= 100000)
                continue;
            // Menu item IDs start at 1; 0 means nothing was chosen.
            const int id = static_cast<int>(value) + 1;
            // When several items are marked selected, the last one is kept in view.
            const bool selected = flag(item, "selected");
            if (selected)
                selectedId = id;
            menu.addItem(id, fromUtf8(stringMember(item, "label")), ! flag(item, "disabled"), selected);
        }
    }
    const auto target = screenArea(member(request, "box"));
    // At least as wide as the field. The answer maps id back to the index: option 2 has id 3 and
    // answers 2, while a dismissed menu gives 0 and answers null.
    menu.showMenuAsync(menuOptions(target).withMinimumWidth(target.getWidth()).withItemThatMustBeVisible(selectedId),
                       [answer](int id) { answer->send(id > 0 ? BindingValue(id - 1) : BindingValue()); });
}

void PagePopups::showContextMenu(const BindingValue& request, const std::shared_ptr<Answer>& answer)
{
    // IDs start at 1, since 0 is what a dismissed menu reports.
    enum { cutId = 1, copyId, pasteId, selectAllId, openLinkId, copyLinkId };
    const std::string link = stringMember(request, "link");
    const bool editable = flag(request, "editable");
    juce::PopupMenu menu;
    if (webview::isOpenableAddress(link)) {
        menu.addItem(openLinkId, "Open Link in Browser");
        menu.addItem(copyLinkId, "Copy Link Address");
    }
    if (editable) {
        menu.addSeparator();
        menu.addItem(cutId, "Cut", flag(request, "canCut"));
        menu.addItem(copyId, "Copy", flag(request, "canCopy"));
        menu.addItem(pasteId, "Paste", flag(request, "canPaste"));
        menu.addSeparator();
        menu.addItem(selectAllId, "Select All");
    } else if (flag(request, "canCopy")) {
        menu.addSeparator();
        menu.addItem(copyId, "Copy");
    }
    // For example, a right-click on plain page text with no selection and no link: nothing opens
    // and the page gets null.
    if (menu.getNumItems() == 0)
        return;
    const auto& point = member(request, "point");
    // The click point becomes a 1-by-1 box. A malformed point falls back to the surface's centre.
    const auto target = screenArea(point.is_array() && point.size() == 2 ? BindingValue::array({point[0], point[1], 1, 1}) : BindingValue());
    menu.showMenuAsync(menuOptions(target), [answer, link, weakSelf = std::weak_ptr<PagePopups*>(self)](int id) {
        // Answered first whatever was chosen, dismissal included, so the page's pending request
        // ends before any command runs.
        answer->send(BindingValue());
        // Link commands need nothing of this object, so they run even once it is gone.
        if (id == openLinkId)
            webview::openInDefaultBrowser(link);
        else if (id == copyLinkId)
            juce::SystemClipboard::copyTextToClipboard(fromUtf8(link));
        const auto popups = weakSelf.lock();
        // Edit commands run only while this object lives and a runner was given.
        if (popups == nullptr || *popups == nullptr || ! (*popups)->runEditCommand)
            return;
        switch (id) {
            case cutId: (*popups)->runEditCommand(EditCommand::cut); break;
            case copyId: (*popups)->runEditCommand(EditCommand::copy); break;
            case pasteId: (*popups)->runEditCommand(EditCommand::paste); break;
            case selectAllId: (*popups)->runEditCommand(EditCommand::selectAll); break;
            default: break;
        }
    });
}

void PagePopups::showColourPicker(const BindingValue& request, const std::shared_ptr<Answer>& answer)
{
    const auto value = fromUtf8(stringMember(request, "value"));
    // Only "#rrggbb" is parsed, with an opaque alpha in front, so "#12ab9f" becomes "ff12ab9f".
    // Anything else starts the picker at black.
    const auto colour = value.startsWithChar('#') && value.length() == 7 ? juce::Colour::fromString("ff" + value.substring(1)) : juce::Colours::black;
    showPickerBox(std::make_unique<ColourPickerContent>(colour, [answer](juce::Colour chosen) { answer->send(hexOf(chosen).toStdString()); }),
                  screenArea(member(request, "box")));
}

void PagePopups::showDatePicker(const BindingValue& request, const std::shared_ptr<Answer>& answer)
{
    auto picker = std::make_unique<DatePicker>(parseDay(stringMember(request, "value")), parseDay(stringMember(request, "min")),
                                               parseDay(stringMember(request, "max")));
    // The picker holds the answer: closing the box unpicked answers null.
    picker->onPick = [answer, weakSelf = std::weak_ptr<PagePopups*>(self)](std::chrono::year_month_day day) {
        // The answer is sent before the box is dismissed, so the box's later deletion adds no
        // second answer.
        answer->send(formatDay(day));
        if (const auto popups = weakSelf.lock(); popups != nullptr && *popups != nullptr)
            if (auto* box = (*popups)->pickerBox.getComponent())
                box->dismiss();
    };
    showPickerBox(std::move(picker), screenArea(member(request, "box")));
}

void PagePopups::showTimePicker(const BindingValue& request, const std::shared_ptr<Answer>& answer)
{
    const bool withSeconds = flag(request, "seconds");
    showPickerBox(std::make_unique<TimePicker>(parseTime(stringMember(request, "value")), withSeconds,
                                               [answer, withSeconds](TimeOfDay time) { answer->send(formatTime(time, withSeconds)); }),
                  screenArea(member(request, "box")));
}

void PagePopups::showPickerBox(std::unique_ptr<juce::Component> content, juce::Rectangle<int> fieldBox)
{
    // Only one picker is open at a time. Deleting the old one lets its content give its answer:
    // the colour picker sends its colour, the others null.
    delete pickerBox.getComponent();
    // The box takes ownership of content and is placed by fieldBox on the desktop, with no parent
    // component.
    auto& box = juce::CallOutBox::launchAsynchronously(std::move(content), fieldBox, nullptr);
    // Above the plug-in window, which hosts often keep on top.
    box.setAlwaysOnTop(true);
    // The SafePointer turns null when the box deletes itself after being dismissed.
    pickerBox = &box;
}

}  // namespace korvex
