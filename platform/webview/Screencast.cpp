#include "Screencast.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace korvex::webview {

namespace {

const char* mouseTypeName(MouseInput::Type type)
{
    switch (type) {
        case MouseInput::Type::press: return "mousePressed";
        case MouseInput::Type::release: return "mouseReleased";
        case MouseInput::Type::wheel: return "mouseWheel";
        case MouseInput::Type::move: break;
    }
    return "mouseMoved";
}

const char* buttonName(MouseInput::Button button)
{
    switch (button) {
        case MouseInput::Button::left: return "left";
        case MouseInput::Button::middle: return "middle";
        case MouseInput::Button::right: return "right";
        case MouseInput::Button::none: break;
    }
    return "none";
}

const char* keyTypeName(KeyInput::Type type)
{
    switch (type) {
        case KeyInput::Type::rawKeyDown: return "rawKeyDown";
        case KeyInput::Type::keyUp: return "keyUp";
        case KeyInput::Type::keyDown: break;
    }
    return "keyDown";
}

}  // namespace

Json mouseInputParams(const MouseInput& input)
{
    Json params {
        {"type", mouseTypeName(input.type)},
        {"x", input.x},
        {"y", input.y},
        {"modifiers", input.modifiers},
        {"button", buttonName(input.button)},
        {"buttons", input.buttons},
        {"pointerType", "mouse"},
    };
    if (input.type == MouseInput::Type::press || input.type == MouseInput::Type::release)
        params["clickCount"] = input.clickCount;
    if (input.type == MouseInput::Type::wheel) {
        params["deltaX"] = input.deltaX;
        params["deltaY"] = input.deltaY;
    }
    return params;
}

Json keyInputParams(const KeyInput& input)
{
    Json params {
        {"type", keyTypeName(input.type)},
        {"modifiers", input.modifiers},
        {"key", input.key},
        {"windowsVirtualKeyCode", input.windowsVirtualKeyCode},
        {"nativeVirtualKeyCode", input.windowsVirtualKeyCode},
    };
    if (! input.code.empty())
        params["code"] = input.code;
    if (input.autoRepeat)
        params["autoRepeat"] = true;
    if (input.type == KeyInput::Type::keyDown && ! input.text.empty()) {
        params["text"] = input.text;
        params["unmodifiedText"] = input.text;
    }
    return params;
}

// How long a new size may take to show before the stream is restarted to fetch it.
constexpr int staleRetryMilliseconds = 1000;

struct Screencast::State : private juce::Timer {
    BrowserPage* page = nullptr;  // outlives the state: the page's observer is removed first
    FrameHandler onFrame;
    std::string format;
    int quality = 90;
    int width = 0, height = 0;
    double scale = 0;
    double newestTimestamp = 0;
    double shownWidth = 0, shownHeight = 0;  // the viewport area of the newest frame
    int framesSinceStart = 0;
    bool streamWanted = false;
    bool streaming = false;

    ~State() override { stopTimer(); }

    // Starts (or restarts with the current size) the stream when it is wanted and the size is known.
    void start()
    {
        if (! streamWanted || width < 1)
            return;
        streaming = true;
        Json params {
            {"format", format},
            {"maxWidth", static_cast<int>(std::ceil(width * scale))},
            {"maxHeight", static_cast<int>(std::ceil(height * scale))},
            {"everyNthFrame", 1},
        };
        if (format == "jpeg")
            params["quality"] = quality;
        framesSinceStart = 0;
        page->sendCommand("Page.startScreencast", std::move(params));
        // A page that painted its last change before the stream started sends nothing until it changes
        // again, and the frame of a new size can be lost: the check below asks again if so.
        startTimer(staleRetryMilliseconds);
    }

    void frameArrived(const Json& params)
    {
        page->sendCommand("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
        Frame frame;
        frame.timestamp = params.value("/metadata/timestamp"_json_pointer, 0.0);
        if (frame.timestamp < newestTimestamp)
            return;  // encoded after a newer one
        newestTimestamp = frame.timestamp;
        ++framesSinceStart;
        startTimer(quietMilliseconds);
        frame.encodedImage = params.value("data", "");
        frame.width = params.value("/metadata/deviceWidth"_json_pointer, 0.0);
        frame.height = params.value("/metadata/deviceHeight"_json_pointer, 0.0);
        shownWidth = frame.width;
        shownHeight = frame.height;
        if (onFrame)
            onFrame(std::move(frame));
    }

    // Whether the newest frame shows the viewport at another size than asked for (or there is none):
    // the frame of the page as it is has not come (yet).
    bool showsOldSize() const { return std::abs(shownWidth - width) > 0.5 || std::abs(shownHeight - height) > 0.5; }

    // A burst has gone quiet, or a started stream has had time to send the page. A single frame of the
    // right size is the page as it is; after several, the last change may have been dropped: starting
    // afresh makes the browser send the current page (starting again without stopping sends nothing
    // while nothing changes). Without a frame of the right size, this repeats until one comes.
    void timerCallback() override
    {
        stopTimer();
        if ((framesSinceStart <= 1 && ! showsOldSize()) || ! streaming || ! page->isAlive())
            return;
        page->sendCommand("Page.stopScreencast", Json::object());
        start();
    }
};

Screencast::Screencast(BrowserPage& browserPage, Format format, int jpegQuality, FrameHandler onFrame)
    : page(browserPage), state(std::make_shared<State>())
{
    JUCE_ASSERT_MESSAGE_THREAD
    state->page = &page;
    state->onFrame = std::move(onFrame);
    state->format = format == Format::png ? "png" : "jpeg";
    state->quality = jpegQuality;
    page.setEventObserver([weakState = std::weak_ptr<State>(state)](const std::string& method, const Json& params) {
        if (method != "Page.screencastFrame")
            return;
        if (const auto alive = weakState.lock())
            alive->frameArrived(params);
    });
}

Screencast::~Screencast()
{
    JUCE_ASSERT_MESSAGE_THREAD
    page.setEventObserver({});
    setStreaming(false);
}

void Screencast::setStreaming(bool streaming)
{
    state->streamWanted = streaming;
    if (streaming && ! state->streaming) {
        state->start();
    } else if (! streaming && state->streaming) {
        state->streaming = false;
        if (page.isAlive())
            page.sendCommand("Page.stopScreencast", Json::object());
    }
}

void Screencast::setViewport(int width, int height, double scale)
{
    if (width < 1 || height < 1 || ! (scale > 0))
        return;
    if (width == state->width && height == state->height && scale == state->scale)
        return;
    state->width = width;
    state->height = height;
    state->scale = scale;
    page.sendCommand("Emulation.setDeviceMetricsOverride",
                     {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", false}});
    // Starting again while streaming only changes the stream's settings; the new size is a change of
    // the page, which sends a frame.
    state->start();
}

void Screencast::dispatchMouse(const MouseInput& input)
{
    page.sendCommand("Input.dispatchMouseEvent", mouseInputParams(input));
}

void Screencast::dispatchKey(const KeyInput& input)
{
    page.sendCommand("Input.dispatchKeyEvent", keyInputParams(input));
}

void Screencast::setFocused(bool focused)
{
    // A page without a window has no focus of its own; the emulated one fires focus and blur as a
    // window's would.
    page.sendCommand("Emulation.setFocusEmulationEnabled", {{"enabled", focused}});
}

}  // namespace korvex::webview
