// The way in for JUCE's VST3 and LV2 wrappers: the wrapper owns and deletes what this returns.

#include "ProcessorFactory.h"

#include <cstdlib>
#include <string>

namespace {

// Users close and reopen plug-in windows often while they work: for a minute after the last window has
// closed the browser stays up (an idle blank page), so reopening takes a fraction of a cold start.
// KORVEX_BROWSER_KEEP_SECONDS (0 to 3600) sets another time; tests that count processes use 0.
std::chrono::seconds browserKeptRunning()
{
    constexpr long standard = 60;
    const char* value = std::getenv("KORVEX_BROWSER_KEEP_SECONDS");
    if (value == nullptr || *value == '\0')
        return std::chrono::seconds(standard);
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    return std::chrono::seconds(*end == '\0' && seconds >= 0 && seconds <= 3600 ? seconds : standard);
}

}  // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    korvex::webview::LaunchSettings browser;
    browser.keepRunningAfterLastPage = browserKeptRunning();
    return korvex::createIntegrationProcessor(std::move(browser)).release();
}
