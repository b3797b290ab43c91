#pragma once

// A one-shot timer for a deadline, owned by whoever waits for it, so that nothing of the wait is left
// pending once its owner is gone (a timer JUCE owns would outlive a process that ends first).
//
// Threads: message thread (create, destroy, and the call).

#include "MessageLoopWait.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace korvex::webview {

class DeadlineTimer : private juce::Timer {
public:
    DeadlineTimer(Deadline deadline, std::function<void()> onExpiry) : expired(std::move(onExpiry))
    {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        startTimer(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
    }
    ~DeadlineTimer() override { stopTimer(); }

    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

private:
    void timerCallback() override
    {
        stopTimer();
        // The call may destroy this timer: nothing of it is touched afterwards.
        const auto call = std::move(expired);
        if (call)
            call();
    }

    std::function<void()> expired;
};

}  // namespace korvex::webview
