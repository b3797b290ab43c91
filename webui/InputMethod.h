#pragma once

// The desktop's input method composing text for a component: X11's input method protocol, served by
// the method named in XMODIFIERS (an input method daemon's bridge) or by Xlib's own compose tables
// (dead keys, Compose sequences) when none is named or running.
//
// Keys reach JUCE through its X event loop, which knows nothing of input methods. So the first context
// puts a filter in front of that loop: every event is offered to the input method before JUCE reads it,
// events it takes never reach JUCE, and the text it commits (a key press with no key code) goes to the
// client instead of becoming a key. With no input method open the filter passes everything on.
//
// The text being composed comes through the input method's pre-edit callbacks where it offers them
// (the client shows it in place); otherwise the method shows it, if at all, in a window of its own.
//
// Threads: message thread (the filter runs inside JUCE's X event loop, on the same thread).

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace korvex {

class InputMethodContext {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // The text being composed and the caret's place in it (in UTF-16 units, as a page counts);
        // empty text when the composition is gone without being committed.
        virtual void compositionChanged(const juce::String& text, int caret) = 0;
        // Text to insert: the composition's result, or a character composed from keys.
        virtual void textCommitted(const juce::String& text) = 0;
    };

    // The client must outlive the context.
    explicit InputMethodContext(Client& client);
    ~InputMethodContext();

    // Composes for the component's window while the component has the keyboard focus. Without an X
    // display or an input method this does nothing, and keys go to JUCE as before.
    void focusGained(juce::Component& component);
    // Ends composing for now: a composition still open is committed as shown, as a browser does when a
    // field loses the focus.
    void focusLost();

    // Where the caret is, in the focused window's physical pixels: the method's candidate window
    // opens there.
    void setCaret(juce::Point<int> inWindow);

    // Whether an input method serves this context (tests and diagnostics).
    bool isActive() const;

    InputMethodContext(const InputMethodContext&) = delete;
    InputMethodContext& operator=(const InputMethodContext&) = delete;

    struct State;  // reached from the event filter and the input method's callbacks

private:
    std::unique_ptr<State> state;
};

}  // namespace korvex
