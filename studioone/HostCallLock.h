#pragma once

// The lock under which the host's calls into the extension objects run. On Linux JUCE's VST3 wrapper
// runs a message thread of its own while no editor is attached, and the host calls us on its own
// threads, never on that one. A call from the host therefore runs on the thread that delivered it,
// holding JUCE's message-manager lock, as the wrapper itself does for the host's calls: whatever the
// call touches (the objects' state, the event bus, the page) is then never used by two threads at once,
// and whatever it calls back in the host is called on a thread the host called us on.
//
// Any thread. Reentrant: on the message thread, or on a thread that already holds the lock, the call
// simply runs.

#include <juce_events/juce_events.h>

#include <utility>

namespace korvex {

// Runs call holding the message-manager lock and returns true; returns false without running it when
// the lock cannot be had (the message queue has shut down). Without any message manager, as in a bare
// command-line tool, there is no message thread to share anything with and the call simply runs.
template <typename Call>
bool runWithMessageManagerLock(Call&& call)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) {
        std::forward<Call>(call)();
        return true;
    }
    const juce::MessageManagerLock lock;
    if (!lock.lockWasGained())
        return false;
    std::forward<Call>(call)();
    return true;
}

}  // namespace korvex
