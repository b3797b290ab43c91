#pragma once

// JUCE leaves what it asks of the X server (a window's new picture, a new cursor) in Xlib's output
// buffer until its next repaint tick or X event: on screen late, or never while nothing else happens.
// This sends it now. Only a flush: it reads nothing, so every event stays for JUCE's loop to find (a
// request waiting for an answer would move them into Xlib's queue, where that loop never looks).
//
// Threads: message thread.

namespace korvex {

void sendPendingXRequests();

}  // namespace korvex
