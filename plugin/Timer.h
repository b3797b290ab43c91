#pragma once

// A JUCE timer that calls a function. Starts at construction, stops at destruction.
// Message thread: constructed, called and destroyed there.

#include <juce_events/juce_events.h>

#include <functional>

namespace korvex {

class Timer : private juce::Timer {
public:
    Timer(std::function<void()> callback, int intervalMilliseconds) : callback(std::move(callback))
    {
        startTimer(intervalMilliseconds);
    }
    ~Timer() override { stopTimer(); }

private:
    // An empty function throws std::bad_function_call, as calling it would anyway.
    void timerCallback() override { callback(); }

    std::function<void()> callback;
};

}  // namespace korvex
