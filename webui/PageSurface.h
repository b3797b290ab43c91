#pragma once

// Where the page is seen and used inside the plug-in window. The browser runs without a window of its
// own; this component keeps the page's viewport at its own size and display scale, paints the frames
// the browser streams, and hands the mouse, the wheel, the keyboard and its keyboard focus to the page.
// Its mouse cursor follows the page's, and the pointer leaving it leaves the page. The desktop's input
// method composes text in the page's focused field as it would in a browser window.
//
// Frames are decoded on a thread of the surface's own, the newest frame winning when decoding falls
// behind, and shown on the message thread.
//
// The page's viewport follows the surface's size at all times; frames stream while the surface is in a
// window (its own or a host's), which it checks when its hierarchy changes and twice a second. Without a browser the surface is transparent, takes no input and never
// wants the keyboard focus.
//
// Threads: message thread, except the decoder thread inside, which only decodes.

#include "InputMethod.h"
#include "PageClipboard.h"
#include "PagePopups.h"
#include "WebView.h"

#include <webview/Screencast.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korvex {

class PageSurface : public juce::Component, private juce::Timer, private InputMethodContext::Client {
public:
    struct Options {
        // PNG keeps text and edges exact; JPEG is smaller and decodes faster for busy pages.
        webview::Screencast::Format format = webview::Screencast::Format::png;
        int jpegQuality = 90;
    };

    // Shows view's page; the view must outlive the surface.
    explicit PageSurface(WebView& view);
    PageSurface(WebView& view, Options options);
    ~PageSurface() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    // True when a browser page is shown (false in the no-browser state).
    bool hasPage() const { return screencast != nullptr; }
    // The newest frame taken, and where it is painted (local coordinates; the page's viewport when it
    // was taken).
    const juce::Image& getFrame() const { return frame; }
    juce::Rectangle<float> getFrameArea() const { return frameArea; }
    // Frames received from the browser so far (some are skipped when decoding falls behind), frames
    // taken, and how many of them had been taken by the last paint.
    int getFramesReceived() const { return framesReceived; }
    int getFramesShown() const { return framesShown; }
    int getFramesPainted() const { return framesPainted; }
    // The page's select lists, context menu and pickers.
    PagePopups& getPopups() { return popups; }
    // Carries out an editing command in the page as its key would (Ctrl+X, Ctrl+C, Ctrl+V, Ctrl+A),
    // the desktop's clipboard included.
    void runEditCommand(PagePopups::EditCommand command);
    // Called on the message thread after a frame has been taken (benchmarks, tests).
    std::function<void()> onFrameShown;

    PageSurface(const PageSurface&) = delete;
    PageSurface& operator=(const PageSurface&) = delete;

private:
    class Decoder;

    void showPage();
    // Sends a key press to the page, the desktop's clipboard handed over for a paste and taken after a
    // copy; with release, its key up goes too.
    bool pressKey(const juce::KeyPress& key, bool release);
    // Sends keyboard input to the page now, or once the clipboard is handed over.
    void sendInput(std::function<void()> send);
    // afterHandled runs once the page has handled the last of them.
    void sendKeys(std::vector<webview::KeyInput> inputs, std::function<void()> afterHandled = {});
    void releaseHeldInput();
    void compositionChanged(const juce::String& text, int caret) override;
    void textCommitted(const juce::String& text) override;
    void caretMoved(juce::Point<float> inViewport);
    void releaseKeysNoLongerDown(bool all);
    void frameDecoded(juce::Image image, const webview::Screencast::Frame& frame);
    // Whether the surface is in a window, and at which scale. A component put into a window (a host's
    // included) is not always told, so this also runs on a slow timer.
    void updateStreaming();
    void timerCallback() override;
    void updateViewport();
    double currentScale() const;
    webview::MouseInput mouseInput(const juce::MouseEvent& event, webview::MouseInput::Type type) const;

    WebView& view;
    Options options;
    std::unique_ptr<webview::Screencast> screencast;  // null until the page opens, and without a browser
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<PageClipboard> clipboard;  // with the screencast
    PagePopups popups {view, *this, [this](PagePopups::EditCommand command) { runEditCommand(command); }};
    std::unique_ptr<InputMethodContext> inputMethod;  // with the screencast
    // Keys and composed text typed while the desktop's clipboard is being handed to the page wait, so a
    // paste gets the new text and later input stays in order.
    std::vector<std::function<void()>> heldInput;
    bool importingClipboard = false;
    // Keys the page has seen go down and not yet up: JUCE key code, and the key-up the page gets when
    // the key is let go (a key pressed again meanwhile is repeating).
    std::vector<std::pair<int, webview::KeyInput>> keysDown;
    juce::ModifierKeys modifiersDown;
    juce::Image frame;
    juce::Rectangle<float> frameArea;
    int framesReceived = 0;
    int framesShown = 0;
    int framesPainted = 0;
    bool flushQueued = false;  // the window's picture is sent to the X server after this paint
};

// The page's key events for one key press: a key down (typing the key's text, if it has one) and its
// key up. Empty for keys the page has no name for; those are left to the host. The surface sends the key
// up only when the key is let go, and a press of a key still down as a repeat.
std::vector<webview::KeyInput> pageKeyInputs(const juce::KeyPress& key);

// The page's key down (pressed) or key up for a modifier key on its own: "Shift", "Control" or "Alt".
webview::KeyInput modifierKeyInput(const char* key, bool pressed, int modifiers);

}  // namespace korvex
