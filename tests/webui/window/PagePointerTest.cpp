// The plug-in window's pointer and pixels as a browser window's: the X cursor follows what the real
// pointer is over in the page, the page sees the pointer leave the window, and at a host's display scale
// the window shows the browser's own pixels at that scale.

#include "DesktopSession.h"

#include "../browser/PageHarness.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

namespace korvex::test {

DesktopSession& desktop();

namespace {

// The editor in a window of its own, inside a host's component that scales it as a VST3 host's content
// scale does on Linux (the editor's scale factor, in a window of the scaled size).
class HostedEditor {
public:
    HostedEditor(int width, int height) : processor(createIntegrationProcessor())
    {
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser = sharedBrowser();
        editor = std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
        editor->setSize(width, height);
        host.addAndMakeVisible(*editor);
        setScale(1.0f);
        host.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        host.setVisible(true);
        host.toFront(true);
    }
    ~HostedEditor()
    {
        editor.reset();
        processor.reset();
    }

    void setScale(float scale)
    {
        editor->setScaleFactor(scale);
        editor->setTopLeftPosition(0, 0);
        const auto area = host.getLocalArea(editor.get(), editor->getLocalBounds());
        host.setSize(area.getRight(), area.getBottom());
    }

    DesktopSession::WindowId window() const { return reinterpret_cast<DesktopSession::WindowId>(host.getPeer()->getNativeHandle()); }
    WebView& view() { return editor->getWebView(); }

    // Ready, faded in and painted.
    bool showsPage()
    {
        const bool shown = waitForPage(view(), "__notifyReady__") && waitFor([&] { return editor->getWebViewHolder().getAlpha() == 1.0f; }, 30s)
            && waitFor([&] { return editor->getPageSurface().getFramesPainted() > 0; }, 30s);
        if (! shown)
            ADD_FAILURE() << "alpha " << editor->getWebViewHolder().getAlpha() << ", frames received " << editor->getPageSurface().getFramesReceived()
                          << ", painted " << editor->getPageSurface().getFramesPainted() << ", window " << host.getPeer() << ", page "
                          << pollPage(view(), "[document.visibilityState, innerWidth, innerHeight, devicePixelRatio, location.href]");
        return shown;
    }

    std::unique_ptr<IntegrationAudioProcessor> processor;
    juce::Component host;
    std::unique_ptr<IntegrationAudioProcessorEditor> editor;
};

// The centre of an element of the page, in CSS pixels.
std::pair<int, int> centreOf(WebView& view, const std::string& id)
{
    const auto centre = runInPage(view, "(() => { const r = document.getElementById('" + id + "').getBoundingClientRect();"
                                        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    if (! centre.is_array() || centre.size() != 2)
        return {0, 0};
    return {centre[0].get<int>(), centre[1].get<int>()};
}

// A white layer over the whole page with the things the pointer visits.
void addPointerFixture(WebView& view)
{
    runInPage(view, R"js((() => {
  document.documentElement.style.overflow = 'hidden';
  document.body.insertAdjacentHTML('beforeend', `<div id="kv-pointer"
      style="position:fixed;inset:0;z-index:2147483647;background:#fff;color:#000;font:20px sans-serif">
    <div id="kv-hand" style="position:absolute;left:40px;top:40px;width:160px;height:80px;cursor:pointer;background:#cde"></div>
    <input id="kv-field" style="position:absolute;left:240px;top:40px;width:200px;height:30px">
    <span id="kv-words" style="position:absolute;left:40px;top:160px">Words to select</span>
    <div id="kv-move" style="position:absolute;left:40px;top:220px;width:100px;height:60px;cursor:move"></div>
    <div id="kv-cross" style="position:absolute;left:160px;top:220px;width:100px;height:60px;cursor:crosshair"></div>
    <div id="kv-hidden" style="position:absolute;left:280px;top:220px;width:100px;height:60px;cursor:none"></div>
    <div id="kv-blocked" style="position:absolute;left:400px;top:220px;width:100px;height:60px;cursor:not-allowed"></div>
    <button id="kv-button" style="position:absolute;left:40px;top:320px;font:20px sans-serif;cursor:auto">Press</button>
    <div id="kv-image" style="position:absolute;left:520px;top:40px;width:100px;height:60px"></div>
    <div id="kv-lost" style="position:absolute;left:520px;top:120px;width:100px;height:60px"></div>
  </div>`);
  // A cursor image of the page's own: red, a blue square inside, its hot spot at 3,5; and one from a
  // host that never answers, which leaves the keyword after it.
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 16;
  const pen = canvas.getContext('2d');
  pen.fillStyle = '#ff0000';
  pen.fillRect(0, 0, 16, 16);
  pen.fillStyle = '#0000ff';
  pen.fillRect(4, 4, 8, 8);
  document.getElementById('kv-image').style.cursor = `url("${canvas.toDataURL()}") 3 5, pointer`;
  document.getElementById('kv-lost').style.cursor = 'url("https://cursors.example.invalid/lost.png"), pointer';
  if (document.activeElement) document.activeElement.blur();
  return 0;
})())js");
}

}  // namespace

// Over a pointer element the hand, over a text field and over text the I-beam, beside the text and on
// the plain page the arrow, the page's other cursors and its own cursor image: each is the X cursor a
// browser window would show, read from the X server after a real pointer move.
TEST(PagePointer, TheCursorIsTheOneABrowserShowsForWhatIsUnderThePointer)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    const auto arrow = desktop().fontCursor(FontCursor::arrow);
    const auto hand = desktop().fontCursor(FontCursor::hand);
    const auto textBeam = desktop().fontCursor(FontCursor::textBeam);
    const auto move = desktop().fontCursor(FontCursor::move);
    const auto crosshair = desktop().fontCursor(FontCursor::crosshair);
    ASSERT_TRUE(hand.isValid() && textBeam.isValid() && arrow.isValid());
    ASSERT_NE(hand, textBeam);
    ASSERT_NE(hand, arrow);

    HostedEditor hosted(640, 420);
    ASSERT_TRUE(hosted.showsPage());
    auto& view = hosted.view();
    addPointerFixture(view);
    const auto words = runInPage(view, "(() => { const r = document.getElementById('kv-words').getBoundingClientRect();"
                                       " return [Math.round(r.left + 10), Math.round(r.right + 40), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(words.is_array() && words.size() == 3);
    // The page is used with a mouse, as in a browser window on a desktop.
    EXPECT_EQ(runInPage(view, "matchMedia('(hover: hover) and (pointer: fine)').matches"), Json(true));

    enum class Expect { arrow, hand, textBeam, move, crosshair, hidden, notAllowed, image };
    struct Case {
        const char* what;
        std::pair<int, int> point;
        Expect cursor;
    };
    const Case cases[] = {
        {"cursor: pointer", centreOf(view, "kv-hand"), Expect::hand},
        {"the plain page", {560, 380}, Expect::arrow},
        {"a text field", centreOf(view, "kv-field"), Expect::textBeam},
        {"a button", centreOf(view, "kv-button"), Expect::arrow},
        {"text", {words[0].get<int>(), words[2].get<int>()}, Expect::textBeam},
        {"beside the text", {words[1].get<int>(), words[2].get<int>()}, Expect::arrow},
        {"cursor: move", centreOf(view, "kv-move"), Expect::move},
        {"cursor: crosshair", centreOf(view, "kv-cross"), Expect::crosshair},
        {"cursor: none", centreOf(view, "kv-hidden"), Expect::hidden},
        {"cursor: not-allowed", centreOf(view, "kv-blocked"), Expect::notAllowed},
        {"cursor: an image of the page's, then pointer", centreOf(view, "kv-image"), Expect::image},
        {"cursor: an image that never loads, then pointer", centreOf(view, "kv-lost"), Expect::hand},
        {"cursor: pointer again", centreOf(view, "kv-hand"), Expect::hand},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        // Two moves: the page hears of a move once the pointer has moved within the window.
        desktop().hover(hosted.window(), entry.point.first - 1, entry.point.second);
        desktop().hover(hosted.window(), entry.point.first, entry.point.second);
        const auto matches = [&](const CursorPicture& shown) {
            switch (entry.cursor) {
                case Expect::arrow: return shown == arrow;
                case Expect::hand: return shown == hand;
                case Expect::textBeam: return shown == textBeam;
                case Expect::move: return shown == move;
                case Expect::crosshair: return shown == crosshair;
                case Expect::hidden: return shown.isValid() && shown.isBlank();
                case Expect::image:
                    return shown.width == 16 && shown.height == 16 && shown.hotX == 3 && shown.hotY == 5
                        && shown.pixels[0] == 0xffff0000u && shown.pixels[6 * 16 + 6] == 0xff0000ffu;
                case Expect::notAllowed:
                    return shown.isValid() && ! shown.isBlank() && shown != arrow && shown != hand && shown != textBeam && shown != move
                        && shown != crosshair;
            }
            return false;
        };
        CursorPicture shown;
        EXPECT_TRUE(waitFor([&] {
            shown = desktop().cursor();
            return matches(shown);
        }, 5s)) << "shown " << shown.width << "x" << shown.height << " hot spot " << shown.hotX << "," << shown.hotY
                << (shown == arrow ? " (the arrow)" : shown == hand ? " (the hand)" : shown == textBeam ? " (the I-beam)" : "");
    }
}

// The real pointer leaving the window ends the page's hover and fires mouseout and mouseleave on what it
// was over and mouseleave on the document, as leaving a browser window does; coming back hovers again.
TEST(PagePointer, LeavingTheWindowLeavesThePage)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    HostedEditor hosted(640, 420);
    ASSERT_TRUE(hosted.showsPage());
    auto& view = hosted.view();
    addPointerFixture(view);
    runInPage(view, "window.kvLog = []; const hand = document.getElementById('kv-hand');"
                    " for (const type of ['mouseover', 'mouseout', 'mouseleave']) hand.addEventListener(type, () => kvLog.push(type));"
                    " document.documentElement.addEventListener('mouseleave', () => kvLog.push('left the document')); 0");
    const auto [x, y] = centreOf(view, "kv-hand");
    const std::string hovered = "document.getElementById('kv-hand').matches(':hover')";
    const auto logged = [&](const char* events) {
        return waitFor([&] { return pollPage(view, "kvLog.join()") == events; }, 10s);
    };

    desktop().hover(hosted.window(), x - 1, y);
    desktop().hover(hosted.window(), x, y);
    ASSERT_TRUE(logged("mouseover")) << pollPage(view, "kvLog");
    EXPECT_EQ(pollPage(view, hovered), Json(true));

    desktop().hoverOutside(hosted.window());
    EXPECT_TRUE(logged("mouseover,mouseout,mouseleave,left the document")) << pollPage(view, "kvLog");
    EXPECT_EQ(pollPage(view, hovered), Json(false));

    desktop().hover(hosted.window(), x, y + 1);
    desktop().hover(hosted.window(), x, y);
    EXPECT_TRUE(logged("mouseover,mouseout,mouseleave,left the document,mouseover")) << pollPage(view, "kvLog");
    EXPECT_EQ(pollPage(view, hovered), Json(true));
}

namespace {

// The page as the browser itself draws it at its current scale.
juce::Image browserScreenshot(WebView& view)
{
    struct Answer {
        bool done = false;
        std::string data;
    };
    auto answer = std::make_shared<Answer>();
    view.getBrowserPage()->sendCommand("Page.captureScreenshot", {{"format", "png"}}, [answer](const Json& value, const std::string&) {
        answer->data = value.is_object() ? value.value("data", "") : "";
        answer->done = true;
    });
    if (! waitFor([&] { return answer->done; }, 15s) || answer->data.empty())
        return {};
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64(bytes, answer->data.c_str()))
        return {};
    return juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getDataSize());
}

struct Likeness {
    int width = 0, height = 0;   // compared area
    double differing = 1.0;      // share of pixels with a channel more than 2 apart
    int largest = 0;             // largest channel difference
    double edgeRatio = 0;        // the window's summed horizontal gradients over the browser's (blur lowers it)
};

Likeness compare(const WindowPicture& window, const juce::Image& browser)
{
    Likeness result;
    result.width = std::min(window.width, browser.getWidth());
    result.height = std::min(window.height, browser.getHeight());
    if (result.width <= 1 || result.height <= 0)
        return result;
    const juce::Image::BitmapData pixels(browser, juce::Image::BitmapData::readOnly);
    const auto browserAt = [&](int x, int y) { return pixels.getPixelColour(x, y).getARGB() & 0xffffffu; };
    const auto channel = [](std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); };
    long differing = 0;
    double windowEdges = 0, browserEdges = 0;
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) {
            const auto a = window.at(x, y), b = browserAt(x, y);
            int largest = 0;
            for (int shift = 0; shift < 24; shift += 8)
                largest = std::max(largest, std::abs(channel(a, shift) - channel(b, shift)));
            differing += largest > 2 ? 1 : 0;
            result.largest = std::max(result.largest, largest);
            if (x > 0) {
                windowEdges += std::abs(channel(a, 8) - channel(window.at(x - 1, y), 8));
                browserEdges += std::abs(channel(b, 8) - channel(browserAt(x - 1, y), 8));
            }
        }
    result.differing = static_cast<double>(differing) / (static_cast<double>(result.width) * result.height);
    result.edgeRatio = browserEdges > 0 ? windowEdges / browserEdges : 0;
    return result;
}

}  // namespace

// At a host's content scale of 1, 1.5 and 2 the page is drawn at that many device pixels per CSS pixel and
// the window holds the browser's own pixels, one for one: text as sharp as in a browser window. An odd
// editor size makes the 1.5 window end on half a pixel.
TEST(PagePointer, AtTheHostsScaleTheWindowShowsTheBrowsersOwnPixels)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    HostedEditor hosted(541, 361);
    ASSERT_TRUE(hosted.showsPage());
    auto& view = hosted.view();
    runInPage(view, R"js((() => {
  document.documentElement.style.overflow = 'hidden';
  const lines = [11, 13, 16, 22].map((size) =>
    `<p style="margin:3px 0;font:${size}px sans-serif">The quick brown fox jumps over the lazy dog 0123456789</p>`).join('');
  document.body.insertAdjacentHTML('beforeend', `<div style="position:fixed;inset:0;z-index:2147483647;background:#fff;color:#111;padding:6px">
    ${lines}<p style="margin:3px 0;font:bold 14px serif">Serif, bold: Korvex 1.5 ilIL1| /\\ ()</p>
    <div style="height:1px;background:#000;margin:6px 0"></div>
    <div style="width:240px;height:30px;background:repeating-linear-gradient(90deg,#000 0 1px,#fff 1px 3px)"></div>
    <div style="width:120px;height:60px;margin-top:6px;border-radius:30px;background:#3b3bd6"></div></div>`);
  if (document.activeElement) document.activeElement.blur();
  return 0;
})())js");

    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        hosted.setScale(scale);
        ASSERT_TRUE(waitFor([&] { return pollPage(view, "devicePixelRatio") == Json(scale); }, 15s)) << pollPage(view, "devicePixelRatio");
        // The browser's own picture, and time for the window to settle after it (taking it makes the
        // page stream again). One taken while the window's own picture is taken comes out wrong (the
        // browser zooms its view for each, and two at once mix up): a few tries.
        juce::Image browser;
        WindowPicture window;
        Likeness likeness;
        for (int attempt = 0; attempt < 3 && ! (window.isValid() && likeness.differing < 0.001); ++attempt) {
            waitFor([] { return false; }, 500ms);
            browser = browserScreenshot(view);
            ASSERT_TRUE(browser.isValid());
            waitFor([&] {
                window = desktop().picture(hosted.window());
                likeness = compare(window, browser);
                return window.isValid() && likeness.differing < 0.001;
            }, 5s);
        }
        std::cout << "scale " << scale << ": window " << window.width << "x" << window.height << ", browser " << browser.getWidth() << "x"
                  << browser.getHeight() << ", pixels more than 2 apart " << likeness.differing * 100 << "%, largest difference "
                  << likeness.largest << ", edge ratio " << likeness.edgeRatio << "\n";
        ASSERT_TRUE(window.isValid());
        EXPECT_LE(std::abs(window.width - browser.getWidth()), 1);
        EXPECT_LE(std::abs(window.height - browser.getHeight()), 1);
        EXPECT_LT(likeness.differing, 0.001);
        EXPECT_NEAR(likeness.edgeRatio, 1.0, 0.01);
    }
}

}  // namespace korvex::test
