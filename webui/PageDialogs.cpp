#include "PageDialogs.h"

namespace korvex {

namespace {

constexpr const char* promptEditorName = "text";

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

PageDialogs::~PageDialogs()
{
    // Deleting a modal component ends its modal state without an answer reaching the page.
    delete openDialog.getComponent();
}

void PageDialogs::show(const webview::JavaScriptDialog& dialog, WebView::DialogAnswer answer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The browser shows one dialog per page at a time; a new one means the old one is void.
    delete openDialog.getComponent();

    const bool leaving = dialog.type == "beforeunload";
    const juce::String message = leaving ? juce::String("Leave this page? Changes you made may not be saved.") : fromUtf8(dialog.message);
    auto* window = new juce::AlertWindow("Korvex", message, juce::MessageBoxIconType::NoIcon, &owner);
    if (dialog.type == "prompt")
        window->addTextEditor(promptEditorName, fromUtf8(dialog.defaultPrompt));
    window->addButton(leaving ? "Leave" : "OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    // An alert knows only OK, which Escape presses too.
    if (dialog.type != "alert")
        window->addButton(leaving ? "Stay" : "Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    openDialog = window;
    openMessage = message;
    // Above the plug-in window, which hosts often keep on top: a dialog behind it would stall the page unseen.
    window->setAlwaysOnTop(true);
    const juce::Component::SafePointer<juce::AlertWindow> safeWindow(window);
    const bool isAlert = dialog.type == "alert";
    window->enterModalState(true, juce::ModalCallbackFunction::create([safeWindow, isAlert, answer = std::move(answer)](int result) {
                                // Called before the window is deleted, or with 0 once it was deleted unanswered.
                                if (safeWindow == nullptr)
                                    return;
                                std::string text;
                                if (auto* editor = safeWindow->getTextEditor(promptEditorName))
                                    text = editor->getText().toStdString();
                                answer(isAlert || result == 1, text);
                            }),
                            true);
    // Typing goes to the prompt's field at once.
    if (auto* editor = window->getTextEditor(promptEditorName))
        editor->grabKeyboardFocus();
}

}  // namespace korvex
