#include "RenderHelpers.h"

#include <cmath>

using namespace elem;
using namespace elem::test;

namespace {

constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int processorDelay = 5760;  // the processor's block at 48 kHz: input plus output latency

// A runtime at 48 kHz with a two-second stereo resource "tone" (440 Hz left, 660 Hz right) and one
// node of the given type, its time input in seconds from 0, the onset at time 0, "duration" the
// length of the (stretched) playback in seconds.
std::unique_ptr<Runtime> stretchedSequence(const char* type, js::Object props, std::size_t numOutputs, double duration = 2.0)
{
    props["path"] = "tone";
    props["duration"] = duration;
    props["seq"] = js::Array {js::Object {{"time", 0}, {"value", 1}}};
    auto runtime = std::make_unique<Runtime>(rate, block);
    addResource(*runtime, "tone", {sine(96000, 440.0, rate, 0.5), sine(96000, 660.0, rate, 0.5)});
    GraphBatch graph;
    const NodeId node = graph.node(type, props, {graph.input(0)});
    for (std::size_t c = 0; c < numOutputs; ++c)
        graph.root({node, static_cast<int>(c)}, static_cast<int>(c));
    graph.applyTo(*runtime);
    return runtime;
}

Signal seconds(std::size_t n) { return ramp(n, 0.0f, static_cast<float>(1.0 / rate)); }

// Frequency between two frames from the signal's rising zero crossings.
double frequency(const Signal& x, std::size_t from, std::size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

}  // namespace

// At stretch 1 and no shift the processor passes the voice through, one processor block late.
TEST(StretchedSampleSeq, AtStretchOneItPlaysTheBufferOneProcessorBlockLate)
{
    auto runtime = stretchedSequence("sampleseq2", {}, 1);
    const Signal out = render(*runtime, 24000, {block}, {seconds(24000)})[0];
    const Signal tone = sine(96000, 440.0, rate, 0.5);
    double error = 0.0;
    for (std::size_t i = processorDelay + 1000; i < 24000; ++i)
        error = std::max(error, static_cast<double>(std::abs(out[i] - tone[i - processorDelay])));
    EXPECT_LT(error, 2e-3);
}

// "shift" transposes each channel by its semitones without changing the length.
TEST(StretchedSampleSeq, ShiftTransposesEveryChannel)
{
    struct Case {
        const char* type;
        double semitones;
    };
    for (const Case c : {Case {"sampleseq2", 12.0}, Case {"mc.sampleseq2", -12.0}, Case {"mc.sampleseq2", 7.0}}) {
        const std::size_t outputs = std::string_view(c.type).starts_with("mc.") ? 2 : 1;
        auto runtime = stretchedSequence(c.type, {{"shift", c.semitones}}, outputs);
        const auto out = render(*runtime, 48000, {block}, {seconds(48000)}, outputs);
        const double factor = std::exp2(c.semitones / 12.0);
        EXPECT_NEAR(frequency(out[0], 12000, 48000) / (440.0 * factor), 1.0, 0.005) << c.type << " " << c.semitones;
        if (outputs == 2) {
            EXPECT_NEAR(frequency(out[1], 12000, 48000) / (660.0 * factor), 1.0, 0.005) << c.type << " " << c.semitones;
        }
    }
}

// A shift set between blocks is heard from the next block on, while the voice keeps playing.
TEST(StretchedSampleSeq, AShiftChangeTakesEffectWithoutRestartingTheNote)
{
    auto runtime = stretchedSequence("sampleseq2", {}, 1);
    const Signal before = render(*runtime, 24000, {block}, {seconds(24000)})[0];
    ASSERT_EQ(runtime->getNode(nodeIdAfterInputs(1))->setProperty("shift", 12.0, runtime->getSharedResources()), 0);
    const Signal after = render(*runtime, 24064, {block}, {ramp(24064, 0.5f, static_cast<float>(1.0 / rate))})[0];
    EXPECT_NEAR(frequency(before, 8000, 24000), 440.0, 2.0);
    EXPECT_NEAR(frequency(after, 12000, 24064), 880.0, 4.0);
}

// Reading N / stretch source samples a block, the node slows the sound down or speeds it up without
// changing its pitch. With "duration" the stretched length, the voice stays where the time says.
TEST(StretchedSampleSeq, StretchChangesTheSpeedButNotThePitch)
{
    for (const double stretch : {2.0, 0.5}) {
        auto runtime = stretchedSequence("mc.sampleseq2", {{"stretch", stretch}}, 2, 2.0 * stretch);
        const auto out = render(*runtime, 48000, {block}, {seconds(48000)}, 2);
        EXPECT_NEAR(frequency(out[0], 12000, 48000), 440.0, 440.0 * 0.005) << stretch;
        EXPECT_NEAR(frequency(out[1], 12000, 48000), 660.0, 660.0 * 0.005) << stretch;
    }
    // Half speed: a one-second buffer region lasts two seconds, so the note still sounds at 1.6 s
    // of output and a double-speed one has ended by then (plus the processor's latency).
    auto slow = stretchedSequence("sampleseq2", {{"stretch", 2.0}}, 1, 4.0);
    auto fast = stretchedSequence("sampleseq2", {{"stretch", 0.5}}, 1, 1.0);
    const Signal slowOut = render(*slow, 96000, {block}, {seconds(96000)})[0];
    const Signal fastOut = render(*fast, 96000, {block}, {seconds(96000)})[0];
    auto level = [](const Signal& x, std::size_t from, std::size_t to) {
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        return std::sqrt(sum / static_cast<double>(to - from));
    };
    EXPECT_GT(level(slowOut, 76800, 96000), 0.3);
    EXPECT_LT(level(fastOut, 48000 + 2 * processorDelay, 96000), 0.01);
}
