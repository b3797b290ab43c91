#pragma once

// The popups of the page, shown as native popups of the plug-in window: select lists and the context
// menu as menus, the colour picker, a calendar for date fields and columns of hours and minutes for
// time fields in a box pointing at their field.
// The page asks for them through a function bound into its own documents (see PagePopupScript.h) and
// gets the choice as its answer; the context menu's commands are carried out here. A popup still open
// when this object goes is closed and the page told nothing was chosen.
//
// Threads: message thread.

#include "WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace korvex {

class PagePopups {
public:
    // The editing commands of the context menu, which the page carries out as for their keys.
    enum class EditCommand { cut, copy, paste, selectAll };
    using EditCommandRunner = std::function<void(EditCommand command)>;

    // The name of the function the page asks through.
    static constexpr const char* functionName = "__korvexPopup__";

    // Popups are placed relative to surface, whose coordinates are the page's CSS pixels; view and
    // surface must outlive this object.
    PagePopups(WebView& view, juce::Component& surface, EditCommandRunner runEditCommand);
    ~PagePopups();

    // The box of a colour or date picker on screen, or null (tests).
    juce::Component* getOpenPickerBox() const { return pickerBox.getComponent(); }

    PagePopups(const PagePopups&) = delete;
    PagePopups& operator=(const PagePopups&) = delete;

private:
    class Answer;
    void show(const BindingValue& request, const std::shared_ptr<Answer>& answer);
    void showList(const BindingValue& request, const std::shared_ptr<Answer>& answer);
    void showContextMenu(const BindingValue& request, const std::shared_ptr<Answer>& answer);
    void showColourPicker(const BindingValue& request, const std::shared_ptr<Answer>& answer);
    void showDatePicker(const BindingValue& request, const std::shared_ptr<Answer>& answer);
    void showTimePicker(const BindingValue& request, const std::shared_ptr<Answer>& answer);
    void showPickerBox(std::unique_ptr<juce::Component> content, juce::Rectangle<int> fieldBox);
    juce::PopupMenu::Options menuOptions(juce::Rectangle<int> target) const;
    juce::Rectangle<int> screenArea(const BindingValue& box) const;

    juce::Component& surface;
    EditCommandRunner runEditCommand;
    juce::Component::SafePointer<juce::CallOutBox> pickerBox;
    std::shared_ptr<PagePopups*> self;  // what the page's calls hold; reads null once this object is gone
};

}  // namespace korvex
