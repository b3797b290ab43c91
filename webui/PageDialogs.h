#pragma once

// The page's alert, confirm, prompt and leave-page dialogs as native dialogs of the plug-in window.
// The page waits while one is open; OK, Cancel, Return and Escape answer it. A dialog still open when the
// window closes is closed with it, unanswered (the page is gone too).
//
// Threads: message thread.

#include "WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvex {

class PageDialogs {
public:
    // Dialogs are centred on owner, which must outlive this object.
    explicit PageDialogs(juce::Component& owner) : owner(owner) {}
    ~PageDialogs();

    void show(const webview::JavaScriptDialog& dialog, WebView::DialogAnswer answer);

    // The dialog on screen, or null, and what it says (tests).
    juce::AlertWindow* getOpenDialog() const { return openDialog.getComponent(); }
    const juce::String& getOpenDialogMessage() const { return openMessage; }

    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

private:
    juce::Component& owner;
    juce::Component::SafePointer<juce::AlertWindow> openDialog;
    juce::String openMessage;
};

}  // namespace korvex
