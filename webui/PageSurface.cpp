#include "PageSurface.h"

#include "PageCaret.h"
#include "PageCursor.h"
#include "XRequestFlush.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace korvex {

namespace {

using webview::KeyInput;
using webview::MouseInput;

// JUCE reports a wheel notch as about 0.2 (50/256 on X11); the page scrolls about 100 CSS pixels for one.
constexpr double wheelPixelsPerUnit = 512.0;

int modifierBits(const juce::ModifierKeys& mods)
{
    int bits = 0;
    if (mods.isAltDown())
        bits |= webview::altModifier;
    if (mods.isCtrlDown())
        bits |= webview::controlModifier;
    if (mods.isShiftDown())
        bits |= webview::shiftModifier;
    return bits;
}

int heldButtons(const juce::ModifierKeys& mods)
{
    int held = 0;
    if (mods.isLeftButtonDown())
        held |= MouseInput::leftHeld;
    if (mods.isRightButtonDown())
        held |= MouseInput::rightHeld;
    if (mods.isMiddleButtonDown())
        held |= MouseInput::middleHeld;
    return held;
}

struct NamedKey {
    int keyCode;
    const char* key;
    int virtualKeyCode;
    const char* text;  // what it types, or empty
};

// Keys without text of their own (Enter types a line break) and their names in the page.
const std::vector<NamedKey>& namedKeys()
{
    static const std::vector<NamedKey> keys = [] {
        std::vector<NamedKey> list {
            {juce::KeyPress::returnKey, "Enter", 13, "\r"},
            {juce::KeyPress::tabKey, "Tab", 9, ""},
            {juce::KeyPress::backspaceKey, "Backspace", 8, ""},
            {juce::KeyPress::deleteKey, "Delete", 46, ""},
            {juce::KeyPress::escapeKey, "Escape", 27, ""},
            {juce::KeyPress::insertKey, "Insert", 45, ""},
            {juce::KeyPress::leftKey, "ArrowLeft", 37, ""},
            {juce::KeyPress::upKey, "ArrowUp", 38, ""},
            {juce::KeyPress::rightKey, "ArrowRight", 39, ""},
            {juce::KeyPress::downKey, "ArrowDown", 40, ""},
            {juce::KeyPress::homeKey, "Home", 36, ""},
            {juce::KeyPress::endKey, "End", 35, ""},
            {juce::KeyPress::pageUpKey, "PageUp", 33, ""},
            {juce::KeyPress::pageDownKey, "PageDown", 34, ""},
        };
        static const char* const functionKeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
        static const int functionKeyCodes[] = {juce::KeyPress::F1Key, juce::KeyPress::F2Key,  juce::KeyPress::F3Key,
                                               juce::KeyPress::F4Key, juce::KeyPress::F5Key,  juce::KeyPress::F6Key,
                                               juce::KeyPress::F7Key, juce::KeyPress::F8Key,  juce::KeyPress::F9Key,
                                               juce::KeyPress::F10Key, juce::KeyPress::F11Key, juce::KeyPress::F12Key};
        for (int i = 0; i < 12; ++i)
            list.push_back({functionKeyCodes[i], functionKeys[i], 112 + i, ""});
        return list;
    }();
    return keys;
}

// The physical key of a character on a US layout, as far as the page cares: letters, digits, space.
std::string codeOf(juce::juce_wchar character)
{
    if (character >= 'a' && character <= 'z')
        return std::string("Key") + static_cast<char>(character - 'a' + 'A');
    if (character >= 'A' && character <= 'Z')
        return std::string("Key") + static_cast<char>(character);
    if (character >= '0' && character <= '9')
        return std::string("Digit") + static_cast<char>(character);
    if (character == ' ')
        return "Space";
    return {};
}

int virtualKeyOf(juce::juce_wchar character)
{
    if (character >= 'a' && character <= 'z')
        return static_cast<int>(character - 'a' + 'A');
    if ((character >= 'A' && character <= 'Z') || (character >= '0' && character <= '9') || character == ' ')
        return static_cast<int>(character);
    return 0;
}

std::string utf8Of(juce::juce_wchar character)
{
    return juce::String::charToString(character).toStdString();
}

}  // namespace

std::vector<KeyInput> pageKeyInputs(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int modifiers = modifierBits(mods);
    const int keyCode = key.getKeyCode();
    KeyInput down;
    down.modifiers = modifiers;

    const auto named = std::find_if(namedKeys().begin(), namedKeys().end(), [keyCode](const NamedKey& k) { return k.keyCode == keyCode; });
    const juce::juce_wchar text = key.getTextCharacter();
    const bool commandChord = mods.isCtrlDown() || mods.isAltDown();
    if (named != namedKeys().end()) {
        down.key = named->key;
        down.code = named->key;
        down.windowsVirtualKeyCode = named->virtualKeyCode;
        down.text = commandChord ? "" : named->text;
        down.type = down.text.empty() ? KeyInput::Type::rawKeyDown : KeyInput::Type::keyDown;
    } else if (! commandChord && text >= 0x20 && text != 0x7f) {
        // A typed character (space included): the page sees its key and receives its text.
        down.type = KeyInput::Type::keyDown;
        down.key = utf8Of(text);
        down.text = down.key;
        down.code = codeOf(text);
        down.windowsVirtualKeyCode = virtualKeyOf(text);
    } else {
        // A chord (Ctrl+A, Alt+X): the key by its character, typing nothing. With Ctrl held the text
        // character may be a control code, so the key code names the key.
        juce::juce_wchar character = keyCode > 0 && keyCode < 0x10000 ? static_cast<juce::juce_wchar>(keyCode) : text;
        if (character < 0x20 || character == 0x7f)
            return {};
        if (std::isalpha(static_cast<int>(character)) != 0 && character < 0x80)
            character = mods.isShiftDown() ? static_cast<juce::juce_wchar>(std::toupper(static_cast<int>(character)))
                                           : static_cast<juce::juce_wchar>(std::tolower(static_cast<int>(character)));
        down.type = KeyInput::Type::rawKeyDown;
        down.key = utf8Of(character);
        down.code = codeOf(character);
        down.windowsVirtualKeyCode = virtualKeyOf(character);
    }

    KeyInput up = down;
    up.type = KeyInput::Type::keyUp;
    up.text.clear();
    return {down, up};
}

KeyInput modifierKeyInput(const char* key, bool pressed, int modifiers)
{
    static constexpr struct {
        const char* key;
        const char* code;
        int virtualKeyCode;
    } names[] = {{"Shift", "ShiftLeft", 16}, {"Control", "ControlLeft", 17}, {"Alt", "AltLeft", 18}};
    KeyInput input;
    input.type = pressed ? KeyInput::Type::rawKeyDown : KeyInput::Type::keyUp;
    input.modifiers = modifiers;
    for (const auto& name : names)
        if (std::string_view(name.key) == key) {
            input.key = name.key;
            input.code = name.code;
            input.windowsVirtualKeyCode = name.virtualKeyCode;
        }
    return input;
}

// Decodes the newest frame on a thread of its own and hands the image to the surface on the message thread.
class PageSurface::Decoder {
public:
    explicit Decoder(juce::Component::SafePointer<PageSurface> owner) : surface(owner), thread([this] { run(); }) {}

    ~Decoder()
    {
        {
            const std::lock_guard lock(mutex);
            quitting = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Message thread. Queues a frame in place of any queued one that has not been started yet.
    void submit(webview::Screencast::Frame next)
    {
        {
            const std::lock_guard lock(mutex);
            pending = std::move(next);
        }
        wake.notify_one();
    }

private:
    // Decoder thread.
    void run()
    {
        for (;;) {
            webview::Screencast::Frame next;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return quitting || pending.has_value(); });
                if (quitting)
                    return;
                next = std::move(*pending);
                pending.reset();
            }
            juce::MemoryOutputStream bytes;
            juce::Image image;
            if (juce::Base64::convertFromBase64(bytes, next.encodedImage.c_str()))
                image = juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getDataSize());
            next.encodedImage.clear();
            // The surface checks its SafePointer on the message thread; a surface gone by then drops it.
            juce::MessageManager::callAsync([owner = surface, image, next] {
                if (auto* alive = owner.getComponent())
                    alive->frameDecoded(image, next);
            });
        }
    }

    const juce::Component::SafePointer<PageSurface> surface;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<webview::Screencast::Frame> pending;  // guarded by mutex
    bool quitting = false;                              // guarded by mutex
    std::thread thread;  // last: starts once everything above exists
};

PageSurface::PageSurface(WebView& view) : PageSurface(view, Options())
{
}

PageSurface::PageSurface(WebView& view, Options options) : view(view), options(options)
{
    JUCE_ASSERT_MESSAGE_THREAD
    setOpaque(false);
    // Until the page opens (and for good without a browser) the surface is transparent and takes nothing.
    setWantsKeyboardFocus(false);
    setInterceptsMouseClicks(false, false);
    followPageCursor(view, *this);
    followPageCaret(view, [safeThis = juce::Component::SafePointer<PageSurface>(this)](juce::Point<float> caret) {
        if (safeThis != nullptr)
            safeThis->caretMoved(caret);
    });
    view.whenPageOpens([safeThis = juce::Component::SafePointer<PageSurface>(this)] {
        if (safeThis != nullptr)
            safeThis->showPage();
    });
}

void PageSurface::showPage()
{
    auto* page = view.getBrowserPage();
    if (page == nullptr)
        return;
    setWantsKeyboardFocus(true);
    setInterceptsMouseClicks(true, true);
    decoder = std::make_unique<Decoder>(juce::Component::SafePointer<PageSurface>(this));
    screencast = std::make_unique<webview::Screencast>(
        *page, options.format, options.jpegQuality, [safeThis = juce::Component::SafePointer<PageSurface>(this)](webview::Screencast::Frame next) {
            if (safeThis == nullptr)
                return;
            ++safeThis->framesReceived;
            safeThis->decoder->submit(std::move(next));
        });
    clipboard = std::make_unique<PageClipboard>(*page);
    inputMethod = std::make_unique<InputMethodContext>(static_cast<InputMethodContext::Client&>(*this));
    startTimer(500);
    updateViewport();
    updateStreaming();
}

PageSurface::~PageSurface()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopTimer();
    inputMethod.reset();
    clipboard.reset();
    // The stream stops before the decoder: no frame reaches a decoder that is gone.
    screencast.reset();
    decoder.reset();
}

void PageSurface::frameDecoded(juce::Image image, const webview::Screencast::Frame& taken)
{
    if (screencast == nullptr || ! image.isValid() || taken.width <= 0 || taken.height <= 0)
        return;
    frame = std::move(image);
    frameArea = {0.0f, 0.0f, static_cast<float>(taken.width), static_cast<float>(taken.height)};
    ++framesShown;
    repaint();
    // Painted now rather than at JUCE's next repaint tick (up to 10 ms on): a click's answer shows
    // that much sooner. The peer still waits while its previous picture is on its way to the server.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    if (onFrameShown)
        onFrameShown();
}

void PageSurface::paint(juce::Graphics& g)
{
    if (screencast == nullptr)
        return;
    // A move to a display of another scale repaints; the page follows it from here.
    updateViewport();
    if (! frame.isValid())
        return;
    g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    g.drawImage(frame, frameArea);
    framesPainted = framesShown;
    // The picture goes to the X server once JUCE has put it into Xlib's buffer, after this paint.
    if (! flushQueued) {
        flushQueued = true;
        juce::MessageManager::callAsync([safeThis = juce::Component::SafePointer<PageSurface>(this)] {
            if (safeThis != nullptr)
                safeThis->flushQueued = false;
            sendPendingXRequests();
        });
    }
}

void PageSurface::resized()
{
    updateViewport();
}

void PageSurface::parentHierarchyChanged()
{
    updateStreaming();
}

void PageSurface::timerCallback()
{
    updateStreaming();
}

void PageSurface::updateStreaming()
{
    if (screencast == nullptr)
        return;
    // The scale may differ in a new window.
    updateViewport();
    screencast->setStreaming(getPeer() != nullptr);
}

double PageSurface::currentScale() const
{
    double scale = juce::Component::getApproximateScaleFactorForComponent(const_cast<PageSurface*>(this));
    if (auto* peer = getPeer())
        scale *= peer->getPlatformScaleFactor();
    return scale > 0 ? scale : 1.0;
}

void PageSurface::updateViewport()
{
    if (screencast != nullptr)
        screencast->setViewport(getWidth(), getHeight(), currentScale());
}

MouseInput PageSurface::mouseInput(const juce::MouseEvent& event, MouseInput::Type type) const
{
    MouseInput input;
    input.type = type;
    input.x = event.position.x;
    input.y = event.position.y;
    input.modifiers = modifierBits(event.mods);
    input.buttons = heldButtons(event.mods);
    if (type == MouseInput::Type::press || type == MouseInput::Type::release) {
        // On release the modifiers still hold the button that went up.
        if (event.mods.isLeftButtonDown())
            input.button = MouseInput::Button::left;
        else if (event.mods.isRightButtonDown())
            input.button = MouseInput::Button::right;
        else if (event.mods.isMiddleButtonDown())
            input.button = MouseInput::Button::middle;
        input.clickCount = event.getNumberOfClicks();
        if (type == MouseInput::Type::release)
            input.buttons &= ~(input.button == MouseInput::Button::left    ? MouseInput::leftHeld
                               : input.button == MouseInput::Button::right ? MouseInput::rightHeld
                               : input.button == MouseInput::Button::middle ? MouseInput::middleHeld
                                                                            : 0);
    }
    return input;
}

void PageSurface::mouseMove(const juce::MouseEvent& event)
{
    if (screencast != nullptr)
        screencast->dispatchMouse(mouseInput(event, MouseInput::Type::move));
}

void PageSurface::mouseExit(const juce::MouseEvent& event)
{
    if (screencast == nullptr)
        return;
    // The page has no window the pointer could leave: a move outside its viewport ends its hover and
    // fires mouseout and mouseleave, as leaving a browser window does.
    auto input = mouseInput(event, MouseInput::Type::move);
    if (getLocalBounds().toFloat().contains(event.position)) {
        input.x = -1;
        input.y = -1;
    }
    screencast->dispatchMouse(input);
}

void PageSurface::mouseDrag(const juce::MouseEvent& event)
{
    if (screencast != nullptr)
        screencast->dispatchMouse(mouseInput(event, MouseInput::Type::move));
}

void PageSurface::mouseDown(const juce::MouseEvent& event)
{
    if (screencast == nullptr)
        return;
    // The focus first: the page's own focus handling then sees the click in a focused window.
    grabKeyboardFocus();
    screencast->dispatchMouse(mouseInput(event, MouseInput::Type::press));
}

void PageSurface::mouseUp(const juce::MouseEvent& event)
{
    if (screencast == nullptr)
        return;
    screencast->dispatchMouse(mouseInput(event, MouseInput::Type::release));
    // A copy button may have written to the page's clipboard.
    clipboard->exportPageText();
}

void PageSurface::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (screencast == nullptr)
        return;
    auto input = mouseInput(event, MouseInput::Type::wheel);
    // JUCE's positive deltas move the content down and right, the page's scroll it up and left.
    input.deltaX = -wheel.deltaX * wheelPixelsPerUnit;
    input.deltaY = -wheel.deltaY * wheelPixelsPerUnit;
    screencast->dispatchMouse(input);
}

bool PageSurface::keyPressed(const juce::KeyPress& key)
{
    return pressKey(key, false);
}

void PageSurface::runEditCommand(PagePopups::EditCommand command)
{
    using Command = PagePopups::EditCommand;
    const juce::KeyPress chord(command == Command::cut     ? 'x'
                               : command == Command::copy ? 'c'
                               : command == Command::paste ? 'v'
                                                           : 'a',
                               juce::ModifierKeys::ctrlModifier, 0);
    pressKey(chord, true);
}

bool PageSurface::pressKey(const juce::KeyPress& key, bool release)
{
    if (screencast == nullptr)
        return false;
    const auto inputs = pageKeyInputs(key);
    if (inputs.empty())
        return false;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const bool isPaste = (mods.isCtrlDown() && ! mods.isAltDown() && (code == 'V' || code == 'v'))
                      || (mods.isShiftDown() && code == juce::KeyPress::insertKey);
    const bool isCopy = mods.isCtrlDown() && ! mods.isAltDown() && (code == 'C' || code == 'c' || code == 'X' || code == 'x' || code == juce::KeyPress::insertKey);
    if (isPaste && ! importingClipboard) {
        importingClipboard = true;
        clipboard->importDesktopText([safeThis = juce::Component::SafePointer<PageSurface>(this)] {
            if (safeThis != nullptr)
                safeThis->releaseHeldInput();
        });
    }
    // The page's clipboard is read once the page has handled the copy key: read any sooner, a page busy
    // in its key handler would still hold the text copied before.
    std::function<void()> afterHandled;
    if (isCopy)
        afterHandled = [safeThis = juce::Component::SafePointer<PageSurface>(this)] {
            if (safeThis != nullptr)
                safeThis->clipboard->exportPageText();
        };
    if (release) {
        sendKeys(inputs, std::move(afterHandled));
    } else {
        // The key up waits until the key is let go; a press of a key still down is its repeat.
        auto down = inputs.front();
        const auto held = std::find_if(keysDown.begin(), keysDown.end(), [code](const auto& entry) { return entry.first == code; });
        if (held != keysDown.end())
            down.autoRepeat = true;
        else if (inputs.size() > 1)
            keysDown.emplace_back(code, inputs.back());
        sendKeys({down}, std::move(afterHandled));
    }
    return true;
}

bool PageSurface::keyStateChanged(bool isKeyDown)
{
    if (! isKeyDown)
        releaseKeysNoLongerDown(false);
    return false;
}

void PageSurface::releaseKeysNoLongerDown(bool all)
{
    std::vector<webview::KeyInput> ups;
    std::erase_if(keysDown, [&](const auto& entry) {
        if (! all && juce::KeyPress::isKeyCurrentlyDown(entry.first))
            return false;
        ups.push_back(entry.second);
        return true;
    });
    if (screencast != nullptr && ! ups.empty())
        sendKeys(std::move(ups));
}

void PageSurface::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    if (screencast == nullptr || ! hasKeyboardFocus(true))
        return;
    struct Modifier {
        int flag;
        const char* key;
    };
    static constexpr Modifier keys[] = {{juce::ModifierKeys::shiftModifier, "Shift"},
                                        {juce::ModifierKeys::ctrlModifier, "Control"},
                                        {juce::ModifierKeys::altModifier, "Alt"}};
    std::vector<webview::KeyInput> inputs;
    for (const auto& modifier : keys) {
        const bool was = modifiersDown.testFlags(modifier.flag), is = modifiers.testFlags(modifier.flag);
        if (was != is)
            inputs.push_back(modifierKeyInput(modifier.key, is, modifierBits(modifiers)));
    }
    modifiersDown = juce::ModifierKeys(modifiers.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers);
    if (! inputs.empty())
        sendKeys(std::move(inputs));
}

void PageSurface::sendInput(std::function<void()> send)
{
    if (importingClipboard)
        heldInput.push_back(std::move(send));
    else
        send();
}

void PageSurface::sendKeys(std::vector<webview::KeyInput> inputs, std::function<void()> afterHandled)
{
    sendInput([this, inputs = std::move(inputs), afterHandled = std::move(afterHandled)] {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            screencast->dispatchKey(inputs[i], i + 1 == inputs.size() ? afterHandled : std::function<void()> {});
    });
}

void PageSurface::releaseHeldInput()
{
    importingClipboard = false;
    for (const auto& send : std::exchange(heldInput, {}))
        send();
}

void PageSurface::compositionChanged(const juce::String& text, int caret)
{
    if (screencast != nullptr)
        sendInput([this, text = text.toStdString(), caret] { screencast->setComposition(text, caret); });
}

void PageSurface::caretMoved(juce::Point<float> inViewport)
{
    auto* peer = getPeer();
    if (inputMethod == nullptr || peer == nullptr)
        return;
    // The viewport is the surface, CSS pixel for pixel; the input method counts the window's pixels.
    const auto inside = juce::Point<float>(std::clamp(inViewport.x, 0.0f, static_cast<float>(getWidth())),
                                           std::clamp(inViewport.y, 0.0f, static_cast<float>(getHeight())));
    const auto inWindow = peer->getComponent().getLocalPoint(this, inside) * static_cast<float>(peer->getPlatformScaleFactor());
    inputMethod->setCaret(inWindow.roundToInt());
}

void PageSurface::textCommitted(const juce::String& text)
{
    if (screencast != nullptr)
        sendInput([this, text = text.toStdString()] { screencast->insertText(text); });
}

void PageSurface::focusGained(FocusChangeType)
{
    if (screencast == nullptr)
        return;
    screencast->setFocused(true);
    inputMethod->focusGained(*this);
    // What another application copied meanwhile is what navigator.clipboard reads now.
    clipboard->importDesktopText();
}

void PageSurface::focusLost(FocusChangeType)
{
    if (screencast == nullptr)
        return;
    inputMethod->focusLost();
    // Keys let go elsewhere never reach us: the page sees them go up now, as a browser window does.
    releaseKeysNoLongerDown(true);
    modifiersDown = {};
    screencast->setFocused(false);
}

}  // namespace korvex
