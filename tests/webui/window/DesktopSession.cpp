/*
 * Runs a private X desktop for the window tests and drives it the way a user would. The
 * constructor starts a session bus, then an Xvfb server (exported as DISPLAY), opens an Xlib
 * connection to it and starts openbox, stopping at the first failure with a message in error.
 * Every other method works through that one connection: it finds a client window by process id,
 * copies its pixels or the pointer's cursor, and fakes pointer, wheel and key input through XTest.
 * It also resizes windows and asks the window manager to close them. Each input or request ends
 * with XSync, so the server has handled it before the method returns.
 */
#include "DesktopSession.h"

#include <common/StartXvfb.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace korvex::test {

namespace {

// Both programs are checked for execute permission before anything starts, so a missing one gives
// a readable error instead of a failed spawn later.
constexpr const char* xvfb = "/usr/bin/Xvfb";
constexpr const char* openbox = "/usr/bin/openbox";

// The connection is kept untyped in the class, and this casts it back to the Xlib display
// everywhere it is used.
Display* display(void* connection)
{
    return static_cast<Display*>(connection);
}

}  // namespace

// Xlib needs XInitThreads before any other Xlib call in the process, so this belongs before any
// connection is opened. The handler returns 0, so X protocol errors are dropped instead of ending
// the process.
void DesktopSession::prepareProcess()
{
    XInitThreads();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

// The steps run in order (session bus, Xvfb and DISPLAY, the connection, openbox), and each
// failure sets error and returns early. That leaves the later members unset, which the destructor
// tolerates.
DesktopSession::DesktopSession()
{
    if (::access(xvfb, X_OK) != 0 || ::access(openbox, X_OK) != 0) {
        error = std::string(xvfb) + " or " + openbox + " is missing (scripts/install-deps.sh installs both)";
        return;
    }
    if (! startSessionBus())
        return;
    server = startXvfb("1280x1024x24", name, error);
    if (server == nullptr)
        return;
    ::setenv("DISPLAY", name.c_str(), 1);
    connection = XOpenDisplay(name.c_str());
    if (connection == nullptr) {
        error = "cannot open " + name;
        return;
    }
    windowManager = webview::ChildProcess::spawn(openbox, {"openbox", "--sm-disable"}, {}, error);
    if (windowManager == nullptr)
        return;
    // The manager announces itself on the root window once it manages the screen.
    auto* x = display(connection);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    // The wait lasts at most 400 tries of 50 ms, about 20 seconds, for the root property to
    // appear.
    for (int attempt = 0; attempt < 400 && ! managed; ++attempt) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && data != nullptr) {
            // The screen counts as managed only when the property holds exactly one window id.
            managed = count == 1;
            XFree(data);
        }
        if (! managed)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (! managed)
        error = "openbox did not take over the screen";
}

// Teardown runs in reverse: the connection closes before openbox and Xvfb stop, and the bus folder
// goes last, after the daemon using its socket has ended.
DesktopSession::~DesktopSession()
{
    if (connection != nullptr)
        XCloseDisplay(display(connection));
    windowManager.reset();
    server.reset();
    sessionBus.reset();
    if (! sessionBusFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(sessionBusFolder, ignored);
    }
}

// Without a session bus, the first program on the display that wants one (a GTK program, the browser)
// starts one for the display by itself, and that bus and what it started outlive the run.
bool DesktopSession::startSessionBus()
{
    // mkdtemp replaces the X's in place, so pattern afterwards holds the real folder path.
    char pattern[] = "/tmp/korvex-desktop-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error = "cannot make a folder for the session bus";
        return false;
    }
    sessionBusFolder = pattern;
    const std::string socket = sessionBusFolder + "/bus";
    sessionBus = webview::ChildProcess::spawn("/usr/bin/dbus-daemon",
                                              {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog", "--address=unix:path=" + socket},
                                              {}, error);
    if (sessionBus == nullptr)
        return false;
    // The daemon creates the socket file once it listens, so its appearance is awaited for up to
    // 200 tries of 25 ms, about 5 seconds.
    for (int attempt = 0; attempt < 200 && ::access(socket.c_str(), F_OK) != 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (::access(socket.c_str(), F_OK) != 0) {
        error = "dbus-daemon did not start its session bus";
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return true;
}

// Walks the window tree depth first, at most two levels below the root. The root itself (depth 0)
// is never matched. It returns the first viewable window whose _NET_WM_PID equals pid, or 0 when
// none does.
DesktopSession::WindowId DesktopSession::findWindowOf(int pid)
{
    auto* d = display(connection);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    // Client windows sit at the top or, once the manager has framed them, one level down.
    std::vector<std::pair<Window, int>> pending {{DefaultRootWindow(d), 0}};
    while (! pending.empty()) {
        const auto [window, depth] = pending.back();
        pending.pop_back();
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (depth > 0 && XGetWindowProperty(d, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
            && data != nullptr) {
            // Xlib returns 32-bit format property items as longs, so the value is read through
            // unsigned long.
            const bool matches = count == 1 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            XWindowAttributes attributes;
            if (matches && XGetWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable)
                return window;
        }
        // Windows at depth 2 are checked but not opened further; clients deeper than a frame's
        // child are never reached.
        if (depth >= 2)
            continue;
        Window root, parent;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (XQueryTree(d, window, &root, &parent, &children, &childCount) != 0 && children != nullptr) {
            for (unsigned int i = 0; i < childCount; ++i)
                pending.emplace_back(children[i], depth + 1);
            XFree(children);
        }
    }
    return 0;
}

// Returns a default, empty picture when the window is not viewable or the image cannot be read.
// Otherwise each pixel is packed as red in bits 16–23, green in 8–15 and blue in 0–7.
WindowPicture DesktopSession::picture(WindowId window)
{
    WindowPicture result;
    auto* x = display(connection);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return result;
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return result;
    // Counts the trailing zero bits of a mask, so a mask of 0xff0000 gives 16 and 0x00ff00 gives
    // 8. A zero mask gives 0.
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int redShift = shiftOf(image->red_mask), greenShift = shiftOf(image->green_mask), blueShift = shiftOf(image->blue_mask);
    result.width = attributes.width;
    result.height = attributes.height;
    result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    for (int y = 0; y < result.height; ++y)
        for (int column = 0; column < result.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, y);
            // Masking with 0xff keeps 8 bits per channel, which matches the 8-bit channels of the
            // 24-bit screen.
            const auto red = static_cast<std::uint32_t>((pixel & image->red_mask) >> redShift) & 0xff;
            const auto green = static_cast<std::uint32_t>((pixel & image->green_mask) >> greenShift) & 0xff;
            const auto blue = static_cast<std::uint32_t>((pixel & image->blue_mask) >> blueShift) & 0xff;
            // Pixels are stored row by row: with width 100, column 3 of row 2 lands at index 203.
            result.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(result.width) + static_cast<std::size_t>(column)] =
                (red << 16) | (green << 8) | blue;
        }
    XDestroyImage(image);
    return result;
}

// XTest moves the pointer in screen coordinates, so the window-relative point is first translated
// to root coordinates.
void DesktopSession::movePointer(WindowId window, int x, int y)
{
    auto* d = display(connection);
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    XSync(d, False);
}

void DesktopSession::hover(WindowId window, int x, int y)
{
    movePointer(window, x, y);
    XSync(display(connection), False);
}

// Moves the pointer to the first of four points that lies on screen: 20 px right of the window, 20
// px left, 20 px below, or 5 px above. For a window at left 1000 and 300 wide on the 1280-wide
// screen, the right point 1320 is off screen, so 980 is used. When no point fits, the pointer
// stays where it is.
void DesktopSession::hoverOutside(WindowId window)
{
    auto* d = display(connection);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, window, &attributes) == 0)
        return;
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &left, &top, &child);
    const int right = left + attributes.width, bottom = top + attributes.height;
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    // Beside the window, below it, or above it (on its title bar, which is outside it too).
    const int middleY = std::clamp((top + bottom) / 2, 0, screenHeight - 1);
    const std::array<std::pair<int, int>, 4> candidates {{
        {right + 20, middleY}, {left - 20, middleY}, {(left + right) / 2, bottom + 20}, {(left + right) / 2, top - 5}}};
    for (const auto& [x, y] : candidates)
        if (x >= 0 && x < screenWidth && y >= 0 && y < screenHeight) {
            XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
            break;
        }
    XSync(d, False);
}

// XFixes cursor pixels are ARGB, so the cursor is blank when every alpha byte is zero. An empty
// pixel list also counts as blank.
bool CursorPicture::isBlank() const
{
    return std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t pixel) { return (pixel >> 24) == 0; });
}

// Syncing first makes the server handle earlier fake motions before the cursor image is taken. A
// failed request returns a default picture.
CursorPicture DesktopSession::cursor()
{
    CursorPicture result;
    auto* d = display(connection);
    XSync(d, False);
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (image == nullptr)
        return result;
    result.width = image->width;
    result.height = image->height;
    result.hotX = image->xhot;
    result.hotY = image->yhot;
    // Xlib hands the 32-bit pixels over in longs.
    for (int i = 0; i < result.width * result.height; ++i)
        result.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
    XFree(image);
    return result;
}

// Maps each shape to its cursor-font glyph; any other shape gets the left pointer. The cursor is
// shown on a temporary 40×40 override-redirect window in the bottom-right corner.
CursorPicture DesktopSession::fontCursor(FontCursor shape)
{
    auto* d = display(connection);
    const unsigned int font = shape == FontCursor::hand       ? XC_hand2
                            : shape == FontCursor::textBeam   ? XC_xterm
                            : shape == FontCursor::move       ? XC_fleur
                            : shape == FontCursor::crosshair  ? XC_crosshair
                                                              : XC_left_ptr;
    // A bare window of the server's own (the manager leaves override-redirect windows alone) in a corner.
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.cursor = XCreateFontCursor(d, font);
    const int screenWidth = DisplayWidth(d, DefaultScreen(d)), screenHeight = DisplayHeight(d, DefaultScreen(d));
    const Window window = XCreateWindow(d, DefaultRootWindow(d), screenWidth - 40, screenHeight - 40, 40, 40, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWCursor, &attributes);
    XMapRaised(d, window);
    XSync(d, False);
    // The window spans the last 40 pixels of each axis, so minus 20 lands in its middle and the
    // server shows that window's cursor.
    XTestFakeMotionEvent(d, DefaultScreen(d), screenWidth - 20, screenHeight - 20, CurrentTime);
    auto result = cursor();
    XDestroyWindow(d, window);
    // The cursor is freed only after the window that uses it has been destroyed.
    XFreeCursor(d, attributes.cursor);
    XSync(d, False);
    return result;
}

// Moves to the point, then presses and releases the X button number there with no wait between.
void DesktopSession::click(WindowId window, int x, int y, unsigned button)
{
    auto* d = display(connection);
    movePointer(window, x, y);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
}

void DesktopSession::turnWheel(WindowId window, int x, int y, int notches)
{
    auto* d = display(connection);
    movePointer(window, x, y);
    // Buttons 4 and 5 are the wheel's two directions.
    const unsigned button = notches > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
    XSync(d, False);
}

// Each character is looked up as the keysym of the same name, with space named explicitly. Each
// key is pressed and released alone, with no modifiers.
void DesktopSession::type(const std::string& text)
{
    auto* d = display(connection);
    for (const char c : text) {
        const std::string keyName = c == ' ' ? "space" : std::string(1, c);
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keyName.c_str()));
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
}

namespace {

// The key that types symbol; one the keyboard lacks (a dead key, say) is given a key code nothing
// uses, as a layout with that key would have it.
KeyCode keyFor(Display* d, KeySym symbol)
{
    // A symbol the keyboard already has returns its code, and NoSymbol returns 0. Otherwise the
    // highest keycode with no symbols at all is remapped to the symbol, and that stays on the
    // server. A later call for the same symbol then finds it directly. If no spare keycode exists,
    // it returns 0.
    if (const KeyCode code = XKeysymToKeycode(d, symbol); code != 0 || symbol == NoSymbol)
        return code;
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &perCode);
    KeyCode spare = 0;
    for (int code = last; code >= first && spare == 0 && map != nullptr; --code) {
        // The map is one flat array with perCode entries per keycode, starting at the first
        // keycode.
        const KeySym* symbols = map + (code - first) * perCode;
        if (std::all_of(symbols, symbols + perCode, [](KeySym s) { return s == NoSymbol; }))
            spare = static_cast<KeyCode>(code);
    }
    if (map != nullptr)
        XFree(map);
    if (spare != 0) {
        XChangeKeyboardMapping(d, spare, 1, &symbol, 1);
        XSync(d, False);
    }
    return spare;
}

}  // namespace

// Splits keyNames on '+', so "Control_L+Shift_L+a" gives three keys. It presses them in order and
// releases them in reverse, as a chord.
void DesktopSession::pressKey(const std::string& keyNames)
{
    auto* d = display(connection);
    std::vector<KeyCode> codes;
    for (std::size_t start = 0; start <= keyNames.size();) {
        const auto end = std::min(keyNames.find('+', start), keyNames.size());
        codes.push_back(keyFor(d, XStringToKeysym(keyNames.substr(start, end - start).c_str())));
        start = end + 1;
    }
    for (const auto code : codes)
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(d, *code, False, CurrentTime);
    XSync(d, False);
}

// Reads up to 64 atoms from the root's XIM_SERVERS property and returns their names. The list is
// empty when the property is absent.
std::vector<std::string> DesktopSession::inputMethodServers()
{
    auto* d = display(connection);
    std::vector<std::string> servers;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom announced = XInternAtom(d, "XIM_SERVERS", False);
    if (XGetWindowProperty(d, DefaultRootWindow(d), announced, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success
        && data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            if (char* name = XGetAtomName(d, atoms[i])) {
                servers.emplace_back(name);
                XFree(name);
            }
        XFree(data);
    }
    return servers;
}

// Builds a text tree of the viewable windows two levels below the root, topmost first. Each line
// shows the indent, the hex id, the pid (-1 when unknown), the name, the size and the position on
// screen.
std::string DesktopSession::describeWindows()
{
    auto* d = display(connection);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    std::string text;
    const auto describe = [&](Window window, int depth, const auto& self) -> void {
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, window, &root, &parent, &children, &count) == 0)
            return;
        // Children come bottom first.
        for (unsigned int i = count; i-- > 0;) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            long pid = -1;
            if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
                && data != nullptr) {
                if (items == 1)
                    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
                XFree(data);
            }
            // The manager's frame edges and other slivers say nothing.
            if (pid < 0 && (attributes.width < 32 || attributes.height < 32))
                continue;
            char* name = nullptr;
            XFetchName(d, children[i], &name);
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &x, &y, &child);
            char line[256];
            // Each line fits in 256 bytes; snprintf cuts longer names short instead of
            // overflowing.
            std::snprintf(line, sizeof line, "%*s0x%lx pid %ld '%s' %dx%d at %d,%d\n", depth * 2, "", children[i], pid,
                          name != nullptr ? name : "", attributes.width, attributes.height, x, y);
            if (name != nullptr)
                XFree(name);
            text += line;
            // Top-level windows print at depth 1 and their children at depth 2, which is where the
            // recursion stops.
            if (depth < 2)
                self(children[i], depth + 1, self);
        }
        if (children != nullptr)
            XFree(children);
    };
    describe(DefaultRootWindow(d), 1, describe);
    return text;
}

// The press is synced before the sleep, so the key is down on the server for the whole duration
// before its release.
void DesktopSession::holdKey(const std::string& keyName, std::chrono::milliseconds duration)
{
    auto* d = display(connection);
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keyName.c_str()));
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(duration);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

void DesktopSession::resize(WindowId window, int width, int height)
{
    auto* d = display(connection);
    XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

// Sends the EWMH close request to the root with the substructure masks, so openbox receives and
// carries out the close. The window itself is not destroyed directly.
void DesktopSession::close(WindowId window)
{
    auto* d = display(connection);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // on a user's behalf
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
}

}  // namespace korvex::test
