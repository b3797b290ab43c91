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

// Runs call holding the message-manager lock. Without a message manager (a bare command-line tool, or
// after JUCE has shut down), or once its message thread has been told to stop (JUCE's wrapper does that
// when its last object goes), nothing dispatches messages any more: the lock could never be had (JUCE's
// lock would wait for it forever), and there is no message thread left to share anything with, so the
// call simply runs.
template <typename Call>
void runWithMessageManagerLock(Call&& call)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent()) {
        std::forward<Call>(call)();
        return;
    }
    const juce::MessageManagerLock lock;
    std::forward<Call>(call)();
}

}  // namespace korvex
