#pragma once

// Hands host notifications over to the message thread. The host may call its observers on any thread,
// but what they touch (the event bus, the page, the pending maps) belongs to the message thread and
// takes no locks. A notification arriving elsewhere is posted to JUCE's message queue and runs there only
// if the relay (and so the object that owns it) still exists; owners are destroyed on the message
// thread, so the check and the call cannot race with destruction.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <utility>

namespace korvex {

class MessageThreadRelay {
public:
    // Any thread. Runs action at once on the message thread (or when there is no message manager at all,
    // as in a bare command-line tool); otherwise queues it for the message thread.
    void run(std::function<void()> action)
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || messageManager->isThisTheMessageThread()) {
            action();
            return;
        }
        juce::MessageManager::callAsync([alive = std::weak_ptr<char>(token), action = std::move(action)] {
            if (alive.lock())
                action();
        });
    }

private:
    std::shared_ptr<char> token = std::make_shared<char>();
};

}  // namespace korvex
