/*
 * Flushes Xlib's output buffer for JUCE's display; does nothing while no X window system or
 * display exists.
 */
#include "XRequestFlush.h"

// Must come before the JUCE include so its X11 declarations are visible here.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace korvex {

void sendPendingXRequests()
{
    // Uses the existing instance only, so a flush never creates the window system.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            juce::X11Symbols::getInstance()->xFlush(display);
}

}  // namespace korvex
