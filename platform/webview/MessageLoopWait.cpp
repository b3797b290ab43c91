#include "MessageLoopWait.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>

namespace juce {
// JUCE's own single step of its Linux message loop (what runDispatchLoopUntil is built on, which this
// configuration compiles out): dispatches one ready event, or returns false at once when none is.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace korvex::webview {

namespace {

// While nothing is ready, sleep at most this long: messages posted by JUCE's own threads do not wake
// our condition variable, so this bounds their latency.
constexpr auto idlePoll = std::chrono::milliseconds(2);

std::mutex wakeMutex;
std::condition_variable wakeCondition;
unsigned wakeCount = 0;  // guarded by wakeMutex

}  // namespace

bool runMessageLoopUntil(const std::function<bool()>& done, Deadline deadline)
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (;;) {
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        unsigned seen;
        {
            const std::lock_guard lock(wakeMutex);
            seen = wakeCount;
        }
        if (juce::dispatchNextMessageOnSystemQueue(true))
            continue;
        std::unique_lock lock(wakeMutex);
        wakeCondition.wait_until(lock, std::min(deadline, now + idlePoll), [seen] { return wakeCount != seen; });
    }
}

void wakeMessageLoopWait()
{
    {
        const std::lock_guard lock(wakeMutex);
        ++wakeCount;
    }
    wakeCondition.notify_all();
}

}  // namespace korvex::webview
