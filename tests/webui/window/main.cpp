// The plug-in window on a desktop of the run's own (Xvfb and openbox), driven from a JUCE message loop
// on the main thread as a host drives it. One browser serves every test.

#include "DesktopSession.h"

#include "../browser/PageHarness.h"

#include <support/Logger.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <juce_events/juce_events.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace korvex::test {

DesktopSession& desktop()
{
    static DesktopSession session;
    return session;
}

}  // namespace korvex::test

namespace {

// Keeps one browser running for the whole run (a cold start on a busy machine can take longer than an
// editor waits), and closes it at the end.
class WarmBrowser : public testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        auto settings = korvex::test::sharedBrowser();
        settings.blockedHosts = {korvex::IntegrationAudioProcessorEditor::frontEndHost};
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
    // JUCE opens the display at its first window: the desktop must exist (and DISPLAY name it) first.
    korvex::test::DesktopSession::prepareProcess();
    korvex::test::desktop();
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        korvex::setUpLogging(korvex::test::logFolder());
        // Every editor logs its browser's start: on the console that buries the failure messages, so
        // the console shows warnings and errors and the log file keeps the rest.
        if (const auto logger = korvex::processLogger())
            for (const auto& sink : logger->sinks())
                if (std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sink) != nullptr)
                    sink->set_level(spdlog::level::warn);
        testing::AddGlobalTestEnvironment(new WarmBrowser);
        result = RUN_ALL_TESTS();
    }
    return result;
}
