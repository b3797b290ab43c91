/*
 * Implements the two benchmark subjects and the message-loop wait they share. waitFor dispatches
 * JUCE's Linux message loop one event at a time and, when nothing is ready, polls JUCE's
 * registered descriptors plus a private wake-up pipe; pause, evaluate and the title waits all go
 * through it. SurfaceSubject owns a JUCE window holding a PageSurface, drives the page by
 * evaluating script, and timestamps a click's answer across a mouse listener, the frame callback
 * and the window's paint: call watchClick before the click, poll isWatchingClick until it returns
 * false, then call clickSteps. PlainSubject drives a Chromium window with key presses and parses
 * numbers back out of its title.
 */
#include "PageSurfaceBenchSubjects.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace juce {
// One step of JUCE's Linux message loop: dispatches one ready event, or returns false at once.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace korvex::bench {

namespace {

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// The bench's own wake-up pipe, for threads outside JUCE.
int* wakePipe()
{
    // Function-local statics, so the pipe is opened once, on the first call from any thread; if
    // pipe2 fails, every later call returns nullptr and waking and draining are skipped.
    static int fds[2] = {-1, -1};
    static const bool opened = ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
    return opened ? fds : nullptr;
}

void wakeWait()
{
    if (auto* fds = wakePipe()) {
        // One byte is enough, since poll only needs the read end to be readable; with a full
        // non-blocking pipe the write fails with EAGAIN, which changes nothing because the pipe is
        // already readable.
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(fds[1], &wake, 1);
    }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // done() is tested before the deadline, so a condition that is already true returns true even
    // with a zero timeout.
    for (;;) {
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // A dispatched message may have changed done(), so the loop checks it again without
        // sleeping.
        if (juce::dispatchNextMessageOnSystemQueue(true))
            continue;
        // Rebuilt on each pass because dispatching may register or remove JUCE descriptors.
        std::vector<pollfd> waits;
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            waits.push_back({fd, POLLIN, 0});
        if (auto* fds = wakePipe())
            waits.push_back({fds[0], POLLIN, 0});
        // Capped, in case Xlib holds events it has already read from its socket.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        ::poll(waits.data(), waits.size(), static_cast<int>(std::min<long long>(left, 10)));
        // Empties the pipe so one wakeWait does not keep poll returning at once; the non-blocking
        // read returns -1 when empty, ending the loop.
        if (auto* fds = wakePipe()) {
            char drained[64];
            while (::read(fds[0], drained, sizeof drained) > 0) {
            }
        }
    }
}

void pause(std::chrono::milliseconds duration)
{
    // done() never becomes true, so this always runs the full duration while handling messages.
    waitFor([] { return false; }, duration);
}

class SurfaceSubject::Window : public juce::Component {
public:
    // The surface is not opaque, so every paint of it starts here and ends over it.
    void paint(juce::Graphics& g) override
    {
        paintBegan = Clock::now();
        g.fillAll(juce::Colour(18, 18, 20));
    }
    // Runs after the surface, a child, has painted, so paintBegan and paintDrawn bracket the
    // surface's paint; isWatchingClick copies them.
    void paintOverChildren(juce::Graphics&) override { paintDrawn = Clock::now(); }
    void resized() override
    {
        if (surface != nullptr)
            surface->setBounds(getLocalBounds());
    }
    std::unique_ptr<PageSurface> surface;
    Clock::time_point paintBegan, paintDrawn;
};

// When the surface last saw the mouse go down: listeners hear of it after the surface has sent the
// press to the page.
class SurfaceSubject::MouseDowns : public juce::MouseListener {
public:
    // Overwritten on each press; watchClick clears it so a stale press is not reported.
    void mouseDown(const juce::MouseEvent&) override { last = Clock::now(); }
    std::optional<Clock::time_point> last;
};

SurfaceSubject::SurfaceSubject(WebView& view, webview::Screencast::Format format, int width, int height)
    : view(view), frameWindow(std::make_unique<Window>()), mouseDowns(std::make_unique<MouseDowns>())
{
    frameWindow->setSize(width, height);
    frameWindow->surface = std::make_unique<PageSurface>(view, PageSurface::Options {format, 90});
    frameWindow->addAndMakeVisible(*frameWindow->surface);
    // Called explicitly because setSize ran before the surface existed, so the earlier resize had
    // nothing to lay out.
    frameWindow->resized();
    // false: only presses on the surface itself are heard, not on nested children.
    frameWindow->surface->addMouseListener(mouseDowns.get(), false);
    // Forwards through a member so watchClick and clickSteps can swap the handler without touching
    // the surface; it captures this, which is why the destructor clears it first.
    frameWindow->surface->onFrameShown = [this] {
        if (onFrameTaken)
            onFrameTaken();
    };
    frameWindow->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    frameWindow->setVisible(true);
    frameWindow->toFront(true);
}

// Members are destroyed in reverse order, so mouseDowns would die before frameWindow; detaching
// and resetting here leave the surface holding neither a dangling listener nor a callback into
// this object.
SurfaceSubject::~SurfaceSubject()
{
    surface().onFrameShown = nullptr;
    surface().removeMouseListener(mouseDowns.get());
    frameWindow.reset();
}

PageSurface& SurfaceSubject::surface() const
{
    return *frameWindow->surface;
}

bool SurfaceSubject::waitForFirstFrame()
{
    // Waits for a painted frame whose area matches the window's current width, not a frame laid
    // out for an earlier size; the comparison is exact on floats and uses the default 20 s
    // timeout.
    return waitFor([&] { return surface().getFramesPainted() > 0 && surface().getFrameArea().getWidth() == static_cast<float>(frameWindow->getWidth()); });
}

// Re-encodes the frame on screen and times nine base64-decode-and-load runs, leaving out loads
// that fail; the median is element size/2 of the sorted times, so 9 runs give the 5th and 8 give
// the upper middle. Returns -1 when no run succeeded; the size is the encoded bytes, not the
// base64 text.
std::pair<double, std::size_t> SurfaceSubject::timeDecoding(webview::Screencast::Format format)
{
    juce::MemoryOutputStream encoded;
    if (format == webview::Screencast::Format::png) {
        juce::PNGImageFormat().writeImageToStream(surface().getFrame(), encoded);
    } else {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality(0.9f);
        jpeg.writeImageToStream(surface().getFrame(), encoded);
    }
    const auto text = juce::Base64::toBase64(encoded.getData(), encoded.getDataSize()).toStdString();
    // As the decoder does: from the frame's base64 text to an image.
    std::vector<double> times;
    for (int run = 0; run < 9; ++run) {
        const auto start = Clock::now();
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64(bytes, text.c_str());
        const auto image = juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getDataSize());
        if (image.isValid())
            times.push_back(millisecondsBetween(start, Clock::now()));
    }
    if (times.empty())
        return {-1, encoded.getDataSize()};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], encoded.getDataSize()};
}

WindowId SurfaceSubject::window() const
{
    return reinterpret_cast<WindowId>(frameWindow->getPeer()->getNativeHandle());
}

// Blocks in waitFor until the callback runs; on the 20 s timeout the Json stays
// default-constructed, so the is_string and is_number checks of callers fail. The callback's error
// text is ignored.
webview::Json SurfaceSubject::evaluate(const std::string& script)
{
    webview::Json value;
    bool done = false;
    view.evaluateScript(script, [&](const webview::Json& result, const std::string&) {
        value = result;
        done = true;
    });
    waitFor([&] { return done; });
    return value;
}

bool SurfaceSubject::setMode(const char* mode)
{
    // The comma expression makes the script's value the title, a string only when setMode ran
    // without throwing.
    return evaluate(std::string("setMode('") + mode + "'), document.title").is_string();
}

double SurfaceSubject::pageFrameRate()
{
    const auto rate = evaluate("report()");
    return rate.is_number() ? rate.get<double>() : 0;
}

// Baselines; ownCounts divides each delta by the seconds, so 300 more frames shown over 5 s prints
// 60.0 decoded.
void SurfaceSubject::startCounting()
{
    received = surface().getFramesReceived();
    decoded = surface().getFramesShown();
    painted = surface().getFramesPainted();
}

std::string SurfaceSubject::ownCounts(double seconds)
{
    char text[160];
    std::snprintf(text, sizeof text, "%5.1f received, %5.1f decoded (painted-frame counter %5.1f)", (surface().getFramesReceived() - received) / seconds,
                  (surface().getFramesShown() - decoded) / seconds, (surface().getFramesPainted() - painted) / seconds);
    return text;
}

// Resets every time from the previous click before arming, so an earlier answer cannot be reported
// for this one.
void SurfaceSubject::watchClick(std::uint32_t colour, int probeX, int probeY)
{
    answeringFrame = 0;
    answerTaken.reset();
    answerPaintBegan.reset();
    answerPaintDrawn.reset();
    mouseDowns->last.reset();
    // Samples the probe pixel of each shown frame with alpha masked off; only the first match sets
    // answeringFrame to the shown-frame count and records its time, and later frames are ignored.
    onFrameTaken = [this, colour, probeX, probeY] {
        const auto pixel = surface().getFrame().getPixelAt(probeX, probeY).getARGB() & 0xffffff;
        if (answeringFrame == 0 && similarColours(pixel, colour)) {
            answeringFrame = surface().getFramesShown();
            answerTaken = Clock::now();
        }
    };
    watching = true;
}

bool SurfaceSubject::isWatchingClick()
{
    // Checked after every message, so the last paint is the one that drew the answer.
    if (watching && answeringFrame != 0 && surface().getFramesPainted() >= answeringFrame) {
        answerPaintBegan = frameWindow->paintBegan;
        answerPaintDrawn = frameWindow->paintDrawn;
        watching = false;
    }
    return watching;
}

// Disarms first; a step whose time was never recorded stays -1. Steady-clock steps are measured
// from clicked; the page stamps presses in epoch milliseconds, so pageHandler uses the wall clock,
// e.g. a stamp of 5012.5 against a click at 5000.0 gives 12.5.
ClickSteps SurfaceSubject::clickSteps(Clock::time_point clicked, std::chrono::system_clock::time_point clickedWall)
{
    onFrameTaken = nullptr;
    watching = false;
    ClickSteps steps;
    if (mouseDowns->last)
        steps.mouseDown = millisecondsBetween(clicked, *mouseDowns->last);
    if (answerTaken)
        steps.frameTaken = millisecondsBetween(clicked, *answerTaken);
    if (answerPaintBegan)
        steps.paintBegan = millisecondsBetween(clicked, *answerPaintBegan);
    if (answerPaintDrawn)
        steps.paintDrawn = millisecondsBetween(clicked, *answerPaintDrawn);
    const auto handled = evaluate("presses.length > 0 ? presses[presses.length - 1] : 0");
    if (handled.is_number() && handled.get<double>() > 0) {
        const double clickedMs = std::chrono::duration<double, std::milli>(clickedWall.time_since_epoch()).count();
        steps.pageHandler = handled.get<double>() - clickedMs;
    }
    return steps;
}

PlainSubject::PlainSubject(test::DesktopSession& desktop, WindowId window) : desktop(desktop), id(window)
{
}

bool PlainSubject::setMode(const char* mode)
{
    // Sends the mode's first letter, matching the page's b, c, s, n keys, then waits up to 5 s for
    // the "bench <mode> " prefix report writes into the title.
    desktop.pressKey(std::string(1, mode[0]));
    return waitFor([&] { return reader.title(id).find(std::string("bench ") + mode + " ") != std::string::npos; }, std::chrono::seconds(5));
}

double PlainSubject::pageFrameRate()
{
    // report increments the title's report number, so waiting for it to rise means the rate read
    // is a fresh one; if the 5 s wait times out, the older title's rate is returned.
    const auto before = reportNumber();
    desktop.pressKey("r");
    waitFor([&] { return reportNumber() > before; }, std::chrono::seconds(5));
    return titleField("raf");
}

double PlainSubject::titleField(const std::string& name)
{
    const auto title = reader.title(id);
    // Spaces on both sides avoid matching inside another word; the offset skips the space, the
    // name and the space. For "bench box raf 59.8 viewport 960x540 report 3", "raf" reads 59.8 and
    // "viewport" reads 960, since atof stops at the x.
    const auto at = title.find(" " + name + " ");
    return at == std::string::npos ? -1 : std::atof(title.c_str() + at + name.size() + 2);
}

int PlainSubject::viewportHeight()
{
    const auto title = reader.title(id);
    const auto at = title.find(" viewport ");
    // The first x after " viewport " precedes the height: "960x540 report 3" gives 540; -1 when
    // either part is missing.
    const auto by = at == std::string::npos ? std::string::npos : title.find('x', at);
    return by == std::string::npos ? -1 : std::atoi(title.c_str() + by + 1);
}

}  // namespace korvex::bench
