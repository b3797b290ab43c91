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

bool postKeyPresses(std::uintptr_t window, std::span<const KeyDown> presses)
{
    if (window == 0)
        return false;
    const std::unique_ptr<::Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (display == nullptr)
        return false;

    // The handler is process-wide in Xlib; it is restored before this call returns.
    const auto previousHandler = XSetErrorHandler(ignoreError);
    XWindowAttributes attributes {};
    const bool windowExists = XGetWindowAttributes(display.get(), static_cast<::Window>(window), &attributes) != 0;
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
        event.xkey.window = static_cast<::Window>(window);
        event.xkey.root = attributes.root;
        event.xkey.subwindow = None;
        event.xkey.time = CurrentTime;
        event.xkey.state = press.withControl ? ControlMask : 0;
        event.xkey.keycode = code;
        event.xkey.same_screen = True;
        sent = XSendEvent(display.get(), static_cast<::Window>(window), False, KeyPressMask, &event) != 0 && sent;
    }
    XSync(display.get(), False);
    XSetErrorHandler(previousHandler);
    return sent;
}

}  // namespace korvex::desktop
