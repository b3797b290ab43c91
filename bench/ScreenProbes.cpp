/*
 * Reads what the X server holds for a window over Xlib connections of their own. ScreenReader
 * answers single pixel, title and size queries on the caller's thread. PresentedFrames asks for
 * raw damage reports on a window and every window under it, and a background thread turns those
 * reports into frame times; restart() and read() reset and summarise them under a mutex.
 * PixelWatch polls one pixel through its own ScreenReader on a worker thread until a colour shows
 * or a deadline passes. Each class stops or joins its thread before its connection closes.
 */
#include "ScreenProbes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace korvex::bench {

namespace {

Display* display(void* connection)
{
    return static_cast<Display*>(connection);
}

// Counts the zero bits below the mask's lowest set bit. For example, 0xff00 gives 8, and an empty
// mask gives 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The window and every window inside it.
std::vector<Window> windowTree(Display* d, Window top)
{
    // Breadth-first by index, because inserting into the vector would invalidate iterators. A
    // window whose query fails, for example one already destroyed, adds no children.
    std::vector<Window> all {top};
    for (std::size_t next = 0; next < all.size(); ++next) {
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, all[next], &root, &parent, &children, &count) != 0 && children != nullptr) {
            all.insert(all.end(), children, children + count);
            XFree(children);
        }
    }
    return all;
}

}  // namespace

bool similarColours(std::uint32_t a, std::uint32_t b)
{
    // Compares blue, green and red in turn and ignores the top byte. For example, 0x102030 against
    // 0x102837 differs by 8 in green, so the colours are not similar.
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >= 8)
            return false;
    return true;
}

ScreenReader::ScreenReader() : connection(XOpenDisplay(nullptr))
{
}

ScreenReader::~ScreenReader()
{
    if (connection != nullptr)
        XCloseDisplay(display(connection));
}

std::optional<std::uint32_t> ScreenReader::pixel(WindowId window, int x, int y)
{
    // A window that is not viewable there fails with BadMatch, which the process's error handler ignores.
    XImage* image = XGetImage(display(connection), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    // With a red mask of 0xff0000 and a pixel of 0x123456, red is 0x120000 shifted right by 16,
    // which is 0x12.
    const auto channel = [&](unsigned long mask) { return static_cast<std::uint32_t>((value & mask) >> shiftOf(mask)) & 0xff; };
    const std::uint32_t colour = (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) | channel(image->blue_mask);
    XDestroyImage(image);
    return colour;
}

std::string ScreenReader::title(WindowId window)
{
    auto* d = display(connection);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string result;
    // Asks for up to 4096 32-bit units of UTF-8. count holds the number of bytes returned, since
    // the format is 8.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False, XInternAtom(d, "UTF8_STRING", False), &type,
                           &format, &count, &after, &data)
            == Success
        && data != nullptr) {
        result.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    // Falls back to WM_NAME when _NET_WM_NAME is absent or empty.
    if (result.empty()) {
        char* name = nullptr;
        if (XFetchName(d, window, &name) != 0 && name != nullptr) {
            result = name;
            XFree(name);
        }
    }
    return result;
}

std::pair<int, int> ScreenReader::size(WindowId window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display(connection), window, &attributes) == 0)
        return {0, 0};
    return {attributes.width, attributes.height};
}

PresentedFrames::PresentedFrames(WindowId window) : connection(XOpenDisplay(nullptr))
{
    auto* d = display(connection);
    int errorBase = 0;
    // On this path counting stays false and no thread starts, so the destructor only closes the
    // connection.
    if (d == nullptr || XDamageQueryExtension(d, &damageEvent, &errorBase) == 0) {
        error = "the X server offers no damage reports";
        return;
    }
    // Raw rectangles: a report for every drawing, none lost while this thread is busy.
    for (const auto each : windowTree(d, window))
        damages.push_back(XDamageCreate(d, each, XDamageReportRawRectangles));
    // Waits until the server has handled the damage creations before counting begins.
    XSync(d, False);
    if (::pipe(wakeFds) != 0) {
        error = "pipe failed";
        return;
    }
    counting = true;
    since = Clock::now();
    thread = std::thread([this] { run(); });
}

PresentedFrames::~PresentedFrames()
{
    // The thread exists only if the pipe was made. One byte wakes its poll, and it must be joined
    // before the display it reads is closed.
    if (thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(wakeFds[1], &stop, 1);
        thread.join();
    }
    for (const int fd : wakeFds)
        if (fd >= 0)
            ::close(fd);
    if (connection != nullptr) {
        for (const auto damage : damages)
            XDamageDestroy(display(connection), damage);
        XCloseDisplay(display(connection));
    }
}

void PresentedFrames::run()
{
    auto* d = display(connection);
    for (;;) {
        // Xlib may already hold events read from the socket, which poll would not report, so the
        // queue is drained first.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != damageEvent + XDamageNotify)
                continue;
            const auto serverTime = reinterpret_cast<const XDamageNotifyEvent&>(event).timestamp;
            const std::lock_guard lock(mutex);
            // The gap is measured from the previous damage, not from the frame's first one. With 4
            // ms, damages at 100, 102, 105 and 110 give frames at 100 and 110.
            if (! anyDamage || serverTime - lastDamageServerTime >= static_cast<unsigned long>(burstGapMilliseconds))
                frameServerTimes.push_back(serverTime);
            lastDamageServerTime = serverTime;
            anyDamage = true;
        }
        pollfd waits[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, just retries.
        if (::poll(waits, 2, -1) < 0)
            continue;
        if (waits[1].revents != 0)
            return;
    }
}

void PresentedFrames::restart()
{
    const std::lock_guard lock(mutex);
    since = Clock::now();
    // Keeps lastDamageServerTime, so a damage within the burst gap of one before the restart still
    // counts as the same frame.
    frameServerTimes.clear();
}

PresentedFrames::Count PresentedFrames::read() const
{
    const std::lock_guard lock(mutex);
    Count count;
    count.frames = static_cast<int>(frameServerTimes.size());
    count.seconds = std::chrono::duration<double>(Clock::now() - since).count();
    // Gaps are in server milliseconds between consecutive frames. The longest gap stays 0 with
    // fewer than two frames.
    for (std::size_t i = 1; i < frameServerTimes.size(); ++i)
        count.longestGapMs = std::max(count.longestGapMs, static_cast<double>(frameServerTimes[i] - frameServerTimes[i - 1]));
    return count;
}

PixelWatch::PixelWatch(WindowId window, int x, int y) : window(window), x(x), y(y)
{
}

PixelWatch::~PixelWatch()
{
    join();
}

void PixelWatch::join()
{
    if (thread.joinable())
        thread.join();
}

std::optional<std::uint32_t> PixelWatch::read()
{
    // Joining first keeps a finished watch's thread off the shared reader.
    join();
    return reader.pixel(window, x, y);
}

void PixelWatch::start(std::uint32_t colour, std::chrono::milliseconds timeout, std::function<void()> whenDone)
{
    // The previous watch must have ended before its state is reset and the thread object reused.
    join();
    {
        const std::lock_guard lock(mutex);
        done = false;
        seen.reset();
    }
    thread = std::thread([this, colour, deadline = Clock::now() + timeout, whenDone = std::move(whenDone)] {
        std::optional<Clock::time_point> at;
        while (Clock::now() < deadline) {
            const auto shown = reader.pixel(window, x, y);
            if (shown.has_value() && similarColours(*shown, colour)) {
                at = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            const std::lock_guard lock(mutex);
            seen = at;
            done = true;
        }
        // whenDone runs after the result is stored and outside the lock, so it may call isDone()
        // or seenAt().
        if (whenDone)
            whenDone();
    });
}

bool PixelWatch::isDone() const
{
    const std::lock_guard lock(mutex);
    return done;
}

std::optional<Clock::time_point> PixelWatch::seenAt() const
{
    const std::lock_guard lock(mutex);
    return seen;
}

}  // namespace korvex::bench
