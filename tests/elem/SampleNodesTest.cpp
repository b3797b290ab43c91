#include "RenderHelpers.h"

#include <limits>

using namespace elem;
using namespace elem::test;

namespace {

// A runtime at 1 kHz with a resource "one-to-ten" (1..10, and -1..-10 on a second channel) and a
// single node of the given type over host inputs.
std::unique_ptr<Runtime> withBuffer(const char* type, const js::Object& props, std::size_t numInputs, std::size_t numOutputs = 1, int blockSize = 64)
{
    auto runtime = std::make_unique<Runtime>(1000.0, blockSize);
    addResource(*runtime, "one-to-ten", {ramp(10, 1.0f), ramp(10, -1.0f, -1.0f)});
    addResource(*runtime, "mono", {ramp(10, 1.0f)});
    addResource(*runtime, "long", {ramp(100, 1.0f)});
    GraphBatch graph;
    std::vector<Output> inputs;
    for (std::size_t k = 0; k < numInputs; ++k)
        inputs.push_back(graph.input(static_cast<int>(k)));
    const NodeId node = graph.node(type, props, inputs);
    for (std::size_t c = 0; c < numOutputs; ++c)
        graph.root({node, static_cast<int>(c)}, static_cast<int>(c));
    graph.applyTo(*runtime);
    return runtime;
}

// The voice gain after k samples of a 10 ms glide from 0 towards 1 at 1 kHz.
double glide(int k)
{
    const double keep = std::exp(-1.0 / 10.0);
    return 1.0 - std::pow(keep, k);
}

}  // namespace

TEST(SampleNodes, SampleFadesInOnATriggerAndStopsAtTheEnd)
{
    auto runtime = withBuffer("sample", {{"path", "one-to-ten"}}, 1);
    const Signal out = render(*runtime, 14, {14}, {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}})[0];
    EXPECT_EQ(out[0], 0.0f);
    for (int n = 1; n <= 10; ++n)
        EXPECT_NEAR(out[n], glide(n - 1) * n, 1e-4) << n;
    EXPECT_EQ(out[11], 0.0f) << "played to the end";

    // Start and stop offsets bound the region; a stop offset past the length plays nothing.
    auto region = withBuffer("sample", {{"path", "one-to-ten"}, {"startOffset", 2.9}, {"stopOffset", 5}}, 1);
    const Signal part = render(*region, 8, {8}, {constantSignal(8, 1)})[0];
    for (int n = 0; n < 3; ++n)
        EXPECT_NEAR(part[n], glide(n) * (3 + n), 1e-4) << n;
    EXPECT_EQ(part[3], 0.0f);
    auto beyond = withBuffer("sample", {{"path", "one-to-ten"}, {"stopOffset", 50}, {"mode", "loop"}}, 1);
    EXPECT_EQ(render(*beyond, 8, {8}, {constantSignal(8, 1)})[0], Signal(8, 0.0f));
}

TEST(SampleNodes, SampleRateInputGateAndLoopModes)
{
    // Rate 2 reads every other sample; rate 0.5 interpolates between them.
    auto fast = withBuffer("sample", {{"path", "one-to-ten"}}, 2);
    const Signal twice = render(*fast, 6, {6}, {constantSignal(6, 1), constantSignal(6, 2)})[0];
    auto slow = withBuffer("sample", {{"path", "one-to-ten"}}, 2);
    const Signal half = render(*slow, 6, {6}, {constantSignal(6, 1), constantSignal(6, 0.5f)})[0];
    for (int n = 0; n < 5; ++n) {
        EXPECT_NEAR(twice[n], glide(n) * (1 + 2 * n), 1e-4) << n;
        EXPECT_NEAR(half[n], glide(n) * (1 + 0.5 * n), 1e-4) << n;
    }
    EXPECT_EQ(twice[5], 0.0f);

    // Gate: a falling edge releases with the same glide.
    auto gated = withBuffer("sample", {{"path", "one-to-ten"}, {"mode", "gate"}}, 1);
    const Signal release = render(*gated, 6, {6}, {{1, 1, 1, 0, 0, 0}})[0];
    const double g3 = glide(3);
    EXPECT_NEAR(release[3], g3 * 4, 1e-4);
    EXPECT_NEAR(release[4], (g3 + (0.0 - g3) * (1.0 - std::exp(-0.1))) * 5, 1e-4);

    // Loop: wraps from the end back to the start offset.
    auto looped = withBuffer("sample", {{"path", "one-to-ten"}, {"mode", "loop"}, {"startOffset", 8}}, 1);
    const Signal loop = render(*looped, 6, {6}, {constantSignal(6, 1)})[0];
    const float looping[] = {9, 10, 9, 10, 9, 10};
    for (int n = 0; n < 6; ++n)
        EXPECT_NEAR(loop[n], glide(n) * looping[n], 1e-4) << n;
}

TEST(SampleNodes, SampleResetAndANewPathSilenceTheVoices)
{
    auto runtime = withBuffer("sample", {{"path", "one-to-ten"}, {"mode", "loop"}}, 1);
    render(*runtime, 400, {64}, {constantSignal(400, 1)});
    runtime->resetAllNodes();
    const Signal fading = render(*runtime, 400, {64}, {constantSignal(400, 1)})[0];
    EXPECT_GT(std::abs(fading[0]), 0.5f);
    EXPECT_EQ(fading[399], 0.0f) << "faded out after reset";

    auto switched = withBuffer("sample", {{"path", "one-to-ten"}}, 1);
    render(*switched, 2, {2}, {{0, 1}});
    ASSERT_EQ(applyBatch(*switched, R"([[3, 2, "path", "mono"]])"), 0);
    EXPECT_EQ(render(*switched, 4, {4}, {constantSignal(4, 1)})[0], Signal(4, 0.0f)) << "silent until the next trigger";
}

TEST(SampleNodes, TablesReadAClampedPositionWithInterpolation)
{
    auto runtime = withBuffer("table", {{"path", "one-to-ten"}}, 1);
    EXPECT_EQ(render(*runtime, 6, {6}, {{0, 0.5f, 1, -3, 7, std::nanf("")}})[0], (Signal {1, 5.5f, 10, 1, 10, 1}));

    auto stereo = withBuffer("mc.table", {{"path", "one-to-ten"}}, 1, 2);
    const auto both = render(*stereo, 2, {2}, {{0, 1}}, 2);
    EXPECT_EQ(both[0], (Signal {1, 10}));
    EXPECT_EQ(both[1], (Signal {-1, -10}));
    auto mono = withBuffer("mc.table", {{"path", "mono"}}, 1, 2);
    EXPECT_EQ(render(*mono, 2, {2}, {{0, 1}}, 2)[1], (Signal {0, 0})) << "a channel the resource lacks is silent";
}

TEST(SampleNodes, SampleSeqStartsAtAnOnsetAndFollowsSeeks)
{
    const js::Object props {{"path", "one-to-ten"}, {"duration", 10}, {"seq", js::Array {js::Object {{"time", 0}, {"value", 1}}}}};
    auto runtime = withBuffer("sampleseq", props, 1);
    const Signal out = render(*runtime, 16, {16}, {ramp(16)})[0];
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(out[i], 0.02 * i * (i + 1), 1e-5) << i;  // 50-sample linear fade-in
    EXPECT_EQ(out[12], 0.0f) << "the buffer has ended";

    // A time that jumps by more than 16 samples' worth re-engages a voice where the time says (50 of
    // 100 is position 49, value 50) while the old voice fades out from where it was.
    const js::Object longProps {{"path", "long"}, {"duration", 100}, {"seq", props.at("seq")}};
    auto seek = withBuffer("sampleseq", longProps, 1, 1, 4);
    render(*seek, 4, {4}, {ramp(4)});
    const Signal afterSeek = render(*seek, 4, {4}, {ramp(4, 50.0f)})[0];
    EXPECT_NEAR(afterSeek[0], 5.0f * 0.08f, 1e-5);
    EXPECT_NEAR(afterSeek[1], 51.0f * 0.02f + 6.0f * 0.06f, 1e-5);
    // A small step forward stays with the playing voice.
    const Signal steady = render(*seek, 4, {4}, {ramp(4, 54.0f)})[0];
    EXPECT_NEAR(steady[0], 54.0f * 0.08f + 9.0f * 0.0f, 1e-5);

    // An offset event fades the playing voice out.
    const js::Object offset {{"path", "one-to-ten"}, {"duration", 100}, {"seq", js::Array {js::Object {{"time", 0}, {"value", 1}}, js::Object {{"time", 4}, {"value", 0}}}}};
    auto stopping = withBuffer("sampleseq", offset, 1, 1, 4);
    render(*stopping, 4, {4}, {ramp(4)});
    const Signal fadingOut = render(*stopping, 4, {4}, {ramp(4, 4.0f)})[0];
    EXPECT_NEAR(fadingOut[0], 5.0f * 0.08f, 1e-5);
    EXPECT_NEAR(fadingOut[1], 6.0f * 0.06f, 1e-5);
}

TEST(SampleNodes, SampleSeqFadesOutWhileItsTimeIsNoNumberAndFollowsItAgainAfter)
{
    // A page's arithmetic can feed NaN or infinity as the time: no voice is placed from it (a NaN
    // read position would be no position at all), the playing one fades out from where it was.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : {nan, inf, -inf}) {
        const js::Object props {{"path", "long"}, {"duration", 100}, {"seq", js::Array {js::Object {{"time", 0}, {"value", 1}}}}};
        auto runtime = withBuffer("sampleseq", props, 1, 1, 4);
        render(*runtime, 4, {4}, {ramp(4)});
        const Signal fading = render(*runtime, 4, {4}, {Signal(4, bad)})[0];
        EXPECT_NEAR(fading[0], 5.0f * 0.08f, 1e-5) << bad;
        EXPECT_NEAR(fading[1], 6.0f * 0.06f, 1e-5) << bad;
        const Signal silent = render(*runtime, 8, {4}, {Signal(8, bad)})[0];
        EXPECT_EQ(silent, Signal(8, 0.0f)) << bad;
        // A number again: a voice starts where the time says (20 of 100 is position 19, value 20).
        const Signal back = render(*runtime, 4, {4}, {ramp(4, 20.0f)})[0];
        EXPECT_NEAR(back[1], 21.0f * 0.02f, 1e-5) << bad;
    }
}

TEST(SampleNodes, StereoSampleSeqFeedsEachOutputFromItsChannelAndSilencesMissingOnes)
{
    const js::Object props {{"path", "one-to-ten"}, {"duration", 10}, {"seq", js::Array {js::Object {{"time", 0}, {"value", 1}}}}};
    auto runtime = withBuffer("mc.sampleseq", props, 1, 2);
    const auto out = render(*runtime, 6, {6}, {ramp(6)}, 2);
    // 8 ms fades at 1 kHz: a step of 0.125 per sample.
    EXPECT_EQ(out[0], (Signal {0, 0.25f, 0.75f, 1.5f, 2.5f, 3.75f}));
    EXPECT_EQ(out[1], (Signal {0, -0.25f, -0.75f, -1.5f, -2.5f, -3.75f}));

    auto mono = withBuffer("mc.sampleseq", js::Object {{"path", "mono"}, {"duration", 10}, {"seq", props.at("seq")}}, 1, 2);
    EXPECT_EQ(render(*mono, 6, {6}, {ramp(6)}, 2)[1], Signal(6, 0.0f));
}
