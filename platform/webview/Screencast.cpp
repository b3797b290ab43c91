#include "Screencast.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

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

// Seconds since 1970, as the browser stamps its frames.
double wallClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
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

struct Screencast::State : private juce::Timer {
    // How long a start may take to bring its first frame.
    static constexpr int firstFrameMilliseconds = 1000;

    BrowserPage* page = nullptr;  // outlives the state: the page's observer is removed first
    FrameHandler onFrame;
    std::string format;
    int quality = 90;
    int width = 0, height = 0;
    double scale = 0;
    double newestTimestamp = 0;
    int framesSinceStart = 0;
    bool streamWanted = false;
    bool streaming = false;
    // The stream's frames have the viewport's size in CSS pixels, whatever the scale: above a scale of
    // 1 they are blurred. Once the page is at rest its picture is taken at the full scale and shown in
    // their place, until the page changes.
    bool sharp = true;                 // the newest frame shown is a stream frame at a scale of 1, or a picture
    std::size_t lastStreamImage = 0;   // hashes of the last stream frames shown, blurred and full-scale
    std::size_t lastFullScaleImage = 0;
    bool newestFitsViewport = true;    // the newest frame shows the viewport at its current size
    int restartsForViewport = 0;
    static constexpr int maxRestartsForViewport = 8;
    int changes = 0;                   // stream frames shown and viewport changes: a picture taken meanwhile is old
    // To take a picture the browser zooms its view to the full scale for a moment, and the stream sends
    // that view as well: frames of the full scale, only ever whole device pixels (at a fractional scale a
    // pixel short). Two pictures at once leave the browser zoomed and one of them wrong, so one is taken
    // at a time; and the frames of the zoomed view never count as a change of the page.
    bool pictureInFlight = false;
    double pictureRequestedAt = 0;     // wall clock, seconds, like the frames' timestamps
    double pictureShownAt = 0;         // when the picture shown arrived, or 0
    bool metricsChangedMeanwhile = false;  // the viewport changed while a picture was taken
    int pictureFailures = 0;
    static constexpr int maxPictureFailures = 3;
    static constexpr double pictureTimeoutSeconds = 5;
    // A frame's timestamp may be a little ahead of when it was taken (when it is to be shown).
    static constexpr double zoomedFrameSlack = 0.05;
    std::weak_ptr<State> self;

    ~State() override { stopTimer(); }

    void waitForQuiet() { startTimer(quietMilliseconds); }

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
        startTimer(firstFrameMilliseconds);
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
        // A frame at the full scale is the browser's view zoomed for a picture, its size given in device
        // pixels (rounded down, so at a fractional scale it lacks the last pixel): shown stretched it
        // is blurred too, and only a picture makes the page at rest sharp.
        const bool fullScale = scale > 1 && (frame.width > width + 1 || frame.height > height + 1);
        if (fullScale) {
            frame.width = width;
            frame.height = height;
        }
        newestFitsViewport = std::abs(frame.width - width) <= 1 && std::abs(frame.height - height) <= 1;
        if (newestFitsViewport)
            restartsForViewport = 0;
        // The zoomed view of our picture being taken, or taken before the picture shown arrived: the
        // picture shows it all, sharper. (Counted as a change, it would make every picture old.)
        if (fullScale && (pictureInFlight ? frame.timestamp >= pictureRequestedAt : sharp && frame.timestamp <= pictureShownAt + zoomedFrameSlack))
            return;
        // Above a scale of 1 the same frame again (after a restart, or while a full-scale picture is
        // taken, which streams the page too) changes nothing, and must not replace the sharper picture.
        if (scale > 1) {
            auto& last = fullScale ? lastFullScaleImage : lastStreamImage;
            const auto image = std::hash<std::string>()(frame.encodedImage);
            if (image == last)
                return;
            last = image;
        }
        sharp = scale <= 1;
        ++changes;
        pictureFailures = 0;
        if (onFrame)
            onFrame(std::move(frame));
    }

    // The page at rest, at its full scale, in place of the blurred frame shown, unless the page has
    // changed by the time the picture arrives.
    void takeFullScalePicture()
    {
        Json params {{"format", format}, {"fromSurface", true}};
        if (format == "jpeg")
            params["quality"] = quality;
        pictureInFlight = true;
        pictureRequestedAt = wallClockSeconds();
        page->sendCommand("Page.captureScreenshot", std::move(params),
                          [weakState = self, changesBefore = changes, cssWidth = width, cssHeight = height](const Json& result, const std::string& error) {
                              if (const auto alive = weakState.lock())
                                  alive->pictureArrived(result, error, changesBefore, cssWidth, cssHeight);
                          });
    }

    void pictureArrived(const Json& result, const std::string& error, int changesBefore, int cssWidth, int cssHeight)
    {
        pictureInFlight = false;
        // Once the picture is taken the browser puts back the viewport it had before: one set meanwhile
        // is set again.
        if (metricsChangedMeanwhile) {
            metricsChangedMeanwhile = false;
            sendMetrics();
        }
        Frame frame;
        frame.encodedImage = error.empty() && result.is_object() ? result.value("data", "") : "";
        if (! streaming)
            return;
        if (changes != changesBefore || frame.encodedImage.empty()) {
            // Taken again once the page is quiet; a browser that cannot take one is not asked forever.
            if (frame.encodedImage.empty())
                ++pictureFailures;
            if (! sharp && pictureFailures < maxPictureFailures)
                waitForQuiet();
            return;
        }
        pictureFailures = 0;
        pictureShownAt = wallClockSeconds();
        // Frames taken before the picture was asked for are older than it.
        newestTimestamp = std::max(newestTimestamp, pictureRequestedAt);
        frame.timestamp = newestTimestamp;
        frame.width = cssWidth;
        frame.height = cssHeight;
        sharp = true;
        if (onFrame)
            onFrame(std::move(frame));
    }

    void sendMetrics()
    {
        page->sendCommand("Emulation.setDeviceMetricsOverride",
                          {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", false}});
    }

    // A burst has gone quiet. A single frame is the page as it is; after several, the last change may
    // have been dropped: starting afresh makes the browser send the current page (starting again
    // without stopping sends nothing while nothing changes). No frame at all since the start means the
    // stream was lost, or a new scale alone changed nothing it would send: it starts afresh too.
    void timerCallback() override
    {
        stopTimer();
        if (! streaming || ! page->isAlive())
            return;
        // A picture on its way zooms the view for a moment; the stream is looked at again after it.
        if (pictureInFlight) {
            if (wallClockSeconds() - pictureRequestedAt < pictureTimeoutSeconds) {
                waitForQuiet();
                return;
            }
            pictureInFlight = false;  // its answer was lost
        }
        // A frame encoded just before a new viewport took effect may be the only one: it shows the old
        // viewport, and the stream starts afresh for the new one (a few times at most, should the
        // browser keep another size).
        const bool stale = ! newestFitsViewport && restartsForViewport < maxRestartsForViewport;
        if (stale)
            ++restartsForViewport;
        if (framesSinceStart != 1 || stale) {
            page->sendCommand("Page.stopScreencast", Json::object());
            start();
        }
        if (! sharp && pictureFailures < maxPictureFailures)
            takeFullScalePicture();
    }
};

Screencast::Screencast(BrowserPage& browserPage, Format format, int jpegQuality, FrameHandler onFrame)
    : page(browserPage), state(std::make_shared<State>())
{
    JUCE_ASSERT_MESSAGE_THREAD
    state->page = &page;
    state->self = state;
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
    // A picture on its way shows the old viewport. A new scale alone may bring no frame: the stream
    // starts afresh, or a picture at the new scale is taken, once the viewport has been left alone for
    // a moment.
    ++state->changes;
    state->restartsForViewport = 0;
    state->lastStreamImage = 0;
    state->lastFullScaleImage = 0;
    state->sharp = scale <= 1;
    state->pictureShownAt = 0;
    state->pictureFailures = 0;
    state->metricsChangedMeanwhile = state->metricsChangedMeanwhile || state->pictureInFlight;
    state->sendMetrics();
    // Starting again while streaming only changes the stream's settings; the new size is a change of
    // the page, which sends a frame.
    state->start();
    if (state->streaming)
        state->waitForQuiet();
}

void Screencast::dispatchMouse(const MouseInput& input)
{
    page.sendCommand("Input.dispatchMouseEvent", mouseInputParams(input));
}

void Screencast::dispatchKey(const KeyInput& input, std::function<void()> handled)
{
    // The browser answers a key event once the page has acknowledged it.
    BrowserPage::EvaluationDone answered;
    if (handled)
        answered = [handled = std::move(handled)](const Json&, const std::string& error) {
            if (error.empty())
                handled();
        };
    page.sendCommand("Input.dispatchKeyEvent", keyInputParams(input), std::move(answered));
}

void Screencast::setComposition(const std::string& text, int caret)
{
    page.sendCommand("Input.imeSetComposition", {{"text", text}, {"selectionStart", caret}, {"selectionEnd", caret}});
}

void Screencast::insertText(const std::string& text)
{
    page.sendCommand("Input.insertText", {{"text", text}});
}

void Screencast::setFocused(bool focused)
{
    // A page without a window has no focus of its own; the emulated one fires focus and blur as a
    // window's would.
    page.sendCommand("Emulation.setFocusEmulationEnabled", {{"enabled", focused}});
}

}  // namespace korvex::webview
