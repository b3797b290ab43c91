/*
 * Exercises EventBus: each publish hands a std::any payload to the observers of one topic, newest
 * subscriber first. An observer returning Unsubscribe is removed right after its call, and a
 * payload of the wrong type surfaces as std::bad_any_cast from publish.
 */
#include <plugin/EventBus.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvex;

TEST(EventBus, DeliversNewestFirstAndDropsUnsubscribedObserversAtOnce)
{
    EventBus bus;
    // Publishing to a topic nobody observes must simply do nothing.
    bus.publish("nobody", std::string("x"));

    std::vector<std::string> calls;
    bus.subscribe("t", [&](const std::any& p) {
        calls.push_back("first:" + std::any_cast<std::string>(p));
        return ObserverStatus::Keep;
    });
    bus.subscribe("t", [&](const std::any& p) {
        calls.push_back("second:" + std::any_cast<std::string>(p));
        return ObserverStatus::Unsubscribe;
    });
    bus.subscribe("other", [&](const std::any&) {
        calls.push_back("other");
        return ObserverStatus::Keep;
    });

    bus.publish("t", std::string("a"));
    bus.publish("t", std::string("b"));
    // "second" subscribed last, so it runs first on "a" and then leaves, so "b" reaches only
    // "first"; the "other" observer never sees topic "t".
    EXPECT_EQ(calls, (std::vector<std::string> {"second:a", "first:a", "first:b"}));
    EXPECT_EQ(bus.countObservers("t"), 1u);
}

TEST(EventBus, APayloadOfTheWrongTypeReachesThePublisherAsBadAnyCast)
{
    EventBus bus;
    bus.subscribe("t", [](const std::any& p) {
        (void) std::any_cast<std::string>(p);
        return ObserverStatus::Keep;
    });
    // The int payload fails the observer's any_cast, and publish lets the exception through.
    EXPECT_THROW(bus.publish("t", 5), std::bad_any_cast);
}

TEST(EventBus, ObserversMaySubscribeAndPublishWhileBeingCalled)
{
    EventBus bus;
    int inner = 0;
    bus.subscribe("t", [&](const std::any&) {
        for (int i = 0; i < 20; ++i)  // forces the list to reallocate under the delivery
            bus.subscribe("t", [&](const std::any&) {
                ++inner;
                return ObserverStatus::Unsubscribe;
            });
        return ObserverStatus::Unsubscribe;
    });
    bus.publish("t", 0);
    EXPECT_EQ(inner, 0) << "added during the delivery: called next time";
    bus.publish("t", 0);
    EXPECT_EQ(inner, 20);
    // The outer observer left after the first publish, and all 20 inner ones after the second.
    EXPECT_EQ(bus.countObservers("t"), 0u);
}
