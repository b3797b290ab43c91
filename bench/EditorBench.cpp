// Editor creation with no browser running (cold: the browser starts) and with one running (warm: a
// page is added), and the round trip of a binding call as the page measures it. Prints figures only.

#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>
#include <webview/Browser.h>
#include <webview/MessageLoopWait.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int coldRuns = 5;
constexpr int warmRuns = 10;
constexpr int roundTrips = 500;

struct Figures {
    double median, worst;
};

Figures summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
{
    return korvex::webview::runMessageLoopUntil(done, Clock::now() + timeout);
}

// Runs a script with an awaited promise and returns its value.
korvex::webview::Json evaluate(korvex::WebView& view, const std::string& script)
{
    korvex::webview::Json value;
    bool done = false;
    view.getBrowserPage()->sendCommand("Runtime.evaluate", {{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}},
                                       [&](const korvex::webview::Json& result, const std::string&) {
                                           if (result.is_object())
                                               value = result.value("/result/value"_json_pointer, korvex::webview::Json());
                                           done = true;
                                       });
    waitFor([&] { return done; });
    return value;
}

}  // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    char pattern[] = "/tmp/korvex-editor-bench-XXXXXX";
    const std::filesystem::path profile = ::mkdtemp(pattern);
    auto processor = korvex::createIntegrationProcessor();
    const auto open = [&] {
        korvex::IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser.profileFolder = profile;
        configuration.browser.display = korvex::webview::LaunchSettings::Display::headless;
        return std::make_unique<korvex::IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
    };
    const auto milliseconds = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    std::vector<double> cold, warm;
    for (int i = 0; i < coldRuns; ++i) {
        korvex::webview::Browser::waitUntilAllClosed();
        const auto start = Clock::now();
        auto editor = open();
        cold.push_back(milliseconds(Clock::now() - start));
    }
    korvex::webview::Browser::waitUntilAllClosed();

    auto first = open();
    waitFor([&] { return evaluate(first->getWebView(), "document.readyState === 'complete' && typeof window.__gcElemRuntime__") == "function"; });
    for (int i = 0; i < warmRuns; ++i) {
        const auto start = Clock::now();
        auto editor = open();
        warm.push_back(milliseconds(Clock::now() - start));
    }

    const auto trips = evaluate(first->getWebView(), "(async () => { const times = [];"
                                                     " for (let i = 0; i < " + std::to_string(roundTrips) + "; ++i) {"
                                                     " const start = performance.now(); await window.__gcElemRuntime__();"
                                                     " times.push(performance.now() - start); } return times; })()");
    std::vector<double> roundTrip = trips.is_array() ? trips.get<std::vector<double>>() : std::vector<double> {0.0};
    first.reset();
    korvex::webview::Browser::waitUntilAllClosed();
    std::filesystem::remove_all(profile);

    const auto coldFigures = summarise(cold), warmFigures = summarise(warm), tripFigures = summarise(roundTrip);
    std::printf("editor creation, cold browser: median %8.1f ms  worst %8.1f ms  (%d runs)\n", coldFigures.median, coldFigures.worst, coldRuns);
    std::printf("editor creation, warm browser: median %8.1f ms  worst %8.1f ms  (%d runs)\n", warmFigures.median, warmFigures.worst, warmRuns);
    std::printf("binding round trip (page to native and back): median %6.3f ms  worst %6.3f ms  (%zu calls)\n", tripFigures.median,
                tripFigures.worst, roundTrip.size());
    std::printf("cold / warm creation: %.1fx\n", coldFigures.median / warmFigures.median);
    return 0;
}
