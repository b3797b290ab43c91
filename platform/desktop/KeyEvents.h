#pragma once

// Key presses handed to the host's native window on the X11 desktop, as the keyboard would deliver
// them: each press is a KeyPress event sent to the window and queued by the X server; the caller does
// not wait for the window to handle it. Only presses are sent, never releases.
//
// Threads: the message thread (the thread that runs the windowing toolkit). Each call opens and closes
// its own connection to the display named by DISPLAY, and swaps Xlib's process-wide error handler only
// for its own duration, while the toolkit on the same thread cannot be handling errors.

#include <cstdint>
#include <span>

namespace korvex::desktop {

struct KeyDown {
    std::uint32_t keySymbol;    // an X11 keysym (XK_space, XK_BackSpace, XK_Control_L, XK_A, ...)
    bool withControl = false;   // the Control modifier is down (as after a press of Control)
};

// The key symbols of the keys the page presses (X11's XK_space, XK_BackSpace and XK_Control_L).
inline constexpr std::uint32_t spaceKey = 0x0020;
inline constexpr std::uint32_t backspaceKey = 0xff08;
inline constexpr std::uint32_t controlKey = 0xffe3;

// Sends the presses, in order, to the host's window that handles keys: the nearest window above the
// plug-in's for which a client selected key presses (else the window the plug-in's is embedded in), or
// to the plug-in's window itself when it is a window of its own on the screen. Never to the plug-in's
// embedded window: that one would hand the keys straight back to the page that asked for them. A press whose key symbol no key of the keyboard
// produces is left out. False when there is no window or no display, or the server refused.
bool postKeyPressesToHost(std::uintptr_t pluginWindow, std::span<const KeyDown> presses);

// The key symbol of a single-byte key name: letters a to z become the symbols of A to Z; any other
// byte is the Latin-1 symbol of the same value (which no key produces for control bytes).
std::uint32_t keySymbolForByte(unsigned char byte);

}  // namespace korvex::desktop
