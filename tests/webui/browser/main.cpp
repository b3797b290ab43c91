// The page contract end to end, in a real headless Chromium driven from a JUCE message loop on the main
// thread, as a host drives the editor. One browser stays up for the whole run.

#include "PageHarness.h"

#include <support/Logger.h>

#include <juce_events/juce_events.h>

namespace {

// Keeps the shared browser running between tests, and closes it (and waits for it) at the end.
class WarmBrowser : public testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        auto settings = korvex::test::sharedBrowser();
        settings.blockedHosts = {"app.korvex.invalid"};
        browser = korvex::webview::Browser::acquire(settings, std::chrono::steady_clock::now() + std::chrono::seconds(30), error);
        ASSERT_NE(browser, nullptr) << error;
    }
    void TearDown() override
    {
        browser.reset();
        korvex::webview::Browser::waitUntilAllClosed();
    }

private:
    std::shared_ptr<korvex::webview::Browser> browser;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    // The log goes to a folder of the run's own, where the editor tests read it back.
    korvex::setUpLogging(korvex::test::logFolder());
    testing::AddGlobalTestEnvironment(new WarmBrowser);
    return RUN_ALL_TESTS();
}
