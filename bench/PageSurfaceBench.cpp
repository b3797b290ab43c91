// The page painted in the plug-in window from the browser's frames, side by side with the same page in
// a plain Chromium window, both on a desktop of the run's own (Xvfb with openbox), 1024 x 768 at scale 1:
//  - frames per second presented in the window while the page moves a box every animation frame, runs a
//    CSS transform animation, scrolls itself smoothly, and scrolls under real wheel turns. Both windows'
//    frames are counted the same way, from the X server's damage reports on the window;
//  - real click to pixel: an XTest click, then the X server's pixel at a probe point read about once a
//    millisecond until it shows the page's answer colour. Also, for the painted page, the time until
//    the surface has painted the answering frame, as the surface itself counts.
// PNG and JPEG frames for the painted page. Prints figures and the goals next to them; fails nothing.

#include "PlainBrowserWindow.h"
#include "ScreenProbes.h"

#include <webui/PageSurface.h>
#include <webui/WebView.h>
#include <webui/window/DesktopSession.h>
#include <webview/Browser.h>
#include <webview/MessageLoopWait.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvex::bench::Clock;
using korvex::bench::WindowId;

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

// The animations the page runs, one at a time: a box moved on every animation frame ("box"), a CSS
// transform animation ("css"), the page scrolling itself smoothly end to end ("scroll"); "none" holds
// still at the top, where the wheel scrolls it. A mouse press swaps the colour of the panel at the
// bottom. The modes are set by script (painted page) or by keys (plain window: b, c, s, n); r reports
// into the title. The title tells the mode, the rate of the box's animation frames over the last
// seconds and the viewport's size, so the plain window can be read without a debugging connection.
constexpr const char* benchPage = R"page(<!doctype html><html><head><title>bench loading</title><style>
html, body { margin: 0; }
body { background: rgb(20, 40, 200); }
#track { height: 20000px; background: repeating-linear-gradient(rgb(20, 40, 200) 0 40px, rgb(60, 90, 230) 40px 80px); }
#box { position: fixed; top: 40px; left: 0; width: 80px; height: 80px; background: rgb(230, 50, 50); }
#spinner { position: fixed; top: 160px; left: 0; width: 120px; height: 120px; background: rgb(40, 200, 90); visibility: hidden; }
body.css #spinner { visibility: visible; animation: slide 2s linear infinite alternate; }
@keyframes slide { from { transform: translateX(0) rotate(0deg); } to { transform: translateX(880px) rotate(360deg); } }
#answer { position: fixed; left: 0; right: 0; bottom: 0; height: 200px; background: rgb(20, 40, 200); }
</style></head><body><div id="track"></div><div id="box"></div><div id="spinner"></div><div id="answer"></div><script>
let mode = 'none', swapped = false, frameTimes = [], looping = false, reports = 0, lastY = -1;
const step = (t) => {
  if (mode !== 'box') { looping = false; return; }
  box.style.left = ((t / 4) % 900) + 'px';
  frameTimes.push(t);
  requestAnimationFrame(step);
};
const flip = () => { if (mode === 'scroll') scrollTo({top: scrollY < 5000 ? 12000 : 0, behavior: 'smooth'}); };
addEventListener('scrollend', flip);
setInterval(() => { if (mode === 'scroll' && scrollY === lastY) flip(); lastY = scrollY; }, 400);
window.report = () => {
  const now = performance.now(), recent = frameTimes.filter((t) => t > now - 4000);
  const rate = recent.length > 1 ? (recent.length - 1) * 1000 / (recent[recent.length - 1] - recent[0]) : 0;
  document.title = 'bench ' + mode + ' raf ' + rate.toFixed(1) + ' viewport ' + innerWidth + 'x' + innerHeight + ' report ' + (++reports);
  return rate;
};
window.setMode = (next) => {
  mode = next;
  frameTimes = [];
  document.body.classList.toggle('css', mode === 'css');
  if (mode === 'box' && ! looping) { looping = true; requestAnimationFrame(step); }
  if (mode === 'scroll') flip(); else scrollTo({top: 0, behavior: 'instant'});
  report();
};
addEventListener('keydown', (e) => {
  const modes = {b: 'box', c: 'css', s: 'scroll', n: 'none'};
  if (modes[e.key]) setMode(modes[e.key]); else if (e.key === 'r') report();
});
addEventListener('mousedown', () => { swapped = ! swapped; answer.style.background = swapped ? 'rgb(200, 40, 20)' : 'rgb(20, 40, 200)'; });
report();
window.ready = true;
</script></body></html>)page";

constexpr std::uint32_t blue = 0x1428c8, red = 0xc82814;

struct Mode {
    const char* name;  // the page's
    const char* label;
    bool wheel;        // scrolled by wheel turns rather than by the page
};
constexpr Mode modes[] = {
    {"box", "box moved every animation frame", false},
    {"css", "CSS transform animation", false},
    {"scroll", "page scrolling itself smoothly", false},
    {"none", "wheel turns, 30 notches/s", true},
};
constexpr std::size_t modeCount = std::size(modes);

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
{
    return korvex::webview::runMessageLoopUntil(done, Clock::now() + timeout);
}

void pause(std::chrono::milliseconds duration)
{
    waitFor([] { return false; }, duration);
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Figures {
    double median = 0, p90 = 0, worst = 0;
    std::size_t count = 0;
};

Figures summarise(std::vector<double> values)
{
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
    double framesPerSecond[modeCount] = {};
    double longestGapMs[modeCount] = {};
    double pageBoxRate = 0;               // the page's own count of animation frames, box mode
    std::string ownCounts[modeCount];     // the surface's own counters, per mode
    std::vector<double> clickToPixel;
    std::vector<double> clickToPaint;     // the surface's own figure
};

// A window showing the page.
class Subject {
public:
    virtual ~Subject() = default;
    virtual WindowId window() const = 0;
    // Sets the page's mode; false when the page did not take it.
    virtual bool setMode(const char* mode) = 0;
    // The page's rate of animation frames over the last seconds.
    virtual double pageFrameRate() = 0;
    // The surface's own counters between startCounting and ownCounts.
    virtual void startCounting() {}
    virtual std::string ownCounts(double /*seconds*/) { return {}; }
    // Watches for the surface to paint a frame showing colour at the probe.
    virtual void watchPaint(std::uint32_t /*colour*/, juce::Point<int> /*probe*/) {}
    virtual bool isPaintPending() const { return false; }
    virtual std::optional<Clock::time_point> paintedAt() const { return std::nullopt; }
};

void measureRates(Subject& subject, korvex::test::DesktopSession& desktop, Results& results)
{
    korvex::bench::PresentedFrames presented(subject.window());
    if (! presented.isCounting()) {
        results.problem = presented.getError();
        return;
    }
    korvex::bench::ScreenReader reader;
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
    korvex::bench::ScreenReader reader;
    const auto [windowWidth, windowHeight] = reader.size(subject.window());
    // The probe sits beside the click: reading pixels under the pointer makes the server take its
    // sprite off and put it back every time.
    const juce::Point<int> click(windowWidth / 2, windowHeight - 100), probe(click.x + 60, click.y);
    korvex::bench::PixelWatch watch(subject.window(), probe.x, probe.y);
    auto shown = watch.read();
    for (int i = 0; i < clicks; ++i) {
        if (! shown.has_value() || ! (korvex::bench::similarColours(*shown, blue) || korvex::bench::similarColours(*shown, red))) {
            results.problem = "the probe shows neither answer colour";
            return;
        }
        const auto expected = korvex::bench::similarColours(*shown, blue) ? red : blue;
        subject.watchPaint(expected, probe);
        watch.start(expected, 3s);
        const auto clicked = Clock::now();
        desktop.click(subject.window(), click.x, click.y);
        waitFor([&] { return watch.isDone() && ! subject.isPaintPending(); }, 5s);
        if (const auto seen = watch.seenAt())
            results.clickToPixel.push_back(milliseconds(*seen - clicked));
        if (const auto painted = subject.paintedAt())
            results.clickToPaint.push_back(milliseconds(*painted - clicked));
        pause(150ms);
        shown = watch.read();
    }
}

// The page painted by our surface in a JUCE window.
class SurfaceSubject : public Subject {
public:
    SurfaceSubject(korvex::WebView& view, korvex::webview::Screencast::Format format) : view(view)
    {
        frameWindow.setSize(width, height);
        frameWindow.surface = std::make_unique<korvex::PageSurface>(view, korvex::PageSurface::Options {format, 90});
        frameWindow.addAndMakeVisible(*frameWindow.surface);
        frameWindow.resized();
        frameWindow.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        frameWindow.setVisible(true);
        frameWindow.toFront(true);
    }

    ~SurfaceSubject() override { surface().onFrameShown = nullptr; }

    bool waitForFirstFrame()
    {
        return waitFor([&] { return surface().getFramesPainted() > 0 && surface().getFrameArea().getWidth() == static_cast<float>(width); });
    }

    WindowId window() const override { return reinterpret_cast<WindowId>(frameWindow.getPeer()->getNativeHandle()); }

    bool setMode(const char* mode) override
    {
        return evaluate(std::string("setMode('") + mode + "'), document.title") != nullptr;
    }

    double pageFrameRate() override
    {
        const auto rate = evaluate("report()");
        return rate.is_number() ? rate.get<double>() : 0;
    }

    void startCounting() override
    {
        received = surface().getFramesReceived();
        decoded = surface().getFramesShown();
        painted = surface().getFramesPainted();
    }

    std::string ownCounts(double seconds) override
    {
        char text[160];
        std::snprintf(text, sizeof text, "%5.1f received, %5.1f decoded, %5.1f painted",
                      (surface().getFramesReceived() - received) / seconds, (surface().getFramesShown() - decoded) / seconds,
                      (surface().getFramesPainted() - painted) / seconds);
        return text;
    }

    void watchPaint(std::uint32_t colour, juce::Point<int> probe) override
    {
        answeringFrame = 0;
        paintSeen.reset();
        surface().onFrameShown = [this, colour, probe] {
            const auto pixel = surface().getFrame().getPixelAt(probe.x, probe.y).getARGB() & 0xffffff;
            if (answeringFrame == 0 && korvex::bench::similarColours(pixel, colour))
                answeringFrame = surface().getFramesShown();
        };
        watching = true;
    }

    bool isPaintPending() const override
    {
        if (! watching)
            return false;
        if (answeringFrame != 0 && surface().getFramesPainted() >= answeringFrame) {
            paintSeen = Clock::now();
            watching = false;
        }
        return watching;
    }

    std::optional<Clock::time_point> paintedAt() const override { return paintSeen; }

private:
    class Window : public juce::Component {
    public:
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(18, 18, 20)); }
        void resized() override
        {
            if (surface != nullptr)
                surface->setBounds(getLocalBounds());
        }
        std::unique_ptr<korvex::PageSurface> surface;
    };

    korvex::PageSurface& surface() const { return *frameWindow.surface; }

    korvex::webview::Json evaluate(const std::string& script)
    {
        korvex::webview::Json value;
        bool done = false;
        view.evaluateScript(script, [&](const korvex::webview::Json& result, const std::string&) {
            value = result;
            done = true;
        });
        waitFor([&] { return done; });
        return value;
    }

    korvex::WebView& view;
    Window frameWindow;
    int received = 0, decoded = 0, painted = 0;
    int answeringFrame = 0;
    mutable bool watching = false;
    mutable std::optional<Clock::time_point> paintSeen;
};

// The page in a plain Chromium window, driven by keys and read through its title.
class PlainSubject : public Subject {
public:
    PlainSubject(korvex::test::DesktopSession& desktop, WindowId window) : desktop(desktop), id(window) {}

    WindowId window() const override { return id; }

    bool setMode(const char* mode) override
    {
        desktop.pressKey(std::string(1, mode[0]));
        return waitFor([&] { return reader.title(id).find(std::string("bench ") + mode + " ") != std::string::npos; }, 5s);
    }

    double pageFrameRate() override
    {
        const auto before = reportNumber();
        desktop.pressKey("r");
        waitFor([&] { return reportNumber() > before; }, 5s);
        return field("raf");
    }

    // The page's title field after `name` as a number (the viewport's width for "viewport").
    double field(const std::string& name)
    {
        const auto title = reader.title(id);
        const auto at = title.find(" " + name + " ");
        return at == std::string::npos ? -1 : std::atof(title.c_str() + at + name.size() + 2);
    }

    int viewportHeight()
    {
        const auto title = reader.title(id);
        const auto at = title.find(" viewport ");
        const auto by = at == std::string::npos ? std::string::npos : title.find('x', at);
        return by == std::string::npos ? -1 : std::atoi(title.c_str() + by + 1);
    }

    int reportNumber() { return static_cast<int>(field("report")); }

    korvex::bench::ScreenReader reader;

private:
    korvex::test::DesktopSession& desktop;
    const WindowId id;
};

Results measureSurface(const char* name, korvex::webview::Screencast::Format format, korvex::WebView& view,
                       korvex::test::DesktopSession& desktop)
{
    Results results;
    results.name = name;
    SurfaceSubject subject(view, format);
    if (! subject.waitForFirstFrame()) {
        results.problem = "no frame arrived";
        return results;
    }
    measureRates(subject, desktop, results);
    if (results.problem.empty())
        measureClicks(subject, desktop, results);
    results.measured = results.problem.empty();
    return results;
}

Results measurePlainWindow(korvex::test::DesktopSession& desktop, std::string& executable)
{
    Results results;
    results.name = "plain";
    korvex::bench::PlainBrowserWindow browser(benchPage, width, height);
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
    // The window's own frame (Chromium may draw a title bar inside it) takes from the page: grow the
    // window until the page's viewport has the painted page's size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int viewportWidth = static_cast<int>(subject.field("viewport")), viewportHeight = subject.viewportHeight();
        if (viewportWidth == width && viewportHeight == height)
            break;
        const auto [windowWidth, windowHeight] = subject.reader.size(window);
        desktop.resize(window, windowWidth + width - viewportWidth, windowHeight + height - viewportHeight);
        pause(1s);
        subject.pageFrameRate();  // a new report with the new viewport
    }
    // The first click gives the window the keyboard focus the keys need.
    const auto [windowWidth, windowHeight] = subject.reader.size(window);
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

void printResults(const std::vector<Results>& all)
{
    std::printf("\n  %-38s", "");
    for (const auto& results : all)
        std::printf("%12s", results.name.c_str());
    std::printf("   goal\n");

    std::printf("frames per second presented in the window (X damage, bursts %d ms apart are one frame)\n",
                korvex::bench::PresentedFrames::burstGapMilliseconds);
    char goal[64];
    std::snprintf(goal, sizeof goal, ">= %.0f", framesPerSecondGoal);
    for (std::size_t i = 0; i < modeCount; ++i)
        printRow(modes[i].label, all, [i](const Results& r) { return r.framesPerSecond[i]; }, "%12.1f", goal);
    std::printf("longest gap between presented frames, ms\n");
    for (std::size_t i = 0; i < modeCount; ++i)
        printRow(modes[i].label, all, [i](const Results& r) { return r.longestGapMs[i]; }, "%12.0f", "");
    printRow("page's own animation frames/s (box)", all, [](const Results& r) { return r.pageBoxRate; }, "%12.1f", "");

    const Results* plain = nullptr;
    for (const auto& results : all)
        if (results.name == "plain" && results.measured && ! results.clickToPixel.empty())
            plain = &results;
    std::printf("real click to pixel, ms (XTest click, then the X server's pixel read every ~1 ms)\n");
    std::snprintf(goal, sizeof goal, "<= %.0f ms and <= %.1fx plain", clickMedianGoalMs, clickRatioGoal);
    printRow("median", all, [](const Results& r) { return summarise(r.clickToPixel).median; }, "%12.1f", goal);
    printRow("p90", all, [](const Results& r) { return summarise(r.clickToPixel).p90; }, "%12.1f", "");
    printRow("worst", all, [](const Results& r) { return summarise(r.clickToPixel).worst; }, "%12.1f", "");
    printRow("clicks answered", all, [](const Results& r) { return static_cast<double>(r.clickToPixel.size()); }, "%12.0f", "");
    if (plain != nullptr) {
        const double plainMedian = summarise(plain->clickToPixel).median;
        std::snprintf(goal, sizeof goal, "<= %.1f", clickRatioGoal);
        printRow("median / plain window's median", all,
                 [plainMedian](const Results& r) { return plainMedian > 0 ? summarise(r.clickToPixel).median / plainMedian : 0; }, "%12.2f", goal);
    }

    for (const auto& results : all) {
        if (! results.problem.empty())
            std::printf("%s: %s\n", results.name.c_str(), results.problem.c_str());
        if (! results.measured || results.clickToPaint.empty())
            continue;
        const auto paint = summarise(results.clickToPaint);
        std::printf("%s, the surface's own counts:\n", results.name.c_str());
        std::printf("  click to the surface's paint of the answer: median %.1f ms, p90 %.1f ms, worst %.1f ms (%zu of %d clicks)\n", paint.median,
                    paint.p90, paint.worst, paint.count, clicks);
        for (std::size_t i = 0; i < modeCount; ++i)
            std::printf("  %-38s frames/s: %s\n", modes[i].label, results.ownCounts[i].c_str());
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
        bool ready = false;
        if (view.hasBrowser())
            ready = waitFor([&] {
                bool answered = false, loaded = false;
                view.evaluateScript("window.ready === true", [&](const korvex::webview::Json& result, const std::string&) {
                    loaded = result == true;
                    answered = true;
                });
                waitFor([&] { return answered; });
                return loaded;
            });
        if (ready) {
            all.push_back(measureSurface("png", korvex::webview::Screencast::Format::png, view, desktop));
            all.push_back(measureSurface("jpeg", korvex::webview::Screencast::Format::jpeg, view, desktop));
        } else {
            std::printf("the painted page did not load (browser: %s)\n", view.hasBrowser() ? "yes" : "none");
        }
    }
    korvex::webview::Browser::waitUntilAllClosed();
    std::filesystem::remove_all(profile);

    // The plain window runs alone: the painted page's browser has quit.
    std::string executable;
    all.push_back(measurePlainWindow(desktop, executable));
    std::printf("plain window: %s, headed on the same display, throwaway profile\n", executable.c_str());

    printResults(all);
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
