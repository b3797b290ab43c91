#pragma once

// A desktop of the run's own: an X server (Xvfb) on a free display number with a window manager
// (openbox) managing it and a session bus, DISPLAY and DBUS_SESSION_BUS_ADDRESS pointing at them while it exists, and what a user does there: real
// pointer clicks, wheel turns and key presses (XTest), and pictures of a window as the X server holds it.
//
// Create it before anything in the process opens the display (JUCE opens it once, at its first window).
// Threads: one at a time. X11's own headers stay out of here: their macros clash with gtest's and JUCE's.

#include <webview/ChildProcess.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

// A window's pixels as 0xRRGGBB.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
    bool isValid() const { return width > 0 && height > 0; }
};

// The pointer's cursor as the X server shows it: its pixels as 0xAARRGGBB and its hot spot.
struct CursorPicture {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const CursorPicture&) const = default;
    bool isValid() const { return width > 0 && height > 0; }
    // Nothing of it shows (an invisible cursor).
    bool isBlank() const;
};

// Cursors of the X cursor font (the shapes JUCE's standard cursors use on X11).
enum class FontCursor { arrow, hand, textBeam, move, crosshair };

class DesktopSession {
public:
    using WindowId = unsigned long;  // an X11 Window

    // Makes Xlib safe for JUCE's threads and keeps X errors about windows already gone from ending the
    // process. Call first thing in main.
    static void prepareProcess();

    DesktopSession();
    ~DesktopSession();

    bool isRunning() const { return managed; }
    const std::string& getError() const { return error; }
    const std::string& getName() const { return name; }

    // The top-level window of a process (by its _NET_WM_PID), or 0 while it has none.
    WindowId findWindowOf(int pid);

    // The window's contents as the server shows them (the window must be mapped and unobscured).
    WindowPicture picture(WindowId window);
    // Moves the real pointer to a point of the window.
    void hover(WindowId window, int x, int y);
    // Moves the real pointer to a point of the screen outside the window.
    void hoverOutside(WindowId window);
    // The cursor the pointer shows now.
    CursorPicture cursor();
    // What a font cursor looks like on this desktop: the pointer visits a small window of the cursor
    // (and is left there).
    CursorPicture fontCursor(FontCursor shape);
    // A click at a point of the window with the real pointer: button 1 is the left, 3 the right.
    void click(WindowId window, int x, int y, unsigned button = 1);
    // Turns the wheel by notches (positive: towards the user, scrolling down) at a point of the window.
    void turnWheel(WindowId window, int x, int y, int notches);
    // Types ASCII letters, digits and spaces with real key presses (to whichever window has the focus).
    void type(const std::string& text);
    // Presses keys by their X names, "+" between the keys of a chord ("Return", "Control_L+v"), and
    // releases them in reverse order. A key the keyboard lacks ("dead_acute") is added to it first.
    void pressKey(const std::string& keyNames);
    // Holds a key down (by its X name) for a while, then lets it go; the server repeats it meanwhile as
    // it does for a held key of a real keyboard.
    void holdKey(const std::string& keyName, std::chrono::milliseconds duration);
    // Asks for a new size as a user dragging the window's border would (the manager decides).
    void resize(WindowId window, int width, int height);
    // The input method servers announced on the display ("@server=ibus", ...).
    std::vector<std::string> inputMethodServers();
    // The mapped top-level windows, topmost first, a line each (id, process, name, place and size): what
    // a failure message shows of the desktop.
    std::string describeWindows();
    // Asks the window manager to close the window, as its close button does.
    void close(WindowId window);

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

private:
    void movePointer(WindowId window, int x, int y);

    bool startSessionBus();

    std::unique_ptr<webview::ChildProcess> sessionBus;
    std::string sessionBusFolder;
    std::unique_ptr<webview::ChildProcess> server;
    std::unique_ptr<webview::ChildProcess> windowManager;
    void* connection = nullptr;  // Display*
    std::string name;
    std::string error;
    bool managed = false;
};

}  // namespace korvex::test
