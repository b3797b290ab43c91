// How many "kxsample" voices and "kxsampleseq" nodes one core renders in real time at 48 kHz / 512,
// next to a hand-written tight loop doing the same reads, interpolation, gain ramp and sum: the
// practical limit. Prints the cost per voice of each and their ratio (target: at most 2x).

#include <elem/Json.h>
#include <elem/Runtime.h>
#include <engine/SystemNodeTypes.h>
#include <plugin/TransportContext.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numVoices = 64;
// Twenty seconds of audio at 48 kHz, 960000 frames.
constexpr std::size_t bufferFrames = 48000 * 20;

// One linear congruential step per sample; the top 24 of 32 bits scaled by 2^24 fall in [0, 1),
// then the shift puts them in [-0.5, 0.5). The same seed gives the same data, so the graphs and
// the tight loops read identical buffers (seed 1 left, 2 right).
std::vector<float> noiseBuffer(unsigned seed)
{
    std::vector<float> data(bufferFrames);
    unsigned s = seed;
    for (auto& v : data) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    return data;
}

std::unique_ptr<elem::Runtime> makeRuntime(const std::string& batch)
{
    auto runtime = std::make_unique<elem::Runtime>(sampleRate, blockSize);
    // Node types are registered and "buf" added before the batch, since the batch names both.
    korvex::registerSystemNodeTypes(*runtime);
    const auto left = noiseBuffer(1), right = noiseBuffer(2);
    const elem::BufferView views[] = {{left.data(), left.size()}, {right.data(), right.size()}};
    runtime->getSharedResources().add("buf", std::make_shared<elem::AudioBufferResource>(views));
    // A rejected batch is only reported; the runtime is still returned and timed.
    if (runtime->applyInstructions(elem::js::parseJSON(batch).getArray()) != 0)
        std::fprintf(stderr, "graph rejected\n");
    return runtime;
}

// numVoices "kxsample" nodes triggered once, each at its own non-integer rate, summed.
std::string sampleGraph()
{
    // Node 3 is a const with no value set, connected as the first input of every voice.
    std::string batch = R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0], [0, 2, "add"], [2, 1, 2, 0], [0, 3, "const"])";
    for (int i = 0; i < numVoices; ++i) {
        // Voice i uses ids 10+2i for the sample node and 11+2i for its rate, so voice 63 uses 136
        // and 137.
        const std::string s = std::to_string(10 + 2 * i), r = std::to_string(11 + 2 * i);
        // Rates run from 0.75 to 0.939, none an integer, so every read is fractional.
        batch += ", [0, " + r + ", \"const\"], [3, " + r + ", \"value\", " + std::to_string(0.75 + 0.003 * i) + "]";
        batch += ", [0, " + s + ", \"kxsample\"], [3, " + s + ", \"path\", \"buf\"], [2, " + s + ", 3, 0], [2, " + s + ", " + r + ", 0]";
        batch += ", [2, 2, " + s + ", 0]";
    }
    return batch + ", [4, [1]], [5]]";
}

// numVoices "kxsampleseq" nodes with one long note, summed per channel.
std::string sequenceGraph()
{
    std::string batch = R"([[0, 1, "root"], [0, 2, "root"], [3, 1, "channel", 0], [3, 2, "channel", 1], [3, 1, "fadeInMs", 0],
        [3, 2, "fadeInMs", 0], [0, 3, "add"], [0, 4, "add"], [2, 1, 3, 0], [2, 2, 4, 0])";
    // Each node is added to add 3 with 0 and to add 4 with 1, the two roots on channels 0 and 1.
    for (int i = 0; i < numVoices; ++i) {
        const std::string s = std::to_string(10 + i);
        batch += ", [0, " + s + ", \"kxsampleseq\"], [3, " + s + ", \"path\", \"buf\"], [3, " + s
               + ", \"seq\", [{\"time\": 0, \"value\": 1}, {\"time\": 100, \"value\": 0}]], [2, 3, " + s + ", 0], [2, 4, " + s + ", 1]";
    }
    return batch + ", [4, [1, 2]], [5]]";
}

void renderGraph(benchmark::State& state, const std::string& batch)
{
    auto runtime = makeRuntime(batch);
    // Positions advance by 512/48000*2, about 0.0213 beats per block (2 beats a second), and wrap
    // to 0 past 90 beats, before the note's time of 100, so each block stays inside the one note;
    // that is about 4219 blocks per lap.
    korvex::TransportContext transport {120.0, 0.0, true};
    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state) {
        runtime->process(nullptr, 0, outputs, 2, blockSize, &transport);
        transport.positionBeats += blockSize / sampleRate * 2.0;
        if (transport.positionBeats > 90.0)
            transport.positionBeats = 0.0;
        benchmark::DoNotOptimize(left.data());
    }
    // Normalised per voice and per sample, so graph and loop compare directly.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize * numVoices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void KxSampleVoices(benchmark::State& state) { renderGraph(state, sampleGraph()); }
void KxSampleSeqNodes(benchmark::State& state) { renderGraph(state, sequenceGraph()); }

// The same work as a "kxsample" voice: fractional read, linear interpolation, one-pole gain, sum.
void TightSampleLoop(benchmark::State& state)
{
    const auto data = noiseBuffer(1);
    std::vector<double> position(numVoices, 0.0);
    std::vector<float> gain(numVoices, 0.0f);
    std::vector<float> out(blockSize);
    // About 0.00208 per sample: the gain covers about 63% of the way to 1 in 480 samples, 10 ms;
    // it starts at 0 and persists across iterations.
    const float smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * sampleRate)));
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (int v = 0; v < numVoices; ++v) {
            const double rate = 0.75 + 0.003 * v;
            double p = position[static_cast<std::size_t>(v)];
            float g = gain[static_cast<std::size_t>(v)];
            for (int n = 0; n < blockSize; ++n) {
                // Wrapping before the read keeps k at most bufferFrames - 2, so k + 1 stays in
                // range.
                if (p >= static_cast<double>(bufferFrames - 1))
                    p = 0.0;
                const auto k = static_cast<std::size_t>(p);
                const float f = static_cast<float>(p - static_cast<double>(k));
                // Linear interpolation: with f = 0.25 the value is a quarter of the way from
                // data[k] to data[k+1].
                out[static_cast<std::size_t>(n)] += ((data[k + 1] - data[k]) * f + data[k]) * g;
                p += rate;
                g += (1.0f - g) * smoothing;
            }
            position[static_cast<std::size_t>(v)] = p;
            gain[static_cast<std::size_t>(v)] = g;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize * numVoices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same work as a "kxsampleseq" voice: integer reads of two channels with a linear gain ramp.
void TightSequenceLoop(benchmark::State& state)
{
    const auto left = noiseBuffer(1), right = noiseBuffer(2);
    std::vector<std::size_t> position(numVoices, 0);
    std::vector<float> outLeft(blockSize), outRight(blockSize);
    for (auto _ : state) {
        std::fill(outLeft.begin(), outLeft.end(), 0.0f);
        std::fill(outRight.begin(), outRight.end(), 0.0f);
        for (int v = 0; v < numVoices; ++v) {
            std::size_t p = position[static_cast<std::size_t>(v)];
            // Restarts when the block would reach the end, so p + n stays below bufferFrames for
            // every n.
            if (p + blockSize >= bufferFrames)
                p = 0;
            float g = 1.0f;
            for (int n = 0; n < blockSize; ++n) {
                outLeft[static_cast<std::size_t>(n)] += left[p + static_cast<std::size_t>(n)] * g;
                outRight[static_cast<std::size_t>(n)] += right[p + static_cast<std::size_t>(n)] * g;
                // g starts at 1, so the min keeps it there; the add and min still cost what a
                // per-sample ramp costs.
                g = std::min(1.0f, g + 1e-9f);
            }
            // Positions persist across iterations, so successive blocks read new data.
            position[static_cast<std::size_t>(v)] = p + blockSize;
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
    }
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize * numVoices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(KxSampleVoices)->MinTime(1.0);
BENCHMARK(TightSampleLoop)->MinTime(1.0);
BENCHMARK(KxSampleSeqNodes)->MinTime(1.0);
BENCHMARK(TightSequenceLoop)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Keyed by the function name alone, so the min_time suffix does not affect the lookups.
        for (const auto& run : runs)
            blockNs[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> blockNs;
};

void printComparison(const RatioReporter& reporter, const char* node, const char* loop, const char* what)
{
    const auto ours = reporter.blockNs.find(node), peer = reporter.blockNs.find(loop);
    if (ours == reporter.blockNs.end() || peer == reporter.blockNs.end())
        return;
    // One block lasts 512/48000 s, about 10,666,667 ns. If 64 voices take 500,000 ns a block, each
    // costs 7812.5 ns and about 1365 fit in real time.
    const double blockDurationNs = blockSize / sampleRate * 1e9;
    std::printf("%s: %.0f per core in real time (tight loop: %.0f); cost per voice %.2fx the tight loop (target: at most 2x)\n", what,
                blockDurationNs / (ours->second / numVoices), blockDurationNs / (peer->second / numVoices), ours->second / peer->second);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // Each comparison prints nothing when a filter left out either of its runs.
    printComparison(reporter, "KxSampleVoices", "TightSampleLoop", "kxsample voices");
    printComparison(reporter, "KxSampleSeqNodes", "TightSequenceLoop", "kxsampleseq nodes");
    benchmark::Shutdown();
    return 0;
}
