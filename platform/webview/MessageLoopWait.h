#pragma once

// Waiting on the message thread without stopping it: the browser starts within a constructor that the
// host calls on its message thread, and the replies it waits for arrive as messages on that same
// thread. The wait keeps dispatching JUCE's messages (timers, window events, async calls) meanwhile.

#include <chrono>
#include <functional>

namespace korvex::webview {

using Deadline = std::chrono::steady_clock::time_point;

// Message thread. Dispatches messages until done() returns true or the deadline passes; returns
// done(). May be called again from inside a dispatched message (a nested wait).
bool runMessageLoopUntil(const std::function<bool()>& done, Deadline deadline);

// Any thread. Wakes a waiting runMessageLoopUntil at once, rather than at its next poll.
void wakeMessageLoopWait();

}  // namespace korvex::webview
