#pragma once

// A page shown and used without a browser window: the page's viewport is set to the size and scale of
// whatever shows it, the browser streams encoded frames of the page as it changes, and mouse, wheel,
// keyboard and focus are delivered to the page as if they came from a window.
//
// Flow control: the browser drops (and never resends) a frame while three earlier ones are still
// unacknowledged, and it encodes frames in parallel, so they may arrive out of order. Frames are
// therefore acknowledged as soon as they arrive, late ones are dropped here, and whoever shows them
// keeps only the newest. Should a burst of changes still have lost its last frame on the way, the
// stream is restarted once the burst has been quiet for a moment, which makes the browser send the
// page as it is; so is a stream that brought no frame since it started, or only one of the viewport
// before its last change.
//
// Sharpness: the browser streams frames of the viewport's size in CSS pixels whatever the scale, so
// above a scale of 1 they are blurred. Once the page has been quiet for that moment, a picture of it
// at the full scale takes the blurred frame's place until the page changes again. To take a picture the browser
// zooms its view for a moment (at a fractional scale to a pixel short of the picture) and streams that
// view too: those frames neither replace the picture nor make it old, and one picture is taken at a time
// (two at once leave the browser zoomed and one of them wrong).
//
// Threads: message thread, like the page. The frame handler runs there too, and never after the
// Screencast is destroyed.

#include "BrowserPage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex::webview {

// Modifier bits as the page's input events carry them.
enum InputModifier : int { altModifier = 1, controlModifier = 2, metaModifier = 4, shiftModifier = 8 };

struct MouseInput {
    enum class Type { move, press, release, wheel };
    enum class Button { none, left, middle, right };
    // Bits of the buttons held, as the page's MouseEvent.buttons reads them.
    enum Held : int { leftHeld = 1, rightHeld = 2, middleHeld = 4 };

    Type type = Type::move;
    double x = 0, y = 0;       // in the viewport, CSS pixels
    Button button = Button::none;
    int buttons = 0;           // Held bits
    int clickCount = 0;        // press and release: 1, 2 for a double click, ...
    double deltaX = 0, deltaY = 0;  // wheel: CSS pixels to scroll; positive is right and down
    int modifiers = 0;         // InputModifier bits
};

struct KeyInput {
    // keyDown with text types that text; rawKeyDown is a key that types nothing.
    enum class Type { keyDown, rawKeyDown, keyUp };

    Type type = Type::keyDown;
    std::string key;      // KeyboardEvent.key ("a", "Enter", "ArrowLeft")
    std::string code;     // KeyboardEvent.code ("KeyA", "Enter"), may be empty
    std::string text;     // what the key types (keyDown only)
    int windowsVirtualKeyCode = 0;  // KeyboardEvent.keyCode
    int modifiers = 0;              // InputModifier bits
    bool autoRepeat = false;        // a key held down repeating (KeyboardEvent.repeat)

    bool operator==(const KeyInput&) const = default;
};

class Screencast {
public:
    enum class Format { png, jpeg };

    struct Frame {
        std::string encodedImage;  // base64 of a PNG or JPEG
        double timestamp = 0;      // when the browser took it, seconds; increases from frame to frame
        double width = 0;          // the viewport area it shows, CSS pixels (its image may have more)
        double height = 0;
    };
    using FrameHandler = std::function<void(Frame frame)>;

    // Nothing is streamed before setStreaming(true) and a first setViewport.
    Screencast(BrowserPage& page, Format format, int jpegQuality, FrameHandler onFrame);
    // How long a burst of frames must have been quiet before the stream is restarted to fetch a frame
    // the browser may have dropped.
    static constexpr int quietMilliseconds = 250;

    // Stops the stream; frames still on their way are dropped.
    ~Screencast();

    // Sets the page's viewport to width x height CSS pixels drawn at scale device pixels each; a running
    // stream continues at that size. Sizes below 1 are ignored.
    void setViewport(int width, int height, double scale);
    // Starts or stops the stream of frames (nobody needs frames while nothing shows them).
    void setStreaming(bool streaming);

    void dispatchMouse(const MouseInput& input);
    // handled runs (on the message thread) once the page has handled the key, its default action
    // (a copy, say) included, unless the page went away first.
    void dispatchKey(const KeyInput& input, std::function<void()> handled = {});
    // Text an input method is composing, shown in place in the page's focused field with the caret at
    // caret (UTF-16 units into text); empty text takes the composition away without inserting it.
    void setComposition(const std::string& text, int caret);
    // Inserts text as an input method's result, in place of any composition.
    void insertText(const std::string& text);
    // Whether the page has the keyboard focus: gaining it fires the page window's focus event. Input
    // focuses the page as well, and nothing in the browser takes that away again short of another page
    // taking it, so after a click or a key the page keeps reading as focused when this is set false.
    void setFocused(bool focused);

    Screencast(const Screencast&) = delete;
    Screencast& operator=(const Screencast&) = delete;

private:
    struct State;
    BrowserPage& page;
    std::shared_ptr<State> state;  // reached from the page's event observer only through a weak reference
};

// The parameters of the page's input commands, exposed for tests.
Json mouseInputParams(const MouseInput& input);
Json keyInputParams(const KeyInput& input);

}  // namespace korvex::webview
