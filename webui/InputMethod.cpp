// JUCE's X headers come in only if asked for before its module header is first seen.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "InputMethod.h"

#include <support/Logger.h>

#include <algorithm>
#include <clocale>
#include <langinfo.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

namespace {

// X's KeyPress event type; JUCE's headers take the name back for their own class.
constexpr int keyPressEvent = 2;

// The styles served here, best first: the composition shown in place by the client; shown by the
// method itself; none at all (Xlib's compose tables).
constexpr XIMStyle styleInPlace = XIMPreeditCallbacks | XIMStatusNothing;
constexpr XIMStyle styleByMethod = XIMPreeditNothing | XIMStatusNothing;
constexpr XIMStyle styleNone = XIMPreeditNone | XIMStatusNone;

// Xlib takes the input method's text encoding from LC_CTYPE. Hosts often never call setlocale and run
// in "C", where methods speak no UTF-8 (or refuse to serve at all), so a UTF-8 character type is set
// while the method and its contexts are made; the text then comes in UTF-8 whatever the host's locale.
class Utf8CharacterType {
public:
    Utf8CharacterType()
    {
        if (std::string(nl_langinfo(CODESET)) == "UTF-8")
            return;
        if (const char* current = std::setlocale(LC_CTYPE, nullptr))
            saved = current;
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (std::setlocale(LC_CTYPE, name) != nullptr)
                return;
    }
    ~Utf8CharacterType()
    {
        if (! saved.empty())
            std::setlocale(LC_CTYPE, saved.c_str());
    }

    Utf8CharacterType(const Utf8CharacterType&) = delete;
    Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

private:
    std::string saved;
};

}  // namespace

struct InputMethodContext::State {
    explicit State(Client& c) : client(c) {}

    Client& client;
    ::Window window = 0;
    XIC context = nullptr;
    // The composition as the method last drew it, and its caret (characters).
    std::u32string composition;
    int caret = 0;
    bool composing = false;  // the client shows a composition
    std::optional<XPoint> caretInWindow;
    XIMCallback started {}, done {}, drawn {}, caretMoved {};

    juce::String compositionText() const
    {
        return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(composition.data())),
                            composition.size());
    }

    void show()
    {
        if (composition.empty()) {
            if (std::exchange(composing, false))
                client.compositionChanged({}, 0);
            return;
        }
        composing = true;
        // A page counts in UTF-16 units: characters beyond the first 65536 take two.
        int caretUnits = 0;
        for (int i = 0; i < caret; ++i)
            caretUnits += composition[static_cast<size_t>(i)] > 0xffff ? 2 : 1;
        client.compositionChanged(compositionText(), caretUnits);
    }

    void commit(const juce::String& text)
    {
        composing = false;
        composition.clear();
        caret = 0;
        if (text.isNotEmpty())
            client.textCommitted(text);
    }

    // A key press the method made up to deliver its result (it has no key code): its text is committed.
    void commitTextOf(XKeyEvent& key)
    {
        std::vector<char> buffer(256);
        KeySym symbol = NoSymbol;
        Status status = 0;
        int length = Xutf8LookupString(context, &key, buffer.data(), static_cast<int>(buffer.size()), &symbol, &status);
        if (status == XBufferOverflow) {
            buffer.resize(static_cast<size_t>(length) + 1);
            length = Xutf8LookupString(context, &key, buffer.data(), static_cast<int>(buffer.size()), &symbol, &status);
        }
        if ((status == XLookupChars || status == XLookupBoth) && length > 0)
            commit(juce::String::fromUTF8(buffer.data(), length));
    }
};

namespace {

// Xlib keeps every callback as one function type and calls each with the arguments of its kind.
template <typename Function>
XIMProc asCallback(Function* function)
{
    return reinterpret_cast<XIMProc>(reinterpret_cast<void (*)()>(function));
}

// The display's input method, open while any context exists.
struct Connection {
    ::Display* display = nullptr;
    XIM method = nullptr;
    XIMStyle style = 0;
    bool standIn = false;  // the compose tables, while the named method is not running
    juce::uint32 lastTried = 0;
    static constexpr juce::uint32 retryMilliseconds = 5000;
    std::vector<InputMethodContext::State*> contexts;
};

Connection& connection()
{
    static Connection open;
    return open;
}

InputMethodContext::State* contextOfWindow(::Window window)
{
    for (auto* state : connection().contexts)
        if (state->window == window && state->context != nullptr)
            return state;
    return nullptr;
}

// The method went away (its server quit): its contexts went with it.
void methodDestroyed(XIM, XPointer, XPointer)
{
    auto& open = connection();
    open.method = nullptr;
    for (auto* state : open.contexts) {
        state->context = nullptr;
        state->commit(state->compositionText());
    }
    logging::info("input method: the desktop's input method closed");
}

XIMStyle bestStyle(XIM method)
{
    XIMStyles* styles = nullptr;
    if (XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) != nullptr || styles == nullptr)
        return 0;
    XIMStyle best = 0;
    for (const XIMStyle wanted : {styleInPlace, styleByMethod, styleNone}) {
        XIMStyle* end = styles->supported_styles + styles->count_styles;
        if (std::find(styles->supported_styles, end, wanted) != end) {
            best = wanted;
            break;
        }
    }
    XFree(styles);
    return best;
}

void destroyContext(InputMethodContext::State& state)
{
    if (state.context != nullptr && connection().method != nullptr)
        XDestroyIC(state.context);
    state.context = nullptr;
    state.window = 0;
}

XIM openMethodWithModifiers(::Display* display, const char* modifiers)
{
    Utf8CharacterType utf8;
    XSetLocaleModifiers(modifiers);
    return XOpenIM(display, nullptr, nullptr, nullptr);
}

// Opens the method XMODIFIERS names (Xlib's compose tables when it names none). While the named one is
// not running the compose tables stand in, and the named one is tried again now and then: a desktop's
// input method daemon may well start after the host has restored its windows.
bool openMethod(::Display* display)
{
    auto& open = connection();
    const auto now = juce::Time::getMillisecondCounter();
    if (open.method != nullptr && ! (open.standIn && now - open.lastTried >= open.retryMilliseconds))
        return true;
    open.lastTried = now;
    XIM method = openMethodWithModifiers(display, "");
    bool standIn = false;
    if (method == nullptr) {
        if (open.method != nullptr)
            return true;
        method = openMethodWithModifiers(display, "@im=none");
        standIn = true;
    } else if (open.method != nullptr) {
        // The contexts made for the stand-in are remade for the new method as they gain the focus.
        for (auto* state : open.contexts) {
            if (state->composing)
                state->commit(state->compositionText());
            destroyContext(*state);
        }
        XCloseIM(std::exchange(open.method, nullptr));
    }
    if (method == nullptr) {
        logging::warn("input method: none could be opened; keys are read without one");
        return false;
    }
    const XIMStyle style = bestStyle(method);
    if (style == 0) {
        XCloseIM(method);
        logging::warn("input method: the desktop's input method offers no style this window can use");
        return false;
    }
    static XIMCallback destroyed {nullptr, asCallback(methodDestroyed)};
    XSetIMValues(method, XNDestroyCallback, &destroyed, nullptr);
    open.display = display;
    open.method = method;
    open.style = style;
    open.standIn = standIn;
    const char* locale = XLocaleOfIM(method);
    logging::info(std::string("input method: ") + (standIn ? "compose tables (the named method is not running)" : "open") + ", "
                  + (style == styleInPlace ? "composing in place" : style == styleByMethod ? "composing in its own window" : "compose keys only")
                  + " (" + (locale != nullptr ? locale : "?") + ")");
    return true;
}

// JUCE's way to the next X event, and ours in front of it.
juce::X11Symbols::XNextEvent nextEventForJuce = nullptr;

bool takenByInputMethod(XEvent& event)
{
    if (connection().method == nullptr)
        return false;
    if (XFilterEvent(&event, None))
        return true;
    if (event.type == keyPressEvent && event.xkey.keycode == 0)
        if (auto* state = contextOfWindow(event.xkey.window)) {
            state->commitTextOf(event.xkey);
            return true;
        }
    return false;
}

int nextEventOfferedToInputMethod(::Display* display, XEvent* event)
{
    for (;;) {
        const int result = nextEventForJuce(display, event);
        if (! takenByInputMethod(*event))
            return result;
        // JUCE asked only after seeing an event pending; with none left it gets one meant for no window,
        // which it passes by, rather than waiting here for the next.
        if (XPending(display) == 0) {
            *event = {};
            event->type = ClientMessage;
            return result;
        }
    }
}

void putFilterInFrontOfJuce()
{
    auto* symbols = juce::X11Symbols::getInstance();
    if (symbols->xNextEvent == &nextEventOfferedToInputMethod)
        return;
    nextEventForJuce = symbols->xNextEvent;
    symbols->xNextEvent = &nextEventOfferedToInputMethod;
}

// Talking to the method waits for its answers, which moves pending events into Xlib's queue where
// JUCE's loop only looks once the connection has something new to read: an event sent to ourselves
// gives it that.
void wakeJuceIfEventsWait(::Display* display, ::Window window)
{
    if (XEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window;
    wake.xclient.message_type = XA_INTEGER;  // nothing JUCE acts on
    wake.xclient.format = 32;
    XSendEvent(display, window, False, NoEventMask, &wake);
    XFlush(display);
}

int compositionStarted(XIC, XPointer data, XPointer)
{
    auto* state = reinterpret_cast<InputMethodContext::State*>(data);
    state->composition.clear();
    state->caret = 0;
    return -1;  // no limit on its length
}

void compositionDone(XIC, XPointer data, XPointer)
{
    auto* state = reinterpret_cast<InputMethodContext::State*>(data);
    state->composition.clear();
    state->caret = 0;
    state->show();
}

std::u32string textOf(const XIMText& text)
{
    if (text.encoding_is_wchar) {
        if (text.string.wide_char == nullptr)
            return {};
        std::u32string wide;
        // Only characters that exist: no surrogate halves, nothing beyond the last plane.
        for (unsigned short i = 0; i < text.length && text.string.wide_char[i] != 0; ++i)
            if (const auto c = static_cast<char32_t>(text.string.wide_char[i]); c <= 0x10ffff && (c < 0xd800 || c > 0xdfff))
                wide.push_back(c);
        return wide;
    }
    if (text.string.multi_byte == nullptr)
        return {};
    const auto utf32 = juce::String::fromUTF8(text.string.multi_byte).toUTF32();
    return std::u32string(reinterpret_cast<const char32_t*>(utf32.getAddress()));
}

void compositionDrawn(XIC, XPointer data, XIMPreeditDrawCallbackStruct* drawn)
{
    auto* state = reinterpret_cast<InputMethodContext::State*>(data);
    if (drawn == nullptr)
        return;
    auto& composition = state->composition;
    const auto size = static_cast<int>(composition.size());
    const int first = std::clamp(drawn->chg_first, 0, size);
    const int length = std::clamp(drawn->chg_length, 0, size - first);
    // Text without a string changes only how part of the composition looks.
    if (drawn->text == nullptr || drawn->text->string.multi_byte != nullptr)
        composition.replace(static_cast<size_t>(first), static_cast<size_t>(length),
                            drawn->text != nullptr ? textOf(*drawn->text) : std::u32string());
    state->caret = std::clamp(drawn->caret, 0, static_cast<int>(composition.size()));
    state->show();
}

void caretMoved(XIC, XPointer data, XIMPreeditCaretCallbackStruct* moved)
{
    auto* state = reinterpret_cast<InputMethodContext::State*>(data);
    if (moved == nullptr)
        return;
    const int size = static_cast<int>(state->composition.size());
    int caret = state->caret;
    switch (moved->direction) {
    case XIMForwardChar: ++caret; break;
    case XIMBackwardChar: --caret; break;
    case XIMLineStart: caret = 0; break;
    case XIMLineEnd: caret = size; break;
    case XIMAbsolutePosition: caret = moved->position; break;
    default: break;
    }
    state->caret = std::clamp(caret, 0, size);
    moved->position = state->caret;
    state->show();
}

bool createContext(InputMethodContext::State& state, ::Window window)
{
    auto& open = connection();
    Utf8CharacterType utf8;
    XVaNestedList compositionCallbacks = nullptr;
    if (open.style == styleInPlace) {
        const auto data = reinterpret_cast<XPointer>(&state);
        state.started = {data, asCallback(compositionStarted)};
        state.done = {data, asCallback(compositionDone)};
        state.drawn = {data, asCallback(compositionDrawn)};
        state.caretMoved = {data, asCallback(caretMoved)};
        compositionCallbacks = XVaCreateNestedList(0, XNPreeditStartCallback, &state.started, XNPreeditDoneCallback, &state.done,
                                                   XNPreeditDrawCallback, &state.drawn, XNPreeditCaretCallback,
                                                   &state.caretMoved, nullptr);
    }
    state.context = compositionCallbacks != nullptr
                        ? XCreateIC(open.method, XNInputStyle, open.style, XNClientWindow, window, XNFocusWindow, window,
                                    XNPreeditAttributes, compositionCallbacks, nullptr)
                        : XCreateIC(open.method, XNInputStyle, open.style, XNClientWindow, window, XNFocusWindow, window, nullptr);
    if (compositionCallbacks != nullptr)
        XFree(compositionCallbacks);
    if (state.context == nullptr) {
        logging::warn("input method: no input context for the window");
        return false;
    }
    state.window = window;
    // The method says which events it must see; JUCE's windows already ask for keys, but not
    // necessarily for everything a method wants.
    long wanted = 0;
    if (XGetICValues(state.context, XNFilterEvents, &wanted, nullptr) == nullptr && wanted != 0) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(open.display, window, &attributes) != 0 && (attributes.your_event_mask & wanted) != wanted)
            XSelectInput(open.display, window, attributes.your_event_mask | wanted);
    }
    return true;
}

// Only a method composing in place takes the caret's place: it puts its candidates there.
void sendCaret(InputMethodContext::State& state)
{
    if (state.context == nullptr || connection().style != styleInPlace || ! state.caretInWindow)
        return;
    XPoint spot = *state.caretInWindow;
    XVaNestedList place = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
    XSetICValues(state.context, XNPreeditAttributes, place, nullptr);
    XFree(place);
}

}  // namespace

InputMethodContext::InputMethodContext(Client& client) : state(std::make_unique<State>(client))
{
    connection().contexts.push_back(state.get());
}

InputMethodContext::~InputMethodContext()
{
    auto& open = connection();
    destroyContext(*state);
    open.contexts.erase(std::remove(open.contexts.begin(), open.contexts.end(), state.get()), open.contexts.end());
    if (open.contexts.empty() && open.method != nullptr) {
        XCloseIM(std::exchange(open.method, nullptr));
        open.display = nullptr;
    }
}

void InputMethodContext::focusGained(juce::Component& component)
{
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return;
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    if (! openMethod(display))
        return;
    putFilterInFrontOfJuce();
    if (state->context != nullptr && state->window != window)
        destroyContext(*state);
    if (state->context == nullptr && ! createContext(*state, window)) {
        wakeJuceIfEventsWait(display, window);
        return;
    }
    XSetICFocus(state->context);
    sendCaret(*state);
    wakeJuceIfEventsWait(display, window);
}

void InputMethodContext::setCaret(juce::Point<int> inWindow)
{
    const auto clamped = [](int value) { return static_cast<short>(std::clamp(value, -32768, 32767)); };
    const XPoint caret {clamped(inWindow.x), clamped(inWindow.y)};
    if (state->caretInWindow && state->caretInWindow->x == caret.x && state->caretInWindow->y == caret.y)
        return;
    state->caretInWindow = caret;
    if (isActive()) {
        sendCaret(*state);
        wakeJuceIfEventsWait(connection().display, state->window);
    }
}

void InputMethodContext::focusLost()
{
    if (state->context == nullptr || connection().method == nullptr)
        return;
    if (state->composing)
        state->commit(state->compositionText());
    XUnsetICFocus(state->context);
    if (char* dropped = Xutf8ResetIC(state->context))
        XFree(dropped);
    wakeJuceIfEventsWait(connection().display, state->window);
}

bool InputMethodContext::isActive() const
{
    return state->context != nullptr && connection().method != nullptr;
}

}  // namespace korvex
