#include "EventBus.h"

namespace korvex {

void EventBus::subscribe(std::string_view topic, Observer observer)
{
    auto it = observers.find(topic);
    if (it == observers.end())
        it = observers.emplace(std::string(topic), std::vector<Observer> {}).first;
    it->second.push_back(std::move(observer));
}

// Observers may subscribe to or publish on the same topic while being called. Each one is copied out
// before the call, so the list can grow (reallocate) underneath it; observers added during a delivery
// sit above the walk and are first called by the next publication.
void EventBus::publish(std::string_view topic, const std::any& payload)
{
    const auto it = observers.find(topic);
    if (it == observers.end())
        return;
    auto& list = it->second;  // map nodes are stable: the reference survives new topics
    for (std::size_t index = list.size(); index-- > 0;) {
        if (index >= list.size())
            continue;  // a nested delivery removed observers above us
        const Observer observer = list[index];
        if (observer(payload) == ObserverStatus::Unsubscribe && index < list.size())
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

std::size_t EventBus::countObservers(std::string_view topic) const
{
    const auto it = observers.find(topic);
    return it == observers.end() ? 0 : it->second.size();
}

}  // namespace korvex
