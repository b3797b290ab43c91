// The plug-in through long use in one process, at real-time pace: an audio thread renders 256-frame
// blocks at 48 kHz on the wall clock while the message thread applies a batch of instructions every
// 16 ms (oscillator banks and kxsample, kxsampleseq and kxsampleseqstretch nodes playing loaded files),
// loads audio files and prunes them, rebuilds the runtime, opens and closes the editor (its page in a
// headless browser, loading and pruning through the page's own calls) and stores and reads credentials
// in the keyring.
//
// The work repeats in cycles (20 s by default). At fixed points of every cycle the program samples the
// process: resident memory, heap in use, threads, open file descriptors and the processes below it (the
// browser's). It prints them as it goes and a summary at the end, and exits 1 when
//   - the threads (by name), descriptors, zombie processes, page-script observers on the processor's bus
//     or runtimes in its pool at the end of a cycle (editor closed, browser gone) differ from those at
//     the end of warm-up (a quarter of the run, at least two cycles, at most 5 minutes), or a live
//     process below this one is left there at all;
//   - resident memory at the end grew past the end of warm-up, or by the straight line through every
//     cycle's end since, by more than --memory-floor MiB plus --memory-per-hour MiB per hour run (24
//     and 16: glibc keeps freed pages as it likes), or heap in use by more than --heap-floor plus
//     --heap-per-hour (2 and 1: every cycle ends in the same state, so the heap is exact);
//   - a batch was refused, a block held a non-finite sample, a load or credential round trip that
//     should have worked did not, or one that should have failed did not;
//   - more than a quarter of the editors opened found no browser or no page (a browser that misses the
//     editor's start-up budget on a loaded machine now and then is timing, not a fault).
//
//   korvex_soak [--seconds N] [--cycle-seconds N] [--warmup-seconds N] [--seed N]
//               [--memory-floor MiB] [--memory-per-hour MiB] [--heap-floor MiB] [--heap-per-hour MiB]
//               [--fixtures DIR] [--skip-cleanup 1]
//
// --skip-cleanup 1 ends the process right after the report without freeing anything, so that a heap
// profiler attached after warm-up lists what the cycles left allocated.
//
// Credentials go to a keyring of its own: run outside the private session of with-keyring.sh, the
// program starts itself again inside one (a private D-Bus session, a throw-away HOME), so the user's
// keyring is never touched.

#include <plugin/ProcessorFactory.h>
#include <support/CredentialStore.h>
#include <webui/AudioResourceLoader.h>
#include <webui/IntegrationAudioProcessorEditor.h>
#include <webview/Browser.h>
#include <webview/BrowserPage.h>
#include <webview/MessageLoopWait.h>

#include <juce_events/juce_events.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvex::webview::Json;
namespace fs = std::filesystem;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr auto batchInterval = 16ms;
constexpr int ticksPerGraph = 125;  // a new graph every 2 s
constexpr int ticksPerGc = 60;

struct Options {
    double seconds = 3600.0;
    double cycleSeconds = 20.0;
    double warmupSeconds = -1.0;  // default: a quarter of the run, at most 5 minutes
    unsigned seed = 1;
    double memoryFloorMiB = 24.0;  // resident memory: the allocator keeps freed pages as it likes
    double memoryPerHourMiB = 16.0;
    double heapFloorMiB = 2.0;  // heap in use: exact, since every cycle ends in the same state
    double heapPerHourMiB = 1.0;
    fs::path fixtures = KORVEX_AUDIO_FIXTURES;
    bool skipCleanup = false;  // _exit after the report, every allocation left in place for a heap profiler
};

// Process figures ----------------------------------------------------------------------------------

struct Usage {
    double residentMiB = 0.0;
    double heapMiB = 0.0;  // malloc's bytes in use, every arena and mapped chunk
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    std::size_t browserProcesses = 0;  // live processes below this one: the browser's
    std::size_t zombies = 0;           // exited processes below this one that nobody collected
    std::multiset<std::string> threadNames;
    // The processor's own: page-script observers on its bus, runtimes its pool keeps; the browser
    // profile's size on disk.
    std::size_t observers = 0, runtimes = 0;
    double profileMiB = 0.0;
};

std::size_t countEntries(const char* folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

void countDescendants(Usage& usage)
{
    std::multimap<int, int> childrenOf;
    std::set<int> zombies;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (! std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            childrenOf.emplace(parent, std::stoi(name));
            if (state == 'Z')
                zombies.insert(std::stoi(name));
        }
    }
    std::vector<int> open {static_cast<int>(::getpid())};
    while (! open.empty()) {
        const int pid = open.back();
        open.pop_back();
        for (auto [it, end] = childrenOf.equal_range(pid); it != end; ++it) {
            ++(zombies.count(it->second) != 0 ? usage.zombies : usage.browserProcesses);
            open.push_back(it->second);
        }
    }
}

std::string describeThreads(const Usage& usage)
{
    std::string text;
    for (const auto& name : usage.threadNames)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

Usage measure()
{
    Usage usage;
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    usage.residentMiB = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    const struct mallinfo2 heap = ::mallinfo2();
    usage.heapMiB = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        usage.threadNames.insert(name);
    }
    usage.threads = usage.threadNames.size();
    usage.descriptors = countEntries("/proc/self/fd");
    countDescendants(usage);
    return usage;
}

// Counters -------------------------------------------------------------------------------------------

struct Counters {
    std::atomic<std::uint64_t> batches {0}, batchErrors {0}, gcs {0}, rebuilds {0}, prunes {0};
    std::atomic<std::uint64_t> loadsOk {0}, loadsRefused {0}, loadsWrong {0};  // refused: expected to fail
    std::atomic<std::uint64_t> pageCalls {0}, pageCallsUnanswered {0};
    std::atomic<std::uint64_t> credentialsOk {0}, credentialsWrong {0};
    std::atomic<std::uint64_t> editorOpenings {0}, editorFailures {0};
    std::string firstError;  // message thread
};

// The audio thread --------------------------------------------------------------------------------------

// Renders blocks on the wall clock as a host's driver would ask for them. A block that starts more than
// 50 ms late counts as late and the clock restarts from it.
class AudioThread {
public:
    explicit AudioThread(korvex::IntegrationAudioProcessor& processor) : processor(processor), thread([this] { run(); }) {}
    ~AudioThread()
    {
        stopping.store(true, std::memory_order_release);
        thread.join();
    }

    std::atomic<std::uint64_t> blocks {0}, lateBlocks {0}, nonFiniteBlocks {0};

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(blockSize / sampleRate));
        auto next = Clock::now();
        while (! stopping.load(std::memory_order_acquire)) {
            processor.processBlock(buffer, midi);
            bool finite = true;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    finite = finite && std::isfinite(buffer.getSample(c, i));
            if (! finite)
                nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_relaxed);
            next += period;
            const auto now = Clock::now();
            if (now > next + 50ms) {
                lateBlocks.fetch_add(1, std::memory_order_relaxed);
                next = now;
            } else {
                std::this_thread::sleep_until(next);
            }
        }
    }

    korvex::IntegrationAudioProcessor& processor;
    std::atomic<bool> stopping {false};
    std::thread thread;  // last: starts once everything above exists
};

// Audio files ---------------------------------------------------------------------------------------------

struct AudioFile {
    std::string url;
    std::string key;
    bool loads;  // false: the load must be refused (a file that is not audio, a missing file)
};

std::string fileUrl(const fs::path& path)
{
    return juce::URL(juce::File(path.string())).toString(false).toStdString();
}

// Ten seconds of a stereo chord at 44.1 kHz (resampled on every load) and two files that must fail.
std::vector<AudioFile> prepareFiles(const fs::path& folder, const fs::path& fixtures)
{
    const fs::path chord = folder / "chord.wav";
    {
        constexpr std::uint32_t rate = 44100, frames = 441000, channels = 2, bytes = frames * channels * 2;
        std::ofstream wav(chord, std::ios::binary);
        const auto put = [&](auto value) { wav.write(reinterpret_cast<const char*>(&value), sizeof value); };  // little-endian host
        wav.write("RIFF", 4), put(std::uint32_t {36 + bytes}), wav.write("WAVEfmt ", 8), put(std::uint32_t {16});
        put(std::uint16_t {1}), put(std::uint16_t {channels}), put(rate), put(std::uint32_t {rate * channels * 2});
        put(std::uint16_t {channels * 2}), put(std::uint16_t {16}), wav.write("data", 4), put(bytes);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double t = i / double(rate);
            put(static_cast<std::int16_t>(32767 * (0.2 * std::sin(2 * M_PI * 220.0 * t) + 0.1 * std::sin(2 * M_PI * 330.0 * t))));
            put(static_cast<std::int16_t>(32767 * (0.2 * std::sin(2 * M_PI * 277.2 * t) + 0.1 * std::sin(2 * M_PI * 440.0 * t))));
        }
        if (! wav)
            throw std::runtime_error("cannot write " + chord.string());
    }
    const fs::path text = folder / "not-audio.wav";
    std::ofstream(text) << "this is not a sound\n";

    std::vector<AudioFile> files {{fileUrl(chord), "chord", true}};
    for (const char* name : {"tones-44100-stereo.mp3", "tones-44100-stereo.ogg", "tone-22050-mono-id3.mp3", "tones-48000-stereo-24bit.wav"}) {
        if (! fs::exists(fixtures / name))
            throw std::runtime_error("missing audio file " + (fixtures / name).string() + " (--fixtures)");
        files.push_back({fileUrl(fixtures / name), fs::path(name).stem().string(), true});
    }
    files.push_back({fileUrl(text), "not-audio", false});
    files.push_back({fileUrl(folder / "missing.ogg"), "missing", false});
    return files;
}

// The page's batches -------------------------------------------------------------------------------------

// Builds graphs with ids of their own and the property changes a page sends while they play.
class GraphMaker {
public:
    explicit GraphMaker(unsigned seed) : random(seed) {}

    // A graph of the kinds the loaded keys allow, made the only active one.
    std::string newGraph(const std::vector<std::string>& keys)
    {
        Json batch = Json::array();
        current = {};
        const auto create = [&](const char* type) {
            const int id = nextId++;
            batch.push_back({0, id, type});
            return id;
        };
        const auto set = [&](int id, const char* key, Json value) { batch.push_back({3, id, key, std::move(value)}); };
        const auto connect = [&](int parent, int child, int channel) { batch.push_back({2, parent, child, channel}); };

        const int sum = create("add");
        const int oscillators = pick(2, 8);
        const int twoPi = create("const");
        set(twoPi, "value", 6.283185307);
        for (int i = 0; i < oscillators; ++i) {
            const int frequency = create("const"), phasor = create("phasor"), times = create("mul"), sine = create("sin");
            set(frequency, "value", 100.0 + pick(0, 900));
            connect(phasor, frequency, 0);
            connect(times, phasor, 0);
            connect(times, twoPi, 0);
            connect(sine, times, 0);
            connect(sum, sine, 0);
            current.frequencies.push_back(frequency);
        }
        int right = sum;
        if (! keys.empty()) {
            const int rate = create("const"), trigger = create("phasor");
            set(rate, "value", 0.5 + pick(0, 8));
            connect(trigger, rate, 0);
            current.sample = create("kxsample");
            set(*current.sample, "path", any(keys));
            set(*current.sample, "mode", pick(0, 1) == 0 ? "loop" : "trigger");
            connect(*current.sample, trigger, 0);
            connect(sum, *current.sample, 0);

            current.sequence = create("kxsampleseq");
            set(*current.sequence, "path", any(keys));
            set(*current.sequence, "seq", notes());
            connect(sum, *current.sequence, 0);
            right = *current.sequence;
            if (pick(0, 2) == 0) {
                current.stretch = create("kxsampleseqstretch");
                set(*current.stretch, "path", any(keys));
                set(*current.stretch, "seq", notes());
                set(*current.stretch, "sampleBpm", 60 + pick(0, 80));
                set(*current.stretch, "shift", pick(-12, 12));
                connect(sum, *current.stretch, 1);
            }
        }
        const int gain = create("const"), scaled = create("mul"), meter = create("meter");
        set(gain, "value", 0.05);
        connect(scaled, sum, 0);
        connect(scaled, gain, 0);
        connect(meter, scaled, 0);
        const int leftRoot = create("root"), rightRoot = create("root");
        set(leftRoot, "channel", 0);
        set(rightRoot, "channel", 1);
        connect(leftRoot, meter, 0);
        connect(rightRoot, right, right == sum ? 0 : 1);
        batch.push_back({4, {leftRoot, rightRoot}});
        batch.push_back({5});
        return batch.dump();
    }

    // A change to the current graph, as a page sends while the user plays with it.
    std::string change(const std::vector<std::string>& keys)
    {
        Json batch = Json::array();
        const auto set = [&](int id, const char* key, Json value) { batch.push_back({3, id, key, std::move(value)}); };
        switch (pick(0, 5)) {
        case 0:
            if (current.sample && ! keys.empty()) {
                set(*current.sample, "path", any(keys));
                set(*current.sample, "startOffset", pick(0, 2000));
                break;
            }
            [[fallthrough]];
        case 1:
            if (current.sequence && ! keys.empty()) {
                set(*current.sequence, "seq", notes());
                set(*current.sequence, "path", any(keys));
                break;
            }
            [[fallthrough]];
        case 2:
            if (current.stretch) {
                set(*current.stretch, "shift", pick(-12, 12));
                set(*current.stretch, "sampleBpm", 60 + pick(0, 80));
                break;
            }
            [[fallthrough]];
        default:
            for (const int frequency : current.frequencies)
                set(frequency, "value", 100.0 + pick(0, 900));
        }
        batch.push_back({5});
        return batch.dump();
    }

    // Nothing active: the graph fades out and the next collection removes it.
    std::string silence()
    {
        current = {};
        return R"([[4, []], [5]])";
    }

    bool hasGraph() const { return ! current.frequencies.empty(); }
    void forget() { current = {}; }  // the runtime it lived in is gone
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

private:
    std::string any(const std::vector<std::string>& keys) { return keys[static_cast<std::size_t>(pick(0, static_cast<int>(keys.size()) - 1))]; }

    Json notes()
    {
        Json seq = Json::array();
        double time = 0.0;
        for (int i = pick(1, 6); i > 0; --i) {
            seq.push_back({{"time", time}, {"value", 1}});
            time += 0.25 * pick(1, 8);
            seq.push_back({{"time", time}, {"value", 0}});
            time += 0.25 * pick(0, 4);
        }
        return seq;
    }

    struct Current {
        std::vector<int> frequencies;
        std::optional<int> sample, sequence, stretch;
    };

    std::mt19937 random;
    int nextId = 1000;
    Current current;
};

// The run ----------------------------------------------------------------------------------------------------

struct Sample {
    double seconds;
    int cycle;
    const char* phase;
    Usage usage;
};

class Soak {
public:
    Soak(const Options& options, const fs::path& folder)
        : options(options), folder(folder), files(prepareFiles(folder, options.fixtures)), graphs(options.seed), secrets(options.seed + 1)
    {
        korvex::webview::LaunchSettings browser;
        browser.profileFolder = folder / "profile";
        browser.display = korvex::webview::LaunchSettings::Display::headless;
        processor = korvex::createIntegrationProcessor(browser);
        // As a host prepares; the rebuild it queues runs now, so that no later one drops the graphs.
        processor->prepareToPlay(sampleRate, blockSize);
        processor->handleUpdateNowIfNeeded();
        audio.emplace(*processor);
    }

    ~Soak()
    {
        editor.reset();
        loaderPool.removeAllJobs(true, 30000);
        audio.reset();
        processor->releaseResources();
        processor.reset();
        korvex::webview::Browser::waitUntilAllClosed();
    }

    int run()
    {
        const int cycles = std::max(1, static_cast<int>(std::lround(options.seconds / options.cycleSeconds)));
        const double warmup = options.warmupSeconds >= 0.0 ? options.warmupSeconds : std::max(2.0 * options.cycleSeconds, std::min(300.0, options.seconds / 4.0));
        const int warmupCycles = std::clamp(static_cast<int>(std::ceil(warmup / options.cycleSeconds)), 1, std::max(1, cycles - 1));
        std::printf("soak: %d cycles of %.0f s (%.0f s), warm-up %d cycles, seed %u, real-time pace (%d-frame blocks at %.0f Hz)\n",
                    cycles, options.cycleSeconds, cycles * options.cycleSeconds, warmupCycles, options.seed, blockSize, sampleRate);
        std::printf("%8s %5s %-7s %9s %9s %7s %4s %7s %7s %7s %6s %5s %5s %5s %6s\n", "time", "cycle", "phase", "rss MiB", "heap MiB",
                    "threads", "fds", "browser", "zombies", "batches", "loads", "creds", "opens", "late", "errors");
        std::fflush(stdout);

        // What the run keeps of itself stays out of the heap it measures: room for every sample up front,
        // thread names compared as they come.
        samples.reserve(2 * static_cast<std::size_t>(cycles));
        warmupCycleCount = warmupCycles;
        start = Clock::now();
        for (int cycle = 0; cycle < cycles; ++cycle)
            runCycle(cycle);
        return report(warmupCycles);
    }

private:
    // One cycle; times are fractions of its length.
    void runCycle(int cycle)
    {
        const auto cycleStart = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cycle * options.cycleSeconds));
        const auto at = [&](double fraction) {
            return cycleStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(fraction * options.cycleSeconds));
        };
        this->cycle = cycle;

        rebuild();
        loadDirectly();
        tickUntil(at(0.10));

        openEditor();
        tickUntil([&] { return pageIsUp(); }, Clock::now() + 30s);
        if (! pageUp && openedEditor() != nullptr && openedEditor()->getWebView().hasBrowser())
            counters.editorFailures++;  // the page did not load within 30 s
        loadThroughPage();
        tickUntil(at(0.30));
        // The page clears once its loads have answered (a clear that overtakes a load's answer makes the
        // load answer false, as it should), then loads again.
        tickUntil([&] { return *pageCallsInFlight == 0; }, Clock::now() + 20s);
        callPage("window.__clearAudioResourceCache__().then(() => true)", true);
        tickUntil([&] { return *pageCallsInFlight == 0; }, Clock::now() + 10s);
        loadThroughPage();
        tickUntil(at(0.35));
        roundTripCredentials();
        tickUntil(at(0.45));
        samples.push_back({seconds(), cycle, "open", measureAll()});
        samples.back().usage.threadNames.clear();
        print(samples.back());
        tickUntil(at(0.60));

        counters.pageCallsUnanswered += *pageCallsInFlight;
        editor.reset();
        tickUntil(at(0.65));
        rebuild();
        loadDirectly();
        tickUntil(at(0.80));
        roundTripCredentials();
        processor->pruneSharedResources();  // what "__clearAudioResourceCache__" does
        counters.prunes++;
        tickUntil(at(0.90));

        // Wind down to the same state every cycle: nothing playing, no loads or round trips in flight,
        // every browser gone.
        quiet = true;
        apply(graphs.silence());
        tickUntil(at(0.93));
        counters.gcs++;
        processor->gcElemRuntime();
        processor->pruneSharedResources();
        tickUntil([&] { return loaderPool.getNumJobs() == 0; }, at(0.98));
        // Two rebuilds leave both runtimes the pool keeps empty (the superseded one would still hold this
        // cycle's graph and files), so that what stays is what the cycle leaked.
        for (int i = 0; i < 2; ++i) {
            rebuild();
            const std::uint64_t adopted = audio->blocks + 2;  // the audio thread takes a new runtime at its next block
            tickUntil([&] { return audio->blocks >= adopted; }, Clock::now() + 5s);
        }
        korvex::webview::Browser::waitUntilAllClosed();
        tickUntil(at(1.0));
        quiet = false;
        Usage usage = measureAll();
        const std::string threads = describeThreads(usage);
        usage.threadNames.clear();
        if (cycle == warmupCycleCount - 1)
            warmupThreads = threads;
        else if (cycle >= warmupCycleCount && threads != warmupThreads && threadChanges.size() < 10)
            threadChanges.push_back(std::to_string(usage.threads) + " threads at the end of cycle " + std::to_string(cycle) + " (" +
                                    threads + "), after warm-up " + warmupThreads);
        samples.push_back({seconds(), cycle, "closed", std::move(usage)});
        print(samples.back());
    }

    // Runs the message loop and a batch every 16 ms until the time, or until done() holds.
    void tickUntil(Clock::time_point deadline) { tickUntil([] { return false; }, deadline); }
    void tickUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        while (! done() && Clock::now() < deadline) {
            korvex::webview::runMessageLoopUntil(done, std::min(deadline, nextTick));
            if (Clock::now() >= nextTick) {
                tick();
                nextTick = std::max(nextTick + batchInterval, Clock::now());
            }
        }
    }

    void tick()
    {
        ++ticks;
        if (quiet)
            return;
        const auto keys = loadedKeys();
        if (! graphs.hasGraph() || ticks % ticksPerGraph == 0) {
            if (graphs.pick(0, 3) == 0)
                processor->restartTransport();
            apply(graphs.newGraph(keys));
        } else {
            apply(graphs.change(keys));
        }
        if (ticks % ticksPerGc == 0) {
            processor->gcElemRuntime();
            counters.gcs++;
        }
    }

    void apply(const std::string& batch)
    {
        counters.batches++;
        try {
            if (const int code = processor->applyInstructions(batch); code != 0)
                fail("batch refused with " + std::to_string(code) + ": " + batch.substr(0, 300));
        } catch (const std::exception& e) {
            fail(std::string("batch threw: ") + e.what());
        }
    }

    std::vector<std::string> loadedKeys()
    {
        std::vector<std::string> keys;
        for (const auto& file : files)
            for (const std::string& key : {file.key, "page-" + file.key})
                if (file.loads && processor->hasSharedResource(key))
                    keys.push_back(key);
        return keys;
    }

    void rebuild()
    {
        processor->rebuildElemRuntime();
        graphs.forget();
        counters.rebuilds++;
    }

    void fail(const std::string& error)
    {
        counters.batchErrors++;
        if (counters.firstError.empty())
            counters.firstError = error;
    }

    // Loads through the loader's job on a pool of our own, as the page's call does without a window.
    void loadDirectly()
    {
        for (const auto& file : files) {
            korvex::BindingValue arguments = korvex::BindingValue::array({file.url, file.key});
            korvex::startAudioResourceLoad(arguments, loadCompletion(file.loads), *processor, loaderPool,
                                           juce::Component::SafePointer<juce::Component>(&loaderOwner));
        }
    }

    korvex::BindingCompletion loadCompletion(bool shouldLoad)
    {
        return [this, shouldLoad](const korvex::BindingValue& result, const std::string& error) {
            const bool loaded = error.empty() && result == true;
            (loaded == shouldLoad ? (loaded ? counters.loadsOk : counters.loadsRefused) : counters.loadsWrong)++;
        };
    }

    // Page calls -----------------------------------------------------------------------------------------

    korvex::IntegrationAudioProcessorEditor* openedEditor()
    {
        return dynamic_cast<korvex::IntegrationAudioProcessorEditor*>(editor.get());
    }

    void openEditor()
    {
        counters.editorOpenings++;
        pageUp = false;
        pageCallsInFlight = std::make_shared<std::uint64_t>(0);
        editor.reset(processor->createEditor());  // as a host opens the plug-in window
        if (openedEditor() == nullptr || ! openedEditor()->getWebView().hasBrowser()) {
            counters.editorFailures++;  // the browser missed the editor's start-up budget
        }
    }

    bool pageIsUp()
    {
        if (pageUp)
            return true;
        auto* opened = openedEditor();
        if (opened == nullptr || ! opened->getWebView().hasBrowser())
            return true;  // nothing to wait for
        if (Clock::now() >= nextPageProbe) {
            nextPageProbe = Clock::now() + 250ms;
            opened->getWebView().evaluateScript("document.readyState === 'complete' && typeof window.__loadAudioResource__ === 'function'",
                                                [this, alive = std::weak_ptr<bool>(lifetime)](const Json& value, const std::string&) {
                                                    if (alive.lock() && value == true)
                                                        pageUp = true;
                                                });
        }
        return false;
    }

    // Runs an expression in the page and counts whether its promise ends as expected.
    void callPage(const std::string& expression, const Json& expected)
    {
        auto* opened = openedEditor();
        if (opened == nullptr || ! pageUp)
            return;
        counters.pageCalls++;
        ++*pageCallsInFlight;
        const std::string script = "(" + expression + ").catch(error => 'rejected: ' + error)";
        opened->getWebView().getBrowserPage()->sendCommand(
            "Runtime.evaluate", {{"expression", script}, {"awaitPromise", true}, {"returnByValue", true}},
            [this, expected, inFlight = pageCallsInFlight, alive = std::weak_ptr<bool>(lifetime)](const Json& result, const std::string& error) {
                --*inFlight;
                if (! alive.lock())
                    return;
                const Json value = result.is_object() ? result.value("/result/value"_json_pointer, Json()) : Json();
                if (! error.empty() || value != expected)
                    fail("page call answered " + value.dump() + (error.empty() ? "" : " (" + error + ")"));
            });
    }

    // Loads through the page: the page's call, the editor's binding and its worker pool.
    void loadThroughPage()
    {
        for (const auto& file : files)
            callPage("window.__loadAudioResource__(" + Json(file.url).dump() + ", " + Json("page-" + file.key).dump() + ")",
                     file.loads ? Json(true) : Json(std::string("rejected: ") + (file.key == "missing" ? korvex::localAssetError : korvex::decodeError)));
    }

    // Credentials: writes and reads back a few identities on a worker, a secret too long, a name never
    // stored.
    void roundTripCredentials()
    {
        std::vector<std::string> stored;
        for (int i = 0; i < 3; ++i) {
            std::string secret(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 2560)(secrets)), '\0');
            for (char& c : secret)
                c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(secrets));
            stored.push_back(std::move(secret));
        }
        loaderPool.addJob([this, stored = std::move(stored), alive = std::weak_ptr<bool>(lifetime)] {
            if (! alive.lock())
                return;
            std::uint64_t ok = 0, wrong = 0;
            for (std::size_t i = 0; i < stored.size(); ++i) {
                const std::string user = "soak-user-" + std::to_string(i);
                korvex::CredentialError error;
                korvex::writeCredential("com.korvex.soak", "account", user, stored[i], error);
                const bool written = error.errorKind == korvex::CredentialError::none;
                const std::string read = korvex::readCredential("com.korvex.soak", "account", user, error);
                (written && error.errorKind == korvex::CredentialError::none && read == stored[i] ? ok : wrong)++;
            }
            korvex::CredentialError error;
            korvex::writeCredential("com.korvex.soak", "account", "too-long", std::string(korvex::maxCredentialBytes + 1, 'x'), error);
            (error.errorKind == korvex::CredentialError::secretTooLong ? ok : wrong)++;
            korvex::readCredential("com.korvex.soak", "account", "never-stored", error);
            (error.errorKind == korvex::CredentialError::notFound ? ok : wrong)++;
            counters.credentialsOk += ok;
            counters.credentialsWrong += wrong;
        });
    }

    // Figures ---------------------------------------------------------------------------------------------

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    Usage measureAll()
    {
        Usage usage = measure();
        usage.observers = processor->getEventBus()->countObservers("javascript-eval-requested");
        usage.runtimes = processor->getRuntimePool().size();
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder / "profile", error), end; it != end; it.increment(error))
            if (it->is_regular_file(error))
                usage.profileMiB += static_cast<double>(it->file_size(error)) / (1024.0 * 1024.0);
        return usage;
    }

    void print(const Sample& sample)
    {
        const std::uint64_t errors = counters.batchErrors + counters.loadsWrong + counters.credentialsWrong + audio->nonFiniteBlocks;
        std::printf("%8.1f %5d %-7s %9.1f %9.3f %7zu %4zu %7zu %7zu %7llu %6llu %5llu %5llu %5llu %6llu\n", sample.seconds, sample.cycle,
                    sample.phase, sample.usage.residentMiB, sample.usage.heapMiB, sample.usage.threads, sample.usage.descriptors,
                    sample.usage.browserProcesses, sample.usage.zombies, static_cast<unsigned long long>(counters.batches.load()),
                    static_cast<unsigned long long>(counters.loadsOk.load()), static_cast<unsigned long long>(counters.credentialsOk.load()),
                    static_cast<unsigned long long>(counters.editorOpenings.load()), static_cast<unsigned long long>(audio->lateBlocks.load()),
                    static_cast<unsigned long long>(errors));
        std::fflush(stdout);
    }

    int report(int warmupCycles)
    {
        bool passed = true;
        const auto check = [&](bool ok, const std::string& text) {
            std::printf("%s %s\n", ok ? "ok:  " : "FAIL:", text.c_str());
            passed = passed && ok;
        };
        const auto closedOf = [&](int c) {
            for (const auto& s : samples)
                if (s.cycle == c && std::strcmp(s.phase, "closed") == 0)
                    return s;
            return samples.back();
        };
        const Sample base = closedOf(warmupCycles - 1), last = closedOf(cycle);
        const double hours = (last.seconds - base.seconds) / 3600.0;

        std::printf("\nsoak summary: %.0f s, %d cycles, %llu blocks rendered (%llu late), %llu batches, %llu collections, %llu rebuilds,"
                    " %llu prunes, %llu editor openings, %llu loads (%llu refused as they should be), %llu page calls (%llu left"
                    " unanswered by a closing page), %llu credential checks\n",
                    last.seconds, cycle + 1, static_cast<unsigned long long>(audio->blocks.load()),
                    static_cast<unsigned long long>(audio->lateBlocks.load()), static_cast<unsigned long long>(counters.batches.load()),
                    static_cast<unsigned long long>(counters.gcs.load()), static_cast<unsigned long long>(counters.rebuilds.load()),
                    static_cast<unsigned long long>(counters.prunes.load()), static_cast<unsigned long long>(counters.editorOpenings.load()),
                    static_cast<unsigned long long>(counters.loadsOk.load()), static_cast<unsigned long long>(counters.loadsRefused.load()),
                    static_cast<unsigned long long>(counters.pageCalls.load()),
                    static_cast<unsigned long long>(counters.pageCallsUnanswered.load()), static_cast<unsigned long long>(counters.credentialsOk.load()));
        for (const char* phase : {"open", "closed"}) {
            std::size_t threadsLow = SIZE_MAX, threadsHigh = 0, fdsLow = SIZE_MAX, fdsHigh = 0, procsLow = SIZE_MAX, procsHigh = 0;
            for (const auto& s : samples)
                if (s.cycle >= warmupCycles && std::strcmp(s.phase, phase) == 0) {
                    threadsLow = std::min(threadsLow, s.usage.threads), threadsHigh = std::max(threadsHigh, s.usage.threads);
                    fdsLow = std::min(fdsLow, s.usage.descriptors), fdsHigh = std::max(fdsHigh, s.usage.descriptors);
                    procsLow = std::min(procsLow, s.usage.browserProcesses), procsHigh = std::max(procsHigh, s.usage.browserProcesses);
                }
            std::printf("after warm-up, editor %s: threads %zu..%zu, descriptors %zu..%zu, browser processes %zu..%zu\n", phase,
                        threadsLow, threadsHigh, fdsLow, fdsHigh, procsLow, procsHigh);
        }
        const auto describe = [](const Sample& s) {
            char text[400];
            std::snprintf(text, sizeof text, "(%.0f s): resident %.1f MiB, heap %.3f MiB, %zu threads, %zu descriptors, %zu browser processes,"
                          " %zu zombies, %zu page-script observers, %zu pooled runtimes, browser profile %.1f MiB on disk",
                          s.seconds, s.usage.residentMiB, s.usage.heapMiB, s.usage.threads, s.usage.descriptors, s.usage.browserProcesses,
                          s.usage.zombies, s.usage.observers, s.usage.runtimes, s.usage.profileMiB);
            return std::string(text);
        };
        std::printf("first sample %s\n", describe(samples.front()).c_str());
        std::printf("end of warm-up %s\n", describe(base).c_str());
        std::printf("end %s\n", describe(last).c_str());
        if (hours > 0.0)
            std::printf("growth per hour (extrapolated from %.0f s after warm-up): resident %+.1f MiB, heap %+.3f MiB\n",
                        last.seconds - base.seconds, (last.usage.residentMiB - base.usage.residentMiB) / hours,
                        (last.usage.heapMiB - base.usage.heapMiB) / hours);

        for (const auto& s : samples) {
            if (s.cycle < warmupCycles || std::strcmp(s.phase, "closed") != 0)
                continue;
            const std::string at = " at the end of cycle " + std::to_string(s.cycle);
            if (s.usage.descriptors != base.usage.descriptors)
                check(false, std::to_string(s.usage.descriptors) + " descriptors" + at + ", " + std::to_string(base.usage.descriptors) + " after warm-up");
            if (s.usage.browserProcesses != 0)
                check(false, std::to_string(s.usage.browserProcesses) + " browser processes left" + at);
            if (s.usage.observers != base.usage.observers || s.usage.runtimes != base.usage.runtimes)
                check(false, std::to_string(s.usage.observers) + " page-script observers and " + std::to_string(s.usage.runtimes) +
                                 " pooled runtimes" + at + ", " + std::to_string(base.usage.observers) + " and " +
                                 std::to_string(base.usage.runtimes) + " after warm-up");
            if (s.usage.zombies != base.usage.zombies)
                check(false, std::to_string(s.usage.zombies) + " zombies" + at + ", " + std::to_string(base.usage.zombies) + " after warm-up");
        }
        for (const auto& change : threadChanges)
            check(false, change);
        check(passed, "threads, descriptors, zombies, page-script observers and pooled runtimes at every cycle's end equal those at"
                      " the end of warm-up; no browser process left");
        // The straight line through every cycle's end after warm-up, which one noisy sample cannot tilt
        // much: how much the run grew by its slope.
        const auto fittedGrowth = [&](double Usage::*figure) {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const auto& s : samples)
                if (s.cycle >= warmupCycles - 1 && std::strcmp(s.phase, "closed") == 0) {
                    n += 1, sx += s.seconds, sy += s.usage.*figure, sxx += s.seconds * s.seconds, sxy += s.seconds * s.usage.*figure;
                }
            const double spread = n * sxx - sx * sx;
            return spread > 0.0 ? (n * sxy - sx * sy) / spread * (last.seconds - base.seconds) : 0.0;
        };
        const double residentFit = fittedGrowth(&Usage::residentMiB), heapFit = fittedGrowth(&Usage::heapMiB);
        if (hours > 0.0)
            std::printf("growth per hour by the line through every cycle's end after warm-up: resident %+.1f MiB, heap %+.3f MiB\n",
                        residentFit / hours, heapFit / hours);
        const double allowed = options.memoryFloorMiB + options.memoryPerHourMiB * hours;
        char text[200];
        std::snprintf(text, sizeof text, "resident memory grew %+.1f MiB by the line after warm-up (allowed %.1f MiB)", residentFit, allowed);
        check(residentFit <= allowed, text);
        const double heapAllowed = options.heapFloorMiB + options.heapPerHourMiB * hours;
        std::snprintf(text, sizeof text, "heap in use grew %+.3f MiB by the line after warm-up (allowed %.3f MiB)", heapFit, heapAllowed);
        check(heapFit <= heapAllowed, text);
        std::snprintf(text, sizeof text, "resident memory grew %+.1f MiB after warm-up (allowed %.1f MiB)", last.usage.residentMiB - base.usage.residentMiB, allowed);
        check(last.usage.residentMiB - base.usage.residentMiB <= allowed, text);
        std::snprintf(text, sizeof text, "heap in use grew %+.3f MiB after warm-up (allowed %.3f MiB)", last.usage.heapMiB - base.usage.heapMiB,
                      heapAllowed);
        check(last.usage.heapMiB - base.usage.heapMiB <= heapAllowed, text);
        check(counters.batchErrors == 0, std::to_string(counters.batchErrors.load()) + " refused batches or unexpected page answers" +
                                             (counters.firstError.empty() ? "" : " (first: " + counters.firstError + ")"));
        check(audio->nonFiniteBlocks == 0, std::to_string(audio->nonFiniteBlocks.load()) + " blocks with a non-finite sample");
        check(counters.loadsWrong == 0 && counters.loadsOk > 0, std::to_string(counters.loadsWrong.load()) + " loads that ended otherwise than they should");
        check(counters.credentialsWrong == 0 && counters.credentialsOk > 0,
              std::to_string(counters.credentialsWrong.load()) + " credential round trips that ended otherwise than they should");
        // A loaded machine can make the browser miss the editor's start-up budget now and then: timing, not
        // a leak; the counts above show whether such an opening left anything behind.
        check(counters.editorFailures * 4 <= counters.editorOpenings,
              std::to_string(counters.editorFailures.load()) + " of " + std::to_string(counters.editorOpenings.load()) +
                  " editors without a browser or a loaded page (at most a quarter allowed)");
        std::printf("%s\n", passed ? "soak: PASSED" : "soak: FAILED");
        return passed ? 0 : 1;
    }

    const Options options;
    const fs::path folder;
    const std::vector<AudioFile> files;
    GraphMaker graphs;
    std::mt19937 secrets;
    Counters counters;
    std::shared_ptr<bool> lifetime = std::make_shared<bool>(true);  // answers that arrive after the run find it expired
    std::shared_ptr<std::uint64_t> pageCallsInFlight = std::make_shared<std::uint64_t>(0);  // the open page's

    std::unique_ptr<korvex::IntegrationAudioProcessor> processor;
    juce::ThreadPool loaderPool {2};
    juce::Component loaderOwner;  // the direct loads' owner, as the editor is for the page's
    std::optional<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    Clock::time_point start, nextTick = Clock::now(), nextPageProbe = Clock::now();
    std::uint64_t ticks = 0;
    int cycle = 0;
    bool quiet = false, pageUp = false;
    std::vector<Sample> samples;
    int warmupCycleCount = 1;
    std::string warmupThreads;
    std::vector<std::string> threadChanges;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("missing value after " + name);
        const char* value = argv[++i];
        if (name == "--seconds")
            options.seconds = std::stod(value);
        else if (name == "--cycle-seconds")
            options.cycleSeconds = std::stod(value);
        else if (name == "--warmup-seconds")
            options.warmupSeconds = std::stod(value);
        else if (name == "--seed")
            options.seed = static_cast<unsigned>(std::stoul(value));
        else if (name == "--memory-floor")
            options.memoryFloorMiB = std::stod(value);
        else if (name == "--memory-per-hour")
            options.memoryPerHourMiB = std::stod(value);
        else if (name == "--heap-floor")
            options.heapFloorMiB = std::stod(value);
        else if (name == "--heap-per-hour")
            options.heapPerHourMiB = std::stod(value);
        else if (name == "--fixtures")
            options.fixtures = value;
        else if (name == "--skip-cleanup")
            options.skipCleanup = std::string(value) == "1";
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (! (options.cycleSeconds >= 5.0) || ! (options.seconds >= options.cycleSeconds))
        throw std::invalid_argument("--cycle-seconds must be at least 5 and --seconds at least one cycle");
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    // Only ever the keyring of a private session: start again inside one.
    const char* privateHome = std::getenv("KORVEX_TEST_KEYRING_HOME");
    const char* home = std::getenv("HOME");
    if (privateHome == nullptr || home == nullptr || std::strcmp(privateHome, home) != 0) {
        std::vector<char*> arguments {const_cast<char*>(KORVEX_WITH_KEYRING)};
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        ::execv(KORVEX_WITH_KEYRING, arguments.data());
        std::perror("cannot start with-keyring.sh");
        return 2;
    }

    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex_soak: %s\n", e.what());
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::string pattern = (fs::temp_directory_path() / "korvex-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("korvex_soak: cannot create a temporary folder");
        return 2;
    }
    const fs::path folder = pattern;
    int status = 1;
    try {
        Soak soak(options, folder);
        status = soak.run();
        if (options.skipCleanup) {
            std::fflush(stdout);
            ::_exit(status);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex_soak: %s\n", e.what());
    }
    fs::remove_all(folder);
    return status;
}
