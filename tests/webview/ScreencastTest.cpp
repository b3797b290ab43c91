// A headless page shown through its frames: the viewport takes the size and scale it is given, frames
// stream only while asked for and show the viewport, and focus and input arrive as a window's would.

#include "BrowserFixture.h"

#include <webview/Screencast.h>

#include <juce_core/juce_core.h>

namespace korvex::test {

namespace {

constexpr const char* page = "data:text/html,<body style='margin:0;height:3000px'><input id=field></body>"
                             "<script>window.log=[];addEventListener('focus',()=>log.push('focus'));"
                             "addEventListener('keydown',(e)=>log.push(e.key+':'+e.keyCode));</script>";

struct ScreencastPage {
    ScreencastPage()
    {
        std::string error;
        browser = webview::Browser::acquire(headlessSettings(profile.get()), after(30s), error);
        EXPECT_NE(browser, nullptr) << error;
        if (browser == nullptr)
            return;
        view = webview::BrowserPage::open(browser, {}, {}, after(30s), error);
        EXPECT_NE(view, nullptr) << error;
        if (view == nullptr)
            return;
        view->navigate(page);
        waitFor([&] { return evaluateNow(*view, "document.readyState === 'complete' && !! window.log") == true; });
        screencast = std::make_unique<webview::Screencast>(*view, webview::Screencast::Format::png, 90,
                                                           [this](webview::Screencast::Frame frame) { frames.push_back(std::move(frame)); });
    }
    ~ScreencastPage()
    {
        screencast.reset();
        view.reset();
        browser.reset();
        webview::Browser::waitUntilAllClosed();
    }

    TemporaryFolder profile;
    std::shared_ptr<webview::Browser> browser;
    std::unique_ptr<webview::BrowserPage> view;
    std::unique_ptr<webview::Screencast> screencast;
    std::vector<webview::Screencast::Frame> frames;
};

}  // namespace

TEST(Screencast, StreamsTheViewportAtItsSizeAndScaleOnlyWhileAskedTo)
{
    ScreencastPage shown;
    ASSERT_NE(shown.screencast, nullptr);
    auto& view = *shown.view;

    shown.screencast->setViewport(400, 300, 2.0);
    EXPECT_TRUE(waitFor([&] { return evaluateNow(view, "[innerWidth, innerHeight, devicePixelRatio].join()") == "400,300,2"; }));
    waitFor([] { return false; }, 500ms);
    EXPECT_TRUE(shown.frames.empty()) << "frames before the stream was asked for";

    shown.screencast->setStreaming(true);
    ASSERT_TRUE(waitFor([&] { return ! shown.frames.empty(); }));
    EXPECT_EQ(shown.frames.back().width, 400);
    EXPECT_EQ(shown.frames.back().height, 300);
    EXPECT_FALSE(shown.frames.back().encodedImage.empty());

    // A new size is a change of the page: a frame of the new size follows.
    shown.screencast->setViewport(500, 200, 1.0);
    EXPECT_TRUE(waitFor([&] { return shown.frames.back().width == 500 && shown.frames.back().height == 200; }));
    for (std::size_t i = 1; i < shown.frames.size(); ++i)
        EXPECT_GE(shown.frames[i].timestamp, shown.frames[i - 1].timestamp);

    // After a burst of changes has gone quiet, the page as it is arrives once more: a last change the
    // browser dropped while frames were on their way is never missing for long.
    webview::Json ended;
    view.sendCommand("Runtime.evaluate", {{"awaitPromise", true}, {"returnByValue", true}, {"expression", "new Promise((done) => { let n = 0; const step = () => {"
                                         " document.body.style.background = `rgb(${n * 10}, 0, 0)`;"
                                         " if (++n < 20) requestAnimationFrame(step); else done(Date.now() / 1000); };"
                                         " requestAnimationFrame(step); })"}},
                     [&](const webview::Json& result, const std::string&) { ended = result.value("/result/value"_json_pointer, webview::Json(false)); });
    ASSERT_TRUE(waitFor([&] { return ! ended.is_null(); }));
    ASSERT_TRUE(ended.is_number());
    const double endedAt = ended.get<double>();
    EXPECT_TRUE(waitFor([&] { return shown.frames.back().timestamp > endedAt + 0.8 * webview::Screencast::quietMilliseconds / 1000.0; }, 5s));

    // Stopped: changes of the page send nothing.
    shown.screencast->setStreaming(false);
    waitFor([] { return false; }, 300ms);
    const auto count = shown.frames.size();
    evaluateNow(view, "document.body.style.background = 'red'");
    waitFor([] { return false; }, 1s);
    EXPECT_EQ(shown.frames.size(), count);
}

namespace {

// The pixel size of a frame's PNG image (from its header), or 0x0.
std::pair<int, int> pixelSizeOf(const webview::Screencast::Frame& frame)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64(bytes, frame.encodedImage.c_str()) || bytes.getDataSize() < 24)
        return {0, 0};
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const auto read = [&](int at) { return (data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]; };
    return {read(16), read(20)};
}

}  // namespace

// The browser streams frames of the viewport's CSS size whatever the scale; once the page is at rest, it
// arrives at its full scale, still said to show the viewport in CSS pixels. At a fractional scale the
// browser's zoomed view is a pixel short (601 for 601.5): the page at rest is its picture, rounded up, and
// stays so, also after another client of the browser has taken pictures of the page. (The window tests
// check 1.5 and 2 against the browser's own pixels.)
TEST(Screencast, ThePageAtRestArrivesAtItsFullScale)
{
    struct Case {
        double scale;
        std::pair<int, int> pixels;
    };
    for (const auto& entry : {Case {2.0, {802, 602}}, Case {1.5, {602, 452}}}) {
        SCOPED_TRACE(entry.scale);
        ScreencastPage shown;
        ASSERT_NE(shown.screencast, nullptr);
        shown.screencast->setViewport(401, 301, entry.scale);
        shown.screencast->setStreaming(true);
        EXPECT_TRUE(waitFor([&] { return ! shown.frames.empty() && pixelSizeOf(shown.frames.back()) == entry.pixels; }, 5s))
            << pixelSizeOf(shown.frames.back()).first << "x" << pixelSizeOf(shown.frames.back()).second;
        EXPECT_EQ(shown.frames.back().width, 401);
        EXPECT_EQ(shown.frames.back().height, 301);

        // At rest it stays so: no picture or frame replaces it with a blurred one.
        auto count = shown.frames.size();
        waitFor([] { return false; }, 2s);
        EXPECT_EQ(pixelSizeOf(shown.frames.back()), entry.pixels);
        EXPECT_LE(shown.frames.size(), count + 2) << "the page at rest keeps arriving";

        // Pictures taken by someone else zoom the browser's view for a moment too.
        for (int picture = 0; picture < 3; ++picture) {
            bool answered = false;
            shown.view->sendCommand("Page.captureScreenshot", {{"format", "png"}}, [&](const webview::Json&, const std::string&) { answered = true; });
            EXPECT_TRUE(waitFor([&] { return answered; }, 5s));
        }
        EXPECT_TRUE(waitFor([&] {
            count = shown.frames.size();
            waitFor([] { return false; }, 1s);
            return shown.frames.size() == count;
        }, 10s)) << "the page at rest keeps arriving";
        EXPECT_EQ(pixelSizeOf(shown.frames.back()), entry.pixels);
    }
}

TEST(Screencast, DeliversFocusKeysAndTheWheelToThePage)
{
    ScreencastPage shown;
    ASSERT_NE(shown.screencast, nullptr);
    auto& view = *shown.view;
    shown.screencast->setViewport(400, 300, 1.0);
    EXPECT_EQ(evaluateNow(view, "document.hasFocus()"), false);

    shown.screencast->setFocused(true);
    EXPECT_TRUE(waitFor([&] { return evaluateNow(view, "document.hasFocus() && log.includes('focus')") == true; }));

    evaluateNow(view, "document.getElementById('field').focus()");
    shown.screencast->dispatchKey({webview::KeyInput::Type::keyDown, "k", "KeyK", "k", 75, 0});
    shown.screencast->dispatchKey({webview::KeyInput::Type::keyUp, "k", "KeyK", "", 75, 0});
    shown.screencast->dispatchKey({webview::KeyInput::Type::rawKeyDown, "Backspace", "Backspace", "", 8, 0});
    shown.screencast->dispatchKey({webview::KeyInput::Type::keyUp, "Backspace", "Backspace", "", 8, 0});
    shown.screencast->dispatchKey({webview::KeyInput::Type::keyDown, "x", "KeyX", "x", 88, 0});
    shown.screencast->dispatchKey({webview::KeyInput::Type::keyUp, "x", "KeyX", "", 88, 0});
    EXPECT_TRUE(waitFor([&] { return evaluateNow(view, "document.getElementById('field').value") == "x"; }));
    EXPECT_EQ(evaluateNow(view, "log.filter((e) => e !== 'focus').join()"), "k:75,Backspace:8,x:88");

    webview::MouseInput wheel;
    wheel.type = webview::MouseInput::Type::wheel;
    wheel.x = 200;
    wheel.y = 150;
    wheel.deltaY = 300;
    shown.screencast->dispatchMouse(wheel);
    EXPECT_TRUE(waitFor([&] { return evaluateNow(view, "scrollY > 0") == true; }));
}

}  // namespace korvex::test
