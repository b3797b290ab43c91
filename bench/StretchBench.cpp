// Time-stretch processor: quality figures on fixed signals and CPU per block, each side by side with
// Rubber Band's real-time engines (R2, the default, and R3) measured in the same run. Rubber Band is
// here only as the peer to measure against. Then the stretched sequence node ("kxsampleseqstretch")
// in a runtime: its blocks with and without a note start (flush, reset, pre-roll, warm-up) as the node
// runs them, and N loops that start together on a beat at the small buffer sizes people record with.
// Prints figures; never fails on them.
//
// Times are the calling thread's CPU time, not wall-clock time: on a machine shared with builds, a
// block during which the thread was preempted would otherwise show the other processes' work.
//
// The processor's own FFT runs next to FFTW's (its FFT before) at the processor's sizes.
//
//   korvex_stretch_bench [--quick] [--quality] [--fft] [--signal WORD] [--starts-json]
//     --quick: shorter signals and fewer blocks; --quality: the quality table only; --fft: the FFT
//     against FFTW only;
//     --signal WORD: only the signals whose name contains WORD;
//     --starts-json: only the loops starting together, one JSON object per line

#include "StretchBenchFft.h"
#include "StretchBenchSignals.h"

#include "stretch/TimeStretchProcessor.h"

#include <elem/Json.h>
#include <elem/Runtime.h>
#include <elem/SharedResource.h>
#include <engine/StereoSampleSeqNode.h>
#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <ctime>
#include <vector>

using namespace korvex::stretch;
using namespace korvex::stretch::bench;

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;

// CPU time of this thread, in microseconds.
double threadMicros()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// One engine, driven the way a host drives it: fixed output blocks of 512 frames.
class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* name() const = 0;
    // Starts a fresh stream; stretch = output length / input length.
    virtual void start(double stretch, double transpose) = 0;
    // Writes one output block; `source` yields the input frames it asks for.
    virtual void block(const Channels& input, long& read, Channels& output, long at) = 0;
    // Output frames to drop so that output frame 0 lines up with input frame 0.
    virtual long delay() const = 0;
};

void copyInput(const Channels& input, long from, int count, std::vector<std::vector<float>>& scratch)
{
    for (std::size_t c = 0; c < input.size(); ++c) {
        scratch[c].resize(static_cast<std::size_t>(std::max(count, 1)));
        for (int i = 0; i < count; ++i) {
            const long at = from + i;
            scratch[c][static_cast<std::size_t>(i)] = at >= 0 && at < static_cast<long>(input[c].size()) ? input[c][static_cast<std::size_t>(at)] : 0.0f;
        }
    }
}

class OurEngine final : public Engine {
public:
    OurEngine() { processor.configure(2, TimeStretchProcessor::blockFramesFor(sampleRate), TimeStretchProcessor::intervalFramesFor(sampleRate)); }
    const char* name() const override { return "ours"; }
    void start(double s, double transpose) override
    {
        processor.reset();
        processor.setTransposeFactor(transpose);
        stretch = s;
        carry = 0.0;
    }
    void block(const Channels& input, long& read, Channels& output, long at) override
    {
        const double wanted = blockFrames / stretch + carry;
        const auto m = static_cast<int>(wanted);
        carry = wanted - m;
        copyInput(input, read, m, scratch);
        const float* in[2] = { scratch[0].data(), scratch[1].data() };
        float* out[2] = { output[0].data() + at, output[1].data() + at };
        processor.process(in, m, out, blockFrames);
        read += m;
    }
    long delay() const override { return std::lround(processor.inputLatency() * stretch + processor.outputLatency()); }

    TimeStretchProcessor processor;

private:
    double stretch = 1.0;
    double carry = 0.0;
    std::vector<std::vector<float>> scratch{ 2 };
};

class RubberBandEngine final : public Engine {
public:
    explicit RubberBandEngine(bool finer) : finer(finer) {}
    const char* name() const override { return finer ? "R3" : "R2"; }
    void start(double s, double transpose) override
    {
        using RB = RubberBand::RubberBandStretcher;
        stretcher = std::make_unique<RB>(static_cast<std::size_t>(sampleRate), 2,
            RB::OptionProcessRealTime | (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster), s, transpose);
        stretcher->setMaxProcessSize(8192);
        pad = static_cast<long>(stretcher->getPreferredStartPad());
        startDelay = static_cast<long>(stretcher->getStartDelay());
        padded = false;
    }
    void block(const Channels& input, long& read, Channels& output, long at) override
    {
        if (! padded) {
            // Its documented start-up: feed the preferred pad of silence, drop the start delay.
            copyInput(input, -pad, static_cast<int>(pad), scratch);
            const float* in[2] = { scratch[0].data(), scratch[1].data() };
            stretcher->process(in, static_cast<std::size_t>(pad), false);
            padded = true;
        }
        while (stretcher->available() < blockFrames) {
            const auto need = std::max<std::size_t>(stretcher->getSamplesRequired(), 64);
            copyInput(input, read, static_cast<int>(need), scratch);
            const float* in[2] = { scratch[0].data(), scratch[1].data() };
            stretcher->process(in, need, false);
            read += static_cast<long>(need);
        }
        float* out[2] = { output[0].data() + at, output[1].data() + at };
        stretcher->retrieve(out, blockFrames);
    }
    long delay() const override { return startDelay; }

private:
    bool finer;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    long pad = 0;
    long startDelay = 0;
    bool padded = false;
    std::vector<std::vector<float>> scratch{ 2 };
};

// The whole signal through one engine, trimmed so that output frame t belongs to input t / stretch.
Channels render(Engine& engine, const Channels& input, double stretch, double transpose)
{
    engine.start(stretch, transpose);
    const auto length = static_cast<long>(static_cast<double>(input[0].size()) * stretch);
    const long total = (length + engine.delay() + 2 * 6000) / blockFrames * blockFrames + blockFrames;
    Channels output(2, std::vector<float>(static_cast<std::size_t>(total)));
    long read = 0;
    for (long at = 0; at + blockFrames <= total; at += blockFrames)
        engine.block(input, read, output, at);
    Channels aligned(2);
    for (int c = 0; c < 2; ++c)
        aligned[static_cast<std::size_t>(c)].assign(output[static_cast<std::size_t>(c)].begin() + engine.delay(),
            output[static_cast<std::size_t>(c)].begin() + engine.delay() + length);
    return aligned;
}

struct Timing {
    double mean = 0, p99 = 0, worst = 0;
};

Timing summarise(std::vector<double> times)
{
    Timing t;
    if (times.empty())
        return t;
    for (const double v : times)
        t.mean += v;
    t.mean /= static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    t.p99 = times[times.size() * 99 / 100];
    t.worst = times.back();
    return t;
}

Timing timeBlocks(Engine& engine, const Channels& input, double stretch, int blocks)
{
    engine.start(stretch, 1.0);
    Channels output(2, std::vector<float>(blockFrames));
    std::vector<double> times;
    long read = 0;
    for (int b = 0; b < blocks; ++b) {
        const double begin = threadMicros();
        engine.block(input, read, output, 0);
        times.push_back(threadMicros() - begin);
    }
    // The first second warms caches and fills the engines' latency; it is not steady playback.
    times.erase(times.begin(), times.begin() + std::min<long>(94, static_cast<long>(times.size()) / 4));
    return summarise(std::move(times));
}

struct NodeTiming {
    Timing regular;  // blocks without a note start
    Timing starts;   // blocks with one
};

// "kxsampleseqstretch" playing `music` (recorded at 120 BPM) at 100 BPM with a note-on every half beat,
// each cutting the one before, in 512-frame blocks of a runtime.
NodeTiming timeNode(const Channels& music, int blocks)
{
    elem::Runtime runtime(sampleRate, blockFrames);
    korvex::registerSystemNodeTypes(runtime);
    const elem::BufferView views[] = { { music[0].data(), music[0].size() }, { music[1].data(), music[1].size() } };
    runtime.getSharedResources().add("music", std::make_shared<elem::AudioBufferResource>(views));
    // Note-ons a little after each half beat, so that none falls on a block boundary.
    constexpr double spacing = 0.5, lag = 0.013;
    std::string seq = "[";
    for (int k = 0; k < 255; ++k)
        seq += (k ? ", " : "") + std::string("{\"time\": ") + std::to_string(k * spacing + lag) + ", \"value\": 1}";
    seq += "]";
    const std::string batch = R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "kxsampleseqstretch"], [3, 3, "path", "music"],
        [3, 3, "sampleBpm", 120], [3, 3, "seq", )" + seq + R"(], [3, 1, "channel", 0], [3, 2, "channel", 1],
        [3, 1, "fadeInMs", 0], [3, 2, "fadeInMs", 0], [2, 1, 3, 0], [2, 2, 3, 1], [4, [1, 2]], [5]])";
    if (runtime.applyInstructions(elem::js::parseJSON(batch).getArray()) != 0) {
        std::printf("  (the node graph was refused)\n");
        return {};
    }

    std::vector<float> left(blockFrames), right(blockFrames);
    float* out[2] = { left.data(), right.data() };
    korvex::TransportContext transport{ 100.0, 0.0, false };
    for (int b = 0; b < 4; ++b)  // the node starts at 120 BPM: its switch to 100 happens while stopped
        runtime.process(nullptr, 0, out, 2, blockFrames, &transport);
    transport.playing = true;

    const double beatsPerBlock = blockFrames / sampleRate * transport.bpm / 60.0;
    std::vector<double> regular, starts;
    for (int b = 0; b < blocks; ++b) {
        const double from = transport.positionBeats;
        const bool noteStarts = std::floor((from + beatsPerBlock - lag) / spacing) > std::floor((from - lag) / spacing);
        const double begin = threadMicros();
        runtime.process(nullptr, 0, out, 2, blockFrames, &transport);
        const double took = threadMicros() - begin;
        transport.positionBeats += beatsPerBlock;
        if (b >= 94)  // the first second warms caches
            (noteStarts ? starts : regular).push_back(took);
    }
    return { summarise(regular), summarise(starts) };
}

struct StartsFigures {
    double worstFraction = 0;            // the costliest block, over the block period
    double meanFraction = 0;             // the mean block, over the block period
    double worstStartOverRegular = 0;    // the costliest block holding a start, over the mean regular block
};

// `loops` "kxsampleseqstretch" nodes in one runtime of `blockSize`-frame blocks, each playing its own
// stereo loop (recorded at 120 BPM) at 100 BPM and started again on every bar, all on the same beat:
// a page previewing a sample pack's drums, bass, keys and pads in time with the host.
// With `allAtOnce`, the same node making every start in the block where it falls, as it did before
// starts were prepared ahead (the reference the tests compare against).
StartsFigures timeLoopsStartingTogether(const Channels& music, int loops, int blockSize, int bars, bool allAtOnce = false)
{
    elem::Runtime runtime(sampleRate, blockSize);
    korvex::registerSystemNodeTypes(runtime);
    runtime.registerNodeType("kxsampleseqstretch.oneblock", [](elem::NodeId id, double rate, int size) {
        auto node = std::make_shared<korvex::StereoSampleSeqNode<float, true>>(id, rate, size);
        node->setPreparesAhead(false);
        return node;
    });
    const std::string type = allAtOnce ? "kxsampleseqstretch.oneblock" : "kxsampleseqstretch";
    // Every loop its own buffer: the music from a different point, so that no two are alike.
    std::vector<Channels> sources(static_cast<std::size_t>(loops));
    for (int k = 0; k < loops; ++k) {
        Channels& source = sources[static_cast<std::size_t>(k)];
        source = music;
        for (auto& channel : source)
            std::rotate(channel.begin(), channel.begin() + static_cast<long>((static_cast<std::size_t>(k) * 17711) % channel.size()), channel.end());
        const elem::BufferView views[] = { { source[0].data(), source[0].size() }, { source[1].data(), source[1].size() } };
        runtime.getSharedResources().add("loop" + std::to_string(k), std::make_shared<elem::AudioBufferResource>(views));
    }
    // Silence for the first bar (the first second warms caches), then a note-on on every bar.
    std::string seq = "[";
    for (int bar = 1; bar <= bars; ++bar)
        seq += (bar > 1 ? ", " : "") + std::string("{\"time\": ") + std::to_string(4 * bar) + ", \"value\": 1}";
    seq += "]";
    std::string batch = R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "add"], [0, 4, "add"], [3, 1, "channel", 0], [3, 2, "channel", 1],
        [3, 1, "fadeInMs", 0], [3, 2, "fadeInMs", 0], [2, 1, 3, 0], [2, 2, 4, 0])";
    for (int k = 0; k < loops; ++k) {
        const std::string id = std::to_string(10 + k);
        batch += R"(, [0, )" + id + R"(, ")" + type + R"("], [3, )" + id + R"(, "path", "loop)" + std::to_string(k) + R"("], [3, )" + id
            + R"(, "sampleBpm", 120], [3, )" + id + R"(, "seq", )" + seq + R"(], [2, 3, )" + id + R"(, 0], [2, 4, )" + id + ", 1]";
    }
    batch += ", [4, [1, 2]], [5]]";
    if (runtime.applyInstructions(elem::js::parseJSON(batch).getArray()) != 0) {
        std::printf("  (the node graph was refused)\n");
        return {};
    }

    std::vector<float> left(static_cast<std::size_t>(blockSize)), right(static_cast<std::size_t>(blockSize));
    float* out[2] = { left.data(), right.data() };
    korvex::TransportContext transport{ 100.0, 0.0, false };
    const int stoppedBlocks = static_cast<int>(sampleRate / blockSize) / 2;  // the tempo settles while stopped
    for (int b = 0; b < stoppedBlocks; ++b)
        runtime.process(nullptr, 0, out, 2, static_cast<std::size_t>(blockSize), &transport);
    transport.playing = true;

    const double beatsPerBlock = blockSize / sampleRate * transport.bpm / 60.0;
    const double period = blockSize / sampleRate * 1e6;
    std::vector<double> all;
    std::vector<double> regular;
    double worstStart = 0.0;
    while (transport.positionBeats < 4.0 * (bars + 1)) {
        // The block that takes a bar's note-on: it holds the bar, or the bar lies within the node's
        // event tolerance of its first frame (one just after its end is taken by the next block).
        const double from = transport.positionBeats;
        const double bar = std::ceil((from - 1e-6) / 4.0) * 4.0;
        const bool start = bar >= 4.0 && bar <= 4.0 * bars && bar < from + beatsPerBlock - 1e-6;
        const double begin = threadMicros();
        runtime.process(nullptr, 0, out, 2, static_cast<std::size_t>(blockSize), &transport);
        const double took = threadMicros() - begin;
        transport.positionBeats += beatsPerBlock;
        if (from < 2.0)  // the first half bar warms caches
            continue;
        all.push_back(took);
        if (start)
            worstStart = std::max(worstStart, took);
        else
            regular.push_back(took);
    }
    const Timing whole = summarise(all);
    const Timing steady = summarise(regular);
    return { whole.worst / period, whole.mean / period, steady.mean > 0.0 ? worstStart / steady.mean : 0.0 };
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = false, qualityOnly = false, startsJson = false, fftOnly = false;
    const char* only = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[a], "--starts-json") == 0)
            startsJson = true;
        else if (std::strcmp(argv[a], "--quality") == 0)
            qualityOnly = true;
        else if (std::strcmp(argv[a], "--fft") == 0)
            fftOnly = true;
        else if (std::strcmp(argv[a], "--signal") == 0 && a + 1 < argc)
            only = argv[++a];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--quality] [--fft] [--signal WORD] [--starts-json]\n", argv[0]);
            return 2;
        }
    }
    if (fftOnly) {
        printFftComparison(quick ? 200 : 1000);
        return 0;
    }
    const int frames = static_cast<int>(sampleRate * (quick ? 3.0 : 6.0));
    const auto signals = makeSignals(sampleRate, frames);
    // One stereo stream of drums and chord, the stream every timing below plays.
    Channels music = signals[2].audio;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < music[static_cast<std::size_t>(c)].size(); ++i)
            music[static_cast<std::size_t>(c)][i] = 0.6f * music[static_cast<std::size_t>(c)][i] + 0.4f * signals[3].audio[static_cast<std::size_t>(c)][i];

    const int loopCounts[] = { 1, 4, 8, 16 };
    const int bufferSizes[] = { 64, 128, 256, 512 };
    const int bars = quick ? 2 : 4;
    if (startsJson) {
        for (const int loops : loopCounts)
            for (const int size : bufferSizes) {
                const StartsFigures f = timeLoopsStartingTogether(music, loops, size, bars);
                std::printf("{\"loops\": %d, \"blockSize\": %d, \"worstFraction\": %.4f, \"meanFraction\": %.4f, \"worstStartBlockOverRegular\": %.3f}\n",
                    loops, size, f.worstFraction, f.meanFraction, f.worstStartOverRegular);
                std::fflush(stdout);
            }
        return 0;
    }
    OurEngine ours;
    RubberBandEngine r2(false), r3(true);
    Engine* engines[] = { &ours, &r2, &r3 };

    std::printf("Quality at %.0f Hz, %d-frame blocks, %d s signals. Pitch: median |error| in cents (tonal signals).\n"
                "Onsets: mean |error| in ms after the median offset, misses in brackets (drums). Distance: log-spectral\n"
                "distance in dB to R3's output of the same job (R3 column: R2 to R3, for scale).\n\n",
        sampleRate, blockFrames, frames / static_cast<int>(sampleRate));
    std::printf("%-22s %-14s | %-23s | %-29s | %-17s\n", "signal", "job", "pitch ours / R2 / R3", "onsets ours / R2 / R3", "distance ours / R2");

    struct Job {
        double stretch;
        double semitones;
    };
    const Job jobs[] = { { 0.5, 0 }, { 0.8, 0 }, { 1.25, 0 }, { 2.0, 0 }, { 1, -12 }, { 1, -5 }, { 1, 7 }, { 1, 12 } };
    for (const auto& signal : signals) {
        if (only != nullptr && std::strstr(signal.name, only) == nullptr)
            continue;
        for (const Job job : jobs) {
            const double transpose = std::exp2(job.semitones / 12.0);
            Channels out[3];
            for (int e = 0; e < 3; ++e)
                out[e] = render(*engines[e], signal.audio, job.stretch, transpose);
            char label[32];
            if (job.semitones == 0)
                std::snprintf(label, sizeof label, "stretch %.2f", job.stretch);
            else
                std::snprintf(label, sizeof label, "shift %+g", job.semitones);

            std::string pitch = "-", onsets = "-";
            if (signal.tonal) {
                char text[64];
                std::snprintf(text, sizeof text, "%5.1f / %5.1f / %5.1f",
                    pitchErrorCents(signal.audio[0], out[0][0], job.stretch, transpose, sampleRate),
                    pitchErrorCents(signal.audio[0], out[1][0], job.stretch, transpose, sampleRate),
                    pitchErrorCents(signal.audio[0], out[2][0], job.stretch, transpose, sampleRate));
                pitch = text;
            }
            if (! signal.onsets.empty()) {
                std::vector<double> expected;
                for (const int at : signal.onsets)
                    expected.push_back(at * job.stretch);
                int missed[3];
                double error[3];
                for (int e = 0; e < 3; ++e)
                    error[e] = onsetErrorMs(out[e][0], expected, sampleRate, missed[e]);
                char text[64];
                std::snprintf(text, sizeof text, "%4.1f(%d) / %4.1f(%d) / %4.1f(%d)", error[0], missed[0], error[1], missed[1], error[2], missed[2]);
                onsets = text;
            }
            std::printf("%-22s %-14s | %-23s | %-29s | %5.1f / %5.1f\n", signal.name, label, pitch.c_str(), onsets.c_str(),
                spectralDistanceDb(out[2][0], out[0][0], sampleRate), spectralDistanceDb(out[2][0], out[1][0], sampleRate));
        }
    }

    if (qualityOnly)
        return 0;

    // Speed: the stream stretched from 120 to 100 BPM.
    const int blocks = quick ? 600 : 3000;
    const double stretch = 120.0 / 100.0;
    std::printf("\nCPU time per %d-frame stereo block at %.0f Hz, 120 -> 100 BPM, %d blocks (us of thread CPU time):\n", blockFrames, sampleRate, blocks);
    Timing timing[3];
    for (int e = 0; e < 3; ++e) {
        timing[e] = timeBlocks(*engines[e], music, stretch, blocks);
        std::printf("  %-5s mean %7.1f   p99 %7.1f   worst %7.1f   %6.1f ns/sample\n", engines[e]->name(), timing[e].mean, timing[e].p99,
            timing[e].worst, timing[e].mean * 1000.0 / blockFrames);
    }
    std::printf("  ours / R2: mean %.2fx, worst %.2fx;  ours / R3: mean %.2fx, worst %.2fx\n", timing[0].mean / timing[1].mean,
        timing[0].worst / timing[1].worst, timing[0].mean / timing[2].mean, timing[0].worst / timing[2].worst);

    printFftComparison(quick ? 200 : 1000);

    // The node: steady blocks and blocks with a note start, whose difference is what a note start adds.
    const NodeTiming node = timeNode(music, blocks);
    const double start = node.starts.mean - node.regular.mean;
    const double worstStart = node.starts.worst - node.regular.mean;
    std::printf("\nkxsampleseqstretch in a runtime, the same stream at 100 BPM with a note-on every half beat (us of thread CPU time):\n");
    std::printf("  blocks without a note start: mean %7.1f   p99 %7.1f   worst %7.1f\n", node.regular.mean, node.regular.p99, node.regular.worst);
    std::printf("  blocks with a note start:     mean %7.1f   p99 %7.1f   worst %7.1f\n", node.starts.mean, node.starts.p99, node.starts.worst);
    std::printf("  a block with a note start over one without (its preparation ran in the blocks before): mean %+.1f us, worst %+.1f us\n",
        start, worstStart);

    std::printf("\nLoops starting together on every bar at 100 BPM (block CPU time over the block period; start: the costliest\n"
                "block holding the starts over the mean block without one):\n");
    std::printf("  %-6s %-6s %8s %8s %8s %14s | %-26s\n", "loops", "block", "worst", "mean", "start", "mean / stream",
        "all at once: worst, start");
    double perStreamAt512 = 0.0;
    for (const int loops : loopCounts)
        for (const int size : bufferSizes) {
            const StartsFigures f = timeLoopsStartingTogether(music, loops, size, bars);
            const StartsFigures before = timeLoopsStartingTogether(music, loops, size, bars, true);
            const double perStream = f.meanFraction * size / sampleRate * 1e6 / loops * blockFrames / size;  // us per 512 frames
            if (size == blockFrames && loops == 1)
                perStreamAt512 = perStream;
            std::printf("  %-6d %-6d %7.1f%% %7.1f%% %7.2fx %11.1f us | %7.1f%% %7.2fx\n", loops, size, 100.0 * f.worstFraction,
                100.0 * f.meanFraction, f.worstStartOverRegular, perStream, 100.0 * before.worstFraction, before.worstStartOverRegular);
        }
    std::printf("  one loop, per %d frames, over R2's stream: %.2fx\n", blockFrames, perStreamAt512 / timing[1].mean);

    std::printf("\nTargets: mean <= 0.35x R2 (now %.2fx); worst regular block <= 600 us (now %.1f us, node %.1f us);\n"
                "         note start <= 1500 us (now mean %.1f us, worst %.1f us); pitch and onset errors no worse than R3 (table above);\n"
                "         8 loops starting together in 128-frame blocks: worst block < 50%% of the period, a block with starts <= 3x a\n"
                "         regular one (table above).\n",
        timing[0].mean / timing[1].mean, timing[0].worst, node.regular.worst, start, worstStart);
    return 0;
}
