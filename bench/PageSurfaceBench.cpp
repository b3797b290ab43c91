// The page painted in the plug-in window from the browser's frames, on a desktop of the run's own (Xvfb
// with openbox): the frame rate of an animated page, and the input-to-paint latency from a real click
// (X server, window, page, browser frame, decode, paint) until the window has painted the page's
// answer. PNG and JPEG frames, 1024 x 768 at scale 1. Prints figures only.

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
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int width = 1024;
constexpr int height = 768;
constexpr int clicks = 30;
constexpr auto animationTime = 5s;

// A page that moves a box on every animation frame while asked to, and swaps its background colour on
// every mouse press.
constexpr const char* benchPage = R"page(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; }
#box { position: absolute; top: 40px; left: 0; width: 80px; height: 80px; background: rgb(230, 50, 50); }
</style></head><body style="background: rgb(20, 40, 200)"><div id="box"></div><script>
window.animate = false;
const step = (t) => { if (window.animate) box.style.left = ((t / 4) % 900) + 'px'; requestAnimationFrame(step); };
requestAnimationFrame(step);
let swapped = false;
addEventListener('mousedown', () => { swapped = ! swapped; document.body.style.background = swapped ? 'rgb(200, 40, 20)' : 'rgb(20, 40, 200)'; });
window.ready = true;
</script></body></html>)page";

constexpr juce::uint32 blue = 0xff1428c8, red = 0xffc82814;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
{
    return korvex::webview::runMessageLoopUntil(done, Clock::now() + timeout);
}

korvex::webview::Json evaluate(korvex::WebView& view, const std::string& script)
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

bool near(juce::Colour colour, juce::uint32 expected)
{
    const juce::Colour other(expected);
    return std::abs(colour.getRed() - other.getRed()) < 8 && std::abs(colour.getGreen() - other.getGreen()) < 8
        && std::abs(colour.getBlue() - other.getBlue()) < 8;
}

struct Figures {
    double median, p90, worst;
};

Figures summarise(std::vector<double> values)
{
    if (values.empty())
        return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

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

void measure(const char* name, korvex::webview::Screencast::Format format, korvex::WebView& view, korvex::test::DesktopSession& desktop)
{
    Window window;
    window.setSize(width, height);
    window.surface = std::make_unique<korvex::PageSurface>(view, korvex::PageSurface::Options {format, 90});
    auto& surface = *window.surface;
    window.addAndMakeVisible(surface);
    window.resized();
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    window.toFront(true);
    const auto windowId = reinterpret_cast<korvex::test::DesktopSession::WindowId>(window.getPeer()->getNativeHandle());
    if (! waitFor([&] { return surface.getFramesPainted() > 0 && surface.getFrameArea().getWidth() == static_cast<float>(width); })) {
        std::printf("%s: no frame arrived\n", name);
        return;
    }

    // Frame rate while the page animates.
    evaluate(view, "window.animate = true");
    waitFor([] { return false; }, 500ms);
    const int receivedBefore = surface.getFramesReceived(), shownBefore = surface.getFramesShown(), paintedBefore = surface.getFramesPainted();
    const auto start = Clock::now();
    waitFor([] { return false; }, animationTime);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double receivedRate = (surface.getFramesReceived() - receivedBefore) / seconds;
    const double shownRate = (surface.getFramesShown() - shownBefore) / seconds;
    const double paintedRate = (surface.getFramesPainted() - paintedBefore) / seconds;
    evaluate(view, "window.animate = false");
    waitFor([] { return false; }, 500ms);

    // Input to paint: a real click swaps the page's colour; the time until the window has painted a
    // frame that shows the new colour.
    const juce::Point<int> probe(width / 2, height - 100);
    std::vector<double> latencies;
    bool swapped = evaluate(view, "swapped") == true;
    for (int i = 0; i < clicks; ++i) {
        swapped = ! swapped;
        const auto expected = swapped ? red : blue;
        int answeringFrame = 0;
        surface.onFrameShown = [&] {
            if (answeringFrame == 0 && near(surface.getFrame().getPixelAt(probe.x, probe.y), expected))
                answeringFrame = surface.getFramesShown();
        };
        const auto clicked = Clock::now();
        desktop.click(windowId, probe.x, probe.y);
        if (waitFor([&] { return answeringFrame != 0 && surface.getFramesPainted() >= answeringFrame; }, 10s))
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
        surface.onFrameShown = nullptr;
        waitFor([] { return false; }, 150ms);
    }
    const auto latency = summarise(latencies);
    std::printf("%-4s while animating: %5.1f frames/s painted (%5.1f received, %5.1f decoded)\n", name, paintedRate, receivedRate, shownRate);
    std::printf("%-4s click to paint: median %6.1f ms  p90 %6.1f ms  worst %6.1f ms  (%zu of %d clicks)\n", name, latency.median, latency.p90,
                latency.worst, latencies.size(), clicks);
}

double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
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
        if (! view.hasBrowser()) {
            std::printf("no browser\n");
            return 1;
        }
        if (! waitFor([&] { return evaluate(view, "window.ready === true") == true; })) {
            std::printf("the page did not load\n");
            return 1;
        }
        std::printf("page painted from browser frames, %d x %d, load average %.1f on %u processors\n", width, height, loadAverage(),
                    std::thread::hardware_concurrency());
        measure("png", korvex::webview::Screencast::Format::png, view, desktop);
        measure("jpeg", korvex::webview::Screencast::Format::jpeg, view, desktop);
    }
    korvex::webview::Browser::waitUntilAllClosed();
    std::filesystem::remove_all(profile);
    return 0;
}
