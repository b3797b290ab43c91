// The LV2 build in jalv, a host we did not write (its GTK front end), with its audio going through a
// JACK server on the dummy driver, on a desktop of the run's own (Xvfb and openbox): the demo page
// shows inside jalv's window, a real click on "Play chord" starts the chord, the plug-in's JACK output
// carries the chord's three notes, the JACK transport's tempo and play state reach the page, and closing
// jalv's window leaves no browser behind.
//
// Everything the run starts (the JACK server, jalv, and through the plug-in the browser) runs with a
// private HOME and TMPDIR and a JACK server name of its own, so it meets nothing of the machine's.

#include "../webui/window/DesktopSession.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvex::test {

DesktopSession& desktop();

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* pluginUri = KORVEX_LV2_URI;
constexpr const char* jalvClient = "korvex-jalv";
constexpr jack_nframes_t sampleRate = 48000;
constexpr std::uint32_t demoButton = 0x3b3bd6;   // the demo's buttons
constexpr std::uint32_t demoSection = 0x1d1d22;  // the demo's panels
constexpr std::array chord {261.63, 329.63, 392.0};
constexpr double chordNoteAmplitude = 0.1;  // the demo scales each sine by 0.1
// Between and around the chord's notes, where nothing may sound.
constexpr std::array quiet {200.0, 230.0, 295.0, 360.0, 440.0, 523.25};

bool waitUntil(const std::function<bool()>& done, Clock::duration timeout)
{
    for (const auto deadline = Clock::now() + timeout;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "korvex-jalv-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const fs::path& get() const { return path; }

private:
    fs::path path;
};

// A program of the run's own, its output in a log file and in a process group of its own; stopped with
// its group at the end if it is still running.
class LoggedProcess {
public:
    LoggedProcess(const std::vector<std::string>& arguments, const fs::path& logFile) : log(logFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Asked to end first (a JACK server cleans up after itself then), killed when it does not.
    ~LoggedProcess()
    {
        if (! isRunning())
            return;
        ::kill(-pid, SIGTERM);
        if (waitForExit(5s) < 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t getPid() const { return pid; }
    bool isRunning()
    {
        if (pid <= 0 || status >= 0)
            return false;
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) != pid)
            return true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return false;
    }
    // The exit status once it has exited within the timeout, or -1.
    int waitForExit(Clock::duration timeout)
    {
        waitUntil([this] { return ! isRunning(); }, timeout);
        return status;
    }
    std::string output() const { return readFile(log); }

private:
    fs::path log;
    pid_t pid = -1;
    int status = -1;
};

// A JACK client of the test's own that records its two inputs into memory, and is the transport's
// timebase master (bars of four quarter notes at a tempo the test sets). The buffers are allocated up
// front; the process and timebase callbacks only copy and compute.
class Recorder {
public:
    static constexpr std::size_t capacity = 120 * sampleRate;

    Recorder() : channels {std::vector<float>(capacity), std::vector<float>(capacity)} {}
    ~Recorder()
    {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }

    // False while the server is not up yet.
    bool open()
    {
        jack_status_t status {};
        client = jack_client_open("korvex-test-recorder", JackNoStartServer, &status);
        if (client == nullptr)
            return false;
        for (std::size_t c = 0; c < inputs.size(); ++c)
            inputs[c] = jack_port_register(client, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Recorder::process, this);
        return jack_activate(client) == 0 && jack_set_timebase_callback(client, 0, &Recorder::timebase, this) == 0;
    }
    jack_nframes_t getSampleRate() const { return jack_get_sample_rate(client); }

    void setTempo(double bpm) { tempo.store(bpm, std::memory_order_relaxed); }
    void startTransport() { jack_transport_start(client); }
    void stopTransport() { jack_transport_stop(client); }

    // The names of a client's ports of a type and direction, in order.
    std::vector<std::string> portsOf(const std::string& owner, const char* type, unsigned long flags) const
    {
        std::vector<std::string> names;
        const auto pattern = "^" + owner + ":";
        if (const char** found = jack_get_ports(client, pattern.c_str(), type, flags)) {
            for (const char** name = found; *name != nullptr; ++name)
                names.emplace_back(*name);
            jack_free(found);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool connectFrom(const std::vector<std::string>& outputs)
    {
        for (std::size_t c = 0; c < inputs.size(); ++c)
            if (const int result = jack_connect(client, outputs[c].c_str(), jack_port_name(inputs[c])); result != 0 && result != EEXIST)
                return false;
        return true;
    }

    std::size_t framesRecorded() const { return frames.load(std::memory_order_acquire); }
    // Frames [from, from + count) of a channel; they must have been recorded.
    std::vector<float> take(std::size_t channel, std::size_t from, std::size_t count) const
    {
        const auto begin = channels[channel].begin() + static_cast<std::ptrdiff_t>(from);
        return std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    float peak(std::size_t from, std::size_t to) const
    {
        float result = 0.0f;
        for (const auto& channel : channels)
            for (std::size_t i = from; i < to; ++i)
                result = std::max(result, std::abs(channel[i]));
        return result;
    }

private:
    static int process(jack_nframes_t count, void* self)
    {
        auto& recorder = *static_cast<Recorder*>(self);
        const std::size_t at = recorder.frames.load(std::memory_order_relaxed);
        const std::size_t taken = std::min<std::size_t>(count, capacity - at);
        for (std::size_t c = 0; c < recorder.inputs.size(); ++c)
            std::memcpy(recorder.channels[c].data() + at, jack_port_get_buffer(recorder.inputs[c], count), taken * sizeof(float));
        recorder.frames.store(at + taken, std::memory_order_release);
        return 0;
    }

    static void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* self)
    {
        constexpr int beatsPerBar = 4, ticksPerBeat = 1920;
        const double bpm = static_cast<Recorder*>(self)->tempo.load(std::memory_order_relaxed);
        const double beats = static_cast<double>(position->frame) / position->frame_rate * bpm / 60.0;
        position->valid = JackPositionBBT;
        position->beats_per_bar = beatsPerBar;
        position->beat_type = 4;
        position->ticks_per_beat = ticksPerBeat;
        position->beats_per_minute = bpm;
        position->bar = static_cast<std::int32_t>(beats / beatsPerBar) + 1;
        position->beat = static_cast<std::int32_t>(std::fmod(beats, beatsPerBar)) + 1;
        position->tick = static_cast<std::int32_t>(std::fmod(beats, 1.0) * ticksPerBeat);
        position->bar_start_tick = 0.0;
    }

    jack_client_t* client = nullptr;
    std::atomic<double> tempo {120.0};
    std::array<jack_port_t*, 2> inputs {};
    std::array<std::vector<float>, 2> channels;
    std::atomic<std::size_t> frames {0};
};

// The amplitude of a sine at frequency in the signal (Goertzel over a Hann window).
double amplitudeAt(const std::vector<float>& signal, double frequency)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
    double previous = 0.0, beforePrevious = 0.0, windowSum = 0.0;
    const auto n = static_cast<double>(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1.0));
        windowSum += window;
        const double current = signal[i] * window + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(0.0, power)) / windowSum;
}

// Processes whose command line mentions text.
std::vector<pid_t> processesMentioning(const std::string& text)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || ! std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        auto commandLine = readFile(entry.path() / "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find(text) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    int area() const { return width() * height(); }
};

// The boxes of the areas of one colour at least minimumArea pixels large, top to bottom, left to right.
std::vector<Box> areasOf(const WindowPicture& picture, std::uint32_t colour, int minimumArea)
{
    std::vector<char> seen(picture.pixels.size(), 0);
    std::vector<Box> boxes;
    const auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x); };
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            if (seen[index(x, y)] || ! near(picture.at(x, y), colour))
                continue;
            Box box {x, y, x, y};
            int count = 0;
            std::vector<std::pair<int, int>> pending {{x, y}};
            seen[index(x, y)] = 1;
            while (! pending.empty()) {
                const auto [px, py] = pending.back();
                pending.pop_back();
                ++count;
                box = {std::min(box.left, px), std::min(box.top, py), std::max(box.right, px), std::max(box.bottom, py)};
                for (const auto& [dx, dy] : {std::pair {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx < 0 || ny < 0 || nx >= picture.width || ny >= picture.height || seen[index(nx, ny)] || ! near(picture.at(nx, ny), colour))
                        continue;
                    seen[index(nx, ny)] = 1;
                    pending.emplace_back(nx, ny);
                }
            }
            if (count >= minimumArea)
                boxes.push_back(box);
        }
    return boxes;
}

int countNear(const WindowPicture& picture, std::uint32_t colour)
{
    return static_cast<int>(std::count_if(picture.pixels.begin(), picture.pixels.end(), [&](std::uint32_t pixel) { return near(pixel, colour); }));
}

// How many pixels of two pictures of the same size differ.
int countDifferent(const WindowPicture& a, const WindowPicture& b)
{
    if (a.width != b.width || a.height != b.height)
        return a.width * a.height + b.width * b.height;
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        count += near(a.pixels[i], b.pixels[i]) ? 0 : 1;
    return count;
}

// "Play chord": the first of the demo's buttons, the leftmost of the topmost row (the preview panel
// comes first, and its buttons sit above those of every other panel).
std::optional<Box> playChordButton(const WindowPicture& picture)
{
    const auto buttons = areasOf(picture, demoButton, 200);
    if (buttons.empty())
        return std::nullopt;
    const int topRow = std::min_element(buttons.begin(), buttons.end(), [](const Box& a, const Box& b) { return a.top < b.top; })->top;
    std::optional<Box> leftmost;
    for (const auto& button : buttons)
        if (button.top <= topRow + 4 && (! leftmost || button.left < leftmost->left))
            leftmost = button;
    return leftmost;
}

// At the end, whatever way the test ends: no process left that runs on the run's private folder (the
// plug-in starts its browser in a process group of its own, which jalv's end does not reach).
class LeftoverSweep {
public:
    explicit LeftoverSweep(std::string folder) : folder(std::move(folder)) {}
    ~LeftoverSweep()
    {
        for (const auto pid : processesMentioning(folder))
            ::kill(pid, SIGKILL);
    }

private:
    std::string folder;
};

}  // namespace

TEST(JalvSession, ShowsThePagePlaysTheClickedChordThroughJackFollowsTheTransportAndLeavesNoBrowser)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.get().empty());
    const auto home = scratch.get() / "home";
    const auto temporary = scratch.get() / "tmp";
    fs::create_directories(home);
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms::owner_all);
    const LeftoverSweep sweep(home.string());
    const auto server = "korvex-test-" + std::to_string(::getpid());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    ::setenv("LV2_PATH", fs::path(KORVEX_LV2_BUNDLE).parent_path().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // GTK's accessibility bridge looks for a session bus
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);  // nor does the server need one for a sound card

    // Synchronous mode: the server waits for every client in each cycle, so a client that is late on a
    // busy machine delays the cycle rather than leaving a repeated or missing block in the recording.
    const auto started = Clock::now();
    LoggedProcess jack({"/usr/bin/jackd", "--no-realtime", "--sync", "--name", server, "-d", "dummy", "-r", std::to_string(sampleRate), "-p", "256"},
                       scratch.get() / "jackd.log");
    Recorder recorder;
    ASSERT_TRUE(waitUntil([&] { return recorder.open() || ! jack.isRunning(); }, 20s) && jack.isRunning()) << jack.output();
    ASSERT_EQ(recorder.getSampleRate(), sampleRate);
    const double jackUp = secondsSince(started);

    LoggedProcess jalv({"/usr/bin/jalv.gtk3", "-x", std::string("--jack-name=") + jalvClient, pluginUri}, scratch.get() / "jalv.log");
    ASSERT_GT(jalv.getPid(), 0);
    const auto jalvLog = [&] { return "jalv's output:\n" + jalv.output(); };

    // The instrument's ports in JACK: a stereo output and a MIDI input.
    std::vector<std::string> outputs;
    ASSERT_TRUE(waitUntil(
        [&] {
            outputs = recorder.portsOf(jalvClient, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            return outputs.size() >= 2 || ! jalv.isRunning();
        },
        60s))
        << jalvLog();
    ASSERT_EQ(outputs.size(), 2u) << jalvLog();
    EXPECT_EQ(recorder.portsOf(jalvClient, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput).size(), 0u);
    EXPECT_EQ(recorder.portsOf(jalvClient, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput).size(), 1u);
    // jalv registers its ports before it activates its client, and ports of an inactive client cannot be
    // connected yet: on a busy machine that takes a moment.
    ASSERT_TRUE(waitUntil([&] { return recorder.connectFrom(outputs); }, 30s)) << jalvLog();

    // The page in jalv's window: the demo's panels and its buttons, painted by the plug-in's UI.
    DesktopSession::WindowId window = 0;
    WindowPicture picture;
    std::optional<Box> play;
    const bool pageShown = waitUntil(
        [&] {
            if (! jalv.isRunning())
                return true;
            window = desktop().findWindowOf(jalv.getPid());
            if (window == 0)
                return false;
            picture = desktop().picture(window);
            play = picture.isValid() ? playChordButton(picture) : std::nullopt;
            return play && countNear(picture, demoSection) > picture.width * picture.height / 10;
        },
        90s);
    ASSERT_TRUE(pageShown && jalv.isRunning()) << "window " << window << ", " << picture.width << "x" << picture.height << "\n" << jalvLog();
    const double pageUp = secondsSince(started);
    RecordProperty("page_shown_seconds", std::to_string(pageUp));
    EXPECT_GE(play->width(), 40);
    EXPECT_GE(play->height(), 15);

    // Before the click the page has applied no graph: silence.
    const std::size_t quietFrom = recorder.framesRecorded();
    ASSERT_TRUE(waitUntil([&] { return recorder.framesRecorded() >= quietFrom + sampleRate / 2; }, 10s));
    EXPECT_LT(recorder.peak(quietFrom, quietFrom + sampleRate / 2), 1e-6f);

    // A real click on "Play chord"; the chord comes out of jalv's JACK ports.
    const std::size_t clickedAt = recorder.framesRecorded();
    desktop().click(window, (play->left + play->right) / 2, (play->top + play->bottom) / 2);
    std::size_t soundFrom = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::size_t recorded = recorder.framesRecorded();
            for (std::size_t at = std::max(soundFrom, clickedAt); at + 256 <= recorded; at += 256)
                if (recorder.peak(at, at + 256) > 0.05f) {
                    soundFrom = at;
                    return true;
                }
            soundFrom = recorded > 256 ? recorded - 256 : 0;
            return false;
        },
        20s))
        << jalvLog();
    const double clickToSound = static_cast<double>(soundFrom - clickedAt) / sampleRate;
    RecordProperty("click_to_sound_seconds", std::to_string(clickToSound));

    // One second from 0.1 s after it starts (past the fade-in): the three notes, each at its level, on
    // both sides, and nothing between them.
    const std::size_t from = soundFrom + sampleRate / 10;
    ASSERT_TRUE(waitUntil([&] { return recorder.framesRecorded() >= from + sampleRate; }, 10s));
    for (std::size_t channel = 0; channel < 2; ++channel) {
        const auto signal = recorder.take(channel, from, sampleRate);
        std::string figures;
        for (const double frequency : chord) {
            const double amplitude = amplitudeAt(signal, frequency);
            figures += std::to_string(frequency) + " Hz: " + std::to_string(amplitude) + "  ";
            EXPECT_NEAR(amplitude, chordNoteAmplitude, 0.005) << "channel " << channel << " at " << frequency << " Hz";
        }
        for (const double frequency : quiet) {
            const double amplitude = amplitudeAt(signal, frequency);
            figures += std::to_string(frequency) + " Hz: " + std::to_string(amplitude) + "  ";
            EXPECT_LT(amplitude, 0.0005) << "channel " << channel << " at " << frequency << " Hz";
        }
        RecordProperty("channel_" + std::to_string(channel), figures);
        std::printf("channel %zu: %s\n", channel, figures.c_str());
    }
    EXPECT_LE(recorder.peak(from, from + sampleRate), 0.31f);

    // The host's transport reaches the page through jalv's time:Position, the processor and the page's
    // host panel (tempo and play state as text): with the transport at 96 BPM and rolling the page shows
    // something else, and back at 120 BPM and stopped it shows exactly what it showed before (jalv had
    // reported nothing, which reads as 120 BPM, stopped).
    const auto settled = [&](const std::function<bool(const WindowPicture&)>& shows) {
        WindowPicture latest;
        const bool seen = waitUntil(
            [&] {
                latest = desktop().picture(window);
                return latest.isValid() && shows(latest);
            },
            15s);
        return seen ? latest : WindowPicture {};
    };
    std::this_thread::sleep_for(500ms);
    const auto stopped = desktop().picture(window);
    recorder.setTempo(96.0);
    const auto transportStarted = Clock::now();
    recorder.startTransport();
    const auto rolling = settled([&](const WindowPicture& p) { return countDifferent(p, stopped) > 20; });
    const double transportShown = secondsSince(transportStarted);
    const int transportPixels = countDifferent(rolling, stopped);
    EXPECT_TRUE(rolling.isValid()) << "the page did not change when the transport started at 96 BPM";
    // Only text changed: the host panel's two values.
    EXPECT_LT(countDifferent(rolling, stopped), stopped.width * stopped.height / 100);
    // The timebase is asked only while the transport rolls: the new tempo first, then the stop.
    recorder.setTempo(120.0);
    std::this_thread::sleep_for(300ms);
    recorder.stopTransport();
    EXPECT_TRUE(settled([&](const WindowPicture& p) { return countDifferent(p, stopped) == 0; }).isValid())
        << "the page did not return to 120 BPM, stopped: " << countDifferent(desktop().picture(window), stopped) << " pixels differ";

    // The plug-in's browser runs on the run's private profile; closing jalv's window ends jalv, its
    // plug-in and that browser.
    const std::string browserProfile = (home / ".config" / "korvex-webview").string();
    EXPECT_FALSE(processesMentioning(browserProfile).empty()) << "no browser on " << browserProfile;
    const auto closing = Clock::now();
    desktop().close(window);
    EXPECT_EQ(jalv.waitForExit(30s), 0) << jalvLog();
    const double jalvGone = secondsSince(closing);
    EXPECT_TRUE(waitUntil([&] { return processesMentioning(browserProfile).empty(); }, 15s))
        << processesMentioning(browserProfile).size() << " browser processes left";
    const double browserGone = secondsSince(closing);

    std::printf("jackd up %.2f s, page shown %.2f s after start, click to sound %.3f s, transport on the page after %.2f s (%d pixels), "
                "jalv gone %.2f s and its browser %.2f s after closing\n",
                jackUp, pageUp, clickToSound, transportShown, transportPixels, jalvGone, browserGone);
}

}  // namespace korvex::test
