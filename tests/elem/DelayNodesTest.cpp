#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

TEST(DelayNodes, DelayReadsAFractionalLengthWithFeedback)
{
    const Signal x = ramp(8, 1.0f);
    const Signal impulse {1, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        float length;
        float feedback;
        Signal input;
        Signal expected;
    } cases[] = {
        {2, 0, x, {0, 0, 1, 2, 3, 4, 5, 6}},
        {4, 0, x, {0, 0, 0, 0, 1, 2, 3, 4}},
        {9, 0, x, {0, 0, 0, 0, 1, 2, 3, 4}},  // clamped to the line's size
        {1.5f, 0, x, {0, 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}},
        {0, 0.9f, x, x},  // no length: straight through, without feedback
        {2, 0.5f, impulse, {0, 0, 1, 0, 0.5f, 0, 0.25f, 0}},
        {2, 7, impulse, {0, 0, 1, 0, 1, 0, 1, 0}},  // feedback clamped to 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(renderNode("delay", {{"size", 4}}, {constantSignal(8, c.length), constantSignal(8, c.feedback), c.input}), c.expected)
            << "length " << c.length << ", feedback " << c.feedback;

    // A line of size 0 and a NaN length pass the input through rather than read outside the line.
    EXPECT_EQ(renderNode("delay", {{"size", 0}}, {constantSignal(8, 3), Signal(8, 0.0f), x}), x);
    EXPECT_EQ(renderNode("delay", {{"size", 4}}, {constantSignal(8, std::nanf("")), Signal(8, 0.0f), x}), x);
}

TEST(DelayNodes, SdelayAndZDelayByExactlyTheirLength)
{
    auto runtime = runtimeForNode("sdelay", {{"size", 3}}, 1, 1000.0, 4);
    EXPECT_EQ(render(*runtime, 8, {4}, {ramp(8, 1.0f)})[0], (Signal {0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(renderNode("sdelay", {{"size", 0}}, {ramp(8, 1.0f)}), ramp(8, 1.0f));
    EXPECT_EQ(renderNode("sdelay", {{"size", 100}}, {ramp(300, 1.0f)}), [] {
        Signal expected(300, 0.0f);
        for (std::size_t i = 100; i < 300; ++i)
            expected[i] = static_cast<float>(i - 99);
        return expected;
    }());
    EXPECT_EQ(renderNode("z", {}, {{1, 2, 3, 4}}), (Signal {0, 1, 2, 3}));

    // Both line nodes record their default size: the block size.
    Runtime defaults(1000.0, 32);
    ASSERT_EQ(applyBatch(defaults, R"([[0, 1, "delay"], [0, 2, "sdelay"]])"), 0);
    EXPECT_EQ(defaults.getNode(1)->getProperties().at("size"), js::Value(32));
    EXPECT_EQ(defaults.getNode(2)->getProperties().at("size"), js::Value(32));
}

namespace {

// Root 0 hears tapOut("t") over input 0, root 1 hears tapIn("t").
std::unique_ptr<Runtime> tapPair(int blockSize)
{
    auto runtime = std::make_unique<Runtime>(1000.0, blockSize);
    GraphBatch graph;
    const NodeId out = graph.node("tapOut", {{"name", "t"}}, {graph.input(0)});
    const NodeId in = graph.node("tapIn", {{"name", "t"}});
    graph.root(out, 0);
    graph.root(in, 1);
    graph.applyTo(*runtime);
    return runtime;
}

}  // namespace

TEST(DelayNodes, TapInHearsTapOutOneBlockLater)
{
    auto runtime = tapPair(4);
    // One call of 12 samples renders in three pieces of the block size.
    const auto out = render(*runtime, 12, {12}, {ramp(12)}, 2);
    EXPECT_EQ(out[0], ramp(12)) << "tapOut passes its input through";
    EXPECT_EQ(out[1], (Signal {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(DelayNodes, TapsCloseAFeedbackLoopOneBlockLong)
{
    // y = x + 0.5 * tapIn, tapOut(y): every block repeats the last at half the level.
    auto runtime = std::make_unique<Runtime>(1000.0, 4);
    GraphBatch graph;
    const NodeId feedback = graph.op("mul", {graph.constant(0.5), graph.node("tapIn", {{"name", "loop"}})});
    const NodeId sum = graph.op("add", {graph.input(0), feedback});
    graph.root(graph.node("tapOut", {{"name", "loop"}}, {sum}));
    graph.applyTo(*runtime);
    const Signal out = render(*runtime, 12, {4}, {{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})[0];
    EXPECT_EQ(out, (Signal {1, 2, 0, 0, 0.5f, 1, 0, 0, 0.25f, 0.5f, 0, 0}));
}

TEST(DelayNodes, ATapOutUnderAFadingRootStopsWritingAndTapInRepeatsItsLastBlock)
{
    auto runtime = tapPair(4);
    render(*runtime, 8, {4}, {ramp(8, 1.0f)}, 2);
    // Root 0 (node ids: in 1, tapOut 2, tapIn 3, roots 4 and 5) leaves the set at once.
    ASSERT_EQ(applyBatch(*runtime, R"([[3, 4, "fadeOutMs", 0], [4, [5]], [5]])"), 0);
    const auto out = render(*runtime, 8, {4}, {ramp(8, 100.0f)}, 2);
    EXPECT_EQ(out[1], (Signal {5, 6, 7, 8, 5, 6, 7, 8}));
}

TEST(DelayNodes, TapNamesNeverWriteIntoLoadedAudio)
{
    Runtime runtime(1000.0, 4);
    addResource(runtime, "sample", {{1, 2, 3, 4}});
    EXPECT_EQ(applyBatch(runtime, R"([[0, 1, "tapOut"], [3, 1, "name", "sample"]])"), ReturnCode::invalidPropertyValue);
    EXPECT_EQ(applyBatch(runtime, R"([[0, 2, "tapIn"], [3, 2, "name", 5]])"), ReturnCode::invalidPropertyType);
    EXPECT_EQ(applyBatch(runtime, R"([[3, 2, "name", "fresh"]])"), 0);
    EXPECT_TRUE(runtime.getSharedResources().has("fresh"));
}
