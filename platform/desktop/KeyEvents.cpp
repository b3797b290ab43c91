#include "KeyEvents.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>

namespace korvex::desktop {

static_assert(spaceKey == XK_space && backspaceKey == XK_BackSpace && controlKey == XK_Control_L);

namespace {

struct DisplayCloser {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};

// Window ids from another client may be gone by the time they are used: a BadWindow must not reach
// Xlib's default handler, which ends the process. They are ignored instead.
int ignoreError(::Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

std::uint32_t keySymbolForByte(unsigned char byte)
{
    if (byte >= 'a' && byte <= 'z')
        return static_cast<std::uint32_t>(byte - 'a' + XK_A);
    return byte;
}

namespace {

// The parent of window, or None at the root (or when the window is gone).
::Window parentOf(::Display* display, ::Window window)
{
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return None;
    if (children != nullptr)
        XFree(children);
    return parent == root ? None : parent;
}

// Where the host handles keys: the nearest window above the plug-in's for which some client selected
// key presses. Hosts select them on their top-level or focus-holding window, not necessarily on the
// container the plug-in's window sits in, and a sent event reaches only clients that selected it on the
// window it is sent to. Without such a window, the container itself (or the plug-in's window, when it
// sits directly on the screen's root). None when the window is gone.
::Window hostWindowOf(::Display* display, ::Window pluginWindow)
{
    const ::Window container = parentOf(display, pluginWindow);
    if (container == None) {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(display, pluginWindow, &attributes) != 0 ? pluginWindow : None;
    }
    for (::Window window = container; window != None; window = parentOf(display, window)) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, window, &attributes) != 0 && (attributes.all_event_masks & KeyPressMask) != 0)
            return window;
    }
    return container;
}

}  // namespace

bool postKeyPressesToHost(std::uintptr_t pluginWindow, std::span<const KeyDown> presses)
{
    if (pluginWindow == 0)
        return false;
    const std::unique_ptr<::Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (display == nullptr)
        return false;

    // The handler is process-wide in Xlib; it is restored before this call returns.
    const auto previousHandler = XSetErrorHandler(ignoreError);
    const ::Window window = hostWindowOf(display.get(), static_cast<::Window>(pluginWindow));
    XWindowAttributes attributes {};
    const bool windowExists = window != None && XGetWindowAttributes(display.get(), window, &attributes) != 0;
    bool sent = windowExists;
    for (const auto& press : presses) {
        if (! windowExists)
            break;
        const KeyCode code = XKeysymToKeycode(display.get(), press.keySymbol);
        if (code == 0)
            continue;
        XEvent event {};
        event.xkey.type = KeyPress;
        event.xkey.display = display.get();
        event.xkey.window = window;
        event.xkey.root = attributes.root;
        event.xkey.subwindow = None;
        event.xkey.time = CurrentTime;
        event.xkey.state = press.withControl ? ControlMask : 0;
        event.xkey.keycode = code;
        event.xkey.same_screen = True;
        sent = XSendEvent(display.get(), window, False, KeyPressMask, &event) != 0 && sent;
    }
    XSync(display.get(), False);
    XSetErrorHandler(previousHandler);
    return sent;
}

}  // namespace korvex::desktop
