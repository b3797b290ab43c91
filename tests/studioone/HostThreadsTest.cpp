// The extension objects on a Linux host's threads with the plug-in window closed: JUCE's message thread
// is then a private thread of the plug-in's (as JUCE's VST3 wrapper runs it), and the host hands over its
// context and sends its notices on threads of its own. Each notice must run on the thread that delivered
// it, holding the message-manager lock, and call the host back only there; an answer that arrives after
// the instance is gone must reach nothing.

#include "SimulatedHost.h"

#include <studioone/ExtensionManager.h>
#include <studioone/HostCallLock.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace korvex::test {
namespace {

// JUCE's message thread moved to a thread of its own for the object's lifetime, dispatching as the
// wrapper's private message thread does; the test's thread plays the host's. The test's thread is the
// message thread again afterwards.
class PrivateMessageThread {
public:
    PrivateMessageThread()
    {
        thread = std::thread([this] {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.count_down();
            while (!stopping.load())
                if (!juce::dispatchNextMessageOnSystemQueue(true))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        started.wait();
    }
    ~PrivateMessageThread()
    {
        stopping = true;
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    std::thread::id id() const { return thread.get_id(); }

private:
    std::latch started {1};
    std::atomic<bool> stopping {false};
    std::thread thread;
};

// What reached the page, and where: on which thread, and whether that thread held the lock.
struct Delivery {
    std::string what;
    std::thread::id thread;
    bool locked;
};

Delivery deliveryOf(std::string what)
{
    return {std::move(what), std::this_thread::get_id(), juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager()};
}

bool contains(const std::vector<Delivery>& deliveries, const std::string& what)
{
    for (const auto& delivery : deliveries)
        if (delivery.what.find(what) != std::string::npos)
            return true;
    return false;
}

std::string listed(const std::vector<Delivery>& deliveries)
{
    std::string text;
    for (const auto& delivery : deliveries)
        text += "\n  " + delivery.what;
    return text;
}

TEST(HostThreads, NoticesRunOnTheHostsThreadUnderTheLockAndAnswersAfterTheInstanceReachNothing)
{
    auto* context = new SimulatedHostContext;
    context->musical->nextEvents = {keySignature(7, 1)};
    auto bus = std::make_shared<EventBus>();
    std::vector<Delivery> deliveries;  // only ever touched under the lock
    bus->subscribe("javascript-eval-requested", [&](const std::any& payload) {
        deliveries.push_back(deliveryOf(std::any_cast<std::string>(payload)));
        return ObserverStatus::Keep;
    });
    auto manager = std::make_shared<ExtensionManager>(bus);
    hostCallThreads().clear();

    std::thread::id messageThreadId;
    std::thread::id noticeThreadId;
    {
        const PrivateMessageThread messageThread;
        messageThreadId = messageThread.id();

        // The host's thread (this one) hands over its context; requests the page made while the window
        // was open wait for their answers.
        manager->setIHostApplication(context);
        runWithMessageManagerLock([&] {
            manager->getUrlCallbackHandler().registerCallback([&] { manager->requestOpenEditor(); }, "key");
            manager->getAudioCapturer().requestCapture([&](const std::string&, const std::string& error) {
                deliveries.push_back(deliveryOf("capture " + error));
            });
            manager->getPackageUpdater().requestLatestVersion([&](std::string_view version) {
                deliveries.push_back(deliveryOf("latest " + std::string(version)));
            });
        });

        // Meanwhile the message thread keeps publishing what the page asks for.
        std::atomic<int> pageRequests {0};
        for (int i = 0; i < 20; ++i)
            juce::MessageManager::callAsync([&] {
                manager->getMusicalEventListener().sendKey();
                ++pageRequests;
            });

        // The host's notices, from another thread of its own.
        std::thread noticeThread([&] {
            const std::u16string url = u"korvex://open/key";
            context->mixdown->changeSelection();
            context->musical->changeDocument();
            context->url->registrations.at(0).handler->onUrlCallback(reinterpret_cast<const host::TChar*>(url.c_str()));
            context->mixdown->complete(0, true);
            context->update->lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.2.0", Steinberg::kResultOk);
        });
        noticeThreadId = noticeThread.get_id();
        noticeThread.join();
        while (pageRequests.load() < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        // Requests still waiting when the instance goes; the wrapper destroys it under the lock.
        runWithMessageManagerLock([&] {
            manager->getAudioCapturer().requestCapture([&](const std::string&, const std::string&) {
                deliveries.push_back(deliveryOf("unexpected capture"));
            });
            manager->getPackageUpdater().requestLatestVersion([&](std::string_view) {
                deliveries.push_back(deliveryOf("unexpected version"));
            });
            manager.reset();
        });

        // The host answers anyway, holding the callback objects it was handed.
        std::thread([&] {
            context->mixdown->complete(1, true);
            context->update->lastObserver->onUpdateCheckComplete(nullptr, nullptr, "1.3.0", Steinberg::kResultOk);
        }).join();
    }

    for (const char* notice : {"__receiveAudioCaptureAvailable__(true)", "capture ", "latest 1.2.0"})
        EXPECT_TRUE(contains(deliveries, notice)) << notice << listed(deliveries);
    EXPECT_FALSE(contains(deliveries, "unexpected")) << "answers after the instance reach nothing" << listed(deliveries);
    EXPECT_EQ(context->componentHandler->openRequests, std::vector<std::string> {"editor"});
    int fromNotices = 0;
    for (const auto& delivery : deliveries) {
        EXPECT_TRUE(delivery.locked) << delivery.what;
        if (delivery.thread == messageThreadId) {
            EXPECT_NE(delivery.what.find("__receiveProjectKey__"), std::string::npos) << "only the page's own requests: " << delivery.what;
            continue;
        }
        ++fromNotices;
        EXPECT_EQ(delivery.thread, noticeThreadId) << delivery.what << " ran off the thread that delivered its notice";
    }
    EXPECT_EQ(fromNotices, 4) << "availability, key, capture and latest version";
    EXPECT_EQ(hostCallThreads().seen().count(messageThreadId), 0u) << "the host was called on a thread it never called us on";
    EXPECT_EQ(hostCallThreads().seen().count(noticeThreadId), 1u);

    // What the host still holds it alone holds, and frees with its last reference.
    auto* receiver = context->mixdown->requests.at(1).receiver.get();
    EXPECT_EQ(receiver->addRef(), 3u) << "the host's two requests hold it";
    EXPECT_EQ(receiver->release(), 2u);
    EXPECT_EQ(context->update->lastObserver->addRef(), 2u);
    EXPECT_EQ(context->update->lastObserver->release(), 1u);
    EXPECT_TRUE(context->mixdown->observers.empty());
    EXPECT_TRUE(context->allReleased());
    context->release();
}

}  // namespace
}  // namespace korvex::test
