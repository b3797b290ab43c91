#pragma once

// What the X server shows of a window, read the same way for any window whoever draws it: the frames
// presented in it (from the server's damage reports) and the colour of one of its pixels. Each probe
// has an X connection of its own, so it works beside JUCE's and the desktop's connections, and the
// watching ones run on threads of their own so the message thread keeps painting meanwhile.
//
// X11's own headers stay out of here: their macros clash with JUCE's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex::bench {

using WindowId = unsigned long;  // an X11 Window
using Clock = std::chrono::steady_clock;

// Colours as 0xRRGGBB; true when each channel is within a few steps (frames may be JPEG).
bool similarColours(std::uint32_t a, std::uint32_t b);

// Reads what the server holds. Threads: one at a time.
class ScreenReader {
public:
    ScreenReader();  // connects to $DISPLAY
    ~ScreenReader();

    bool isConnected() const { return connection != nullptr; }
    // The pixel at a point of the window as 0xRRGGBB; nullopt when the window is not viewable there.
    std::optional<std::uint32_t> pixel(WindowId window, int x, int y);
    // The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
    std::string title(WindowId window);
    // The window's inside size in pixels; 0 x 0 when it is gone.
    std::pair<int, int> size(WindowId window);

    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

private:
    void* connection = nullptr;  // Display*
};

// Counts the frames presented in a window (and in any window inside it, where a browser may draw) from
// the server's damage reports. A frame drawn with several requests damages the window several times
// within a millisecond or two, so damage closer than burstGap to the previous counts as the same frame.
// Threads: the owner's thread; the reports are read on a thread of the counter's own.
class PresentedFrames {
public:
    static constexpr int burstGapMilliseconds = 4;

    explicit PresentedFrames(WindowId window);
    ~PresentedFrames();

    // False when the server offers no damage reports (then nothing is counted).
    bool isCounting() const { return counting; }
    const std::string& getError() const { return error; }

    // Starts a new count.
    void restart();

    struct Count {
        int frames = 0;
        double seconds = 0;          // since restart
        double longestGapMs = 0;     // between two frames presented after the restart
        double perSecond() const { return seconds > 0 ? frames / seconds : 0; }
    };
    Count read() const;

    PresentedFrames(const PresentedFrames&) = delete;
    PresentedFrames& operator=(const PresentedFrames&) = delete;

private:
    void run();

    void* connection = nullptr;  // Display*, used only by the thread once it runs
    int damageEvent = 0;
    std::vector<unsigned long> damages;  // Damage handles, one per window watched
    bool counting = false;
    std::string error;
    int wakeFds[2] = {-1, -1};  // writing to [1] stops the thread

    mutable std::mutex mutex;
    Clock::time_point since;                        // guarded by mutex
    std::vector<unsigned long> frameServerTimes;    // guarded by mutex: server milliseconds of each frame's first damage
    unsigned long lastDamageServerTime = 0;         // guarded by mutex
    bool anyDamage = false;                         // guarded by mutex
    std::thread thread;
};

// Waits on a thread of its own until a point of a window shows a colour, reading that pixel from the
// server about once a millisecond (often enough to time a frame, rare enough to leave the CPU to what
// is measured).
class PixelWatch {
public:
    PixelWatch(WindowId window, int x, int y);
    ~PixelWatch();

    // The pixel now, read on the caller's thread (no watch may be running).
    std::optional<std::uint32_t> read();
    // Starts watching for colour; ends at the first read that shows it, or at the timeout, then calls
    // whenDone on the watch's thread.
    void start(std::uint32_t colour, std::chrono::milliseconds timeout, std::function<void()> whenDone = {});
    // Whether the watch has ended.
    bool isDone() const;
    // When the pixel was first seen in the colour; nullopt after a timeout. Call once isDone().
    std::optional<Clock::time_point> seenAt() const;

    PixelWatch(const PixelWatch&) = delete;
    PixelWatch& operator=(const PixelWatch&) = delete;

private:
    void join();

    ScreenReader reader;
    const WindowId window;
    const int x, y;
    std::thread thread;
    mutable std::mutex mutex;
    bool done = true;                       // guarded by mutex
    std::optional<Clock::time_point> seen;  // guarded by mutex
};

}  // namespace korvex::bench
