#pragma once

// The two windows the page surface benchmark compares, behind one interface: the page painted by the
// surface in a JUCE window (set by script, its own counters read directly) and the page in a plain
// Chromium window (set by keys, read through its title).
//
// Threads: the message thread.

#include "ScreenProbes.h"

#include <webui/PageSurface.h>
#include <webui/WebView.h>
#include <webui/window/DesktopSession.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvex::bench {

// Runs the message loop until done() or the timeout; returns done(). It sleeps on JUCE's own
// descriptors (its message queue, the X connection) as a host's loop does, so a message or an X event
// is handled as soon as it arrives; threads outside JUCE call wakeWait() when done() may have changed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the message loop for a while.
void pause(std::chrono::milliseconds duration);
// Any thread: makes a waiting waitFor check done() again.
void wakeWait();

// When the steps of the answer to one click happened, milliseconds after the click; negative for a step
// the window cannot tell.
struct ClickSteps {
    double mouseDown = -1;    // the surface's mouse down (the press is sent to the page then)
    double pageHandler = -1;  // the page's mousedown handler ran
    double frameTaken = -1;   // the surface took a decoded frame showing the answer
    double paintBegan = -1;   // the window's paint that drew it began
    double paintDrawn = -1;   // that paint had drawn it (the picture goes to the X server next)
};

class Subject {
public:
    virtual ~Subject() = default;
    virtual WindowId window() const = 0;
    // Sets the page's mode; false when the page did not take it.
    virtual bool setMode(const char* mode) = 0;
    // The page's rate of animation frames over the last seconds.
    virtual double pageFrameRate() = 0;
    // The surface's own counters between startCounting and ownCounts, as text.
    virtual void startCounting() {}
    virtual std::string ownCounts(double /*seconds*/) { return {}; }
    // Follows the answer to a click about to be made; probe is where it shows colour.
    virtual void watchClick(std::uint32_t /*colour*/, int /*probeX*/, int /*probeY*/) {}
    virtual bool isWatchingClick() { return false; }
    // The steps of the answer to the click made at these times.
    virtual ClickSteps clickSteps(Clock::time_point /*clicked*/, std::chrono::system_clock::time_point /*clickedWall*/) { return {}; }
};

// The page painted by a PageSurface filling a JUCE window of its own.
class SurfaceSubject : public Subject {
public:
    SurfaceSubject(WebView& view, webview::Screencast::Format format, int width, int height);
    ~SurfaceSubject() override;

    // Until the surface has painted a frame of the page at the window's width.
    bool waitForFirstFrame();
    // How long the surface's decoder takes for the frame now shown, encoded by JUCE in the format
    // (median of a few runs, milliseconds), and the encoded size in bytes.
    std::pair<double, std::size_t> timeDecoding(webview::Screencast::Format format);

    WindowId window() const override;
    bool setMode(const char* mode) override;
    double pageFrameRate() override;
    void startCounting() override;
    std::string ownCounts(double seconds) override;
    void watchClick(std::uint32_t colour, int probeX, int probeY) override;
    bool isWatchingClick() override;
    ClickSteps clickSteps(Clock::time_point clicked, std::chrono::system_clock::time_point clickedWall) override;

private:
    class Window;
    class MouseDowns;

    PageSurface& surface() const;
    webview::Json evaluate(const std::string& script);

    WebView& view;
    std::unique_ptr<Window> frameWindow;
    std::unique_ptr<MouseDowns> mouseDowns;
    int received = 0, decoded = 0, painted = 0;
    std::function<void()> onFrameTaken;  // the click being followed
    int answeringFrame = 0;
    std::optional<Clock::time_point> answerTaken;
    bool watching = false;
    std::optional<Clock::time_point> answerPaintBegan, answerPaintDrawn;
};

// The page in a plain browser window, driven by real keys and read through its title.
class PlainSubject : public Subject {
public:
    PlainSubject(test::DesktopSession& desktop, WindowId window);

    WindowId window() const override { return id; }
    bool setMode(const char* mode) override;
    double pageFrameRate() override;

    // The number after `name` in the page's title (the viewport's width for "viewport"), or -1.
    double titleField(const std::string& name);
    int viewportHeight();
    int reportNumber() { return static_cast<int>(titleField("report")); }
    std::pair<int, int> windowSize() { return reader.size(id); }

private:
    test::DesktopSession& desktop;
    const WindowId id;
    ScreenReader reader;
};

}  // namespace korvex::bench
