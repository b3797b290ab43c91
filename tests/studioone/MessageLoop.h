#pragma once

// Runs the JUCE message queue on the test thread (the message thread) until a condition holds.

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace korvex::test {

// False when the condition still fails after the timeout.
inline bool runMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::dispatchNextMessageOnSystemQueue(true);
    }
    return true;
}

}  // namespace korvex::test
