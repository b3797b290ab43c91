#include "RenderHelpers.h"

using namespace elem;
using namespace elem::test;

TEST(GateNodes, CountAccumulateLatchAndHoldTheMaximum)
{
    const struct {
        const char* type;
        js::Object props;
        std::vector<Signal> inputs;
        Signal expected;
    } cases[] = {
        // Counts while the gate is at least 1; anything lower restarts.
        {"counter", {}, {{1, 1, 1, 0, 1, 1, 0.5f, 1}}, {0, 1, 2, 0, 0, 1, 0, 0}},
        // A rising reset restarts the sum from that sample's x.
        {"accum", {}, {{1, 2, 3, 4, 5}, {0, 0, 1, 1, 0}}, {1, 3, 3, 7, 12}},
        // Latches only when the trigger leaves zero upwards (not from -1 to 1).
        {"latch", {}, {{0, 1, 1, 0, 1, -1, 1}, {5, 6, 7, 8, 9, 10, 11}}, {0, 6, 6, 6, 9, 9, 9}},
        // 3 ms at 1 kHz: a maximum is forgotten after 3 samples without a new one.
        {"maxhold", {{"hold", 3}}, {{1, 3, 2, 1, 0, 0, 0, 5}, Signal(8, 0.0f)}, {1, 3, 3, 3, 0, 0, 0, 5}},
        {"maxhold", {}, {{1, 3, 2, -1, 2}, {0, 0, 0, 1, 0}}, {1, 3, 3, -1, 2}},
        {"maxhold", {{"hold", 0}}, {{1, 3, 2, -1}, Signal(4, 0.0f)}, {1, 3, 2, -1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renderNode(c.type, c.props, c.inputs), c.expected) << c.type << " " << js::serialize(c.props);
}

TEST(GateNodes, OnceOpensForTheBlockInWhichItFiresAndNotAfter)
{
    const Signal train = pulses(12, 2, 1, 1);  // 0 1 0 1 ...
    auto runtime = runtimeForNode("once", {}, 1, 1000.0, 12);
    EXPECT_EQ(render(*runtime, 12, {12}, {train})[0], Signal(12, 0.0f)) << "not armed";

    auto node = runtime->getNode(nodeIdAfterInputs(1));
    ASSERT_EQ(node->setProperty("arm", true, runtime->getSharedResources()), 0);
    EXPECT_EQ(render(*runtime, 12, {12}, {train})[0], train) << "every rise of the firing block passes";
    EXPECT_EQ(render(*runtime, 12, {12}, {train})[0], Signal(12, 0.0f)) << "fired once";

    EXPECT_EQ(node->setProperty("arm", true, runtime->getSharedResources()), 0);
    EXPECT_EQ(node->setProperty("arm", false, runtime->getSharedResources()), 0);
    EXPECT_EQ(render(*runtime, 12, {12}, {train})[0], train) << "writing false does not disarm";
}

TEST(GateNodes, RandFollowsItsSeedsSequence)
{
    const Signal seeded = renderNode("rand", {{"seed", 1}}, {}, 4);
    const float expected[] = {0.00125126f, 0.563585f, 0.193304f, 0.808740f};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(seeded[i], expected[i], 1e-6) << i;

    // Seeds wrap modulo 2^32.
    EXPECT_EQ(renderNode("rand", {{"seed", -1}}, {}, 64), renderNode("rand", {{"seed", 4294967295.0}}, {}, 64));

    // A new seed restarts the sequence from the next block; the values stay in [0, 1].
    auto runtime = runtimeForNode("rand", {{"seed", 1}}, 0);
    const Signal first = renderOne(*runtime, 64);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
    ASSERT_EQ(runtime->getNode(1)->setProperty("seed", 1, runtime->getSharedResources()), 0);
    EXPECT_EQ(renderOne(*runtime, 64), first);
}
