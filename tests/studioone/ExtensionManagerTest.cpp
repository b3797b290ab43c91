/*
 * Exercises ExtensionManager::setIHostApplication against simulated host contexts. The tests check
 * which interfaces it queries and in what order, and which services receive observers. They also
 * check how a second or repeated context replaces them. Detaching, replacing a context or
 * destroying the manager must each give back every reference taken. Contexts are made with new and
 * released by the test at the end, so allReleased measures only what the manager still holds.
 * Scripts published on the bus are collected to check that capture availability becomes a page
 * call.
 */
#include "SimulatedHost.h"

#include <studioone/ExtensionManager.h>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

using test::SimulatedHostContext;

class ExtensionManagerTest : public testing::Test {
protected:
    ExtensionManagerTest()
    {
        // Collects every script the manager publishes; any_cast throws if a payload is not a
        // std::string.
        bus->subscribe("javascript-eval-requested", [this](const std::any& payload) {
            scripts.push_back(std::any_cast<std::string>(payload));
            return ObserverStatus::Keep;
        });
    }

    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<ExtensionManager> manager = std::make_shared<ExtensionManager>(bus);
    std::vector<std::string> scripts;
};

TEST_F(ExtensionManagerTest, NullContextsBeforeAndAfterAnyContextDoNothing)
{
    // Detaching twice with nothing attached has no effect: no component handler, an empty host
    // version and no scripts.
    manager->setIHostApplication(nullptr);
    manager->setIHostApplication(nullptr);
    EXPECT_FALSE(manager->hasComponentHandler());
    manager->requestOpenEditor();
    EXPECT_EQ(manager->getPackageUpdater().hostVersion(), "");
    EXPECT_TRUE(scripts.empty());
}

TEST_F(ExtensionManagerTest, QueriesTheContextInOrderAndAttachesEveryService)
{
    auto* context = new SimulatedHostContext;
    manager->setIHostApplication(context);

    // The component handler is queried first, then the mixdown, update, URL and musical-document
    // services, in exactly this order.
    const Steinberg::FUID* expected[] = {&Steinberg::Vst::IComponentHandler2::iid, &host::IAudioMixdownService::iid,
                                         &host::IUpdateCheckService::iid, &host::IUrlCallbackService::iid, &host::IMusicalDocumentService::iid};
    ASSERT_EQ(context->queried.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(Steinberg::FUnknownPrivate::iidEqual(context->queried[i].data(), *expected[i])) << "query " << i;

    EXPECT_EQ(context->mixdown->observers.size(), 1u);
    EXPECT_EQ(context->musical->observers.size(), 1u);
    EXPECT_EQ(manager->getPackageUpdater().hostVersion(), "6.5.2.97444");
    manager->requestOpenEditor();
    EXPECT_EQ(context->componentHandler->openRequests, std::vector<std::string> {"editor"});

    // Detaching removes both observers, unregisters the URL callback exactly once and releases
    // every reference.
    manager->setIHostApplication(nullptr);
    EXPECT_TRUE(context->mixdown->observers.empty());
    EXPECT_TRUE(context->musical->observers.empty());
    EXPECT_EQ(context->url->unregistered.size(), 1u);
    EXPECT_TRUE(context->allReleased());
    context->release();
}

TEST_F(ExtensionManagerTest, ContextWithoutComponentHandlerStillAttachesTheServices)
{
    // A context without a component handler; opening the editor then does nothing while the
    // services attach as usual.
    auto* context = new SimulatedHostContext({.componentHandler = false});
    manager->setIHostApplication(context);
    manager->requestOpenEditor();
    EXPECT_TRUE(context->componentHandler->openRequests.empty());
    EXPECT_EQ(manager->getPackageUpdater().hostVersion(), "6.5.2.97444");
    manager->setIHostApplication(nullptr);
    EXPECT_TRUE(context->allReleased());
    context->release();
}

TEST_F(ExtensionManagerTest, SecondContextReplacesWhatItOffersAndReleasesTheFirstsReferences)
{
    auto* first = new SimulatedHostContext;
    auto* second = new SimulatedHostContext({.update = false});
    // Never read: the second context does not offer its update service, so the first one's version
    // stays.
    second->update->version = "unused";

    // Three cycles show that repeated attach, replace and detach neither leak nor over-release
    // references; open requests accumulate as cycle + 1.
    for (int cycle = 0; cycle < 3; ++cycle) {
        manager->setIHostApplication(first);
        manager->setIHostApplication(second);
        // The second context lacks an update service: the first's stays attached.
        EXPECT_EQ(manager->getPackageUpdater().hostVersion(), "6.5.2.97444");
        EXPECT_TRUE(first->mixdown->observers.empty());
        EXPECT_EQ(second->mixdown->observers.size(), 1u);
        // Checked before the final detach, so the swap itself already dropped what the manager
        // took on the first context's component handler.
        EXPECT_EQ(first->componentHandler->count(), 1u);
        manager->requestOpenEditor();
        EXPECT_EQ(second->componentHandler->openRequests.size(), static_cast<std::size_t>(cycle + 1));
        manager->setIHostApplication(nullptr);
        EXPECT_TRUE(first->allReleased()) << "cycle " << cycle;
        EXPECT_TRUE(second->allReleased()) << "cycle " << cycle;
    }
    first->release();
    second->release();
}

TEST_F(ExtensionManagerTest, TheSameContextTwiceKeepsOneReferencePerService)
{
    auto* context = new SimulatedHostContext;
    manager->setIHostApplication(context);
    manager->setIHostApplication(context);
    // A count of 2 for each service means the second attach of the same context took no additional
    // reference.
    EXPECT_EQ(context->mixdown->count(), 2u);
    EXPECT_EQ(context->url->count(), 2u);
    EXPECT_EQ(context->mixdown->observers.size(), 1u);
    manager->setIHostApplication(nullptr);
    EXPECT_TRUE(context->allReleased());
    context->release();
}

TEST_F(ExtensionManagerTest, DestroyingTheManagerDetachesWhatTheWrapperLeftAttached)
{
    auto* context = new SimulatedHostContext;
    manager->setIHostApplication(context);
    // The manager's destructor does the detaching when no null context was set first.
    manager.reset();
    EXPECT_TRUE(context->mixdown->observers.empty());
    EXPECT_TRUE(context->musical->observers.empty());
    EXPECT_TRUE(context->allReleased());
    context->release();
}

TEST_F(ExtensionManagerTest, CaptureAvailabilityBecomesAPageCall)
{
    auto* context = new SimulatedHostContext;
    manager->setIHostApplication(context);
    // Publishes the current availability (true); changeSelection with availability off then
    // publishes false, for exactly two scripts.
    manager->getAudioCapturer().reevaluateAvailability();
    context->mixdown->available = false;
    context->mixdown->changeSelection();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find("__receiveAudioCaptureAvailable__(true)"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[1].find("__receiveAudioCaptureAvailable__(false)"), std::string::npos) << scripts[1];
    manager->setIHostApplication(nullptr);
    context->release();
}

TEST_F(ExtensionManagerTest, CaptureReaderAnswersNothingOnceTheManagerIsGone)
{
    const auto folder = StudioOneAudioCapturer::capturesFolder();
    std::ofstream(folder / "reader.mp3", std::ios::binary) << "ID3";
    // The reader returns the bytes of a file in the captures folder by name, and only while the
    // manager it was given still exists.
    const auto reader = makeCaptureReader(manager);
    EXPECT_EQ(reader("reader.mp3"), (std::vector<std::uint8_t> {'I', 'D', '3'}));
    manager.reset();
    EXPECT_TRUE(reader("reader.mp3").empty());
}

}  // namespace
}  // namespace korvex
