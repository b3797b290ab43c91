// Render cost per block at 48 kHz / 512 frames: an empty runtime, and 256 sine oscillators (phasor into
// sin) summed into one root, next to a hand-written loop doing the same arithmetic in the same run.

#include <elem/Json.h>
#include <elem/Runtime.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numOscillators = 256;

// Oscillator 0 runs at 55 Hz and each next one 3.7 Hz higher, so oscillator 255 runs at 998.5 Hz.
float frequencyOf(int i) { return 55.0f + 3.7f * static_cast<float>(i); }

std::string oscillatorGraph()
{
    // Node 1 is the root on channel 0 and node 2 the add feeding it; ids 3 to 9 stay unused.
    std::string batch = R"([[0, 1, "root"], [3, 1, "channel", 0], [3, 1, "fadeInMs", 0], [0, 2, "add"], [2, 1, 2, 0])";
    for (int i = 0; i < numOscillators; ++i) {
        // Each oscillator takes three consecutive ids from 10: oscillator 2 uses 16, 17 and 18,
        // and the last uses 775 to 777, so no id clashes with nodes 1 and 2.
        const std::string c = std::to_string(10 + 3 * i), p = std::to_string(11 + 3 * i), s = std::to_string(12 + 3 * i);
        batch += ", [0, " + c + ", \"const\"], [3, " + c + ", \"value\", " + std::to_string(frequencyOf(i)) + "]";
        batch += ", [0, " + p + ", \"phasor\"], [2, " + p + ", " + c + ", 0]";
        batch += ", [0, " + s + ", \"sin\"], [2, " + s + ", " + p + ", 0], [2, 2, " + s + ", 0]";
    }
    // Closes with the same two commands the empty runtime applies on its own.
    return batch + ", [4, [1]], [5]]";
}

// Times each block itself, beside the library's timing, to keep the worst block in microseconds;
// the runtime gets no inputs and two output channels.
void renderBlocks(benchmark::State& state, elem::Runtime& runtime)
{
    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[] = {left.data(), right.data()};
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runtime.process(nullptr, 0, outputs, 2, blockSize, nullptr);
        benchmark::DoNotOptimize(left.data());
        worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["worst_us"] = worst;
    // An inverted rate of samples rendered gives time per sample: 1000 blocks of 512 in 0.1 s give
    // about 195 ns per sample.
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * blockSize,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EmptyRuntime(benchmark::State& state)
{
    elem::Runtime runtime(sampleRate, blockSize);
    // No roots, so process measures only the runtime's own per-block overhead.
    runtime.applyInstructions(elem::js::parseJSON("[[4, []], [5]]").getArray());
    renderBlocks(state, runtime);
}

void OscillatorGraph(benchmark::State& state)
{
    elem::Runtime runtime(sampleRate, blockSize);
    // A rejected graph marks the run as failed, and the library then runs no iterations of the
    // loop in renderBlocks.
    if (runtime.applyInstructions(elem::js::parseJSON(oscillatorGraph()).getArray()) != 0)
        state.SkipWithError("graph rejected");
    renderBlocks(state, runtime);
}

// The same per-sample work as the graph: each oscillator fills a frequency buffer, steps a float phase
// (with the same wrap), takes its sine into a buffer of its own, and the buffers are summed.
void HandWrittenOscillators(benchmark::State& state)
{
    // Phases persist across iterations as a phasor's state does; period is one sample, 1/48000 s.
    std::vector<float> phases(numOscillators, 0.0f);
    std::vector<float> frequency(blockSize), phase(blockSize), sine(blockSize), sum(blockSize);
    const float period = static_cast<float>(1.0 / sampleRate);
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int o = 0; o < numOscillators; ++o) {
            std::fill(frequency.begin(), frequency.end(), frequencyOf(o));
            float p = phases[static_cast<std::size_t>(o)];
            for (int n = 0; n < blockSize; ++n) {
                // The phase is stored before stepping, so sample n uses the phase at its start.
                phase[static_cast<std::size_t>(n)] = p;
                const float next = p + frequency[static_cast<std::size_t>(n)] * period;
                // Wraps into [0, 1): from 0.99 at 998.5 Hz the next value is about 1.0108, which
                // becomes 0.0108.
                p = next - std::floor(next);
            }
            phases[static_cast<std::size_t>(o)] = p;
            for (int n = 0; n < blockSize; ++n)
                sine[static_cast<std::size_t>(n)] = std::sin(phase[static_cast<std::size_t>(n)]);
            for (int n = 0; n < blockSize; ++n)
                sum[static_cast<std::size_t>(n)] += sine[static_cast<std::size_t>(n)];
        }
        benchmark::DoNotOptimize(sum.data());
        worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["worst_us"] = worst;
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * blockSize,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(EmptyRuntime);
// MinTime appends "/min_time:1.000" to the run's name, which main looks up.
BENCHMARK(OscillatorGraph)->MinTime(1.0);
BENCHMARK(HandWrittenOscillators)->MinTime(1.0);

// Keeps the mean block time of every run so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints as usual, then keeps each run's adjusted real time per iteration under its full name.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            meanNs[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> meanNs;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // When a filter leaves out either run, the lookup fails and no ratio is printed; 1.2 ms
    // against 1.0 ms would print 1.200x.
    const auto graph = reporter.meanNs.find("OscillatorGraph/min_time:1.000");
    const auto loop = reporter.meanNs.find("HandWrittenOscillators/min_time:1.000");
    if (graph != reporter.meanNs.end() && loop != reporter.meanNs.end())
        std::printf("\n256-oscillator graph / hand-written loop: %.3fx (target: at most 1.1x)\n", graph->second / loop->second);
    benchmark::Shutdown();
    return 0;
}
