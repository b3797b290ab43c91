#include "SimulatedHost.h"

#include <plugin/ProcessorFactory.h>
#include <studioone/ExtensionManager.h>

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

namespace korvex {
namespace {

using test::SimulatedHostContext;

// The VST3 wrapper finds the client extensions on the processor and hands it the host context when its
// edit controller installs the processor, then null at teardown.
TEST(ProcessorHostContext, TheWrappersHandOverReachesTheManagerAndEveryReferenceComesBack)
{
    auto* context = new SimulatedHostContext;
    {
        auto processor = createIntegrationProcessor();
        auto* extensions = dynamic_cast<juce::VST3ClientExtensions*>(processor.get());
        ASSERT_NE(extensions, nullptr);
        auto* manager = dynamic_cast<ExtensionManager*>(processor->getVST3ClientExtensions());
        ASSERT_NE(manager, nullptr);

        std::vector<std::string> scripts;
        processor->getEventBus()->subscribe("javascript-eval-requested", [&](const std::any& payload) {
            scripts.push_back(std::any_cast<std::string>(payload));
            return ObserverStatus::Keep;
        });

        for (int cycle = 0; cycle < 2; ++cycle) {
            extensions->setIHostApplication(context);
            context->mixdown->changeSelection();
            manager->requestOpenEditor();
            extensions->setIHostApplication(nullptr);
            EXPECT_TRUE(context->allReleased()) << "cycle " << cycle;
        }
        ASSERT_EQ(scripts.size(), 2u);
        EXPECT_NE(scripts[0].find("__receiveAudioCaptureAvailable__(true)"), std::string::npos);
        EXPECT_EQ(context->componentHandler->openRequests.size(), 2u);

        // A wrapper that never hands over null: the processor's teardown still gives everything back.
        extensions->setIHostApplication(context);
    }
    EXPECT_TRUE(context->allReleased());
    EXPECT_TRUE(context->mixdown->observers.empty());
    EXPECT_TRUE(context->musical->observers.empty());
    context->release();
}

}  // namespace
}  // namespace korvex
