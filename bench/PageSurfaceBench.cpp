// The page painted in the plug-in window from the browser's frames, side by side with the same page in
// a plain Chromium window, both on a desktop of the run's own (Xvfb with openbox), 1024 x 768 at scale 1:
//  - frames per second presented in the window while the page moves a box every animation frame, runs a
//    CSS transform animation, scrolls itself smoothly, and scrolls under real wheel turns. Both windows'
//    frames are counted the same way, from the X server's damage reports on the window;
//  - real click to pixel: an XTest click, then the X server's pixel at a probe point read about once a
//    millisecond until it shows the page's answer colour. For the painted page also the steps on the
//    way (the surface's mouse down, the page's handler, the answering frame taken and painted).
// PNG and JPEG frames for the painted page; the plain window runs alone after them. Prints figures and
// the goals next to them; fails nothing.

#include "PageSurfaceBenchPage.h"
#include "PageSurfaceBenchSubjects.h"
#include "PlainBrowserWindow.h"
#include "ScreenProbes.h"

#include <webui/PageSurface.h>
#include <webui/WebView.h>
#include <webui/window/DesktopSession.h>
#include <webview/Browser.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace korvex::bench;

constexpr int width = 1024;
constexpr int height = 768;
constexpr int clicks = 30;
constexpr auto rateTime = 4s;
constexpr auto settleTime = 500ms;
constexpr auto wheelNotchInterval = 33ms;

// Goals.
constexpr double framesPerSecondGoal = 50;
constexpr double clickMedianGoalMs = 40;
constexpr double clickRatioGoal = 1.2;

struct Figures {
    double median = 0, p90 = 0, worst = 0;
    std::size_t count = 0;
};

Figures summarise(std::vector<double> values)
{
    std::erase_if(values, [](double value) { return value < 0; });
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back(), values.size()};
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// What one window measured.
struct Results {
    std::string name;
    bool measured = false;
    std::string problem;  // why not, or what went wrong
    std::string setup;    // how the window was set up, for the printout
    double framesPerSecond[modeCount] = {};
    double longestGapMs[modeCount] = {};
    double pageBoxRate = 0;            // the page's own count of animation frames, box mode
    std::string ownCounts[modeCount];  // the surface's own counters, per mode
    std::vector<double> clickToPixel;
    std::vector<ClickSteps> clickSteps;
    double decodeMs = -1;          // the surface's decoder on one frame
    std::size_t encodedBytes = 0;  // that frame's size
};

void measureRates(Subject& subject, korvex::test::DesktopSession& desktop, Results& results)
{
    PresentedFrames presented(subject.window());
    if (! presented.isCounting()) {
        results.problem = presented.getError();
        return;
    }
    ScreenReader reader;
    const auto [windowWidth, windowHeight] = reader.size(subject.window());
    for (std::size_t i = 0; i < modeCount; ++i) {
        const auto& mode = modes[i];
        if (! subject.setMode(mode.name)) {
            results.problem = std::string("the page did not take mode ") + mode.name;
            return;
        }
        pause(settleTime);
        presented.restart();
        subject.startCounting();
        if (mode.wheel) {
            for (const auto end = Clock::now() + rateTime; Clock::now() < end;) {
                desktop.turnWheel(subject.window(), windowWidth / 2, windowHeight / 3, 1);
                pause(wheelNotchInterval);
            }
        } else {
            pause(rateTime);
        }
        const auto count = presented.read();
        results.framesPerSecond[i] = count.perSecond();
        results.longestGapMs[i] = count.longestGapMs;
        results.ownCounts[i] = subject.ownCounts(count.seconds);
        if (std::string_view(mode.name) == "box")
            results.pageBoxRate = subject.pageFrameRate();
    }
    subject.setMode("none");
    pause(settleTime);
}

void measureClicks(Subject& subject, korvex::test::DesktopSession& desktop, Results& results)
{
    ScreenReader reader;
    const auto [windowWidth, windowHeight] = reader.size(subject.window());
    // The probe sits beside the click: reading pixels under the pointer makes the server take its
    // sprite off and put it back every time.
    const int clickX = windowWidth / 2, clickY = windowHeight - 100, probeX = clickX + 60, probeY = clickY;
    PixelWatch watch(subject.window(), probeX, probeY);
    auto shown = watch.read();
    for (int i = 0; i < clicks; ++i) {
        if (! shown.has_value() || ! (similarColours(*shown, blue) || similarColours(*shown, red))) {
            results.problem = "the probe shows neither answer colour";
            return;
        }
        const auto expected = similarColours(*shown, blue) ? red : blue;
        subject.watchClick(expected, probeX, probeY);
        watch.start(expected, 3s, wakeWait);
        const auto clickedWall = std::chrono::system_clock::now();
        const auto clicked = Clock::now();
        desktop.click(subject.window(), clickX, clickY);
        waitFor([&] { return watch.isDone() && ! subject.isWatchingClick(); }, 5s);
        if (const auto seen = watch.seenAt())
            results.clickToPixel.push_back(std::chrono::duration<double, std::milli>(*seen - clicked).count());
        results.clickSteps.push_back(subject.clickSteps(clicked, clickedWall));
        pause(150ms);
        shown = watch.read();
    }
}

Results measureSurface(const char* name, korvex::webview::Screencast::Format format, korvex::WebView& view,
                       korvex::test::DesktopSession& desktop)
{
    Results results;
    results.name = name;
    SurfaceSubject subject(view, format, width, height);
    if (! subject.waitForFirstFrame()) {
        results.problem = "no frame arrived";
        return results;
    }
    measureRates(subject, desktop, results);
    if (results.problem.empty())
        measureClicks(subject, desktop, results);
    std::tie(results.decodeMs, results.encodedBytes) = subject.timeDecoding(format);
    results.measured = results.problem.empty();
    return results;
}

Results measurePlainWindow(korvex::test::DesktopSession& desktop, std::string& executable)
{
    Results results;
    results.name = "plain";
    PlainBrowserWindow browser(benchPage, width, height);
    executable = browser.getExecutable();
    if (! browser.isRunning()) {
        results.problem = browser.getError();
        return results;
    }
    WindowId window = 0;
    waitFor([&] { return (window = desktop.findWindowOf(browser.getPid())) != 0; }, 30s);
    if (window == 0) {
        results.problem = "no window appeared";
        return results;
    }
    PlainSubject subject(desktop, window);
    if (! waitFor([&] { return subject.reportNumber() >= 1; }, 30s)) {
        results.problem = "the page did not load";
        return results;
    }
    // Anything the browser draws inside its window besides the page takes from the page: grow the
    // window until the page's viewport has the painted page's size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int viewportWidth = static_cast<int>(subject.titleField("viewport")), viewportHeight = subject.viewportHeight();
        if (viewportWidth == width && viewportHeight == height)
            break;
        const auto [windowWidth, windowHeight] = subject.windowSize();
        desktop.resize(window, windowWidth + width - viewportWidth, windowHeight + height - viewportHeight);
        pause(1s);
        subject.pageFrameRate();  // a new report with the new viewport
    }
    // The first click gives the window the keyboard focus the keys need.
    const auto [windowWidth, windowHeight] = subject.windowSize();
    results.setup = "viewport " + std::to_string(static_cast<int>(subject.titleField("viewport"))) + "x" + std::to_string(subject.viewportHeight())
                  + " in a " + std::to_string(windowWidth) + "x" + std::to_string(windowHeight) + " X window";
    desktop.click(window, windowWidth / 2, windowHeight - 100);
    pause(settleTime);
    measureRates(subject, desktop, results);
    if (results.problem.empty())
        measureClicks(subject, desktop, results);
    results.measured = results.problem.empty();
    return results;
}

void printRow(const char* label, const std::vector<Results>& all, const std::function<double(const Results&)>& figure, const char* format,
              const char* goal)
{
    std::printf("  %-38s", label);
    for (const auto& results : all) {
        if (results.measured)
            std::printf(format, figure(results));
        else
            std::printf("%12s", "-");
    }
    std::printf("   %s\n", goal);
}

void printClickSteps(const Results& results)
{
    const auto step = [&](double ClickSteps::*member) {
        std::vector<double> values;
        for (const auto& steps : results.clickSteps)
            values.push_back(steps.*member);
        return summarise(values);
    };
    const auto print = [](const char* label, const Figures& figures) {
        if (figures.count > 0)
            std::printf("    %-44s median %6.1f ms  p90 %6.1f ms  worst %6.1f ms  (%zu clicks)\n", label, figures.median, figures.p90,
                        figures.worst, figures.count);
    };
    std::printf("  after the click, until (the surface's and the page's own clocks):\n");
    print("the surface's mouse down (press sent)", step(&ClickSteps::mouseDown));
    print("the page's mousedown handler ran", step(&ClickSteps::pageHandler));
    print("the surface took the answering frame", step(&ClickSteps::frameTaken));
    print("the window's paint of it began", step(&ClickSteps::paintBegan));
    print("that paint had drawn it", step(&ClickSteps::paintDrawn));
    print("the X server's pixel showed it", summarise(results.clickToPixel));
}

void printResults(const std::vector<Results>& all)
{
    std::printf("\n  %-38s", "");
    for (const auto& results : all)
        std::printf("%12s", results.name.c_str());
    std::printf("   goal\n");

    std::printf("frames per second presented in the window (X damage; damage within %d ms of the previous is the same frame)\n",
                PresentedFrames::burstGapMilliseconds);
    char goal[64];
    std::snprintf(goal, sizeof goal, ">= %.0f", framesPerSecondGoal);
    for (std::size_t i = 0; i < modeCount; ++i)
        printRow(modes[i].label, all, [i](const Results& r) { return r.framesPerSecond[i]; }, "%12.1f", goal);
    std::printf("longest gap between presented frames, ms\n");
    for (std::size_t i = 0; i < modeCount; ++i)
        printRow(modes[i].label, all, [i](const Results& r) { return r.longestGapMs[i]; }, "%12.0f", "");
    std::printf("the page's own animation frames (requestAnimationFrame), per second\n");
    printRow(modes[0].label, all, [](const Results& r) { return r.pageBoxRate; }, "%12.1f", "");

    const Results* plain = nullptr;
    for (const auto& results : all)
        if (results.name == "plain" && results.measured && ! results.clickToPixel.empty())
            plain = &results;
    std::printf("real click to pixel, ms (XTest click, then the X server's pixel read about every millisecond)\n");
    std::snprintf(goal, sizeof goal, "<= %.0f", clickMedianGoalMs);
    printRow("median", all, [](const Results& r) { return summarise(r.clickToPixel).median; }, "%12.1f", goal);
    printRow("p90", all, [](const Results& r) { return summarise(r.clickToPixel).p90; }, "%12.1f", "");
    printRow("worst", all, [](const Results& r) { return summarise(r.clickToPixel).worst; }, "%12.1f", "");
    printRow("clicks answered", all, [](const Results& r) { return static_cast<double>(r.clickToPixel.size()); }, "%12.0f", "");
    if (plain != nullptr) {
        const double plainMedian = summarise(plain->clickToPixel).median;
        std::snprintf(goal, sizeof goal, "<= %.1f", clickRatioGoal);
        printRow("median / the plain window's median", all,
                 [plainMedian](const Results& r) { return plainMedian > 0 ? summarise(r.clickToPixel).median / plainMedian : 0; }, "%12.2f", goal);
    }

    for (const auto& results : all) {
        if (! results.problem.empty())
            std::printf("%s: %s\n", results.name.c_str(), results.problem.c_str());
        if (! results.measured || results.ownCounts[0].empty())
            continue;
        std::printf("%s, the surface's own view:\n", results.name.c_str());
        std::printf("  frames per second\n");
        for (std::size_t i = 0; i < modeCount; ++i)
            std::printf("    %-38s %s\n", modes[i].label, results.ownCounts[i].c_str());
        printClickSteps(results);
        if (results.decodeMs >= 0)
            std::printf("  the decoder on one frame (the page at rest, encoded by JUCE, %zu kB): %.1f ms\n", results.encodedBytes / 1024,
                        results.decodeMs);
    }
}

}  // namespace

int main()
{
    korvex::test::DesktopSession::prepareProcess();
    korvex::test::DesktopSession desktop;
    if (! desktop.isRunning()) {
        std::printf("no desktop: %s\n", desktop.getError().c_str());
        return 1;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    std::printf("the page painted from browser frames (png, jpeg) and in a plain Chromium window, %d x %d at scale 1, on %s\n", width,
                height, desktop.getName().c_str());
    std::printf("load average at start: %s on %u processors\n", loadAverage().c_str(), std::thread::hardware_concurrency());
    // JUCE paints a window's pending repaints on a timer at the display's refresh rate, 100 Hz when it
    // reads none (as from Xvfb).
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const double refresh = display != nullptr ? display->verticalFrequencyHz.value_or(0.0) : 0.0;
    if (std::isfinite(refresh) && refresh >= 1)
        std::printf("the display's refresh rate as JUCE reads it: %.1f Hz\n", refresh);
    else
        std::printf("the display's refresh rate as JUCE reads it: none (JUCE then repaints on a 100 Hz tick)\n");
    std::fflush(stdout);

    std::vector<Results> all;
    char pattern[] = "/tmp/korvex-page-bench-XXXXXX";
    const std::filesystem::path profile = ::mkdtemp(pattern);
    {
        korvex::WebView::Options options;
        options.homeUri = "https://bench.korvex.invalid";
        options.resourceFetcher = [](const std::string&) {
            const std::string page = benchPage;
            return korvex::WebView::Options::Resource {std::vector<std::uint8_t>(page.begin(), page.end()), "text/html"};
        };
        options.browser.profileFolder = profile;
        options.creationTimeout = 30s;
        korvex::WebView view(std::move(options));
        const auto loaded = [&] {
            bool answered = false, ready = false;
            view.evaluateScript("window.ready === true", [&](const korvex::webview::Json& result, const std::string&) {
                ready = result == true;
                answered = true;
            });
            waitFor([&] { return answered; });
            return ready;
        };
        if (view.hasBrowser() && waitFor(loaded)) {
            all.push_back(measureSurface("png", korvex::webview::Screencast::Format::png, view, desktop));
            all.push_back(measureSurface("jpeg", korvex::webview::Screencast::Format::jpeg, view, desktop));
        } else {
            std::printf("the painted page did not load (%s)\n", view.hasBrowser() ? "it has a browser" : "no browser");
        }
    }
    korvex::webview::Browser::waitUntilAllClosed();
    std::filesystem::remove_all(profile);

    // The plain window runs alone: the painted page's browser has quit.
    std::string executable;
    all.push_back(measurePlainWindow(desktop, executable));
    std::printf("plain window: %s, headed on the same display, a throwaway profile, %s\n", executable.c_str(), all.back().setup.c_str());

    printResults(all);
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
