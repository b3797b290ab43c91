#pragma once

// An in-process publish/subscribe hub keyed by topic. Publications are delivered synchronously, newest
// observer first, on the publisher's thread; the bus takes no locks and is meant for the message thread.
//
// Topics: "web-view-created" (payload: the editor's web view) and "javascript-eval-requested"
// (payload: std::string holding a script for the page).

#include "ObserverStatus.h"

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class EventBus {
public:
    using Observer = std::function<ObserverStatus(const std::any&)>;

    // Message thread. Appends the observer to the topic's list.
    void subscribe(std::string_view topic, Observer observer);

    // Message thread. Calls every observer present when the publication starts exactly once, newest
    // first; an observer answering Unsubscribe is removed at once. Exceptions thrown by an observer
    // (such as std::bad_any_cast for an unexpected payload) propagate to the publisher.
    void publish(std::string_view topic, const std::any& payload);

    // Message thread. Number of observers of a topic.
    std::size_t countObservers(std::string_view topic) const;

private:
    std::map<std::string, std::vector<Observer>, std::less<>> observers;
};

}  // namespace korvex
