// Every node whose behaviour does not hang on block boundaries gives the same samples whether a
// render runs in one block, sample by sample, or in random splits.

#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

namespace {

// 8 kHz places half the sample rate at 4000, above the top of the frequency sweep built below.
constexpr double sampleRate = 8000.0;
// 1024 exceeds the 700-frame length, so a single block can hold the whole render.
constexpr int blockSize = 1024;
constexpr std::size_t length = 700;

// One Signal per node input, in input order; numOutputs is how many of the node's outputs become
// roots and are compared.
struct Case {
    const char* type;
    js::Object props;
    std::vector<Signal> inputs;
    std::size_t numOutputs = 1;
};

// The key of the time field can be changed: the sparseq case uses "tickTime", while sparseq2
// events use "time".
js::Object event(double time, double value, const char* timeKey = "time")
{
    return js::Object {{timeKey, time}, {"value", value}};
}

// Every case draws on the same deterministic signals, so each split of a case is fed identical
// input.
std::vector<Case> cases()
{
    const Signal trigger = pulses(length, 7, 3);
    const Signal reset = pulses(length, 53, 1, 20);
    const Signal x = noise(length, 11);
    const Signal gate = pulses(length, 90, 50, 5);
    Signal delayLength(length);
    Signal sweep(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The delay length swings between 4.5 and 15.5 samples, well inside the size of 64 given
        // to the delay case. The sweep rises from 50 to 3545 (50 + 5 × 699).
        delayLength[i] = 10.0f + 5.5f * std::sin(static_cast<float>(i) * 0.05f);
        sweep[i] = 50.0f + 5.0f * static_cast<float>(i);
    }
    // Events at ticks 0, 3 and 7; the sparseq case loops between ticks 1 and 6 and interpolates.
    const js::Array sparse {event(0, 1, "tickTime"), event(3, 2, "tickTime"), event(7, 5, "tickTime")};

    return {
        {"seq", {{"seq", js::Array {1, 2, 3, 4, 5}}}, {trigger, reset}},
        {"seq", {{"seq", js::Array {1, 2, 3}}, {"hold", true}, {"loop", false}, {"offset", 1}}, {trigger, reset}},
        {"seq2", {{"seq", js::Array {1, 2, 3, 4, 5}}, {"offset", 1}}, {trigger, reset}},
        {"sparseq", {{"seq", sparse}, {"loop", js::Array {1, 6}}, {"interpolate", 1}, {"tickInterval", 0.002}}, {trigger, reset}},
        {"sparseq2", {{"seq", js::Array {event(0.5, 1), event(2, 3), event(5, -1)}}, {"interpolate", 1}}, {ramp(length, 0.0f, 0.01f)}},
        {"counter", {}, {gate}},
        {"accum", {}, {x, reset}},
        {"latch", {}, {trigger, x}},
        {"maxhold", {{"hold", 1}}, {x, reset}},
        {"rand", {{"seed", 7}}, {}},
        {"delay", {{"size", 64}}, {delayLength, constantSignal(length, 0.5f), x}},
        {"sdelay", {{"size", 37}}, {x}},
        {"z", {}, {x}},
        {"pole", {}, {constantSignal(length, 0.9f), x}},
        {"env", {}, {constantSignal(length, 0.9f), constantSignal(length, 0.99f), x}},
        {"biquad", {}, {constantSignal(length, 0.2f), constantSignal(length, 0.4f), constantSignal(length, 0.2f),
                        constantSignal(length, -0.3f), constantSignal(length, 0.1f), x}},
        {"prewarp", {}, {sweep}},
        {"mm1p", {{"mode", "highpass"}}, {constantSignal(length, 0.3f), x}},
        {"svf", {{"mode", "bandpass"}}, {sweep, constantSignal(length, 2.0f), x}},
        {"svfshelf", {{"mode", "bell"}}, {sweep, constantSignal(length, 2.0f), constantSignal(length, 6.0f), x}},
        {"sample", {{"path", "buffer"}, {"mode", "loop"}, {"startOffset", 3}}, {gate, constantSignal(length, 0.75f)}},
        {"table", {{"path", "buffer"}}, {ramp(length, -0.1f, 0.002f)}},
        {"mc.table", {{"path", "buffer"}}, {ramp(length, -0.1f, 0.002f)}, 2},
        {"blepsaw", {}, {constantSignal(length, 440.0f)}},
        {"blepsquare", {}, {constantSignal(length, 440.0f)}},
        {"bleptriangle", {}, {constantSignal(length, 440.0f)}},
        {"meter", {}, {x}},
        {"scope", {}, {x}},
        {"snapshot", {}, {trigger, x}},
        {"capture", {}, {gate, x}},
    };
}

}  // namespace

TEST(BlockSplits, NodesGiveTheSameOutputInOneBlockSampleBySampleAndInRandomSplits)
{
    for (const Case& c : cases()) {
        // Every failure inside this iteration is tagged with the node type and its serialised
        // props.
        SCOPED_TRACE(std::string(c.type) + " " + js::serialize(c.props));
        // A fresh runtime is built for each render, so each way of splitting starts from the same
        // initial state.
        auto makeRuntime = [&] {
            auto runtime = std::make_unique<Runtime>(sampleRate, blockSize);
            // A two-channel, 50-frame resource named "buffer", read by the sample, table and
            // mc.table cases.
            addResource(*runtime, "buffer", {ramp(50, 1.0f), ramp(50, -1.0f, -1.0f)});
            GraphBatch graph;
            std::vector<Output> inputs;
            for (std::size_t k = 0; k < c.inputs.size(); ++k)
                inputs.push_back(graph.input(static_cast<int>(k)));
            const NodeId node = graph.node(c.type, c.props, inputs);
            // Output k of the node goes to root k, so multi-output nodes such as mc.table are
            // compared channel by channel.
            for (std::size_t out = 0; out < c.numOutputs; ++out)
                graph.root({node, static_cast<int>(out)}, static_cast<int>(out));
            graph.applyTo(*runtime);
            return runtime;
        };
        const auto whole = expectSameInEverySplit(makeRuntime, length, c.inputs, c.numOutputs);
        // A node that renders silence would pass trivially.
        EXPECT_TRUE(std::any_of(whole[0].begin(), whole[0].end(), [](float v) { return v != 0.0f; })) << "silent";
    }
}
