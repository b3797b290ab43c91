#pragma once

// JUCE puts a window's new picture into Xlib's output buffer and sends it only at its next repaint tick:
// on screen a tick late, and the next paint waits for it. This sends it now. Only a flush: it reads
// nothing, so every event stays for JUCE's loop to find (a request waiting for an answer would move
// them into Xlib's queue, where that loop never looks).
//
// Threads: message thread.

namespace korvex {

void sendPendingWindowPictures();

}  // namespace korvex
