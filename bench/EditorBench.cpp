// Editor creation with no browser running (cold: the browser starts) and with one running (warm: a
// page is added): how long the constructor holds the host's thread, how long until the page is open
// with its bindings, and the longest the message thread was held at a time meanwhile (a 1 ms timer's
// longest gap); then the round trip of a binding call as the page measures it. Prints figures only.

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

// The longest gap between the ticks of a 1 ms timer: how long the message thread was held at a time.
class StallMeter : private juce::Timer {
public:
    void start()
    {
        last = Clock::now();
        startTimer(1);
    }
    void stop() { stopTimer(); }
    double worstMilliseconds() const { return worst; }

private:
    void timerCallback() override
    {
        const auto now = Clock::now();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }

    Clock::time_point last;
    double worst = 0.0;
};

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

    struct Runs {
        std::vector<double> constructed, open;
        StallMeter stalls;
    };
    // Opens an editor and waits until its page is open with the bindings in it.
    const auto openAndWait = [&](Runs& runs) {
        runs.stalls.start();
        const auto start = Clock::now();
        auto editor = open();
        runs.constructed.push_back(milliseconds(Clock::now() - start));
        auto& view = editor->getWebView();
        waitFor([&] { return view.isPageOpen() && evaluate(view, "typeof window.__gcElemRuntime__") == "function"; });
        runs.open.push_back(milliseconds(Clock::now() - start));
        runs.stalls.stop();
        return editor;
    };

    Runs cold, warm;
    for (int i = 0; i < coldRuns; ++i) {
        korvex::webview::Browser::waitUntilAllClosed();
        openAndWait(cold);
    }
    korvex::webview::Browser::waitUntilAllClosed();

    auto first = openAndWait(cold);
    cold.constructed.pop_back();
    cold.open.pop_back();
    for (int i = 0; i < warmRuns; ++i)
        openAndWait(warm);

    const auto trips = evaluate(first->getWebView(), "(async () => { const times = [];"
                                                     " for (let i = 0; i < " + std::to_string(roundTrips) + "; ++i) {"
                                                     " const start = performance.now(); await window.__gcElemRuntime__();"
                                                     " times.push(performance.now() - start); } return times; })()");
    std::vector<double> roundTrip = trips.is_array() ? trips.get<std::vector<double>>() : std::vector<double> {0.0};
    first.reset();
    korvex::webview::Browser::waitUntilAllClosed();
    std::filesystem::remove_all(profile);

    const auto tripFigures = summarise(roundTrip);
    for (auto* runs : {&cold, &warm}) {
        const char* name = runs == &cold ? "cold" : "warm";
        const auto constructed = summarise(runs->constructed), opened = summarise(runs->open);
        std::printf("editor open, %s browser: constructor median %6.1f ms  worst %6.1f ms; page open median %7.1f ms  worst %7.1f ms;"
                    " longest hold of the message thread %5.1f ms  (%zu runs)\n",
                    name, constructed.median, constructed.worst, opened.median, opened.worst, runs->stalls.worstMilliseconds(), runs->open.size());
    }
    std::printf("binding round trip (page to native and back): median %6.3f ms  worst %6.3f ms  (%zu calls)\n", tripFigures.median,
                tripFigures.worst, roundTrip.size());
    std::printf("cold / warm page open: %.1fx\n", summarise(cold.open).median / summarise(warm.open).median);
    return 0;
}
